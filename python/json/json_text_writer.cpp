/*
 * Writes protobuf messages as JSON text into a TextSink in one of two ways: it walks a Message
 * through reflection along its type's JsonLayout, or, when the layout is by_wire, it reads the
 * serialized bytes through WireFields. Both paths emit members in field-number order and share one
 * `first` flag per object, which WriteKey uses to drop the leading comma. Strings and bytes go
 * through WriteText, and numbers through write_integer, write_unsigned or write_real. Any step
 * that returns false stops the walk and leaves partial text in the sink.
 */
#include "json/json_text_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "json/base64.h"
#include "json/json_values.h"

namespace com::zarq::kvr::python {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Set, for a field without presence of its own, as protobuf's reflection tells it.
template <typename T>
bool is_set(T value) {
  // Integers count as set when nonzero, matching implicit presence.
  return value != 0;
}
template <>
bool is_set(double value) {
  // Compared bit for bit, so -0.0 counts as set while +0.0 does not.
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits != 0;
}
template <>
bool is_set(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits != 0;
}

}  // namespace

const JsonLayout& JsonTextWriter::LayoutOf(const Descriptor* type) {
  // Only generated-pool types use the process-wide layouts; any other pool's descriptors get
  // layouts owned by this writer.
  return type->file()->pool() == DescriptorPool::generated_pool() ? JsonLayouts::Shared(type)
                                                                  : own_layouts_.Get(type);
}

bool JsonTextWriter::WriteMessage(const Message& message, const JsonLayout& layout) {
  const Reflection* reflection = message.GetReflection();
  // Without reflection nothing can be read, so the whole conversion fails before '{' is written.
  if (reflection == nullptr) return false;
  sink_.Put('{');
  // A type with extension ranges must ask the reflection what is set, because extensions are
  // absent from the layout's by_number list.
  if (layout.extendable) {
    if (!WriteExtendable(message, *reflection, layout)) return false;
  } else {
    bool first = true;
    // by_number is sorted by field number, so members come out in number order.
    for (const JsonField* field : layout.by_number) {
      if (!WriteMember(message, *reflection, *field, &first)) return false;
    }
  }
  sink_.Put('}');
  return true;
}

// The reflection lists the fields that are set, extensions among them, in number order.
bool JsonTextWriter::WriteExtendable(const Message& message, const Reflection& reflection,
                                     const JsonLayout& layout) {
  std::vector<const FieldDescriptor*> listed;
  reflection.ListFields(message, &listed);
  bool first = true;
  for (const FieldDescriptor* f : listed) {
    if (!f->is_extension()) {
      // A non-extension field's index selects its entry in the declaration-ordered fields vector.
      if (!WriteMember(message, reflection, layout.fields[f->index()], &first)) return false;
      continue;
    }
    // An extension has no entry in the layout, so a JsonField is built for it on each call; its
    // member key uses the extension's full name.
    JsonField extension(f);
    if (const auto* type = f->message_type()) extension.layout = &LayoutOf(type);
    if (!WriteMember(message, reflection, extension, &first)) return false;
  }
  return true;
}

bool JsonTextWriter::WriteMember(const Message& message, const Reflection& reflection,
                                 const JsonField& field, bool* first) {
  return field.repeated ? WriteRepeated(message, reflection, field, first)
                        : WriteSingular(message, reflection, field, first);
}

void JsonTextWriter::WriteKey(const JsonField& field, bool* first) {
  // Skipping two characters drops the leading ", ". For example, member `, "id": ` becomes `"id":
  // ` for the first member.
  const size_t skip = *first ? 2 : 0;
  sink_.Put(field.member.data() + skip, field.member.size() - skip);
  *first = false;
}

