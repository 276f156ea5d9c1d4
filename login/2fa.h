// The privilege-switch guard and the macro that makes it.
//
//   IF_RUN_AS2(user) {
//     ... runs with the user's effective uid and gid ...
//   } else {
//     ... the switch failed ...
//   }
//
// The guard records the effective uid and gid, switches the effective ids to
// those of the named account, and puts the recorded ids back when it goes out
// of scope, on every path (also after a failed switch). Only the effective
// ids change; real and saved ids stay, so the way back stays open. With the
// ids the supplementary groups become the account's own, so that a file is
// opened exactly as the user himself could open it, not with the caller's
// groups; the caller's are put back with the ids. While it is alive every
// thread of the process runs with the switched ids and groups.
//
// The unit that uses the macro must define ORVO_LOG_UNIT and include
// orvo_log.h first.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "orvo_log.h"

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

namespace _________ {

// A list of group ids in a malloc'ed array, so that running out of memory is
// a failed call and never an exception.
class GroupList {
 public:
  // The calling process's supplementary groups.
  bool OfProcess() {
    const int n = getgroups(0, nullptr);
    if (n < 0 || !Allocate(static_cast<size_t>(n))) return false;
    if (getgroups(n, m_ids.get()) != n) return false;
    m_count = static_cast<size_t>(n);
    return true;
  }

  // The groups of account `user` whose primary group is `gid`, as the
  // account database lists them. The array grows to what the database
  // reports, never beyond what setgroups takes.
  bool OfAccount(const char* user, gid_t gid) {
    long most = sysconf(_SC_NGROUPS_MAX);
    if (most <= 0) most = kDefaultMostGroups;
    int room = kInitialGroups;
    for (;;) {
      if (!Allocate(static_cast<size_t>(room))) return false;
      int n = room;
      if (getgrouplist(user, gid, m_ids.get(), &n) >= 0) {
        m_count = static_cast<size_t>(n);
        return true;
      }
      // n is now the number the account has; each turn the array grows.
      if (n <= room || n > most) return false;
      room = n;
    }
  }

  // Whether both lists hold the same groups, in any order.
  bool SameGroups(GroupList& other) {
    Normalise();
    other.Normalise();
    return m_count == other.m_count &&
           std::equal(m_ids.get(), m_ids.get() + m_count, other.m_ids.get());
  }

  // Makes the list the process's supplementary groups (needs effective root).
  int Apply() const { return setgroups(m_count, m_ids.get()); }

 private:
  struct Free {
    void operator()(gid_t* p) const { std::free(p); }
  };

  static constexpr int kInitialGroups = 32;
  static constexpr long kDefaultMostGroups = 65536;

  bool Allocate(size_t count) {
    m_count = 0;
    // One entry at least, so that an empty list is a valid array too.
    m_ids.reset(static_cast<gid_t*>(std::malloc(std::max<size_t>(count, 1) * sizeof(gid_t))));
    return m_ids != nullptr;
  }

  // Sorted, each group once.
  void Normalise() {
    std::sort(m_ids.get(), m_ids.get() + m_count);
    m_count = static_cast<size_t>(std::unique(m_ids.get(), m_ids.get() + m_count) - m_ids.get());
  }

