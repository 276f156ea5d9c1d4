// Pins the exact text of the log forms, and for some of them the priority, by reading back the
// last captured syslog line. A test clears the capture, logs, then compares the line with one
// built from the current ids and the C library's error texts. The unit name defined here is the
// one the macro test looks for before the line number.
#define ORVO_LOG_UNIT "unit"
#include "orvo_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "syslog_capture.h"

namespace {

std::string Prefix() {
  return "(euid=" + std::to_string(geteuid()) + ")(pid=" + std::to_string(getpid()) + ")";
}

std::string LastLine() {
  auto lines = orvo_test::SyslogLines();
  return lines.empty() ? "" : lines.back().text;
}

// -1 stands for an empty capture and cannot equal a real priority, so a missing line fails the
// comparison.
int LastPriority() {
  auto lines = orvo_test::SyslogLines();
  return lines.empty() ? -1 : lines.back().priority;
}

TEST(LogForms, CheckFailure) {
  struct Case {
    int err;
    std::string expected;
  };
  const std::string enoent = std::strerror(ENOENT);
  const std::string eacces = std::strerror(EACCES);
  const std::string ok = std::strerror(0);
  // An error's text appears twice in front of the message, EACCES also puts "!!" before "Failed",
  // and 0 drops the first of the two texts.
  const Case cases[] = {
      {ENOENT, "unit:7 " + Prefix() + "(" + enoent + ")(unit:7)(" + enoent +
                   ")Failed [x != nullptr], err=" + enoent + "\n\n"},
      {EACCES, "unit:7 " + Prefix() + "(" + eacces + ")(unit:7)(" + eacces +
                   ")!!Failed [x != nullptr], err=" + eacces + "\n\n"},
      {0, "unit:7 " + Prefix() + "(unit:7)(" + ok + ")Failed [x != nullptr], err=" + ok + "\n\n"},
  };
  for (const Case& c : cases) {
    orvo_test::ClearSyslog();
    // Set after ClearSyslog, whose own calls could change errno.
    errno = c.err;
    orvo::LogCheckFailure(ORVO_LOG_UNIT, 7, "x != nullptr", errno);
    EXPECT_EQ(errno, c.err) << "errno must survive logging";
    EXPECT_EQ(LastLine(), c.expected);
    EXPECT_EQ(LastPriority(), LOG_ERR);
  }
}

TEST(LogForms, MacrosUseTheCallersLineAndErrno) {
  orvo_test::ClearSyslog();
  errno = ENOENT;
  // Must stay directly above the macro call, since the + 1 stands for the very next line.
  const int line = __LINE__ + 1;
  ORVO_LOG_CHECK("expr");
  EXPECT_NE(LastLine().find("unit:" + std::to_string(line) + " "), std::string::npos);
  EXPECT_NE(LastLine().find(std::string("(") + std::strerror(ENOENT) + ")"), std::string::npos);
}

TEST(LogForms, ShortNoisePamAndRaw) {
  const std::string euid = "(euid=" + std::to_string(geteuid()) + ")";
  orvo_test::ClearSyslog();
  orvo::LogShortCheck("noise_client", 3, "m_handshake == nullptr", EINVAL);
  EXPECT_EQ(LastLine(), "noise_client:3 " + euid + "(" + std::strerror(EINVAL) + ") m_handshake == nullptr");
  orvo::LogShortCheck("noise_client", 3, "text", 0);
  EXPECT_EQ(LastLine(), "noise_client:3 " + euid + " text");
  orvo::LogNoiseFailure("handshake", 9, "noise_handshakestate_start(hs)", "Invalid state");
  EXPECT_EQ(LastLine(), "handshake:9 Failed [noise_handshakestate_start(hs)], noise_err=Invalid state");
  orvo::LogPamFailure("auth_pam", 5, ENOMEM, "pam_start: conf=%s, %s\n", "webui", "Buffer error");
  EXPECT_EQ(LastLine(), "auth_pam:5 " + Prefix() + "(" + std::strerror(ENOMEM) +
                            ")pam_start: conf=webui, Buffer error\n");
  orvo::LogPamFailure("auth_pam", 5, 0, "pam_end: %s\n", "Success");
  EXPECT_EQ(LastLine(), "auth_pam:5 " + Prefix() + "pam_end: Success\n");
  // 5000 characters show that a long argument is logged whole, not cut to a fixed buffer.
  const std::string long_service(5000, 's');
  orvo::LogPamFailure("auth_pam", 5, 0, "pam_start: conf=%s, %s\n", long_service.c_str(), "x");
  EXPECT_EQ(LastLine(), "auth_pam:5 " + Prefix() + "pam_start: conf=" + long_service + ", x\n");
  orvo::LogRaw(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~%s(%d, %d)", "2fa", 1, "IF_RUN_AS2", 0, 0);
  EXPECT_EQ(LastLine(), "2fa:1 ERROR: ~IF_RUN_AS2(0, 0)");
  // The facility and the level are passed on together, not reduced to the level.
  EXPECT_EQ(LastPriority(), LOG_AUTH | LOG_CRIT);
}

}  // namespace
