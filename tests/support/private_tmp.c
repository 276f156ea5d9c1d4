/*
 * orvo-private-tmp: runs a program with a /tmp of its own.
 *
 *   orvo-private-tmp [--keep PATH]... [NAME=VALUE]... [--] PROGRAM [ARG]...
 *
 * Enters a new mount namespace (root only), makes every mount in it private,
 * puts a fresh tmpfs on /tmp, binds back the top folder of the old /tmp that
 * holds each PATH (a build or source tree may live under /tmp), sets the
 * NAME=VALUE pairs in the environment and execs PROGRAM (looked up on PATH).
 * Nothing the program creates under /tmp reaches the host.
 *
 * Programs that load pam_wrapper run through it: pam_wrapper picks a folder
 * under /tmp the moment the process starts, and processes that start at the
 * same moment can pick the same one. Give the wrapper's settings
 * (LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 ...) as NAME=VALUE pairs, so
 * that they apply to PROGRAM alone: were they in this launcher's own
 * environment, pam_wrapper would start up in the launcher, against the
 * host's /tmp. The launcher refuses to run in that case.
 *
 * Exit status 125 when the launcher itself fails, 127 when PROGRAM cannot be
 * run; otherwise PROGRAM's own.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_KEEP 16

static void die(const char* what, const char* detail) {
  fprintf(stderr, "orvo-private-tmp: %s%s%s: %s\n", what, detail ? " " : "",
          detail ? detail : "", errno ? strerror(errno) : "refused");
  exit(125);
}

static int usage(void) {
  fprintf(stderr,
          "usage: orvo-private-tmp [--keep PATH]... [NAME=VALUE]... [--] PROGRAM [ARG]...\n");
  return 125;
}

/* True when pam_wrapper would be active in this very process. */
static int wrapper_loaded_here(void) {
  const char* preload = getenv("LD_PRELOAD");
  const char* enabled = getenv("PAM_WRAPPER");
  return preload && strstr(preload, "pam_wrapper") && enabled && strcmp(enabled, "1") == 0;
}

/*
 * The name of the entry of /tmp that holds path (the first component after
 * "/tmp/" of its real path) in name; 0 when path lies outside /tmp.
 */
static int tmp_entry_of(const char* path, char name[NAME_MAX + 1]) {
  char real[PATH_MAX];
  if (!realpath(path, real)) die("cannot resolve", path);
  if (strcmp(real, "/tmp") == 0) {
    errno = 0;
    die("cannot keep the whole of /tmp:", path);
  }
  if (strncmp(real, "/tmp/", 5) != 0) return 0;
  const char* first = real + 5;
  const size_t len = strcspn(first, "/");
  memcpy(name, first, len);
  name[len] = '\0';
  return 1;
}

/* Binds entry `name` of the old /tmp (open as old_tmp) onto the new /tmp. */
static void bind_back(int old_tmp, const char* name) {
  struct stat st;
  if (fstatat(old_tmp, name, &st, AT_SYMLINK_NOFOLLOW) != 0) die("stat /tmp entry", name);
  char target[PATH_MAX], source[PATH_MAX];
  if (snprintf(target, sizeof target, "/tmp/%s", name) >= (int)sizeof target ||
      snprintf(source, sizeof source, "/proc/self/fd/%d/%s", old_tmp, name) >= (int)sizeof source) {
    errno = ENAMETOOLONG;
    die("path of", name);
  }
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(target, 0700) != 0 && errno != EEXIST) die("mkdir", target);
  } else {
    const int fd = open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) die("create", target);
    close(fd);
  }
  if (mount(source, target, NULL, MS_BIND | MS_REC, NULL) != 0) die("bind", target);
}

/* The private namespace with its fresh /tmp and the kept entries in it. */
static void enter_private_tmp(char* const* keep, int nkeep) {
  char names[MAX_KEEP][NAME_MAX + 1];
  int nnames = 0;
  for (int i = 0; i < nkeep; ++i) {
    char name[NAME_MAX + 1];
    if (!tmp_entry_of(keep[i], name)) continue;
    int seen = 0;
    for (int j = 0; j < nnames; ++j) seen |= strcmp(names[j], name) == 0;
    if (!seen) strcpy(names[nnames++], name);
  }
  struct stat st;
  if (lstat("/tmp", &st) != 0 || !S_ISDIR(st.st_mode)) die("/tmp is not a folder", NULL);
  if (unshare(CLONE_NEWNS) != 0) die("unshare(CLONE_NEWNS)", NULL);
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) die("make / private", NULL);
  const int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (old_tmp < 0) die("open /tmp", NULL);
  if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    die("mount tmpfs on /tmp", NULL);
  for (int i = 0; i < nnames; ++i) bind_back(old_tmp, names[i]);
  close(old_tmp);
}

int main(int argc, char** argv) {
  char* keep[MAX_KEEP];
  int nkeep = 0;
  int i = 1;
  for (; i + 1 < argc && strcmp(argv[i], "--keep") == 0; i += 2) {
    if (nkeep == MAX_KEEP) return usage();
    keep[nkeep++] = argv[i + 1];
  }
  int first_pair = i;
  while (i < argc && strcmp(argv[i], "--") != 0 && strchr(argv[i], '=') != NULL) ++i;
  const int last_pair = i;
  if (i < argc && strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) return usage();

  errno = 0;
  if (wrapper_loaded_here())
    die("pam_wrapper is active in the launcher itself;",
        "pass LD_PRELOAD and PAM_WRAPPER as NAME=VALUE arguments");
  if (geteuid() != 0) die("must run as root", NULL);
  enter_private_tmp(keep, nkeep);
  for (; first_pair < last_pair; ++first_pair)
    if (putenv(argv[first_pair]) != 0) die("putenv", argv[first_pair]);
  execvp(argv[i], argv + i);
  fprintf(stderr, "orvo-private-tmp: cannot run %s: %s\n", argv[i], strerror(errno));
  return 127;
}
