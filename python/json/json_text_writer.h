#ifndef KVR_PYTHON_JSON_JSON_TEXT_WRITER_H
#define KVR_PYTHON_JSON_JSON_TEXT_WRITER_H

#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <string>

#include "json/json_layout.h"
#include "json/text_sink.h"
#include "json/wire_fields.h"

namespace com::zarq::kvr::python {

// Writes the JSON form of messages straight into a sink, walking each message by the layout of
// its type: the text jansson writes for the tree of the same message, without the tree. A type
// whose layout allows it is read off the message's serialized form instead, which holds only
// the fields that are set: asking the reflection about every field a type declares costs far
// more than protobuf's generated code takes to serialize the few that are set.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(TextSink* sink) : sink_(*sink) {}

  // The layout of a type: the shared one of a generated type, else one made for this writer,
  // since another pool may be freed and its descriptors' addresses reused.
  const JsonLayout& LayoutOf(const google::protobuf::Descriptor* type);

  // False when an element has no JSON value (a NaN or infinite number, a string that is not
  // UTF-8, a sub-message without reflection); the sink then holds part of the text.
  bool WriteMessage(const google::protobuf::Message& message, const JsonLayout& layout);
  // The same text from the bytes a message of a type whose layout is `by_wire` serializes to;
  // false also for bytes that do not read as such.
  bool WriteSerialized(const char* begin, const char* end, const JsonLayout& layout);

 private:
  // The member of a field when the field is set (a repeated one when it has elements); `first`
  // tells whether the object has no member yet, and turns false once one is written.
  bool WriteMember(const google::protobuf::Message& message,
                   const google::protobuf::Reflection& reflection, const JsonField& field,
                   bool* first);
  bool WriteSingular(const google::protobuf::Message& message,
                     const google::protobuf::Reflection& reflection, const JsonField& field,
                     bool* first);
  bool WriteRepeated(const google::protobuf::Message& message,
                     const google::protobuf::Reflection& reflection, const JsonField& field,
                     bool* first);
  // A repeated number or boolean field, read as a whole: `write` writes one element and tells
  // whether it has a JSON value.
  template <typename T, typename Write>
  bool WriteList(const google::protobuf::Message& message,
                 const google::protobuf::Reflection& reflection, const JsonField& field,
                 bool* first, const Write& write) {
    const auto list = reflection.GetRepeatedFieldRef<T>(message, field.descriptor);
    const int count = list.size();
    if (count == 0) return true;
    WriteKey(field, first);
    sink_.Put('[');
    for (int i = 0; i < count; ++i) {
      if (i > 0) sink_.Put(", ", 2);
      if (!write(list.Get(i))) return false;
    }
    sink_.Put(']');
    return true;
  }
  bool WriteExtendable(const google::protobuf::Message& message,
                       const google::protobuf::Reflection& reflection, const JsonLayout& layout);

  // The elements of a repeated field from its first one, `wire`, on; the ones after it follow
  // straight on in `fields`.
  bool WriteSerializedList(WireFields& fields, WireField& wire, const JsonField& field,
                           bool* first);
  // One value of `field` from the wire.
  bool WriteWireValue(const JsonField& field, const WireField& wire);
  bool WriteWireNumber(const JsonField& field, uint64_t value);

  void WriteKey(const JsonField& field, bool* first);
  bool WriteText(const JsonField& field, const char* bytes, size_t size);

  TextSink& sink_;
  JsonLayouts own_layouts_;
};

}  // namespace com::zarq::kvr::python

#endif
