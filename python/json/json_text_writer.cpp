#include "json/json_text_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include "json/base64.h"
#include "json/json_values.h"

namespace com::zarq::kvr::python {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

}  // namespace

bool JsonTextWriter::WriteMessage(const Message& message, const JsonLayout& layout) {
  const Reflection* reflection = message.GetReflection();
  if (reflection == nullptr) return false;
  sink_.Put('{');
  if (layout.extendable) {
    if (!WriteExtensions(message, *reflection, layout)) return false;
  } else {
    bool first = true;
    for (const JsonField* field : layout.by_number) {
      const FieldDescriptor* f = field->descriptor;
      // The fields protobuf's ListFields lists: repeated ones with elements, singular ones
      // present.
      if (field->repeated ? reflection->FieldSize(message, f) == 0
                          : !reflection->HasField(message, f)) {
        continue;
      }
      if (!WriteMember(message, *reflection, *field, first)) return false;
      first = false;
    }
  }
  sink_.Put('}');
  return true;
}

bool JsonTextWriter::WriteExtensions(const Message& message, const Reflection& reflection,
                                     const JsonLayout& layout) {
  std::vector<const FieldDescriptor*> listed;
  reflection.ListFields(message, &listed);
  bool first = true;
  for (const FieldDescriptor* f : listed) {
    bool written;
    if (f->is_extension()) {
      JsonField extension(f);
      if (const auto* type = f->message_type()) {
        extension.layout = layouts_ != nullptr ? &layouts_->Get(type) : &JsonLayouts::Shared(type);
      }
      written = WriteMember(message, reflection, extension, first);
    } else {
      written = WriteMember(message, reflection, layout.fields[f->index()], first);
    }
    if (!written) return false;
    first = false;
  }
  return true;
}

bool JsonTextWriter::WriteMember(const Message& message, const Reflection& reflection,
                                 const JsonField& field, bool first) {
  const size_t skip = first ? 2 : 0;
  sink_.Put(field.member.data() + skip, field.member.size() - skip);
  if (!field.repeated) return WriteElement(message, reflection, field, -1);
  const int count = reflection.FieldSize(message, field.descriptor);
  sink_.Put('[');
  for (int i = 0; i < count; ++i) {
    if (i > 0) sink_.Put(", ", 2);
    if (!WriteElement(message, reflection, field, i)) return false;
  }
  sink_.Put(']');
  return true;
}

// `index` is -1 for a singular field.
bool JsonTextWriter::WriteElement(const Message& message, const Reflection& r,
                                  const JsonField& field, int index) {
  const FieldDescriptor* f = field.descriptor;
  const bool one = index < 0;
  switch (field.kind) {
    case JsonKind::kInt32:
      write_integer(sink_, one ? r.GetInt32(message, f) : r.GetRepeatedInt32(message, f, index));
      return true;
    case JsonKind::kInt64:
      write_integer(sink_, one ? r.GetInt64(message, f) : r.GetRepeatedInt64(message, f, index));
      return true;
    case JsonKind::kUInt32:
      write_integer(sink_, one ? r.GetUInt32(message, f) : r.GetRepeatedUInt32(message, f, index));
      return true;
    case JsonKind::kUInt64:
      write_unsigned(sink_, one ? r.GetUInt64(message, f) : r.GetRepeatedUInt64(message, f, index));
      return true;
    case JsonKind::kDouble:
      return write_real(sink_,
                        one ? r.GetDouble(message, f) : r.GetRepeatedDouble(message, f, index));
    case JsonKind::kFloat:
      return write_real(sink_,
                        one ? r.GetFloat(message, f) : r.GetRepeatedFloat(message, f, index));
    case JsonKind::kBool:
      if (one ? r.GetBool(message, f) : r.GetRepeatedBool(message, f, index)) {
        sink_.Put("true", 4);
      } else {
        sink_.Put("false", 5);
      }
      return true;
    case JsonKind::kEnum:
      write_integer(sink_,
                    one ? r.GetEnumValue(message, f) : r.GetRepeatedEnumValue(message, f, index));
      return true;
    case JsonKind::kString:
    case JsonKind::kBytes: {
      std::string scratch;
      const std::string& bytes = one ? r.GetStringReference(message, f, &scratch)
                                     : r.GetRepeatedStringReference(message, f, index, &scratch);
      if (field.kind == JsonKind::kString) {
        // The text ends at its first NUL.
        const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
        const size_t size = nul == nullptr
                                ? bytes.size()
                                : static_cast<size_t>(static_cast<const char*>(nul) - bytes.data());
        return write_string(sink_, bytes.data(), size);
      }
      char* out = sink_.Room(base64_length(bytes.size()) + 2);
      *out++ = '"';
      out = write_base64(bytes.data(), bytes.size(), out);
      *out++ = '"';
      sink_.Advance(out);
      return true;
    }
    case JsonKind::kMessage:
      return WriteMessage(one ? r.GetMessage(message, f) : r.GetRepeatedMessage(message, f, index),
                          *field.layout);
  }
  return false;
}

}  // namespace com::zarq::kvr::python
