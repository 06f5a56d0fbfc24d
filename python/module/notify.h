#ifndef KVR_PYTHON_MODULE_NOTIFY_H
#define KVR_PYTHON_MODULE_NOTIFY_H

// The callback class that a Python program derives from and registers with Notify_Regist.
// Data operations receive len bytes of JSON text at data, followed by a NUL; the bytes are valid
// only during the call. OnLoginFailed receives the failure's NUL-terminated text at msg. The
// defaults only write their name to standard output.
class Notify {
 public:
  virtual ~Notify();
  virtual void OnMarketData(void* data, int len);
  virtual void OnPlaybackPayload(void* data, int len);
  virtual void OnPlaybackStatus(void* data, int len);
  virtual void OnPlaybackResponse(void* data, int len);
  virtual void OnPlaybackControlResponse(void* data, int len);
  virtual void OnServiceMessage(void* data, int len);
  virtual void OnSubscribeResponse(void* data, int len);
  virtual void OnQueryResponse(void* data, int len);
  virtual void OnGeneralError(void* data, int len);
  virtual void OnFinInfoQueryResponse(void* data, int len);
  virtual void OnLoginSuccess();
  virtual void OnLoginFailed(int code, void* msg);
  virtual void OnNoConnections();
  virtual void OnReconnect();
};

#endif
