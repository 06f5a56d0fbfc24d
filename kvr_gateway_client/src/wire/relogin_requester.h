#ifndef KVR_WIRE_RELOGIN_REQUESTER_H
#define KVR_WIRE_RELOGIN_REQUESTER_H

namespace com::zarq::kvr::gateway {

// What a connection needs of the session that owns it: a way to ask for a new login when it
// finds its stream broken. The session implements it (its relogin flag); the connection never
// sees anything else of the session.
class ReloginRequester {
 public:
  virtual ~ReloginRequester() = default;
  virtual void set_need_relogin(bool on) = 0;
};

}  // namespace com::zarq::kvr::gateway

#endif
