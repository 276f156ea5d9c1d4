// Host platform services: the host's utility library (OLIBC...) and its user,
// network and service-manager interfaces (ORVO...), as the library's units
// call them. Built as the shared library liborvo-host.so.1.
//
// Texts are NUL-terminated. Every call returns an int unless it names a
// pointer; where a call fails it says so by its result and leaves errno set.
#pragma once

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
#include <string>
#endif

#ifndef ORVO_HOST_EXPORT
#define ORVO_HOST_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Lists of texts -------------------------------------------------------

// A list of texts kept in the order in which they were added. Callers read
// nItem directly and may read or change the entries pszItem[0..nItem-1] in
// place (for example trim them; an entry must not grow). The calls that add
// entries take the address of the caller's list pointer: they may replace the
// list by a larger one, so read the pointer again after each such call.
typedef struct OLIBCSzList {
  int nItem;        // number of entries
  int nSize;        // number of entry slots in pszItem
  char* pszItem[];  // the entries, each a malloc'ed copy owned by the list
} OLIBCSzList;

// A new empty list with room for `initial` entries (at least one), or null
// when memory runs out.
ORVO_HOST_EXPORT OLIBCSzList* OLIBCSzListAlloc(int initial);
// Frees the list and its texts; null is accepted.
ORVO_HOST_EXPORT void OLIBCSzListFree(OLIBCSzList* list);
// Entry `index` (from 0), owned by the list; null when out of range.
ORVO_HOST_EXPORT const char* OLIBCSzListGet(const OLIBCSzList* list, int index);
// Adds a copy of `text` at the end. Returns the new number of entries, or -1.
ORVO_HOST_EXPORT int OLIBCSzListPush(OLIBCSzList** list, const char* text);

// ---- Texts ----------------------------------------------------------------

// Appends to *list the pieces of `text` between any of the characters in
// `separators`, in order; adjacent separators yield empty pieces, an empty
// text yields none. Returns the number of pieces added, or -1.
ORVO_HOST_EXPORT int OLIBCStrSep(const char* text, const char* separators,
                                 OLIBCSzList** list);
// Removes surrounding white space (line ends included) in place. `flags`
// must be 0. Returns the new length, or -1.
ORVO_HOST_EXPORT int OLIBCStrTrimSpace(char* text, int flags);

// ---- Files ----------------------------------------------------------------

// The file readers below (OLIBCFileGetKeyValue, OLIBCFileReadLines) open the
// file read-only, close-on-exec and without blocking, and read only a regular
// file: a FIFO, a device or a directory is a failure (errno EINVAL), as is a
// file larger than OLIBC_FILE_MAX_SIZE bytes or one holding a line longer
// than OLIBC_FILE_MAX_LINE bytes without its line end (errno EFBIG). Their
// memory stays within those limits whatever the file holds. A final
// symbolic link is followed. The files they serve hold a few short lines.
#define OLIBC_FILE_MAX_SIZE (1024u * 1024u)
#define OLIBC_FILE_MAX_LINE (64u * 1024u)

// 1 when the path exists (a directory counts; a dangling link does not),
// 0 otherwise.
ORVO_HOST_EXPORT int OLIBCFileExist(const char* path);
// Reads `key` from a file of "key=value" lines (white space around key and
// value ignored, a value in double quotes unquoted, lines starting with '#'
// skipped, the first matching line wins). `flags` must be 0. Returns 1 with
// the value NUL-terminated in `value` when the key was found, 0 when it was
// not, -1 on failure (file unreadable, value does not fit in `size` bytes).
ORVO_HOST_EXPORT int OLIBCFileGetKeyValue(const char* path, const char* key,
                                          char* value, size_t size, int flags);
// Adds every line of the file to *list, in file order, without its "\n".
// Returns the number of lines added, or -1.
ORVO_HOST_EXPORT int OLIBCFileReadLines(const char* path, OLIBCSzList** list);

// ---- Programs ---------------------------------------------------------------

// Runs the program at `path` directly (no shell), with the arguments that
// follow `mode` up to a null pointer, and returns a stream of its standard
// output (mode "r") or standard input (mode "w"); null when the program
// cannot be started.
ORVO_HOST_EXPORT FILE* OLIBCPopen(const char* path, const char* mode, ...)
    __attribute__((sentinel));
// Closes a stream from OLIBCPopen and ends its program. For a stream of mode
// "r" the program is given OLIBC_PCLOSE_GRACE_MS milliseconds to end by
// itself (a program that still writes ends on the closed pipe) and is then
// killed (SIGKILL), so the close never waits longer than that; for mode "w"
// it waits until the program has read its input to the end and ended.
// Returns the program's wait status, or -1.
#define OLIBC_PCLOSE_GRACE_MS 500
ORVO_HOST_EXPORT int OLIBCPclose(FILE* stream);

// ---- Error register -------------------------------------------------------

// Records an error code with the unit and line that raised it, for the
// calling thread. Returns 0.
ORVO_HOST_EXPORT int OLIBCErrSetEx(int code, const char* unit, int line);
// The calling thread's last recorded code (0 when none); unit and line are
// stored where the pointers are not null.
ORVO_HOST_EXPORT int OLIBCErrGet(const char** unit, int* line);

// ---- Users ----------------------------------------------------------------

// Rewrites the login name in `name` (a buffer of `size` bytes) to the name
// under which the account is stored: the name of the account whose name
// matches it exactly or, failing that, regardless of letter case; a name
// without an account stays as it is. `flags` must be 0. Returns 0, or -1 for
// a name that is empty, ".", "..", holds "/" or a control character, or whose
// stored form does not fit.
ORVO_HOST_EXPORT int ORVOUserLoginNameConvert(int flags, char* name, size_t size);
// 1 when one-time passwords are on for the user, 0 when off, -1 on failure.
// The setting is the key "enabled" ("yes" means on) of the file "otp.config"
// in the user's preference folder (stored name), read with the caller's ids.
ORVO_HOST_EXPORT int ORVOUserOTPEnabled(const char* user);
// Writes "/usr/orvo/etc/preference/<user>" into `buf`. Returns 0, or -1 for a
// name that ORVOUserLoginNameConvert would refuse or a path that does not fit.
ORVO_HOST_EXPORT int ORVOUserPreferenceDirGet(const char* user, char* buf, size_t size);

// ---- Network --------------------------------------------------------------

// One resolved address: the address text first, then its family (AF_INET).
typedef struct ORVONetIPEntry {
  char szAddr[48];
  int family;
} ORVONetIPEntry;

// Resolves `host` through the system resolver and fills up to `count` entries
// with its addresses, in the order the resolver gives them. `flags` 1 asks for
// IPv4 addresses (the only kind supported). Returns the number of entries
// filled, 0 when the host has no address, -1 on failure.
ORVO_HOST_EXPORT int ORVONetLookupIP(const char* host, ORVONetIPEntry* entries,
                                     int count, int flags);

#ifdef __cplusplus
}  // extern "C"

// ---- Service manager ------------------------------------------------------

// 1 when the systemd unit "<unit>.service" is enabled (an enablement link for
// it in a "*.wants" folder under /etc/systemd/system), 0 when it is not,
// -1 for an invalid unit name.
ORVO_HOST_EXPORT int ORVOSystemdEnableStatusGet(const std::string& unit);
#endif
