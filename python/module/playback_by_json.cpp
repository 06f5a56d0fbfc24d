/*
 * Sends one playback request for each element read from the JSON text and sums the client's return
 * codes.
 */
#include "module/playback_by_json.h"

#include <climits>
#include <cstdint>

#include "module/gateway_request.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

int request_playback_by_json(const char* json) {
  const GatewayRequest request(json, "request playback");
  if (!request.client) return request.code();
  std::vector<vantrel::model::PlaybackRequest> playbacks =
      read_playbacks(request.text.object(), request.trace);
  if (playbacks.empty()) return kRequestNamesNothing;
  int64_t result = 0;
  for (auto& playback : playbacks) {
    result += request.client->RequestPlayback(&playback);
    // Clamped after each add: codes of -2000000000 and -2000000000 sum to -4000000000, which is
    // held at INT_MIN so that the int cast cannot wrap it.
    if (result < INT_MIN) result = INT_MIN;
  }
  return static_cast<int>(result);
}

}  // namespace com::zarq::kvr::python
