#ifndef KVR_GATEWAY_KVR_GATEWAY_H
#define KVR_GATEWAY_KVR_GATEWAY_H

// Everything a C++ host of the gateway client uses, in one include.
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/dll_version.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway/tls_trust.h"
#include "kvr_gateway/vantrel_message.h"

#endif
