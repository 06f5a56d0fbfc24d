#ifndef KVR_PROCESS_TLS_TLS_TRUST_H
#define KVR_PROCESS_TLS_TLS_TRUST_H

#include <memory>
#include <string>

typedef struct x509_store_st X509_STORE;

namespace com::zarq::kvr::gateway {

// The CA certificates that a TLS connection verifies its peer's chain against: those of one
// folder, or the TLS library's default locations. Never changed once made; the connections that
// use it share it.
//
// Threads: any thread, once made.
class TlsTrust {
 public:
  // With no certificate yet; store() is null when the TLS library had no memory for it.
  explicit TlsTrust(std::string folder);
  ~TlsTrust();
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;

  X509_STORE* store() const { return store_; }
  // The folder it was loaded from; empty for the default locations.
  const std::string& folder() const { return folder_; }
  // Whether it trusts what `other` trusts: the same certificates, whatever files or folder they
  // came from, or both the default locations.
  bool SameAs(const TlsTrust& other) const { return certificates_ == other.certificates_; }

 private:
  friend std::shared_ptr<const TlsTrust> load_trust(const char* folder, int* code);

  X509_STORE* const store_;
  const std::string folder_;
  // The SHA-256 fingerprints of its certificates, sorted; "default" for the default locations.
  std::string certificates_;
};

// The trusted CA certificates of `folder` as load_trusted_ca_folder reads them (null or empty:
// the TLS library's default locations), each outcome logged as it logs it. Null when none could
// be loaded, *code then telling why as load_trusted_ca_folder's result does.
std::shared_ptr<const TlsTrust> load_trust(const char* folder, int* code);

// What the last load_trusted_ca_folder loaded; before the first, a trust of no certificate.
std::shared_ptr<const TlsTrust> loaded_trust();

// Whether two trusts trust the same certificates (null: loaded_trust()).
bool same_trust(const std::shared_ptr<const TlsTrust>& a, const std::shared_ptr<const TlsTrust>& b);

}  // namespace com::zarq::kvr::gateway

#endif
