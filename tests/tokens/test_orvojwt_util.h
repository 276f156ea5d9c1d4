// Small helpers shared by the session-token tests: JSON text, hex, and running
// an independent Python peer.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "json_peer.h"
#include "private_ns.h"

namespace orvojwt_test {

using orvo_test::FromHex;
using orvo_test::JsonText;
using orvo_test::ParseJson;
using orvo_test::RunPython;
using orvo_test::SplitDots;
using orvo_test::ToHex;

}  // namespace orvojwt_test
