#ifndef KVR_PYTHON_JSON_JSON_LAYOUT_H
#define KVR_PYTHON_JSON_JSON_LAYOUT_H

#include <google/protobuf/descriptor.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/wire_fields.h"

namespace com::zarq::kvr::python {

struct JsonLayout;

// What one field's JSON value is made of.
enum class JsonKind {
  kInt32,
  kInt64,
  kUInt32,
  kUInt64,
  kDouble,
  kFloat,
  kBool,
  kEnum,
  kString,
  kBytes,
  kMessage
};

struct JsonField {
  // The field and everything the writer needs of it, read once from its descriptor.
  explicit JsonField(const google::protobuf::FieldDescriptor* field);

  const google::protobuf::FieldDescriptor* descriptor;
  JsonKind kind;
  // How its values are encoded on the wire (sint and fixed apart from plain integers).
  google::protobuf::FieldDescriptor::Type type;
  // The wire type of one value (a packed list of numbers comes as length-delimited bytes).
  WireType wire_type;
  uint32_t number;
  bool repeated;
  // A singular field without presence of its own (a proto3 scalar outside any one-of, not in a
  // map entry): set when its value is not zero (bit for bit, so -0.0 is set) or not empty, as
  // protobuf's reflection tells it. Its value is read once instead of asking first.
  bool implicit_presence;
  // `, "<key>": `; the first member of an object leaves out the comma and space.
  std::string member;
  // Of a message field: the layout of its type.
  const JsonLayout* layout = nullptr;
};

// How the JSON object of one message type is written.
struct JsonLayout {
  // By field index (declaration order).
  std::vector<JsonField> fields;
  // The same fields in field-number order, the order of the members.
  std::vector<const JsonField*> by_number;
  // A type with extension ranges: its members are listed by the reflection, extensions among
  // them.
  bool extendable;
  // The members can be read off the message's serialized form, where protobuf writes the fields
  // that are set in number order by the rules of presence the writer follows, then the unknown
  // fields: a proto3 type without maps (whose entries the wire gives in another order, and keep
  // presence of their own) or extension ranges, reaching only such types. (In proto2 a closed
  // enum's unknown value is kept among the unknown fields under its field's number, where it
  // would read as the field's.)
  bool by_wire = false;
};

// Layouts of message types, each made on first use together with those of every type its
// fields reach, and linked to them.
class JsonLayouts {
 public:
  JsonLayouts() = default;
  JsonLayouts(const JsonLayouts&) = delete;
  JsonLayouts& operator=(const JsonLayouts&) = delete;

  // Not thread-safe; the layouts live as long as this object.
  const JsonLayout& Get(const google::protobuf::Descriptor* descriptor);

  // The layouts of the generated pool's types (only those: their descriptors live as long as
  // the process): made once, shared by every thread, never freed. A thread looks up its own copy of
  // the index, so no lock is taken once a thread has met a type.
  static const JsonLayout& Shared(const google::protobuf::Descriptor* descriptor);
  // The lock over the shared layouts, taken while a thread meets a type for the first time: a
  // host that forks holds it across the fork, so the child finds the layouts whole and it free.
  static std::mutex& SharedLock();

 private:
  using Map = std::unordered_map<const google::protobuf::Descriptor*, std::unique_ptr<JsonLayout>>;
  Map layouts_;
};

}  // namespace com::zarq::kvr::python

#endif
