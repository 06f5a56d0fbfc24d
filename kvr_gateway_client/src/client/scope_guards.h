#ifndef KVR_CLIENT_SCOPE_GUARDS_H
#define KVR_CLIENT_SCOPE_GUARDS_H

namespace com::zarq::kvr::gateway {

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

}  // namespace com::zarq::kvr::gateway

#endif
