#include "pipeline/record_route.h"

#include <google/protobuf/descriptor.h>

#include <utility>
#include <vector>

#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "market_data/record_selection.h"
#include "pipeline/tag_reader.h"

namespace com::zarq::kvr::gateway {

namespace {

namespace model = vantrel::model;
using google::protobuf::FieldDescriptor;

// Types beyond this select no record (the selection table ends far below it).
constexpr int32_t kTypesLooked = 1024;
// A record holding more kinds of record than this is left to the parser.
constexpr int kMostRecordKinds = 4;

// The field numbers routing reads, taken from the message descriptors once.
struct RouteNumbers {
  uint32_t body_type = 0;
  uint32_t body_push = 0;
  uint32_t list_records = 0;
  uint32_t market_data_type = 0;
  uint32_t channel = 0;
  // By MarketData field number: the number of the security id field of the record that field
  // holds, or 0 for a field that holds no record a selection names.
  std::vector<uint32_t> id_field;
  // Every record field a selection names, with its MarketData field number (0: not found).
  std::vector<std::pair<const RecordField*, uint32_t>> record_numbers;

  uint32_t NumberOf(const RecordField* field) const {
    for (const auto& entry : record_numbers) {
      if (entry.first == field) return entry.second;
    }
    return 0;
  }
};

uint32_t number_of(const FieldDescriptor* field) {
  return field != nullptr ? static_cast<uint32_t>(field->number()) : 0;
}

RouteNumbers make_numbers() {
  const auto* body = model::MessageBody::descriptor();
  const auto* data = model::MarketData::descriptor();
  RouteNumbers n;
  n.body_type = number_of(body->FindFieldByName("type"));
  n.body_push = number_of(body->FindFieldByName("pushMarketData"));
  n.list_records = number_of(model::MarketDataList::descriptor()->FindFieldByName("marketDatas"));
  n.market_data_type = number_of(data->FindFieldByName("marketDataType"));
  n.channel = number_of(data->FindFieldByName("MessageChannelNumber"));
  for (int32_t type = 0; type < kTypesLooked; ++type) {
    const RecordSelection* row = find_record_selection(type);
    if (row == nullptr) continue;
    for (const RecordField* record : row->security_id_order) {
      if (record == nullptr) break;
      if (n.NumberOf(record) != 0) continue;
      const FieldDescriptor* field = data->FindFieldByName(record->name);
      const FieldDescriptor* id =
          field != nullptr && field->message_type() != nullptr
              ? field->message_type()->FindFieldByLowercaseName("zarqsecurityid")
              : nullptr;
      if (id == nullptr || id->type() != FieldDescriptor::TYPE_STRING) continue;
      n.record_numbers.emplace_back(record, number_of(field));
      if (n.id_field.size() <= number_of(field)) n.id_field.resize(number_of(field) + 1, 0);
      n.id_field[number_of(field)] = number_of(id);
    }
  }
  return n;
}

const RouteNumbers& numbers() {
  // Never destroyed: a receive thread may route a record while the process exits.
  static const RouteNumbers* const n = new RouteNumbers(make_numbers());
  return *n;
}

// The routing fields of a MarketData, gathered over every occurrence of it as the parser
// merges them: the last value of each field wins.
struct RecordFields {
  struct Record {
    uint32_t number;
    const char* id;
    size_t id_length;
  };
  int32_t type = 0;
  int64_t channel = 0;
  Record records[kMostRecordKinds];
  int record_count = 0;

