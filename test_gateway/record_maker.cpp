/*
 * Builds MarketData containers that hold one record of a chosen market-data type, using protobuf
 * reflection rather than generated setters so that one code path serves every record type. The
 * constructor finds which container field holds the record, then either pads it with number fields
 * or replaces it with the widest stock snapshot. It keeps the result as a prototype, along with
 * the descriptors of the id, sequence and stamp fields. Make copies that prototype and Renumber
 * rewrites only those three fields, so each record costs one copy and at most three sets.
 */
#include "record_maker.h"

#include <limits>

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
  // Size is measured on the whole container `data`, not on the record, so the target includes the
  // container's own fields. The test runs before each field is written, so the result can
  // overshoot `size` by the last field.
  auto small_enough = [&] { return data.ByteSizeLong() < size; };
  for (int i = 0; i < descriptor->field_count() && small_enough(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // MDTime and DataTimestamp are skipped because Renumber overwrites them for every record, and
    // repeated fields are left for the second pass.
    if (field->is_repeated() || field->name() == "MDTime" || field->name() == "DataTimestamp") {
      continue;
    }
    // The value grows for every eligible field, number or not, so no two fields share a value. The
    // first gets 8919 (1000 + 7919), stored as 89.19 when it is a double, and the next gets 16838.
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
  // Runs up to 64 rounds, each adding one element to every repeated int64 or int32 field. A record
  // with no such field returns after the first round because nothing grew.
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

// `field` when it is a single field of C++ type `type`, else null.
const FieldDescriptor* typed_field(const FieldDescriptor* field, FieldDescriptor::CppType type) {
  return field != nullptr && field->cpp_type() == type && !field->is_repeated() ? field : nullptr;
}

}  // namespace

com::zarq::kvr::vantrel::model::MarketData widest_stock() {
  namespace model = com::zarq::kvr::vantrel::model;
  model::MarketData data;
  // Type 1 is the stock snapshot; the constructor overwrites the type again with its own argument.
  data.set_marketdatatype(static_cast<model::EMarketDataType>(1));
  data.set_messagechannelnumber(std::numeric_limits<int64_t>::min());
  model::MDStock* stock = data.mutable_mdstock();
  const auto* descriptor = stock->GetDescriptor();
  const auto* reflection = stock->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    const bool order_queue = field->name() == "BuyOrderQueue" || field->name() == "SellOrderQueue";
    // Repeated fields get 50 entries in the two order queues and 10 in the others; single fields
    // get one pass.
    for (int level = 0; level < (field->is_repeated() ? (order_queue ? 50 : 10) : 1); ++level) {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT64:
          field->is_repeated()
              ? reflection->AddInt64(stock, field, std::numeric_limits<int64_t>::min())
              : reflection->SetInt64(stock, field, std::numeric_limits<int64_t>::min());
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          reflection->SetInt32(stock, field, std::numeric_limits<int32_t>::min());
          break;
        case FieldDescriptor::CPPTYPE_ENUM:
          reflection->SetEnumValue(stock, field, std::numeric_limits<int32_t>::min());
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          // Field number 1 takes a security id in code form; every other string field gets the
          // same fixed text.
          reflection->SetString(
              stock, field, field->number() == 1 ? "600000.SH" : "\xe4\xb8\xb4\xe6\x97\xb6 T111");
          break;
        default:
          break;
      }
    }
  }
  return data;
}

RecordMaker::RecordMaker(int type, size_t size, bool widest) {
  const auto* selection = com::zarq::kvr::gateway::find_record_selection(type);
  // Each early return leaves record_field_ null, so ok() reports false and Make yields an
  // unchanged copy of the prototype.
  if (selection == nullptr || selection->security_id_order[0] == nullptr) return;
  if (widest && type != 1) return;
  // The widest prototype is installed before the record field is looked up, so the lookup below
  // finds the stock record it filled.
  if (widest) prototype_ = widest_stock();
  const FieldDescriptor* field =
      prototype_.GetDescriptor()->FindFieldByName(selection->security_id_order[0]->name);
  if (field == nullptr) return;
  prototype_.set_marketdatatype(static_cast<com::zarq::kvr::vantrel::model::EMarketDataType>(type));
  // MutableMessage creates the record if it is absent, so even an unpadded prototype carries an
  // empty record of the chosen type.
  Message* record = prototype_.GetReflection()->MutableMessage(&prototype_, field);
  const auto* descriptor = record->GetDescriptor();
  // The security id must be field 1 and a single string. A field that fails its type check stays
  // null, and Renumber then skips it.
  id_field_ = typed_field(descriptor->FindFieldByNumber(1), FieldDescriptor::CPPTYPE_STRING);
  seq_field_ = typed_field(descriptor->FindFieldByName("MDTime"), FieldDescriptor::CPPTYPE_INT32);
  stamp_field_ =
      typed_field(descriptor->FindFieldByName("DataTimestamp"), FieldDescriptor::CPPTYPE_INT64);
  if (size > 0 && !widest) fill_to_size(record, prototype_, size);
  // Set last, only after every lookup has succeeded, since ok() keys on it.
  record_field_ = field;
}

void RecordMaker::Make(const std::string& id, int32_t seq, int64_t stamp_ns,
                       com::zarq::kvr::vantrel::model::MarketData* out) const {
  *out = prototype_;
  Renumber(id, seq, stamp_ns, out);
}

void RecordMaker::Renumber(const std::string& id, int32_t seq, int64_t stamp_ns,
                           com::zarq::kvr::vantrel::model::MarketData* out) const {
  // Without a record field, the copy in out is left as it is.
  if (record_field_ == nullptr) return;
  Message* record = out->GetReflection()->MutableMessage(out, record_field_);
  const Reflection* reflection = record->GetReflection();
  if (id_field_ != nullptr) reflection->SetString(record, id_field_, id);
  if (seq_field_ != nullptr) reflection->SetInt32(record, seq_field_, seq);
  // A zero stamp writes nothing, so on a reused out the previous record's stamp stays. Make starts
  // from the prototype, whose stamp is never set.
  if (stamp_field_ != nullptr && stamp_ns != 0)
    reflection->SetInt64(record, stamp_field_, stamp_ns);
}

}  // namespace kvr_test_gateway
