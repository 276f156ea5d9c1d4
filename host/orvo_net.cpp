// Host name lookups through the system resolver.
#include "orvo_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

// Fills a caller's array with the IPv4 addresses of a host as text, in resolver order. The array
// is cleared before the lookup, so entries past the returned count hold an empty address and
// family 0.
static_assert(sizeof(ORVONetIPEntry) == 52, "an address entry is 52 bytes");

extern "C" {

int ORVONetLookupIP(const char* host, ORVONetIPEntry* entries, int count, int flags) {
  if (host == nullptr || *host == '\0' || entries == nullptr || count <= 0 ||
      flags != 1) {
    errno = EINVAL;
    return -1;
  }
  std::memset(entries, 0, sizeof(ORVONetIPEntry) * static_cast<size_t>(count));
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address
  struct addrinfo* res = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &res);
  // Both codes mean that the name has no address, which is an answer and not a failure.
  if (rc == EAI_NONAME || rc == EAI_NODATA) return 0;
  if (rc != 0) return -1;
  int n = 0;
  for (const struct addrinfo* ai = res; ai != nullptr && n < count; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, entries[n].szAddr, sizeof entries[n].szAddr) == nullptr)
      continue;
    entries[n].family = AF_INET;
    // The index moves on only after a complete entry, so a skipped answer leaves no gap.
    ++n;
  }
  freeaddrinfo(res);
  return n;
}

}  // extern "C"
