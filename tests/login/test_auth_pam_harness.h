// Shared pieces of the login tests: the scripted test PAM module's script
// and record, and the failures injected into libpam and libc calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvo_login_test {

// The folder that the test binary's PAM services point the test module at
// (its script and record files live there).
std::string WorkDir();

// Writes the module's script for the next login and empties its record.
void SetScript(const std::string& script);

// What the module wrote during the last login(s).
struct ModuleRecord {
  std::vector<std::pair<std::string, std::string>> lines;

  bool Has(const std::string& key) const;
  // The first value for key, or `otherwise` when there is none.
  std::string Get(const std::string& key, const std::string& otherwise = "<absent>") const;
  std::vector<std::string> All(const std::string& key) const;
  // True when some line `key` holds exactly `value`.
  bool HasValue(const std::string& key, const std::string& value) const;
  // The value of NAME in the `key` lines of the form NAME=VALUE.
  std::string EnvValue(const std::string& key, const std::string& name,
                       const std::string& otherwise = "<absent>") const;
};
ModuleRecord ReadRecord();

// Failures injected by interposing the calls of the library under test.
// Reset() turns every injection off and forgets what was seen.
struct Injection {
  // pam_start: when non-zero, return this code; keep_handle leaves a real
  // handle behind (started through the real call) instead of a null one.
  int pam_start_rc = 0;
  bool pam_start_keep_handle = false;
  int pam_start_calls = 0;
  std::string pam_start_last_service;
  std::string pam_start_last_user;  // "(null)" for a null pointer
  // pam_set_item(PAM_RHOST): when non-zero, return this code.
  int pam_set_item_rhost_rc = 0;
  // pam_end: when non-zero, return this code after the real call.
  int pam_end_rc = 0;
  int pam_end_calls = 0;
  int pam_end_last_status = -1;
  // setenv of this name fails with EINVAL (empty: none).
  std::string setenv_fail_name;

  void Reset() { *this = Injection(); }
};
Injection& Inject();

// Lines that the library logged under its unit "auth_pam".
std::vector<std::string> AuthPamLog();

}  // namespace orvo_login_test
