/*
 * Declares the name of every integer property as one constant string, the key that the property
 * table's lookup compares against and that a configuration file line must spell exactly. The
 * defaults table pairs each of these names with its built-in value, in the same order.
 */
#ifndef KVR_PROCESS_PROPERTIES_PROPERTY_NAMES_H
#define KVR_PROCESS_PROPERTIES_PROPERTY_NAMES_H

namespace com::zarq::kvr::gateway::property {

// The name of every integer property, so that a misspelt name fails to compile instead of
// reading ERR_UNKNOWN_PROPERTY. Time-outs in seconds unless the name says otherwise.
inline constexpr char kConnectWaitTime[] = "connect_wait_time";
inline constexpr char kSendWaitTimeout[] = "send_wait_timeout";
inline constexpr char kRecvWaitTimeout[] = "recv_wait_timeout";
inline constexpr char kRecvNTimeout[] = "recv_n_timeout";
inline constexpr char kDiscoveryServerWaitTimeout[] = "discovery_server_wait_timeout";
inline constexpr char kHeartbeatSleepTime[] = "heartbeat_sleep_time";
inline constexpr char kServerHeartbeatTimeout[] = "server_heartbeat_timeout";
inline constexpr char kSubscribeResponseMessageWaitTime[] = "subscribe_response_message_wait_time";
inline constexpr char kSubscribeTryCount[] = "subscribe_try_count";
inline constexpr char kMdqueryResponseMessageWaitTime[] = "mdquery_response_message_wait_time";
inline constexpr char kPlaybackResponseMessageWaitTime[] = "playback_response_message_wait_time";
// Renaming any constant here also renames the table entry, so a configuration file still using the
// old key then logs it as unknown.
inline constexpr char kThreadPoolInitSize[] = "thread_pool_init_size";
inline constexpr char kThreadPoolMaxSize[] = "thread_pool_max_size";
inline constexpr char kMaxFetchMessageCount[] = "max_fetch_message_count";
inline constexpr char kPlaybackEndStatusWaitPayloadTime[] = "playback_end_status_wait_payload_time";
inline constexpr char kThreadSleepTime[] = "thread_sleep_time";  // microseconds
inline constexpr char kTrafficCheckGap[] = "traffic_check_gap";  // milliseconds
inline constexpr char kNodataCheckGap[] = "nodata_check_gap";    // milliseconds
// From here to node_auto the properties mirror switch flags; a switch reads as on only when its
// value is exactly 1.
inline constexpr char kHeartbeatTrace[] = "heartbeat_trace";
inline constexpr char kGlobalTrace[] = "global_trace";
inline constexpr char kCompressSwitch[] = "compress_switch";
inline constexpr char kResponseCallback[] = "response_callback";
inline constexpr char kLoginTryCount[] = "login_try_count";
inline constexpr char kLoginDiscoveryTryCount[] = "login_discovery_try_count";
inline constexpr char kForbidDestruct[] = "forbid_destruct";
inline constexpr char kEtimeReconnect[] = "etime_reconnect";
inline constexpr char kNodeAuto[] = "node_auto";
// Its table default is -1, the only negative default; a configuration file cannot set it back
// below 0, since negative values are refused there.
inline constexpr char kDecompressThreadCpuId[] = "decompress_thread_cpu_id";

}  // namespace com::zarq::kvr::gateway::property

#endif