  std::unique_ptr<gid_t[], Free> m_ids;
  size_t m_count = 0;
};

class __ {
 public:
  __(const char* user, const char* unit, int line, const char* macro)
      : m_uid(geteuid()), m_gid(getegid()), m_unit(unit), m_line(line),
        m_macro(macro), m_ok(false) {
    m_ok = Switch(user);
    if (!m_ok)
      ORVO_LOG_RAW(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s(\"%s\")", m_unit, m_line,
                   m_macro, user);
  }

  ORVO_EXPORT ~__() {
    // The caller's groups go back right after the raise to effective root,
    // the one point at which setgroups is allowed.
    const Step failed = SwitchTo(m_uid, m_gid, m_groups_set ? &m_caller_groups : nullptr);
    if (failed == Step::kNone) return;
    // The groups or the group could not be put back after the raise to
    // effective root: the saved effective uid still goes back, so that a
    // caller that was not effective root is never left so.
    if ((failed == Step::kSupplementary || failed == Step::kGroup) &&
        m_uid != static_cast<uid_t>(-1) && geteuid() != m_uid)
      (void)setresuid(static_cast<uid_t>(-1), m_uid, static_cast<uid_t>(-1));
    ORVO_LOG_RAW(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~%s(%d, %d)", m_unit, m_line, m_macro,
                 static_cast<int>(m_uid), static_cast<int>(m_gid));
  }

  __(const __&) = delete;
  __& operator=(const __&) = delete;

  explicit operator bool() const { return m_ok; }

 private:
  // The lookup buffer starts at the size the system suggests and doubles
  // while the lookup says an entry does not fit (the files backend says so
  // for any long line that it passes on the way, not only the account's),
  // up to kLookupSizeCeiling.
  static constexpr long kDefaultLookupSize = 16384;
  static constexpr long kLookupSizeCeiling = 1l << 20;

  // Looks `user` up and stores the entry's numeric ids.
  bool Lookup(const char* user, uid_t* uid, gid_t* gid) {
    char err[1024] = {0};
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = kDefaultLookupSize;
    for (;;) {
      char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
      if (buf == nullptr) {
        const char* text = strerror_r(errno, err, sizeof err);
        ORVO_LOG_RAW(LOG_AUTH | LOG_ERR, "%s:%d ERROR: malloc(%ld) [%s]", m_unit, m_line, size,
                     text);
        return false;
      }
      struct passwd pw;
      struct passwd* found = nullptr;
      const int rc = getpwnam_r(user, &pw, buf, static_cast<size_t>(size), &found);
      std::free(buf);
      if (found != nullptr) {
        // Only the numeric ids are used; the strings of the entry lived in buf.
        *uid = pw.pw_uid;
        *gid = pw.pw_gid;
        return true;
      }
      if (rc == ERANGE && size < kLookupSizeCeiling) {
        size = std::min(size * 2, kLookupSizeCeiling);
        continue;
      }
      const char* text = rc == 0 ? "Name not found" : strerror_r(rc, err, sizeof err);
      ORVO_LOG_RAW(LOG_AUTH | LOG_ERR, "%s:%d ERROR: getpwnam(%s) [%s]", m_unit, m_line, user,
                   text);
      return false;
    }
  }

  bool Switch(const char* user) {
    uid_t uid;
    gid_t gid;
    if (!Lookup(user, &uid, &gid)) return false;
    if (uid == geteuid() && gid == getegid()) return true;
    // The caller's groups are kept for the restore; the account's are set
    // only when they differ from them.
    GroupList user_groups;
    if (!m_caller_groups.OfProcess() || !user_groups.OfAccount(user, gid)) return false;
    const bool set_groups = !user_groups.SameGroups(m_caller_groups);
    // Steps already taken when one fails are not undone here: the
    // destructor puts the saved ids and groups back.
    const Step failed = SwitchTo(uid, gid, set_groups ? &user_groups : nullptr);
    m_groups_set = set_groups && failed != Step::kRaise && failed != Step::kSupplementary;
    return failed == Step::kNone;
  }

  // The steps of a switch of the effective ids, in the order they are taken.
  enum class Step { kNone, kRaise, kSupplementary, kGroup, kUser };

  // Sets the effective ids to `uid` and `gid` (-1 keeps that id as it is)
  // and, unless `groups` is null, the supplementary groups to `groups`.
  // Changing the groups or the group, or the user to another than root,
  // needs effective root, so whenever anything must change and the effective
  // uid is not 0 yet the first step is the raise to effective root; then the
  // supplementary groups; then the group; then the user (also back from root
  // to the uid the process had, when that is the target). Only the effective
  // ids change. Returns the step that failed (the later ones are not tried),
  // or kNone.
  static Step SwitchTo(uid_t uid, gid_t gid, const GroupList* groups) {
    const uid_t e = geteuid();
    const gid_t g = getegid();
    const uid_t to_uid = uid == static_cast<uid_t>(-1) ? e : uid;
    const gid_t to_gid = gid == static_cast<gid_t>(-1) ? g : gid;
    if (to_uid == e && to_gid == g && groups == nullptr) return Step::kNone;
    if (e != 0 && setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) < 0)
      return Step::kRaise;
    if (groups != nullptr && groups->Apply() != 0) return Step::kSupplementary;
    if (to_gid != g && setresgid(static_cast<gid_t>(-1), to_gid, static_cast<gid_t>(-1)) != 0)
      return Step::kGroup;
    if (geteuid() != to_uid &&
        setresuid(static_cast<uid_t>(-1), to_uid, static_cast<uid_t>(-1)) != 0)
      return Step::kUser;
    return Step::kNone;
  }

  uid_t m_uid;
  gid_t m_gid;
  const char* m_unit;
  int m_line;
  const char* m_macro;
  bool m_ok;
  // The caller's supplementary groups, and whether the switch replaced them
  // (then the restore puts them back).
  GroupList m_caller_groups;
  bool m_groups_set = false;
};

}  // namespace _________

// Runs the block that follows with the effective ids of `user`; an else
// branch runs when the switch failed. The guard lives until the end of the
// whole if statement.
#define IF_RUN_AS2(user) \
  if (::_________::__ orvo_run_as_guard_{(user), ORVO_LOG_UNIT, __LINE__, "IF_RUN_AS2"}; \
      orvo_run_as_guard_)
