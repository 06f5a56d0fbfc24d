#ifndef KVR_GATEWAY_ERROR_CODE_H
#define KVR_GATEWAY_ERROR_CODE_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// Operations return 0 for success or one of these negative codes.
constexpr int KVR_SUCCESS = 0;

// Connection, login and input checks.
constexpr int ERR_CONNECT_FAILED = -1000;
constexpr int ERR_LOGIN_REFUSED = -1001;
constexpr int ERR_INVALID_HANDLE = -1002;
constexpr int ERR_SEND_FAILED = -1003;
constexpr int ERR_RECV_FAILED = -1004;
constexpr int ERR_LOGIN_TIMEOUT = -1005;
constexpr int ERR_INVALID_LOGIN_RESPONSE = -1006;
constexpr int ERR_ALL_SERVERS_LOGIN_FAILED = -1007;
constexpr int ERR_INVALID_DISCOVERY_RESPONSE = -1008;
constexpr int ERR_DISCOVERY_FAILED = -1009;
constexpr int ERR_NO_SERVER = -1010;
constexpr int ERR_LINK_INVALID = -1011;
constexpr int ERR_SEND_TIMEOUT = -1012;
constexpr int ERR_RECV_TIMEOUT = -1013;
constexpr int ERR_INVALID_PORT = -1020;
constexpr int ERR_INVALID_USER = -1021;
constexpr int ERR_INVALID_IP = -1022;
constexpr int ERR_NO_CLIENT = -1023;  // front ends: no client exists (no text of its own)

// Threads, locks, message encoding and decoding, subscription input.
constexpr int ERR_START_CONNECTION_UPKEEP = -2100;
constexpr int ERR_START_HEARTBEAT_THREAD = -2101;
constexpr int ERR_START_MESSAGE_THREAD = -2102;
constexpr int ERR_START_HANDLE_THREAD = -2103;
constexpr int ERR_CLIENT_QUITTING = -2104;
constexpr int ERR_LOCK_FAILED = -2105;
constexpr int ERR_GET_MESSAGE_TIMEOUT = -2106;
constexpr int ERR_SUBSCRIBE_REFUSED = -2107;
constexpr int ERR_SUBSCRIBE_RESPONSE_MISMATCH = -2108;
constexpr int ERR_INVALID_MESSAGE_TYPE = -2109;
constexpr int ERR_INVALID_PACKET_LENGTH = -2110;
constexpr int ERR_NULL_MESSAGE = -2111;
constexpr int ERR_INVALID_HEADER = -2112;
constexpr int ERR_INVALID_BODY = -2113;
constexpr int ERR_SERIALIZE_HEADER = -2114;
constexpr int ERR_SERIALIZE_BODY = -2115;
constexpr int ERR_PARSE_HEADER = -2116;
constexpr int ERR_PARSE_BODY = -2117;
constexpr int ERR_INVALID_BUFFER = -2118;
constexpr int ERR_OUT_OF_MEMORY = -2120;
constexpr int ERR_INVALID_SUBSCRIBE_INPUT = -2121;
constexpr int ERR_SUBSCRIBE_FAILED = -2122;

// Requests and responses.
constexpr int ERR_ALREADY_LOGGED_IN = -2300;
constexpr int ERR_SUBSCRIBE_RESPONSE_TIMEOUT = -2301;
constexpr int ERR_INVALID_QUERY_RESPONSE = -2302;
constexpr int ERR_PLAYBACK_RESPONSE_TIMEOUT = -2303;
constexpr int ERR_QUERY_RESPONSE_TIMEOUT = -2304;
constexpr int ERR_PLAYBACK_REFUSED = -2305;
constexpr int ERR_QUERY_RESPONSE_ERROR = -2306;
constexpr int ERR_QUERY_FAILED = -2307;
constexpr int ERR_SUBSCRIBE_LOCK_FAILED = -2308;
constexpr int ERR_INVALID_SUBSCRIBE_BODY = -2309;

// TLS, playback control, misuse of the response mode.
constexpr int ERR_SSL_INIT = -2400;
constexpr int ERR_SSL_VERIFY = -2401;
constexpr int ERR_PLAYBACK_CONTROL_REFUSED = -2402;
constexpr int ERR_QUERY_BY_REFERENCE_IN_CALLBACK_MODE = -2403;
constexpr int ERR_QUERY_BY_CALLBACK_IN_REFERENCE_MODE = -2404;

// Settings.
constexpr int ERR_UNKNOWN_PROPERTY = -2501;

// The text of a code, as GB2312 (code page 936) bytes; one common text for unknown codes.
KVR_EXPORT std::string get_error_code_value(int code);

}  // namespace com::zarq::kvr::gateway

#endif
