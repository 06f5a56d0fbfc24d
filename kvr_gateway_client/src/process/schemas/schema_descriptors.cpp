// The descriptors of every schema file of the library's own, made whole when it is loaded. Other
// libraries' files in the process's generated pool are theirs to make.
//
// protobuf builds the generated pool, a file's descriptors, the reflection of its messages and
// each link from a field to its type on first use, each under a lock of its own (the pool's
// mutex, a static's guard, a once flag). A thread of the parent that met a type for the first
// time as the process forked leaves that lock held for good in the child, which then waits on
// its first message of a type not made yet: its JSON form, its send, its log line. Made here,
// after every file has registered (the generated code does so at an earlier priority of the
// same load) and before any thread of the library can start, none of them is taken again.
//
// Threads: runs once, on the loading thread.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace com::zarq::kvr::gateway {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// The field's lazy link to its type, and the default message that reflection hands out for it.
void make_field(const FieldDescriptor* field, const Message* prototype) {
  static_cast<void>(field->type());
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    static_cast<void>(field->default_value_enum());
  }
  if (prototype != nullptr && field->message_type() != nullptr && !field->is_repeated() &&
      !field->is_extension()) {
    static_cast<void>(&prototype->GetReflection()->GetMessage(*prototype, field));
  }
}

void make_message(const Descriptor* type) {
  // The prototype makes the reflection of the whole file.
  const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
  for (int i = 0; i < type->field_count(); ++i) make_field(type->field(i), prototype);
  for (int i = 0; i < type->extension_count(); ++i) make_field(type->extension(i), nullptr);
  for (int i = 0; i < type->nested_type_count(); ++i) make_message(type->nested_type(i));
}

void make_file(const FileDescriptor* file) {
  for (int i = 0; i < file->dependency_count(); ++i) static_cast<void>(file->dependency(i));
  for (int i = 0; i < file->message_type_count(); ++i) make_message(file->message_type(i));
  for (int i = 0; i < file->extension_count(); ++i) make_field(file->extension(i), nullptr);
  for (int i = 0; i < file->service_count(); ++i) {
    for (int m = 0; m < file->service(i)->method_count(); ++m) {
      static_cast<void>(file->service(i)->method(m)->input_type());
      static_cast<void>(file->service(i)->method(m)->output_type());
    }
  }
}

// The files compiled into the library, as the build lists them.
constexpr const char* kOwnFiles[] = {
#include "schema_files.inc"
};

struct MadeAtLoad {
  MadeAtLoad() {
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for (const char* name : kOwnFiles) {
      if (const FileDescriptor* file = pool->FindFileByName(name)) make_file(file);
    }
  }
};

const MadeAtLoad made_at_load;

}  // namespace

}  // namespace com::zarq::kvr::gateway
