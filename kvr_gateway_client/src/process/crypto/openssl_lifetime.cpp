// OpenSSL's state lives as long as the process. By default OpenSSL tears it down from an exit
// handler of its own, while the library's threads and a host's login during the exit (its
// password's encoding) may still use it. Only OpenSSL's first set-up in the process decides, so
// this runs at load before every other initialiser of the library (some make OpenSSL objects);
// a host that set OpenSSL up before it loaded the library keeps OpenSSL's exit handler.
#include <openssl/crypto.h>

namespace com::zarq::kvr::gateway {

namespace {

__attribute__((constructor(101))) void keep_openssl_until_the_process_ends() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

}  // namespace com::zarq::kvr::gateway
