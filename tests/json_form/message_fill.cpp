/*
 * Builds test messages by reflection for every message type that the schema files reach, with the
 * values drawn from edge tables or random bits through a Choices object. fill makes one Filler,
 * which walks a message's fields and then its extensions, sets or adds values, and recurses into
 * sub-messages until options.max_depth. schema_files follows the imports of the root files through
 * the generated pool, and schema_message_types lists those files' types with their nested types.
 * Every random decision goes through Choices::Pick, so the same sequence of picks always builds
 * the same message.
 */
#include "json_form/message_fill.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace kvr_test::json_fill {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Files whose imports reach every schema file.
const char* const kRootFiles[] = {"MessageBody.proto",     "MessageHeader.proto",
                                  "EMDTickLevel.proto",    "IVantrelQueryService.proto",
                                  "MDSignOnService.proto", "json_form_test.proto",
                                  "json_form_test3.proto"};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Edge doubles: signed zeros, values on each side of where the text switches to an exponent,
// denormals, the extremes, and NaN and infinities of both signs, which have no JSON value.
const double kDoubles[] = {0.0,
                           -0.0,
                           2.5,
                           3.0,
                           100.0,
                           -0.5,
                           0.1,
                           0.30000000000000004,
                           1e-7,
                           1e-5,
                           0.0001,
                           1e16,
                           1e17,
                           1e21,
                           123456789012345678.0,
                           9007199254740993.0,
                           1234.5678,
                           -98765.4321e-300,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           2.2250738585072009e-308,  // the largest denormal
                           DBL_MIN,
                           DBL_MAX,
                           -DBL_MAX,
                           kNaN,
                           -kNaN,
                           kInf,
                           -kInf};

const float kFloats[] = {0.0f,
                         -0.0f,
                         0.1f,
                         1.5f,
                         -3.0f,
                         16777217.0f,
                         3.4e38f,
                         FLT_MAX,
                         FLT_MIN,
                         std::numeric_limits<float>::denorm_min(),
                         1e-10f,
                         1e20f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};

const int64_t kInt64s[] = {0,
                           1,
                           -1,
                           9,
                           10,
                           -10,
                           12345678,
                           1000000000000000000,
                           -1000000000000000000,
                           int64_t{INT32_MIN} - 1,
                           int64_t{INT32_MAX} + 1,
                           std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::min() + 1,
                           std::numeric_limits<int64_t>::max()};

// Also used for enum fields, so an enum can get a number that none of its values names.
const int32_t kInt32s[] = {0, 1, -1, 7, -2147483647 - 1, 2147483647, 100000, -999};

const uint64_t kUInt64s[] = {0,
                             1,
                             4294967295u,
                             9223372036854775807u,
                             9223372036854775808u,
                             9223372036854775809u,
                             18446744073709551614u,
                             18446744073709551615u};

const uint32_t kUInt32s[] = {0, 1, 2147483647u, 2147483648u, 4294967295u};

// Pieces of strings: the first kValidPieces are UTF-8, the others not.
constexpr size_t kValidPieces = 22;
// pick_string treats indexes below kValidPieces as UTF-8, so a new valid piece must go before the
// invalid ones, and kValidPieces must then be raised.
const char* const kPieces[] = {
    "a", "ZARQ", "600000.SH", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1b",
    "\x1f", "\x7f", "\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xef\xbf\xbf", "\xf0\x9f\x98\x80",
    "\xf4\x8f\xbf\xbf", "\xe2\x80\xa8",
    // Not UTF-8: continuation bytes alone, overlong forms, surrogates, beyond U+10FFFF, cut
    // sequences
    "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf",
    "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe", "\xff", "\xc3",
    "\xe4\xb8", "\xf0\x9f\x98"};

// Picks one of the N edges, or, on the extra index N, a value built from sizeof(T) random bytes.
// For kInt32s (8 edges), Pick(9) returning 8 gives an int32 from four random bytes; for doubles,
// such bytes may also form NaN or an infinity.
template <typename T, size_t N>
T pick_edge_or_bits(const T (&edges)[N], Choices& choices) {
  const size_t at = choices.Pick(N + 1);
  if (at < N) return edges[at];
  unsigned char bits[sizeof(T)];
  for (unsigned char& b : bits) b = static_cast<unsigned char>(choices.Pick(256));
  T value;
  std::memcpy(&value, bits, sizeof(T));
  return value;
}

