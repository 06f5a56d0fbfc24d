// The JSON form of a record inside its MarketData container, as the Python front end makes it for
// every delivered record: the library's writer beside jansson's tree and dump (the writer the
// library had first, kept by the tests as the reference), for
// - "tick": the test gateway's stock record filled to about 20 bytes of fields (its "size:20"),
//   about 150 bytes of JSON: a few fields of the many the type declares, as most ticks are;
// - "snapshot": a stock snapshot with every field set, ten levels in each queue (the benchmark's
//   record since the start);
// - "widest_stock": the largest text the schemas give a stock snapshot: every field at its
//   widest value (the int64 and int32 minimums), ten levels in the price, volume and count
//   queues and fifty in the order queues, the container's channel number set too (the test
//   gateway's widest_stock, which it pushes with its "widest" option);
// - "basic_info": a basic-information record with every field set, its 31 doubles needing all
//   17 digits.
// Two yardsticks run on the snapshot in the same run: protobuf's own JSON printer, and a plain
// jansson tree of the same members built and written without reflection (the floor for any
// converter that builds a jansson tree).
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <jansson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MarketData.pb.h"
#include "json/pb_to_json.h"
#include "json_form/jansson_reference.h"
#include "record_maker.h"

namespace model = com::zarq::kvr::vantrel::model;
namespace py = com::zarq::kvr::python;
using google::protobuf::FieldDescriptor;

namespace {

// Every field of the snapshot set, ten levels in each queue.
model::MarketData make_snapshot() {
  model::MarketData data;
  data.set_marketdatatype(static_cast<model::EMarketDataType>(1));
  model::MDStock* stock = data.mutable_mdstock();
  const auto* descriptor = stock->GetDescriptor();
  const auto* reflection = stock->GetReflection();
  int64_t value = 12345600;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    value += 1013;
    for (int level = 0; level < (field->is_repeated() ? 10 : 1); ++level) {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT64:
          field->is_repeated() ? reflection->AddInt64(stock, field, value + level * 100)
                               : reflection->SetInt64(stock, field, value);
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          reflection->SetInt32(stock, field, static_cast<int32_t>(value % 100000000));
          break;
        case FieldDescriptor::CPPTYPE_ENUM:
          reflection->SetEnumValue(stock, field, 2);
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          reflection->SetString(stock, field, field->number() == 1 ? "600000.SH" : "T111");
          break;
        default:
          break;
      }
    }
  }
  return data;
}

model::MarketData make_tick() {
  model::MarketData data;
  kvr_test_gateway::RecordMaker(1, 20).Make("600000.SH", 1, 0, &data);
  return data;
}

model::MarketData make_basic_info() {
  model::MarketData data;
  data.set_marketdatatype(static_cast<model::EMarketDataType>(8));
  model::MDBasicInfo* info = data.mutable_mdconstant();
  const auto* descriptor = info->GetDescriptor();
  const auto* reflection = info->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(info, field, (i + 1) * 1234.5678 / 3);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(info, field, 1234567890123 + i);
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(info, field, 20240102 + i);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        reflection->SetEnumValue(info, field, 2);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        reflection->SetBool(info, field, true);
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(info, field, "600000.SH");
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        for (int k = 0; k < 3; ++k) {
          auto* param =
              static_cast<model::MDBasicInfo::ConstantParam*>(reflection->AddMessage(info, field));
          param->set_paramname("name");
          param->set_paramvalue("value");
        }
        break;
      default:
        break;
    }
  }
  return data;
}

void BM_WriterText(benchmark::State& state, model::MarketData (*make)()) {
  const model::MarketData data = make();
  std::string text;
  for (auto _ : state) {
    py::pb_to_json_text(data, &text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK_CAPTURE(BM_WriterText, tick, make_tick);
BENCHMARK_CAPTURE(BM_WriterText, snapshot, make_snapshot);
BENCHMARK_CAPTURE(BM_WriterText, widest_stock, kvr_test_gateway::widest_stock);
BENCHMARK_CAPTURE(BM_WriterText, basic_info, make_basic_info);

void BM_JanssonText(benchmark::State& state, model::MarketData (*make)()) {
  const model::MarketData data = make();
  std::string text;
  for (auto _ : state) {
    kvr_test::reference::jansson_json_text(data, &text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK_CAPTURE(BM_JanssonText, tick, make_tick);
BENCHMARK_CAPTURE(BM_JanssonText, snapshot, make_snapshot);
BENCHMARK_CAPTURE(BM_JanssonText, widest_stock, kvr_test_gateway::widest_stock);
BENCHMARK_CAPTURE(BM_JanssonText, basic_info, make_basic_info);

void BM_ProtobufJsonPrinter(benchmark::State& state) {
  const model::MarketData data = make_snapshot();
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string text;
  for (auto _ : state) {
    text.clear();
    (void)google::protobuf::util::MessageToJsonString(data, &text, options);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ProtobufJsonPrinter);

// The snapshot's members, read once: what a hand-written converter would take from accessors.
struct Member {
  std::string key;
  bool is_text = false;
  std::string text;
  std::vector<json_int_t> numbers;  // one value, or the queue
  bool is_list = false;
};

std::vector<Member> flatten(const model::MDStock& stock) {
  std::vector<Member> members;
  std::vector<const FieldDescriptor*> fields;
  stock.GetReflection()->ListFields(stock, &fields);
  const auto* r = stock.GetReflection();
  for (const FieldDescriptor* f : fields) {
    Member m;
    m.key = f->name();
    m.is_list = f->is_repeated();
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      m.is_text = true;
      m.text = r->GetString(stock, f);
    } else if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(stock, f); ++i)
        m.numbers.push_back(r->GetRepeatedInt64(stock, f, i));
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
      m.numbers.push_back(r->GetInt64(stock, f));
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
      m.numbers.push_back(r->GetInt32(stock, f));
    } else {
      m.numbers.push_back(r->GetEnumValue(stock, f));
    }
    members.push_back(std::move(m));
  }
  return members;
}

void BM_JanssonTreeAndDump(benchmark::State& state) {
  const model::MarketData data = make_snapshot();
  const std::vector<Member> members = flatten(data.mdstock());
  std::string text;
  for (auto _ : state) {
    json_t* root = json_object();
    json_object_set_new_nocheck(root, "marketDataType", json_integer(data.marketdatatype()));
    json_t* stock = json_object();
    for (const Member& m : members) {
      json_t* value;
      if (m.is_text) {
        value = json_stringn(m.text.data(), m.text.size());
      } else if (m.is_list) {
        value = json_array();
        for (json_int_t n : m.numbers) json_array_append_new(value, json_integer(n));
      } else {
        value = json_integer(m.numbers[0]);
      }
      json_object_set_new_nocheck(stock, m.key.c_str(), value);
    }
    json_object_set_new_nocheck(root, "mdStock", stock);
    text.clear();
    json_dump_callback(root, py::append_json_chunk, &text, 0);
    json_decref(root);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JanssonTreeAndDump);

}  // namespace
