#include "record_maker.h"

#include "market_data/record_selection.h"

namespace kvr_test_gateway {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Sets the number fields of `record` (other than the ones with a meaning here) one after the
// other, then appends to its repeated number fields, until `data` reaches `size` bytes.
void fill_to_size(Message* record, const Message& data, size_t size) {
  const auto* descriptor = record->GetDescriptor();
  const Reflection* reflection = record->GetReflection();
  int64_t value = 1000;
  auto small_enough = [&] { return data.ByteSizeLong() < size; };
  for (int i = 0; i < descriptor->field_count() && small_enough(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated() || field->name() == "MDTime" || field->name() == "DataTimestamp") {
      continue;
    }
    value += 7919;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(record, field, value);
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(record, field, static_cast<int32_t>(value));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(record, field, static_cast<double>(value) / 100);
        break;
      default:
        break;
    }
  }
  for (int round = 0; round < 64 && small_enough(); ++round) {
    bool grew = false;
    for (int i = 0; i < descriptor->field_count() && small_enough(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      if (!field->is_repeated()) continue;
      value += 104729;
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
        reflection->AddInt64(record, field, value);
        grew = true;
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
        reflection->AddInt32(record, field, static_cast<int32_t>(value));
        grew = true;
      }
    }
    if (!grew) return;
  }
}

}  // namespace

bool make_record(int type, const std::string& id, int32_t seq, int64_t stamp_ns, size_t size,
                 com::zarq::kvr::vantrel::model::MarketData* out) {
  using com::zarq::kvr::gateway::find_record_selection;
  const auto* selection = find_record_selection(type);
  if (selection == nullptr || selection->security_id_order[0] == nullptr) return false;
  const FieldDescriptor* field =
      out->GetDescriptor()->FindFieldByName(selection->security_id_order[0]->name);
  if (field == nullptr) return false;
  out->Clear();
  out->set_marketdatatype(static_cast<com::zarq::kvr::vantrel::model::EMarketDataType>(type));
  Message* record = out->GetReflection()->MutableMessage(out, field);
  const auto* descriptor = record->GetDescriptor();
  const Reflection* reflection = record->GetReflection();
  if (const FieldDescriptor* f = descriptor->FindFieldByNumber(1)) {
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) reflection->SetString(record, f, id);
  }
  if (const FieldDescriptor* f = descriptor->FindFieldByName("MDTime")) {
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_INT32) reflection->SetInt32(record, f, seq);
  }
  if (stamp_ns != 0) {
    if (const FieldDescriptor* f = descriptor->FindFieldByName("DataTimestamp")) {
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
        reflection->SetInt64(record, f, stamp_ns);
      }
    }
  }
  if (size > 0) fill_to_size(record, *out, size);
  return true;
}

}  // namespace kvr_test_gateway