// Three strings in four are UTF-8 (a NUL included); the others may hold any piece or byte.
std::string pick_string(Choices& choices) {
  // Counts all pieces, valid and invalid (38).
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  const bool any = choices.Pick(4) == 0;
  std::string text;
  // Up to nine parts, so a string can be empty.
  const size_t pieces = choices.Pick(10);
  for (size_t i = 0; i < pieces; ++i) {
    // With any set, Pick returns 0..kCount+1: kCount gives a NUL, kCount+1 gives one random byte,
    // and lower indexes give any piece. Otherwise Pick returns 0..kValidPieces: kValidPieces gives
    // a NUL and lower indexes give a valid piece. Because at can never exceed kCount here, the
    // random-byte branch is reached only when any is set.
    const size_t at = choices.Pick(any ? kCount + 2 : kValidPieces + 1);
    if (at == (any ? kCount : kValidPieces)) {
      text += '\0';
    } else if (at > kCount) {
      text += static_cast<char>(choices.Pick(256));
    } else {
      text += kPieces[at];
    }
  }
  return text;
}

// Zero to eight random bytes.
std::string pick_bytes(Choices& choices) {
  std::string bytes(choices.Pick(9), '\0');
  for (char& b : bytes) b = static_cast<char>(choices.Pick(256));
  return bytes;
}

// Holds the choices and options by reference for the length of a single fill call.
class Filler {
 public:
  Filler(Choices& choices, const FillOptions& options) : choices_(choices), options_(options) {}

  void Fill(Message* message, int depth) {
    const Descriptor* type = message->GetDescriptor();
    std::vector<const FieldDescriptor*> fields;
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
    std::vector<const FieldDescriptor*> extensions;
    // Extensions come from the pool of the message type's file. They are sorted by number so that
    // the fields, and therefore the picks, come in a fixed order, and they are filled after the
    // declared fields.
    type->file()->pool()->FindAllExtensions(type, &extensions);
    std::sort(extensions.begin(), extensions.end(),
              [](const FieldDescriptor* a, const FieldDescriptor* b) {
                return a->number() < b->number();
              });
    fields.insert(fields.end(), extensions.begin(), extensions.end());
    for (const FieldDescriptor* field : fields) FillField(message, field, depth);
  }

 private:
  void FillField(Message* message, const FieldDescriptor* field, int depth) {
    // Once the choices report Done, every later field is left unset. A message already begun stays
    // as far as it got.
    if (choices_.Done()) return;
    const Reflection* r = message->GetReflection();
    // A message-typed field one level short of max_depth gets no content. With max_depth 3, a
    // field met at depth 2 ends here: a singular field is present and empty on half of the picks,
    // and a repeated field stays empty.
    if (field->message_type() != nullptr && depth + 1 >= options_.max_depth) {
      // Deep enough: at most present and empty.
      if (!field->is_repeated() && choices_.Pick(2) == 1) r->MutableMessage(message, field);
      return;
    }
    if (!field->is_repeated()) {
      // One sub-message in four: a record holds few of the records it may hold.
      const bool present =
          options_.every_field ||
          (field->message_type() != nullptr ? choices_.Pick(4) == 3 : choices_.Pick(4) != 0);
      if (present) SetOne(message, field, depth);
      return;
    }
    // Repeated fields (maps included) get one to four elements with every_field, and zero to four
    // otherwise.
    const size_t count = options_.every_field ? 1 + choices_.Pick(4) : choices_.Pick(5);
    for (size_t i = 0; i < count; ++i) AddOne(message, field, depth);
  }

