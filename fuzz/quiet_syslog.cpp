// Linked into the fuzz targets whose code logs every refused input
// (orvo_add_fuzzer ... QUIET_SYSLOG): the calls reach nothing, so a run
// does not flood the host's log.
#include <cstdarg>

extern "C" {
void syslog(int, const char*, ...) {}
void vsyslog(int, const char*, va_list) {}
void __syslog_chk(int, int, const char*, ...) {}
void __vsyslog_chk(int, int, const char*, va_list) {}
}
