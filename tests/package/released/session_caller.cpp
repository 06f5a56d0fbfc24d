// A host built against an earlier net_wrapper.h (released/include), which declared the session's
// own operator new and delete: `new NetWrapper` calls the one, and the other is what a throwing
// constructor gives its storage back to. check-package.sh builds it with that header ahead of the
// installed ones and runs it against the installed library.
#include <kvr_gateway/net_wrapper.h>
#include <kvr_gateway/log.h>
#include <kvr_gateway/settings.h>

#include <cstdio>

namespace gw = com::zarq::kvr::gateway;

int main() {
  gw::init_env();
  gw::close_cout_log();
  auto* session = new gw::NetWrapper(false);
  const int added = session->AddServerInfo("127.0.0.1", 1);
  delete session;
  gw::fini_env();
  if (added != 0) {
    std::puts("FAIL: the session made through the earlier header does not take a data server");
    return 1;
  }
  std::puts("ok: a host built against the earlier session header makes and ends a session");
  return 0;
}
