#include <ace/SSL/SSL_Context.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/tls_trust.h"
#include "platform/folder.h"
#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

namespace {

// Verification depth of the peer's chain.
constexpr int kVerifyDepth = 3;

bool is_certificate_file(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".crt" || extension == ".pem" || extension == ".cer" || extension == ".der";
}

// ".der" and ".cer" files are often DER encoded, which the PEM loader cannot read.
bool load_der_certificate(ACE_SSL_Context& context, const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "rb");
  if (file == nullptr) return false;
  X509* certificate = d2i_X509_bio(file, nullptr);
  BIO_free(file);
  if (certificate == nullptr) return false;
  const bool added =
      X509_STORE_add_cert(SSL_CTX_get_cert_store(context.context()), certificate) == 1;
  X509_free(certificate);
  return added;
}

bool load_certificate_file(ACE_SSL_Context& context, const std::string& path) {
  const bool loaded = context.load_trusted_ca(path.c_str(), nullptr, false) == 0 ||
                      load_der_certificate(context, path);
  ERR_clear_error();
  return loaded;
}

}  // namespace

int load_trusted_ca_folder(const char* folder) {
  // Loads may come from the factory and from a front end's own login at once.
  static platform::Mutex load_lock;
  std::lock_guard<platform::Mutex> guard(load_lock);

  ACE_SSL_Context* context = ACE_SSL_Context::instance();
  if (context == nullptr) {
    error_print("ACE_SSL_Context::instance failed! %s(%d)", __FILE_NAME__, __LINE__);
    return ERR_SSL_INIT;
  }
  debug_print("mode = %d", context->get_mode());
  context->set_verify_peer(0, 0, kVerifyDepth);

  if (folder == nullptr || folder[0] == '\0') {
    debug_print("folder1 = %s", folder == nullptr ? "(null)" : folder);
    if (context->load_trusted_ca(nullptr, nullptr, true) == -1) {
      ERR_clear_error();
      error_print("load_trusted_ca fail");
      return -1;
    }
    return 0;
  }

  std::vector<platform::FolderFile> files;
  const int list_error = platform::list_regular_files(folder, files);
  if (list_error != 0) {
    error_print("Error: Cannot open directory: %s, Error: %lu", folder,
                static_cast<unsigned long>(list_error));
    return -1;
  }
  int loaded = 0;
  for (const platform::FolderFile& file : files) {
    if (!is_certificate_file(file.name)) continue;
    if (load_certificate_file(*context, file.path)) {
      debug_print("Successfully loaded: %s", file.path.c_str());
      ++loaded;
    } else {
      debug_print("Failed to load: %s", file.path.c_str());
    }
  }
  if (loaded == 0) return -1;
  debug_print("Total loaded %d certificate files", loaded);
  return 0;
}

}  // namespace com::zarq::kvr::gateway