bool JsonTextWriter::WriteSingular(const Message& message, const Reflection& r,
                                   const JsonField& field, bool* first) {
  const FieldDescriptor* f = field.descriptor;
  // Fields with explicit presence are skipped unless HasField says they are set. Implicit-presence
  // fields are read once and judged by their value below.
  if (!field.implicit_presence && !r.HasField(message, f)) return true;
  const bool implicit = field.implicit_presence;
  switch (field.kind) {
    case JsonKind::kInt32: {
      const int32_t value = r.GetInt32(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      write_integer(sink_, value);
      return true;
    }
    case JsonKind::kInt64: {
      const int64_t value = r.GetInt64(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      write_integer(sink_, value);
      return true;
    }
    case JsonKind::kUInt32: {
      const uint32_t value = r.GetUInt32(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      write_integer(sink_, value);
      return true;
    }
    case JsonKind::kUInt64: {
      const uint64_t value = r.GetUInt64(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      write_unsigned(sink_, value);
      return true;
    }
    case JsonKind::kDouble: {
      const double value = r.GetDouble(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      return write_real(sink_, value);
    }
    case JsonKind::kFloat: {
      const float value = r.GetFloat(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      return write_real(sink_, value);
    }
    case JsonKind::kBool: {
      const bool value = r.GetBool(message, f);
      if (implicit && !value) return true;
      WriteKey(field, first);
      sink_.Put(value ? "true" : "false", value ? 4 : 5);
      return true;
    }
    case JsonKind::kEnum: {
      // Enums are written as their number, not their name.
      const int value = r.GetEnumValue(message, f);
      if (implicit && !is_set(value)) return true;
      WriteKey(field, first);
      write_integer(sink_, value);
      return true;
    }
    case JsonKind::kString:
    case JsonKind::kBytes: {
      std::string scratch;
      // scratch gives the reflection somewhere to build the string if it cannot return a reference
      // to stored data.
      const std::string& bytes = r.GetStringReference(message, f, &scratch);
      if (implicit && bytes.empty()) return true;
      WriteKey(field, first);
      return WriteText(field, bytes.data(), bytes.size());
    }
    case JsonKind::kMessage:
      WriteKey(field, first);
      // Sub-messages have explicit presence, so reaching here means HasField was true; the nested
      // layout comes from field.layout.
      return WriteMessage(r.GetMessage(message, f), *field.layout);
  }
  return false;
}

bool JsonTextWriter::WriteRepeated(const Message& message, const Reflection& reflection,
                                   const JsonField& field, bool* first) {
  // One int64_t lambda serves int32, uint32 and enum lists, since each of those values fits in
  // int64_t without loss.
  const auto integer = [this](int64_t value) {
    write_integer(sink_, value);
    return true;
  };
  const auto real = [this](double value) { return write_real(sink_, value); };
  switch (field.kind) {
    case JsonKind::kInt32:
    case JsonKind::kEnum:
      // Enum values are read as int32 elements.
      return WriteList<int32_t>(message, reflection, field, first, integer);
    case JsonKind::kInt64:
      return WriteList<int64_t>(message, reflection, field, first, integer);
    case JsonKind::kUInt32:
      return WriteList<uint32_t>(message, reflection, field, first, integer);
    case JsonKind::kUInt64:
      // uint64 needs its own writer because values above INT64_MAX would not survive the int64_t
      // lambda.
      return WriteList<uint64_t>(message, reflection, field, first, [this](uint64_t value) {
        write_unsigned(sink_, value);
        return true;
      });
    case JsonKind::kDouble:
      return WriteList<double>(message, reflection, field, first, real);
    case JsonKind::kFloat:
      return WriteList<float>(message, reflection, field, first, real);
    case JsonKind::kBool:
      return WriteList<bool>(message, reflection, field, first, [this](bool value) {
        sink_.Put(value ? "true" : "false", value ? 4 : 5);
        return true;
      });
    case JsonKind::kString:
    case JsonKind::kBytes:
    case JsonKind::kMessage:
      break;
  }
  // Strings, bytes and messages have no numeric element type for WriteList, so they are read
  // element by element here.
  const int count = reflection.FieldSize(message, field.descriptor);
  // An empty repeated field writes no member at all.
  if (count == 0) return true;
  WriteKey(field, first);
  sink_.Put('[');
  for (int i = 0; i < count; ++i) {
    if (i > 0) sink_.Put(", ", 2);
    bool written;
    if (field.kind == JsonKind::kMessage) {
      written =
          WriteMessage(reflection.GetRepeatedMessage(message, field.descriptor, i), *field.layout);
    } else {
      std::string scratch;
      const std::string& bytes =
          reflection.GetRepeatedStringReference(message, field.descriptor, i, &scratch);
      written = WriteText(field, bytes.data(), bytes.size());
    }
    if (!written) return false;
  }
  sink_.Put(']');
  return true;
}

// A string field's text ends at its first NUL; a bytes field is base64, all of it.
bool JsonTextWriter::WriteText(const JsonField& field, const char* bytes, size_t size) {
  if (field.kind == JsonKind::kString) {
    // A string is cut at its first NUL. For example, "ab\0c" is written as "ab".
    const void* nul = std::memchr(bytes, '\0', size);
    return write_string(
        sink_, bytes,
        nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - bytes));
  }
  // The two extra characters are the surrounding quotes; Advance then commits only what was
  // actually written.
  char* out = sink_.Room(base64_length(size) + 2);
  *out++ = '"';
  out = write_base64(bytes, size, out);
  *out++ = '"';
  sink_.Advance(out);
  return true;
}

// Protobuf writes the fields that are set in number order, each repeated one's elements
// together, then the unknown fields: those of no member, or of a member's number with a wire
// type the member cannot have.
bool JsonTextWriter::WriteSerialized(const char* begin, const char* end, const JsonLayout& layout) {
  sink_.Put('{');
  WireFields fields(begin, end);
  WireField wire;
  bool first = true;
  const auto& members = layout.by_number;
  // Both wire fields and members ascend by number, so one forward cursor is enough to match them.
  size_t next = 0;  // the first member not written yet
  while (fields.Next(&wire)) {
    while (next < members.size() && members[next]->number < wire.number) ++next;
    // A field number with no member is an unknown field and is skipped.
    if (next == members.size() || members[next]->number != wire.number) continue;
    const JsonField& field = *members[next];
    if (field.repeated) {
      if (!WriteSerializedList(fields, wire, field, &first)) return false;
    } else {
      // A singular field arriving with the wrong wire type is treated as unknown and skipped.
      if (wire.type != field.wire_type) continue;
      WriteKey(field, &first);
      if (!WriteWireValue(field, wire)) return false;
    }
    // Moving past the member means a later wire field with the same number finds no match and is
    // skipped.
    ++next;
  }
  // Bytes that end mid-field fail the whole conversion.
  if (fields.malformed()) return false;
  sink_.Put('}');
  return true;
}

bool JsonTextWriter::WriteSerializedList(WireFields& fields, WireField& wire,
                                         const JsonField& field, bool* first) {
  // The key and '[' are written lazily, so a list whose packed runs hold no values writes no
  // member.
  bool opened = false;
  const auto separate = [&] {
    if (opened) {
      sink_.Put(", ", 2);
      return;
    }
    WriteKey(field, first);
    sink_.Put('[');
    opened = true;
  };
  for (;;) {
    if (wire.type == field.wire_type) {
      separate();
      if (!WriteWireValue(field, wire)) return false;
    } else if (wire.type == WireType::kLength && field.wire_type != WireType::kLength) {
      // Numbers or booleans packed together: varints, or fixed values of the field's width.
      const char* at = wire.bytes;
      const char* const end = at + wire.size;
      // A width of 0 means the packed values are varints.
      const size_t width = field.wire_type == WireType::kFixed64   ? 8
                           : field.wire_type == WireType::kFixed32 ? 4
                                                                   : 0;
      while (at < end) {
        uint64_t value = 0;
        if (width == 0) {
          if (!WireFields::ReadVarint(&at, end, &value)) return false;
        } else {
          // A truncated fixed value makes the bytes malformed.
          if (static_cast<size_t>(end - at) < width) return false;
          // Only the low `width` bytes are filled; value starts at zero, so for 4-byte values the
          // rest stays clear.
          std::memcpy(&value, at, width);
          at += width;
        }
        separate();
        if (!WriteWireNumber(field, value)) return false;
      }
    } else {
      // Another wire type: an unknown field, after the elements, which protobuf writes together.
      break;
    }
    // Keeps reading while the next wire field has the same number, so separate and packed runs of
    // one field join a single JSON array.
    if (fields.PeekNumber() != field.number || !fields.Next(&wire)) break;
  }
  // The array is closed only if it was opened.
  if (opened) sink_.Put(']');
  return true;
}

bool JsonTextWriter::WriteWireValue(const JsonField& field, const WireField& wire) {
  switch (field.kind) {
    case JsonKind::kString:
    case JsonKind::kBytes:
      return WriteText(field, wire.bytes, wire.size);
    case JsonKind::kMessage:
      return WriteSerialized(wire.bytes, wire.bytes + wire.size, *field.layout);
    default:
      return WriteWireNumber(field, wire.number_value);
  }
}

bool JsonTextWriter::WriteWireNumber(const JsonField& field, uint64_t value) {
  switch (field.type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
    case FieldDescriptor::TYPE_SFIXED32:
      // An int32 varint carries the sign extended to 64 bits; truncating to int32_t restores the
      // value.
      write_integer(sink_, static_cast<int32_t>(value));
      return true;
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      write_integer(sink_, static_cast<uint32_t>(value));
      return true;
    case FieldDescriptor::TYPE_SINT32: {
      const auto bits = static_cast<uint32_t>(value);
      // Zigzag decoding. For example, bits 3 gives (3>>1)=1 XOR 0xFFFFFFFF, which is 0xFFFFFFFE,
      // or -2.
      write_integer(sink_, static_cast<int32_t>((bits >> 1) ^ (0u - (bits & 1))));
      return true;
    }
    case FieldDescriptor::TYPE_SINT64:
      // The same zigzag mapping over 64 bits: 1 gives -1 and 2 gives 1.
      write_integer(sink_, static_cast<int64_t>((value >> 1) ^ (0 - (value & 1))));
      return true;
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      write_unsigned(sink_, value);
      return true;
    case FieldDescriptor::TYPE_BOOL:
      // Any nonzero varint reads as true.
      sink_.Put(value != 0 ? "true" : "false", value != 0 ? 4 : 5);
      return true;
    case FieldDescriptor::TYPE_DOUBLE: {
      double real;
      std::memcpy(&real, &value, sizeof real);
      return write_real(sink_, real);
    }
    case FieldDescriptor::TYPE_FLOAT: {
      // A float arrives as a 32-bit value, so its bits are the low four bytes of value.
      const auto bits = static_cast<uint32_t>(value);
      float real;
      std::memcpy(&real, &bits, sizeof real);
      return write_real(sink_, real);
    }
    default:  // int64, sfixed64
      // int64 and sfixed64 carry two's-complement bits, which the cast restores to a signed value.
      write_integer(sink_, static_cast<int64_t>(value));
      return true;
  }
}

}  // namespace com::zarq::kvr::python
