// The session object: every operation is its NetSession's, held for the call, so that nothing of
// it runs on this object (whose storage is the host's) once its end has begun.
#include "kvr_gateway/net_wrapper.h"

#include <ace/Time_Value.h>

#include <cstddef>
#include <new>

#include "kvr_gateway/export.h"
#include "session/net_session.h"

// The session's own operator new and delete, which an earlier net_wrapper.h declared: a host built
// against that header calls them for every `new NetWrapper` and delete, so they stay exported under
// their names (the class no longer declares them), and forward to the global ones.
KVR_EXPORT void* net_wrapper_operator_new(std::size_t size) __asm__(
    "_ZN3com4zarq3kvr7gateway10NetWrappernwEm");
// Declared noexcept because a deallocation function must not throw; the host's delete passes it
// the storage that net_wrapper_operator_new handed out, once ~NetWrapper has returned.
KVR_EXPORT void net_wrapper_operator_delete(void* session) noexcept
    __asm__("_ZN3com4zarq3kvr7gateway10NetWrapperdlEPv");

// A plain forward: a failed allocation throws std::bad_alloc from ::operator new, as a new
// expression expects, and never returns null.
void* net_wrapper_operator_new(std::size_t size) { return ::operator new(size); }

// Pairs with the forward above, so storage from ::operator new goes back to ::operator delete; a
// null pointer is allowed and does nothing.
void net_wrapper_operator_delete(void* session) noexcept { ::operator delete(session); }

namespace com::zarq::kvr::gateway {

using detail::SessionHold;

// The new NetSession starts with one holder (holders_{1}), which stands for this wrapper; core_
// points at it from here on, and only End lets that hold go.
NetWrapper::NetWrapper(bool ssl) : core_(new detail::NetSession(ssl)) {}

// End rather than delete: a thread or host operation still holding the session frees it when it
// lets go, so the destructor never frees core_ itself, and once End returns nothing of the session
// touches this object's storage.
NetWrapper::~NetWrapper() { core_->End(); }

// Each operation builds a temporary SessionHold that lives to the end of the full expression. The
// session stays held for the whole call and is released after it returns or throws. For example, a
// Login running on one thread while ~NetWrapper runs on another keeps the session alive until that
// Login returns.
void NetWrapper::SetClient(SessionOwner* client) { SessionHold(core_)->SetClient(client); }

void NetWrapper::SetHandle(MessageHandle* handle) { SessionHold(core_)->SetHandle(handle); }

int NetWrapper::AddServerInfo(const std::string& ip, int port) {
  return SessionHold(core_)->AddServerInfo(ip, port);
}

void NetWrapper::setBackupDiscoveryService(std::string ip, int port, std::vector<std::string> ips,
                                           std::vector<int> ports) {
  // The arguments are taken by value and moved on, so the host's strings and vectors are copied
  // once, at this call, and not again inside the session.
  SessionHold(core_)->setBackupDiscoveryService(std::move(ip), port, std::move(ips),
                                                std::move(ports));
}

int NetWrapper::CheckLoginInput(const std::string& ip, int port, const std::string& user,
                                const std::string& password) {
  return SessionHold(core_)->CheckLoginInput(ip, port, user, password);
}

int NetWrapper::LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                        const std::string& secret, bool is_token) {
  return SessionHold(core_)->LoginByServiceDiscovery(ip, port, user, secret, is_token);
}

int NetWrapper::GetServerInfoFromServiceDiscovery(const std::string& ip, int port,
                                                  const std::string& user,
                                                  const std::string& secret, bool is_token) {
  return SessionHold(core_)->GetServerInfoFromServiceDiscovery(ip, port, user, secret, is_token);
}

int NetWrapper::Login(const std::string& user, const std::string& password) {
  return SessionHold(core_)->Login(user, password);
}

int NetWrapper::LoginByToken(const std::string& user, const std::string& token) {
  return SessionHold(core_)->LoginByToken(user, token);
}

int NetWrapper::Login(const std::string& user, const std::string& secret, bool is_token) {
  return SessionHold(core_)->Login(user, secret, is_token);
}

int NetWrapper::SendLoginMsgAndWaitReply(const std::string& user, const std::string& secret,
                                         bool discovery, bool is_token) {
  return SessionHold(core_)->SendLoginMsgAndWaitReply(user, secret, discovery, is_token);
}

int NetWrapper::PrepareLoginRequestMessage(const std::string& user, const std::string& secret,
                                           bool discovery, bool is_token, VantrelMessage*& out) {
  return SessionHold(core_)->PrepareLoginRequestMessage(user, secret, discovery, is_token, out);
}

int NetWrapper::ReceiveLoginReplyAndParse(int64_t interaction_id, bool discovery,
                                          std::string& out) {
  return SessionHold(core_)->ReceiveLoginReplyAndParse(interaction_id, discovery, out);
}

int NetWrapper::ParseKvrMsgForLogin(VantrelMessage* reply, bool discovery, std::string& out) {
  return SessionHold(core_)->ParseKvrMsgForLogin(reply, discovery, out);
}

int NetWrapper::SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery) {
  return SessionHold(core_)->SendKvrMessage(message, timeout_s, discovery);
}

NetWrapper::MessageHeader* NetWrapper::CreateMessageHeader(int message_classification) {
  return SessionHold(core_)->CreateMessageHeader(message_classification);
}

NetWrapper::MessageBody* NetWrapper::CreateMessageBody(vantrel::model::EMessageType type,
                                                       int64_t interaction_id) {
  return SessionHold(core_)->CreateMessageBody(type, interaction_id);
}

std::string NetWrapper::CreateMessageIdFromSenderId() {
  return SessionHold(core_)->CreateMessageIdFromSenderId();
}

std::string NetWrapper::CreateMessageIdFromSenderId(uint64_t n) {
  return SessionHold(core_)->CreateMessageIdFromSenderId(n);
}

int NetWrapper::SendHeartbeat() { return SessionHold(core_)->SendHeartbeat(); }

void NetWrapper::set_need_relogin(bool on) { SessionHold(core_)->set_need_relogin(on); }

// A const operation can still hold: Hold and Release change only the session's counter, reached
// through the core_ pointer, and not this object.
bool NetWrapper::need_relogin() const { return SessionHold(core_)->need_relogin(); }

void NetWrapper::CloseMessageThread() { SessionHold(core_)->CloseMessageThread(); }

// Close takes the same hold as any other operation and does not end the session: the host may log
// in again afterwards, while only the destructor's End lets the wrapper's own hold go.
void NetWrapper::Close() { SessionHold(core_)->Close(); }

void NetWrapper::Clear() { SessionHold(core_)->Clear(); }

ACE_Time_Value NetWrapper::last_heartbeat_time_from_server() const {
  return SessionHold(core_)->last_heartbeat_time_from_server();
}

void NetWrapper::set_last_heartbeat_time_from_server(const ACE_Time_Value& time) {
  SessionHold(core_)->set_last_heartbeat_time_from_server(time);
}

bool NetWrapper::heartbeat_thread_start() const {
  return SessionHold(core_)->heartbeat_thread_start();
}

bool NetWrapper::message_thread_start() const { return SessionHold(core_)->message_thread_start(); }

bool NetWrapper::use_discovery_service() const {
  return SessionHold(core_)->use_discovery_service();
}

// The last forward: every operation in this file takes the same hold, so any new one added here
// needs a SessionHold too, or it could run on a session already freed.
bool NetWrapper::using_ssl() const { return SessionHold(core_)->using_ssl(); }

}  // namespace com::zarq::kvr::gateway
