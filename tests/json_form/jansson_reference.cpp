#include "json_form/jansson_reference.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "json/base64.h"
#include "json/pb_to_json.h"

namespace kvr_test::reference {

namespace {

using com::zarq::kvr::python::append_json_chunk;
using com::zarq::kvr::python::encode_base64;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr const char* kNoJsonValue = "Fail to convert to json";

struct JsonRelease {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

const std::string& field_key(const FieldDescriptor* field) {
  return field->is_extension() ? field->full_name() : field->name();
}

// A jansson integer is signed 64-bit, so a uint64 above INT64_MAX cannot live in the tree as
// its value. The tree keeps its bit pattern, and the writer puts the unsigned decimal in its
// place: integers are created in the order they are written, so their position among all
// integers names them.
struct UnsignedPatch {
  size_t integer_index;
  uint64_t value;
};

// One conversion: the tree and what the writer must patch in it.
class Converter {
 public:
  json_t* message(const Message& message);
  json_t* field(const Message& message, const FieldDescriptor* field, int index);
  const std::vector<UnsignedPatch>& patches() const { return patches_; }

 private:
  json_t* integer(json_int_t value) {
    ++integers_;
    return json_integer(value);
  }
  json_t* unsigned_integer(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<json_int_t>::max())) {
      patches_.push_back({integers_, value});
    }
    return integer(static_cast<json_int_t>(value));
  }
  json_t* string_field(const Message& message, const FieldDescriptor* field, int index);

  size_t integers_ = 0;
  std::vector<UnsignedPatch> patches_;
};

json_t* Converter::message(const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  if (descriptor == nullptr || reflection == nullptr) return nullptr;
  JsonPtr object(json_object());
  if (!object) throw j2pb_error(descriptor->name(), kNoJsonValue);

  std::vector<const FieldDescriptor*> fields;
  fields.reserve(static_cast<size_t>(descriptor->field_count()));
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* f : fields) {
    const std::string& key = field_key(f);
    json_t* value = nullptr;
    if (f->is_repeated()) {
      const int count = reflection->FieldSize(message, f);
      if (count == 0) continue;
      JsonPtr array(json_array());
      if (!array) throw j2pb_error(key, kNoJsonValue);
      for (int i = 0; i < count; ++i) {
        // The _new forms take the element over, also when they fail.
        if (json_array_append_new(array.get(), field(message, f, i)) != 0) {
          throw j2pb_error(key, kNoJsonValue);
        }
      }
      value = array.release();
    } else {
      // ListFields lists a singular field only when HasField holds for it.
      value = field(message, f, 0);
    }
    // Field names are ASCII identifiers and distinct within a message.
    if (json_object_set_new_nocheck(object.get(), key.c_str(), value) != 0) {
      throw j2pb_error(key, kNoJsonValue);
    }
  }
  return object.release();
}

json_t* Converter::field(const Message& message, const FieldDescriptor* f, int index) {
  const Reflection* r = message.GetReflection();
  const bool repeated = f->is_repeated();
  json_t* value = nullptr;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      value = integer(repeated ? r->GetRepeatedInt32(message, f, index) : r->GetInt32(message, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      value = integer(repeated ? r->GetRepeatedInt64(message, f, index) : r->GetInt64(message, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      value =
          integer(repeated ? r->GetRepeatedUInt32(message, f, index) : r->GetUInt32(message, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      value = unsigned_integer(repeated ? r->GetRepeatedUInt64(message, f, index)
                                        : r->GetUInt64(message, f));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // jansson refuses NaN and infinities: no value.
      value =
          json_real(repeated ? r->GetRepeatedDouble(message, f, index) : r->GetDouble(message, f));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      value = json_real(static_cast<double>(repeated ? r->GetRepeatedFloat(message, f, index)
                                                     : r->GetFloat(message, f)));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      value =
          json_boolean(repeated ? r->GetRepeatedBool(message, f, index) : r->GetBool(message, f));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      value = integer(repeated ? r->GetRepeatedEnumValue(message, f, index)
                               : r->GetEnumValue(message, f));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      value = string_field(message, f, index);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      value = this->message(repeated ? r->GetRepeatedMessage(message, f, index)
                                     : r->GetMessage(message, f));
      break;
  }
  if (value == nullptr) throw j2pb_error(field_key(f), kNoJsonValue);
  return value;
}

json_t* Converter::string_field(const Message& message, const FieldDescriptor* f, int index) {
  const Reflection* r = message.GetReflection();
  std::string scratch;
  const std::string& bytes = f->is_repeated()
                                 ? r->GetRepeatedStringReference(message, f, index, &scratch)
                                 : r->GetStringReference(message, f, &scratch);
  if (f->type() == FieldDescriptor::TYPE_BYTES) {
    const std::string text = encode_base64(bytes);
    return json_stringn_nocheck(text.data(), text.size());
  }
  // The text ends at its first NUL; jansson refuses what is not UTF-8.
  const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
  const size_t length = nul == nullptr
                            ? bytes.size()
                            : static_cast<size_t>(static_cast<const char*>(nul) - bytes.data());
  return json_stringn(bytes.data(), length);
}

bool is_integer_chunk(const char* chunk, size_t size) {
  size_t i = chunk[0] == '-' ? 1 : 0;
  if (i == size) return false;
  for (; i < size; ++i) {
    if (chunk[i] < '0' || chunk[i] > '9') return false;
  }
  return true;
}

// The writer used when the tree holds uint64 values above INT64_MAX. A chunk that is a single
// quote opens or closes a string (jansson writes quotes inside strings as an escape chunk), so
// integer chunks outside strings are counted in writing order.
struct PatchingWriter {
  std::string* out;
  const std::vector<UnsignedPatch>* patches;
  size_t next = 0;
  size_t integers = 0;
  bool in_string = false;

  static int write(const char* chunk, size_t size, void* data) {
    auto* self = static_cast<PatchingWriter*>(data);
    if (size == 1 && chunk[0] == '"') {
      self->in_string = !self->in_string;
    } else if (size > 0 && !self->in_string && is_integer_chunk(chunk, size)) {
      const size_t index = self->integers++;
      if (self->next < self->patches->size() &&
          (*self->patches)[self->next].integer_index == index) {
        self->out->append(std::to_string((*self->patches)[self->next++].value));
        return 0;
      }
    }
    return append_json_chunk(chunk, size, self->out);
  }
};

}  // namespace

j2pb_error::j2pb_error(const std::string& key, const char* message) : text_(key + ": " + message) {}

json_t* pb_message_to_json(const Message& message) { return Converter().message(message); }

json_t* pb_field_to_json(const Message& message, const FieldDescriptor* field, int index) {
  return Converter().field(message, field, index);
}

bool jansson_json_text(const Message& message, std::string* out) {
  out->clear();
  try {
    Converter converter;
    JsonPtr root(converter.message(message));
    if (!root) return false;
    int written;
    if (converter.patches().empty()) {
      written = json_dump_callback(root.get(), append_json_chunk, out, 0);
    } else {
      PatchingWriter writer{out, &converter.patches()};
      written = json_dump_callback(root.get(), PatchingWriter::write, &writer, 0);
    }
    if (written == 0) return true;
  } catch (...) {
    // A field without a JSON value gives up the whole message.
  }
  out->clear();
  return false;
}

}  // namespace kvr_test::reference
