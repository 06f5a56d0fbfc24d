#ifndef KVR_GATEWAY_DLL_VERSION_H
#define KVR_GATEWAY_DLL_VERSION_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The library version text that every login request carries as its application version.
KVR_EXPORT const char* get_dll_version();

// Replaces the version text. The text is copied, so the caller need not keep it alive.
// A null pointer is ignored.
KVR_EXPORT void set_dll_version(const char* version);

}  // namespace com::zarq::kvr::gateway

#endif
