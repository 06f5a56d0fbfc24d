#ifndef KVR_VANTREL_QUERY_QUERY_LOG_H
#define KVR_VANTREL_QUERY_QUERY_LOG_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::query {

// The query client's log: the gateway's line format, its own console and file switches (both on
// at load), no host sink, no trace switch. File lines go to the process's "pid_<pid>.log", the
// same file the gateway log writes, each line whole.
KVR_EXPORT void query_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
KVR_EXPORT void query_error_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

KVR_EXPORT void query_open_cout_log();
KVR_EXPORT void query_close_cout_log();
KVR_EXPORT void query_open_file_log();
KVR_EXPORT void query_close_file_log();

}  // namespace com::zarq::kvr::query

#endif
