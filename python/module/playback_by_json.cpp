#include "module/playback_by_json.h"

#include <climits>
#include <cstdint>

#include "kvr_gateway/error_code.h"
#include "module/gateway_request.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

int request_playback_by_json(const char* json) {
  const GatewayRequest request(json, "request playback");
  if (request.client == nullptr) return gw::ERR_NO_CLIENT;
  int64_t result = 0;
  for (auto& playback : read_playbacks(request.text.object(), request.trace)) {
    result += request.client->RequestPlayback(&playback);
    if (result < INT_MIN) result = INT_MIN;
  }
  return static_cast<int>(result);
}

}  // namespace com::zarq::kvr::python
