#ifndef KVR_PYTHON_JSON_JSON_TEXT_WRITER_H
#define KVR_PYTHON_JSON_JSON_TEXT_WRITER_H

#include <google/protobuf/message.h>

#include "json/json_layout.h"
#include "json/text_sink.h"

namespace com::zarq::kvr::python {

// Writes the JSON form of messages straight into a sink, walking each message by the layout of
// its type: the text jansson writes for the tree of the same message, without the tree.
class JsonTextWriter {
 public:
  // `layouts` holds the layouts of types met only at write time (the message types of
  // extensions); null for the shared layouts of the generated types.
  JsonTextWriter(TextSink* sink, JsonLayouts* layouts) : sink_(*sink), layouts_(layouts) {}

  // False when an element has no JSON value (a NaN or infinite number, a string that is not
  // UTF-8, a sub-message without reflection); the sink then holds part of the text.
  bool WriteMessage(const google::protobuf::Message& message, const JsonLayout& layout);

 private:
  bool WriteMember(const google::protobuf::Message& message,
                   const google::protobuf::Reflection& reflection, const JsonField& field,
                   bool first);
  bool WriteElement(const google::protobuf::Message& message,
                    const google::protobuf::Reflection& reflection, const JsonField& field,
                    int index);
  bool WriteExtensions(const google::protobuf::Message& message,
                       const google::protobuf::Reflection& reflection, const JsonLayout& layout);

  TextSink& sink_;
  JsonLayouts* layouts_;
};

}  // namespace com::zarq::kvr::python

#endif
