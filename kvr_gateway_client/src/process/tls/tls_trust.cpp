/*
 * Builds the CA stores that TLS connections verify their peers against, from a folder's
 * certificate files or from the TLS library's default locations, and keeps the one loaded last
 * behind a process-wide lock. load_trust makes a TlsTrust, fills its store and records a
 * fingerprint string of what it holds. load_trusted_ca_folder publishes that trust by a swap under
 * the lock, and loaded_trust and same_trust read it.
 */
#include "process/tls/tls_trust.h"

#include <ace/SSL/SSL_Context.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/tls_trust.h"
#include "platform/folder.h"
#include "platform/mutex.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway {

namespace {

// Decided by the extension after the last dot alone, case aside: "ca.PEM" passes, while
// "ca.pem.bak" and "README" do not.
bool is_certificate_file(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".crt" || extension == ".pem" || extension == ".cer" || extension == ".der";
}

// ".der" and ".cer" files are often DER encoded, which the PEM loader cannot read.
bool load_der_certificate(X509_STORE* store, const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "rb");
  if (file == nullptr) return false;
  X509* certificate = d2i_X509_bio(file, nullptr);
  BIO_free(file);
  if (certificate == nullptr) return false;
  const bool added = X509_STORE_add_cert(store, certificate) == 1;
  // The store takes its own reference, so the local one is released whether or not the add
  // succeeded.
  X509_free(certificate);
  return added;
}

// The SHA-256 fingerprint of every certificate in `store`, sorted, one after the other.
std::string fingerprints(X509_STORE* store) {
  std::vector<std::string> prints;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  // Objects that are not certificates give a null X509 and are skipped, as are certificates whose
  // digest fails.
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
      continue;
    }
    // Raw digests, not hex; all have the same length, so the joined string compares as the sorted
    // list does.
    prints.emplace_back(reinterpret_cast<const char*>(digest), length);
  }
  // Sorting makes the result independent of the order files were read in.
  std::sort(prints.begin(), prints.end());
  std::string all;
  for (const std::string& print : prints) all += print;
  return all;
}

bool load_certificate_file(X509_STORE* store, const std::string& path) {
  // PEM first; only when that fails is the file read again as DER, whatever its extension.
  const bool loaded =
      X509_STORE_load_file(store, path.c_str()) == 1 || load_der_certificate(store, path);
  // A failed PEM attempt leaves errors queued even when DER then succeeds; clearing them keeps a
  // later check in this thread from seeing them.
  ERR_clear_error();
  return loaded;
}

// What load_trusted_ca_folder loaded last, under a leaf lock held only to hand the pointer over.
// Never destroyed: a connect may come late. The forking thread holds the lock across the fork
// (no thread holds it across a wait for another), so that the child finds the pointer whole and
// the lock free.
struct LoadedTrust : platform::Mutex {
  // Before any load, the trust has an empty store, so no chain can lead to a trusted CA.
  std::shared_ptr<const TlsTrust> trust = std::make_shared<const TlsTrust>(std::string());
};

LoadedTrust& loaded() {
  return platform::ProcessWide<platform::ForkLock::kTlsTrust, LoadedTrust,
                               platform::AtFork::kHold>::get();
}

}  // namespace

TlsTrust::TlsTrust(std::string folder) : store_(X509_STORE_new()), folder_(std::move(folder)) {}

// X509_STORE_free accepts null, so a trust whose store could not be made can still be destroyed.
TlsTrust::~TlsTrust() { X509_STORE_free(store_); }

std::shared_ptr<const TlsTrust> load_trust(const char* folder, int* code) {
  ACE_SSL_Context* context = ACE_SSL_Context::instance();
  if (context == nullptr) {
    error_print("ACE_SSL_Context::instance failed! %s(%d)", __FILE_NAME__, __LINE__);
    *code = ERR_SSL_INIT;
    return nullptr;
  }
  debug_print("mode = %d", context->get_mode());
  *code = -1;
  // Every null returned from here on reports -1 through *code; only a missing context reports
  // ERR_SSL_INIT.
  auto trust = std::make_shared<TlsTrust>(folder == nullptr ? "" : folder);
  X509_STORE* const store = trust->store();
  if (store == nullptr) {
    ERR_clear_error();
    error_print("load_trusted_ca fail");
    return nullptr;
  }

  // Null and empty both mean the default locations, whose files are not read here, so any two
  // default trusts compare equal.
  if (folder == nullptr || folder[0] == '\0') {
    debug_print("folder1 = %s", folder == nullptr ? "(null)" : folder);
    if (X509_STORE_set_default_paths(store) != 1) {
      ERR_clear_error();
      error_print("load_trusted_ca fail");
      return nullptr;
    }
    trust->certificates_ = "default";
    *code = 0;
    return trust;
  }

  std::vector<platform::FolderFile> files;
  // A nonzero result is the listing's error number; it is logged, and *code stays -1.
  const int list_error = platform::list_regular_files(folder, files);
  if (list_error != 0) {
    error_print("Error: Cannot open directory: %s, Error: %lu", folder,
                static_cast<unsigned long>(list_error));
    return nullptr;
  }
  int count = 0;
  for (const platform::FolderFile& file : files) {
    // A file that fails both loaders is logged and skipped; it neither counts nor stops the loop.
    if (!is_certificate_file(file.name)) continue;
    if (load_certificate_file(store, file.path)) {
      debug_print("Successfully loaded: %s", file.path.c_str());
      ++count;
    } else {
      debug_print("Failed to load: %s", file.path.c_str());
    }
  }
  // A folder with no loadable certificate fails with -1 instead of making a trust of nothing.
  if (count == 0) return nullptr;
  debug_print("Total loaded %d certificate files", count);
  // Counts certificates, not files: a PEM file of three CAs adds three fingerprints while count
  // grows by one.
  trust->certificates_ = fingerprints(store);
  ERR_clear_error();
  *code = 0;
  return trust;
}

std::shared_ptr<const TlsTrust> loaded_trust() {
  LoadedTrust& l = loaded();
  // The lock covers only copying the pointer, which takes a reference; the caller then uses the
  // trust unlocked.
  std::lock_guard<platform::Mutex> lock(l);
  return l.trust;
}

bool same_trust(const std::shared_ptr<const TlsTrust>& a,
                const std::shared_ptr<const TlsTrust>& b) {
  // Equal pointers, both null included, answer without reading the loaded trust.
  if (a == b) return true;
  const std::shared_ptr<const TlsTrust> first = a != nullptr ? a : loaded_trust();
  const std::shared_ptr<const TlsTrust> second = b != nullptr ? b : loaded_trust();
  // Compares certificates, not folders: the same CAs from two folders count as the same trust.
  return first->SameAs(*second);
}

int load_trusted_ca_folder(const char* folder) {
  int code = 0;
  std::shared_ptr<const TlsTrust> trust = load_trust(folder, &code);
  // A failed load returns before the swap, so the trust in use is never replaced by a bad folder.
  if (trust == nullptr) return code;
  LoadedTrust& l = loaded();
  {
    std::lock_guard<platform::Mutex> lock(l);
    l.trust.swap(trust);
  }
  // The trust replaced goes here, outside the lock, unless a connection still holds it.
  return 0;
}

}  // namespace com::zarq::kvr::gateway
