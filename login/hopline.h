// Relay-connection check: the relay address cache and its settings.
#pragma once

#include <chrono>

// The region host's DNS name (ORVO_HOPLINE_REGION_HOST) and the built-in
// relay-server addresses (ORVO_HOPLINE_RELAY_ADDRESSES, a list of string
// literals) are build settings; see login/hopline.cmake.
#include "hopline_settings.h"

// The relay address cache: one address a line, "127.0.0.1" first.
#define SZF_HOPLINE_IP_LIST "/run/hop_line_ip.list"
// The program that reads the region list's TXT record.
#define SZF_HOPLINE_NSLOOKUP "/usr/bin/nslookup"
// The systemd unit of the relay daemon.
#define HOPLINE_DAEMON_UNIT "orvorelayd"

// A cache whose modification time is at most this many seconds old is used
// as it is; an older one is rebuilt.
constexpr long long kHoplineCacheMaxAge = 86400;
// The cache's mode, owner and group.
constexpr unsigned kHoplineCacheMode = 0600;
constexpr unsigned kHoplineCacheOwner = 1;
constexpr unsigned kHoplineCacheGroup = 1;
// At most this many addresses are taken for one region host.
constexpr int kHoplineMaxAddrsPerHost = 16;

// Time limits of a rebuild, so that a check holds its web request only
// briefly whatever DNS does: the query for the region list, the lookup of one
// region host, and the whole rebuild (the query and every lookup together).
// A region lookup that runs out of time adds nothing; a query or a rebuild
// that does fails the rebuild, and the built-in list is written instead.
constexpr std::chrono::milliseconds kHoplineRegionQueryBudget{5000};
constexpr std::chrono::milliseconds kHoplineRegionLookupBudget{2000};
constexpr std::chrono::milliseconds kHoplineRebuildBudget{10000};
