#include "module/playback_by_json.h"

#include <climits>
#include <cstdint>
#include <string>

#include "MDPlayback.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "module/gateway_request.h"
#include "module/json_request.h"
#include "module/request_elements.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace model = vantrel::model;
namespace gw = gateway;

namespace {

// ExrightsType 1 to 3 name NO_EXRIGHTS to BACKWARD_EXRIGHTS (10 to 12); any other number
// (0 the default) is the type itself.
int32_t exrights_type(int32_t value) { return value >= 1 && value <= 3 ? value + 9 : value; }

struct PlaybackValues {
  std::string start_time;
  std::string stop_time;
  std::string task_id;
  int32_t exrights = 0;
  int32_t sort = 0;
};

PlaybackValues read_values(json_t* object, bool trace) {
  PlaybackValues v;
  int32_t number;
  if (int32_member(object, "DataType", &number) && trace) {
    gw::debug_print("DataType: %d \r\n", number);
  }
  if (string_member(object, "StartTime", &v.start_time) && trace) {
    gw::debug_print("StartTime: %s \r\n", v.start_time.c_str());
  }
  if (string_member(object, "EndTime", &v.stop_time) && trace) {
    gw::debug_print("EndTime: %s \r\n", v.stop_time.c_str());
  }
  string_member(object, "TaskID", &v.task_id);
  if (int32_member(object, "ExrightsType", &number)) {
    v.exrights = exrights_type(number);
    if (trace) gw::debug_print("ExrightsType: %d \r\n", number);
  }
  if (int32_member(object, "Sort", &v.sort) && trace) gw::debug_print("Sort: %d \r\n", v.sort);
  return v;
}

}  // namespace

int request_playback_by_json(const char* json) {
  const GatewayRequest request(json, "request playback");
  if (request.client == nullptr) return gw::ERR_NO_CLIENT;
  json_t* object = request.text.object();
  if (object == nullptr) return 0;
  const bool trace = request.trace;

  const PlaybackValues values = read_values(object, trace);
  size_t index;
  json_t* element;
  // Logged only: playback takes its types from the security elements.
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    json_array_foreach(list, index, element) {
      if (json_is_object(element)) read_source_type(element, true, trace);
    }
  }
  int64_t result = 0;
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    json_array_foreach(list, index, element) {
      const SecurityElement e =
          json_is_object(element) ? read_security(element, trace) : SecurityElement();
      if (!e.usable()) {
        if (trace) gw::error_print("request playback parameter non conformance");
        continue;
      }
      model::PlaybackRequest playback;
      playback.set_taskid(values.task_id);
      playback.add_zarqsecurityids(e.id);
      playback.set_starttime(values.start_time);
      playback.set_stoptime(values.stop_time);
      playback.set_replaydatatype(static_cast<model::EMarketDataType>(e.data_type));
      playback.set_exrightstype(static_cast<model::EPlaybackExrightsType>(values.exrights));
      playback.set_sorttype(values.sort);
      result += request.client->RequestPlayback(&playback);
      if (result < INT_MIN) result = INT_MIN;
    }
  }
  return static_cast<int>(result);
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