  void SetOne(Message* m, const FieldDescriptor* f, int depth) {
    const Reflection* r = m->GetReflection();
    // Each kind takes its value from the table of its width. A message field is filled by
    // recursion one level deeper, so a sub-message's fields draw on the same choices.
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->SetInt32(m, f, pick_edge_or_bits(kInt32s, choices_));
      case FieldDescriptor::CPPTYPE_INT64:
        return r->SetInt64(m, f, pick_edge_or_bits(kInt64s, choices_));
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->SetUInt32(m, f, pick_edge_or_bits(kUInt32s, choices_));
      case FieldDescriptor::CPPTYPE_UINT64:
        return r->SetUInt64(m, f, pick_edge_or_bits(kUInt64s, choices_));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return r->SetDouble(m, f, pick_edge_or_bits(kDoubles, choices_));
      case FieldDescriptor::CPPTYPE_FLOAT:
        return r->SetFloat(m, f, pick_edge_or_bits(kFloats, choices_));
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->SetBool(m, f, choices_.Pick(2) == 1);
      case FieldDescriptor::CPPTYPE_ENUM:
        return r->SetEnumValue(m, f, pick_edge_or_bits(kInt32s, choices_));
      // Bytes fields get raw bytes of any value. String fields get pieces that may be invalid
      // UTF-8.
      case FieldDescriptor::CPPTYPE_STRING:
        return r->SetString(m, f,
                            f->type() == FieldDescriptor::TYPE_BYTES ? pick_bytes(choices_)
                                                                     : pick_string(choices_));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return Fill(r->MutableMessage(m, f), depth + 1);
    }
  }

  // The repeated counterpart of SetOne, with the same tables and the same recursion per element.
  void AddOne(Message* m, const FieldDescriptor* f, int depth) {
    const Reflection* r = m->GetReflection();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->AddInt32(m, f, pick_edge_or_bits(kInt32s, choices_));
      case FieldDescriptor::CPPTYPE_INT64:
        return r->AddInt64(m, f, pick_edge_or_bits(kInt64s, choices_));
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->AddUInt32(m, f, pick_edge_or_bits(kUInt32s, choices_));
      case FieldDescriptor::CPPTYPE_UINT64:
        return r->AddUInt64(m, f, pick_edge_or_bits(kUInt64s, choices_));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return r->AddDouble(m, f, pick_edge_or_bits(kDoubles, choices_));
      case FieldDescriptor::CPPTYPE_FLOAT:
        return r->AddFloat(m, f, pick_edge_or_bits(kFloats, choices_));
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->AddBool(m, f, choices_.Pick(2) == 1);
      case FieldDescriptor::CPPTYPE_ENUM:
        return r->AddEnumValue(m, f, pick_edge_or_bits(kInt32s, choices_));
      case FieldDescriptor::CPPTYPE_STRING:
        return r->AddString(m, f,
                            f->type() == FieldDescriptor::TYPE_BYTES ? pick_bytes(choices_)
                                                                     : pick_string(choices_));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return Fill(r->AddMessage(m, f), depth + 1);
    }
  }

  Choices& choices_;
  const FillOptions& options_;
};

}  // namespace

// Root files missing from the generated pool are skipped. The rest are walked depth-first through
// their dependencies, so each file reached is listed once.
std::vector<const FileDescriptor*> schema_files() {
  std::set<const FileDescriptor*> seen;
  std::vector<const FileDescriptor*> pending;
  for (const char* name : kRootFiles) {
    if (const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(name)) {
      pending.push_back(file);
    }
  }
  while (!pending.empty()) {
    const FileDescriptor* file = pending.back();
    pending.pop_back();
    // A file imported by several files is expanded only the first time it is met.
    if (!seen.insert(file).second) continue;
    for (int i = 0; i < file->dependency_count(); ++i) pending.push_back(file->dependency(i));
  }
  std::vector<const FileDescriptor*> files(seen.begin(), seen.end());
  // The set is ordered by pointer, so the result is sorted by name to give a fixed order from run
  // to run.
  std::sort(files.begin(), files.end(),
            [](const FileDescriptor* a, const FileDescriptor* b) { return a->name() < b->name(); });
  return files;
}

std::vector<const Descriptor*> schema_message_types() {
  std::vector<const Descriptor*> types;
  std::vector<const Descriptor*> pending;
  for (const FileDescriptor* file : schema_files()) {
    for (int i = 0; i < file->message_type_count(); ++i) pending.push_back(file->message_type(i));
  }
  // Nested types are included, map entry types among them, to any depth.
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    types.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
  }
  // Ordered by full name so that filled_messages and its seeds line up with the same types on each
  // run.
  std::sort(types.begin(), types.end(), [](const Descriptor* a, const Descriptor* b) {
    return a->full_name() < b->full_name();
  });
  return types;
}

// Starts at depth 0. The choices and options are only read during this call.
void fill(Message* message, Choices& choices, const FillOptions& options) {
  Filler(choices, options).Fill(message, 0);
}

}  // namespace kvr_test::json_fill
