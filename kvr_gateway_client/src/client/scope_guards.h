#ifndef KVR_GATEWAY_CLIENT_SCOPE_GUARDS_H
#define KVR_GATEWAY_CLIENT_SCOPE_GUARDS_H

#include <ace/Recursive_Thread_Mutex.h>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// Deletes the object it holds (a response message a request took) on every path out of a
// scope.
template <typename T>
class DescReleaseObj {
 public:
  explicit DescReleaseObj(T* object) : object_(object) {}
  virtual ~DescReleaseObj() {
    if (object_ != nullptr) {
      delete object_;
      object_ = nullptr;
    }
  }
  DescReleaseObj(const DescReleaseObj&) = delete;
  DescReleaseObj& operator=(const DescReleaseObj&) = delete;

 private:
  T* object_;
};

// Releases a mutex that its maker has just acquired, once, on every path out of a scope. It
// must be destroyed on the thread that acquired the mutex.
class DescReleaseLock {
 public:
  explicit DescReleaseLock(ACE_Recursive_Thread_Mutex* mutex) : mutex_(mutex) {}
  virtual ~DescReleaseLock() {
    if (mutex_ != nullptr) mutex_->release();
  }
  DescReleaseLock(const DescReleaseLock&) = delete;
  DescReleaseLock& operator=(const DescReleaseLock&) = delete;

 private:
  ACE_Recursive_Thread_Mutex* mutex_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
