/*
 * Connects the login tests with the scripted PAM module and with the libpam and libc calls made by
 * the library. Script and record travel as files in one work folder: SetScript writes the script
 * and clears the record, the login runs, and ReadRecord parses what the module wrote. Failures
 * travel through the single Injection object, which the interposed functions at the end consult on
 * each call and in which the PAM start and end calls leave their counts and arguments. A test
 * therefore sets the injections before the login and resets them afterwards.
 */
#include "test_auth_pam_harness.h"

#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "private_ns.h"
#include "syslog_capture.h"

namespace orvo_login_test {

std::string WorkDir() {
  const char* dir = std::getenv("ORVO_TEST_PAM_WORK");
  return dir ? dir : "/nonexistent-orvo-test-work";
}

// Both files have fixed names, so tests that share a work folder must not run at the same time.
void SetScript(const std::string& script) {
  orvo_test::WriteFile(WorkDir() + "/script", script);
  orvo_test::WriteFile(WorkDir() + "/record", "");
}

namespace {

// Each backslash is consumed together with the character after it, so an escaped backslash
// followed by "n" stays a backslash and an "n" instead of becoming a newline. A single backslash
// at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool ModuleRecord::Has(const std::string& key) const {
  for (const auto& l : lines)
    if (l.first == key) return true;
  return false;
}

std::string ModuleRecord::Get(const std::string& key, const std::string& otherwise) const {
  for (const auto& l : lines)
    if (l.first == key) return l.second;
  return otherwise;
}

std::vector<std::string> ModuleRecord::All(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.first == key) out.push_back(l.second);
  return out;
}

bool ModuleRecord::HasValue(const std::string& key, const std::string& value) const {
  for (const auto& l : lines)
    if (l.first == key && l.second == value) return true;
  return false;
}

std::string ModuleRecord::EnvValue(const std::string& key, const std::string& name,
                                   const std::string& otherwise) const {
  // The equals sign belongs to the prefix, so that "orvo-a" does not match a line for "orvo-ab".
  const std::string prefix = name + "=";
  for (const auto& l : lines)
    if (l.first == key && l.second.compare(0, prefix.size(), prefix) == 0)
      return l.second.substr(prefix.size());
  return otherwise;
}

ModuleRecord ReadRecord() {
  ModuleRecord rec;
  std::istringstream in(orvo_test::ReadFile(WorkDir() + "/record"));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first equals sign splits, as values may contain more: "auth.pamenv=orvo-a=1" gives
    // the key "auth.pamenv" and the value "orvo-a=1".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    rec.lines.emplace_back(line.substr(0, eq), Unescape(line.substr(eq + 1)));
  }
  return rec;
}

Injection& Inject() {
  // Built on first use, so the interposed setenv also works when it is called before the globals
  // of this file are set up.
  static Injection injection;
  return injection;
}

std::vector<std::string> AuthPamLog() {
  std::vector<std::string> out;
  for (const auto& l : orvo_test::SyslogLines())
    if (l.text.rfind("auth_pam:", 0) == 0) out.push_back(l.text);
  return out;
}

}  // namespace orvo_login_test

// Interposers: the executable's definitions come first in symbol lookup, so
// the library's calls land here; each passes on to the next definition
// (pam_wrapper's or libc's) unless a failure is injected.
namespace {

template <typename F>
F Next(const char* name) {
  // RTLD_NEXT skips this executable's own definition; a plain lookup could find the interposer
  // again and call itself without end.
  void* sym = dlsym(RTLD_NEXT, name);
  if (!sym) std::abort();
  return reinterpret_cast<F>(sym);
}

}  // namespace

extern "C" {

int pam_start(const char* service, const char* user, const struct pam_conv* conv,
              pam_handle_t** pamh) {
  using Fn = int (*)(const char*, const char*, const struct pam_conv*, pam_handle_t**);
  static Fn next = Next<Fn>("pam_start");
  auto& inj = orvo_login_test::Inject();
  ++inj.pam_start_calls;
  inj.pam_start_last_service = service;  // declared non-null by libpam
  inj.pam_start_last_user = user ? user : "(null)";
  if (inj.pam_start_rc == 0) return next(service, user, conv, pamh);
  // The real call's result is dropped: the caller sees a failure code together with a live handle,
  // which it then has to end.
  if (inj.pam_start_keep_handle) {
    next(service, user, conv, pamh);
  } else {
    *pamh = nullptr;
  }
  return inj.pam_start_rc;
}

int pam_set_item(pam_handle_t* pamh, int item_type, const void* item) {
  using Fn = int (*)(pam_handle_t*, int, const void*);
  static Fn next = Next<Fn>("pam_set_item");
  auto& inj = orvo_login_test::Inject();
  // Other items, such as the user, still reach PAM while the host is refused.
  if (item_type == PAM_RHOST && inj.pam_set_item_rhost_rc != 0)
    return inj.pam_set_item_rhost_rc;
  return next(pamh, item_type, item);
}

int pam_end(pam_handle_t* pamh, int status) {
  using Fn = int (*)(pam_handle_t*, int);
  static Fn next = Next<Fn>("pam_end");
  auto& inj = orvo_login_test::Inject();
  ++inj.pam_end_calls;
  inj.pam_end_last_status = status;
  // The real call runs even when a failure is injected, so that the handle is freed and the
  // module's cleanup can record the status.
  const int rc = next(pamh, status);
  return inj.pam_end_rc != 0 ? inj.pam_end_rc : rc;
}

int setenv(const char* name, const char* value, int overwrite) {
  using Fn = int (*)(const char*, const char*, int);
  static Fn next = Next<Fn>("setenv");
  auto& inj = orvo_login_test::Inject();
  // The tests' own setenv calls pass through here as well, so the failure is tied to one name and
  // leaves the others working.
  if (!inj.setenv_fail_name.empty() && name && inj.setenv_fail_name == name) {
    errno = EINVAL;
    return -1;
  }
  return next(name, value, overwrite);
}

}  // extern "C"