  const Record* Find(uint32_t number) const {
    for (int i = 0; i < record_count; ++i) {
      if (records[i].number == number) return &records[i];
    }
    return nullptr;
  }
  // The record of field `number`, present from now on; null when too many kinds are present.
  Record* Present(uint32_t number) {
    if (const Record* found = Find(number)) return const_cast<Record*>(found);
    if (record_count == kMostRecordKinds) return nullptr;
    records[record_count] = Record{number, nullptr, 0};
    return &records[record_count++];
  }
};

// The last security id in one occurrence of a record field, if it holds one.
bool read_id(uint32_t id_number, const char* data, size_t size, RecordFields::Record* record) {
  TagReader in(data, size);
  while (!in.done()) {
    uint32_t number = 0;
    uint32_t wire_type = 0;
    if (!in.ReadTag(&number, &wire_type)) return false;
    if (number == id_number && wire_type == TagReader::kLengthDelimited) {
      if (!in.ReadBytes(&record->id, &record->id_length)) return false;
    } else if (!in.Skip(wire_type)) {
      return false;
    }
  }
  return true;
}

bool read_market_data(const RouteNumbers& n, const char* data, size_t size, RecordFields* out) {
  TagReader in(data, size);
  while (!in.done()) {
    uint32_t number = 0;
    uint32_t wire_type = 0;
    if (!in.ReadTag(&number, &wire_type)) return false;
    if (wire_type == TagReader::kVarint && (number == n.market_data_type || number == n.channel)) {
      uint64_t value = 0;
      if (!in.ReadVarint(&value)) return false;
      // As the parser stores them: an enum's 32 bits, an int64's 64.
      if (number == n.market_data_type) {
        out->type = static_cast<int32_t>(value);
      } else {
        out->channel = static_cast<int64_t>(value);
      }
      continue;
    }
    const uint32_t id_number = number < n.id_field.size() ? n.id_field[number] : 0;
    if (wire_type == TagReader::kLengthDelimited && id_number != 0) {
      const char* bytes = nullptr;
      size_t length = 0;
      RecordFields::Record* record = nullptr;
      if (!in.ReadBytes(&bytes, &length) || (record = out->Present(number)) == nullptr ||
          !read_id(id_number, bytes, length, record)) {
        return false;
      }
      continue;
    }
    // Anything else, a known field with a wire type other than its own among it, the parser
    // keeps as an unknown field.
    if (!in.Skip(wire_type)) return false;
  }
  return true;
}

// The selection of security_id_of, over the fields as read.
RouteRead route_of(const RouteNumbers& n, const RecordFields& fields, RecordRoute* route) {
  route->channel = fields.channel;
  route->id = nullptr;
  route->id_length = 0;
  const RecordSelection* row = find_record_selection(fields.type);
  if (row == nullptr) return RouteRead::kRecord;
  for (const RecordField* record : row->security_id_order) {
    if (record == nullptr) break;
    const uint32_t number = n.NumberOf(record);
    if (number == 0) return RouteRead::kUnreadable;
    if (const RecordFields::Record* present = fields.Find(number)) {
      route->id = present->id;
      route->id_length = present->id_length;
      break;
    }
  }
  return RouteRead::kRecord;
}

}  // namespace

RouteRead read_pushed_route(const char* body, size_t length, RecordRoute* route) {
  const RouteNumbers& n = numbers();
  TagReader in(body, length);
  int32_t type = 0;
  bool pushed = false;
  RecordFields fields;
  while (!in.done()) {
    uint32_t number = 0;
    uint32_t wire_type = 0;
    if (!in.ReadTag(&number, &wire_type)) return RouteRead::kUnreadable;
    if (number == n.body_type && wire_type == TagReader::kVarint) {
      uint64_t value = 0;
      if (!in.ReadVarint(&value)) return RouteRead::kUnreadable;
      type = static_cast<int32_t>(value);
    } else if (number == n.body_push && wire_type == TagReader::kLengthDelimited) {
      const char* bytes = nullptr;
      size_t size = 0;
      if (!in.ReadBytes(&bytes, &size) || !read_market_data(n, bytes, size, &fields)) {
        return RouteRead::kUnreadable;
      }
      pushed = true;
    } else if (!in.Skip(wire_type)) {
      return RouteRead::kUnreadable;
    }
  }
  if (type != model::PUSH_MARKET_DATA || !pushed) return RouteRead::kOther;
  return route_of(n, fields, route);
}

RouteRead read_record_route(const char* record, size_t length, RecordRoute* route) {
  const RouteNumbers& n = numbers();
  RecordFields fields;
  if (!read_market_data(n, record, length, &fields)) return RouteRead::kUnreadable;
  return route_of(n, fields, route);
}

bool split_record_list(const char* list, size_t length, std::vector<RecordSpan>* records) {
  const uint32_t records_number = numbers().list_records;
  records->clear();
  TagReader in(list, length);
  while (!in.done()) {
    uint32_t number = 0;
    uint32_t wire_type = 0;
    if (!in.ReadTag(&number, &wire_type)) return false;
    if (number == records_number && wire_type == TagReader::kLengthDelimited) {
      RecordSpan record{nullptr, 0};
      if (!in.ReadBytes(&record.data, &record.size)) return false;
      records->push_back(record);
    } else if (!in.Skip(wire_type)) {
      return false;
    }
  }
  return true;
}

}  // namespace com::zarq::kvr::gateway
