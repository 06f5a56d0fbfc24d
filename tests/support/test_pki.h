/*
 * Builds, in memory, EC P-256 keys and X.509 certificates with OpenSSL, for tests that need TLS.
 * The private constructor makes a key and an unsigned certificate holding a random serial, a
 * validity window, the common name and the public key; sign then sets the issuer, adds extensions
 * and signs with the issuer's key. make_ca signs an identity with itself, and make_server with a
 * CA made before. The results come out as PEM or DER text, and any failure to make a key, an
 * extension or a signature throws std::runtime_error.
 */
#ifndef KVR_TESTS_SUPPORT_TEST_PKI_H
#define KVR_TESTS_SUPPORT_TEST_PKI_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace kvr_test {

// Certificates made at test time: a CA and the server certificates it signs. Nothing of it is
// ever written into the source tree.
class TestIdentity {
 public:
  // A self-signed CA.
  static TestIdentity make_ca(const std::string& common_name) {
    TestIdentity ca(common_name);
    // Passing itself as issuer makes the issuer name its own subject and signs with its own key;
    // the empty texts leave out the extended usage and subject-alternative-name extensions.
    ca.sign(ca, "critical,CA:TRUE", "critical,keyCertSign,cRLSign", "", "");
    return ca;
  }

  // A server certificate signed by `ca`; `names` is a subjectAltName value such as
  // "IP:127.0.0.1,DNS:localhost".
  static TestIdentity make_server(const TestIdentity& ca, const std::string& common_name,
                                  const std::string& names) {
    TestIdentity server(common_name);
    // The CA's key signs here, so the CA must already be signed to supply its key identifier.
    server.sign(ca, "critical,CA:FALSE", "critical,digitalSignature", "serverAuth", names);
    return server;
  }

  // Owned by this identity; the pointers stay valid while any copy of it lives.
  X509* certificate() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

  std::string certificate_pem() const {
    return write_bio([this](BIO* bio) { return PEM_write_bio_X509(bio, cert_.get()); });
  }
  std::string key_pem() const {
    return write_bio([this](BIO* bio) {
      return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  std::string certificate_der() const {
    return write_bio([this](BIO* bio) { return i2d_X509_bio(bio, cert_.get()); });
  }

 private:
  explicit TestIdentity(const std::string& common_name)
      : key_(EVP_EC_gen("P-256"), EVP_PKEY_free), cert_(X509_new(), X509_free) {
    if (!key_ || !cert_) throw std::runtime_error("cannot make a test key");
    // The value 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert_.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the 16-byte serial positive as an encoded integer.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert_.get()));
    BN_free(number);
    // Valid from an hour before now until a day after.
    X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert_.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509_set_pubkey(cert_.get(), key_.get());
  }

  void sign(const TestIdentity& issuer, const char* constraints, const char* usage,
            const char* extended_usage, const std::string& names) {
    X509_set_issuer_name(cert_.get(), X509_get_subject_name(issuer.cert_.get()));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context hands the extension builder both certificates, so "hash" is computed from this
    // key and "keyid" taken from the issuer's certificate.
    X509V3_set_ctx(&ctx, issuer.cert_.get(), cert_.get(), nullptr, nullptr, 0);
    add_extension(ctx, NID_basic_constraints, constraints);
    add_extension(ctx, NID_key_usage, usage);
    add_extension(ctx, NID_subject_key_identifier, "hash");
    // Pointer equality marks a self-signed CA, which gets no authority key identifier.
    if (issuer.cert_.get() != cert_.get()) {
      add_extension(ctx, NID_authority_key_identifier, "keyid");
    }
    if (*extended_usage != '\0') add_extension(ctx, NID_ext_key_usage, extended_usage);
    if (!names.empty()) add_extension(ctx, NID_subject_alt_name, names.c_str());
    if (X509_sign(cert_.get(), issuer.key_.get(), EVP_sha256()) <= 0) {
      throw std::runtime_error("cannot sign a test certificate");
    }
  }

  void add_extension(X509V3_CTX& ctx, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value));
    if (extension == nullptr) throw std::runtime_error(std::string("bad extension ") + value);
    // X509_add_ext keeps its own copy, so this one is freed here.
    X509_add_ext(cert_.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }

  template <typename Write>
  static std::string write_bio(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // data points into the BIO's memory, so it is copied before BIO_free releases it.
    std::string out(data, static_cast<size_t>(length));
    BIO_free(bio);
    return out;
  }

  // Each holds its OpenSSL free function, and copies of an identity share one key and one
  // certificate.
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

}  // namespace kvr_test

#endif
