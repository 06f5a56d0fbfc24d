#ifndef KVR_PROCESS_IDENTITY_DEVICE_INFO_H
#define KVR_PROCESS_IDENTITY_DEVICE_INFO_H

#include "Login.pb.h"

namespace com::zarq::kvr::gateway {

// A new device description for a login request, owned by the caller: the host name, the MAC
// address as "XX-XX-XX-XX-XX-XX" (empty when the system gives none) and fixed placeholder
// texts for the fields the library does not measure.
vantrel::model::DeviceInfo* fill_device_info();

}  // namespace com::zarq::kvr::gateway

#endif
