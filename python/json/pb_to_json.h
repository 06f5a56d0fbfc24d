#ifndef KVR_PYTHON_JSON_PB_TO_JSON_H
#define KVR_PYTHON_JSON_PB_TO_JSON_H

#include <google/protobuf/message.h>

#include <cstddef>
#include <string>

namespace com::zarq::kvr::python {

// The JSON text of any message: fields that are set, in field-number order, keyed by their
// declared names (an extension by its full name), in the text jansson's dump writes with flags
// 0 for the tree of those values. Never throws; an empty text means the conversion failed (a
// converted message is at least "{}"): a NaN or infinite number, a string that is not UTF-8
// anywhere in the message gives up all of it. The second form writes into `out`, keeping its
// capacity, so a caller converting many messages reuses one buffer.
std::string pb_to_json_text(const google::protobuf::Message& message);
bool pb_to_json_text(const google::protobuf::Message& message, std::string* out);

// jansson's dump callback: appends the chunk to the std::string that `out` points to.
int append_json_chunk(const char* chunk, size_t size, void* out);

}  // namespace com::zarq::kvr::python

#endif
