#include "kvr_gateway/detail/record_run_hook.h"

namespace com::zarq::kvr::gateway {

// Defined here, so the hook's type information lives in the library for every module alike.
RecordRunHook::~RecordRunHook() = default;

}  // namespace com::zarq::kvr::gateway
