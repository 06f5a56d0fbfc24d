#include "json/json_layout.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <mutex>

namespace com::zarq::kvr::python {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

JsonKind kind_of(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return JsonKind::kInt32;
    case FieldDescriptor::CPPTYPE_INT64:
      return JsonKind::kInt64;
    case FieldDescriptor::CPPTYPE_UINT32:
      return JsonKind::kUInt32;
    case FieldDescriptor::CPPTYPE_UINT64:
      return JsonKind::kUInt64;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return JsonKind::kDouble;
    case FieldDescriptor::CPPTYPE_FLOAT:
      return JsonKind::kFloat;
    case FieldDescriptor::CPPTYPE_BOOL:
      return JsonKind::kBool;
    case FieldDescriptor::CPPTYPE_ENUM:
      return JsonKind::kEnum;
    case FieldDescriptor::CPPTYPE_STRING:
      return field->type() == FieldDescriptor::TYPE_BYTES ? JsonKind::kBytes : JsonKind::kString;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  return JsonKind::kMessage;
}

WireType wire_type_of(FieldDescriptor::Type type) {
  switch (type) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return WireType::kFixed64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return WireType::kFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return WireType::kLength;
    case FieldDescriptor::TYPE_GROUP:
      return WireType::kStartGroup;
    default:
      return WireType::kVarint;
  }
}

// The type alone, apart from those its fields reach.
bool wire_readable(const Descriptor* type) {
  if (type->file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3 ||
      type->extension_range_count() > 0 || type->options().map_entry()) {
    return false;
  }
  for (int i = 0; i < type->field_count(); ++i) {
    if (type->field(i)->is_map()) return false;
  }
  return true;
}

}  // namespace

JsonField::JsonField(const FieldDescriptor* field)
    : descriptor(field),
      kind(kind_of(field)),
      type(field->type()),
      wire_type(wire_type_of(field->type())),
      number(static_cast<uint32_t>(field->number())),
      repeated(field->is_repeated()),
      // A map entry's key and value keep has-bits even in proto3.
      implicit_presence(!field->is_repeated() && !field->has_presence() &&
                        !field->containing_type()->options().map_entry()),
      // Field names are identifiers (an extension's full name adds dots): nothing to escape.
      member(", \"" + (field->is_extension() ? field->full_name() : field->name()) + "\": ") {}

const JsonLayout& JsonLayouts::Get(const Descriptor* descriptor) {
  auto found = layouts_.find(descriptor);
  if (found != layouts_.end()) return *found->second;

  // Every type reachable from this one that has no layout yet (types may reach themselves),
  // made and linked apart and then moved in whole: running out of memory on the way leaves
  // nothing half made behind.
  Map made;
  std::vector<const Descriptor*> pending{descriptor};
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    if (layouts_.count(type) != 0 || made.count(type) != 0) continue;
    auto layout = std::make_unique<JsonLayout>();
    layout->extendable = type->extension_range_count() > 0;
    layout->by_wire = wire_readable(type);
    layout->fields.reserve(static_cast<size_t>(type->field_count()));
    for (int i = 0; i < type->field_count(); ++i) {
      layout->fields.emplace_back(type->field(i));
      if (const Descriptor* sub = type->field(i)->message_type()) pending.push_back(sub);
    }
    for (const JsonField& field : layout->fields) layout->by_number.push_back(&field);
    std::sort(layout->by_number.begin(), layout->by_number.end(),
              [](const JsonField* a, const JsonField* b) {
                return a->descriptor->number() < b->descriptor->number();
              });
    made.emplace(type, std::move(layout));
  }
  for (auto& entry : made) {
    for (JsonField& field : entry.second->fields) {
      if (const Descriptor* sub = field.descriptor->message_type()) {
        const auto in_made = made.find(sub);
        field.layout = in_made != made.end() ? in_made->second.get() : layouts_.at(sub).get();
      }
    }
  }
  // A type that reaches one not readable off the wire is not either; the layouts made before
  // are settled.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& entry : made) {
      JsonLayout& layout = *entry.second;
      if (!layout.by_wire) continue;
      for (const JsonField& field : layout.fields) {
        if (field.layout != nullptr && !field.layout->by_wire) {
          layout.by_wire = false;
          changed = true;
          break;
        }
      }
    }
  }
  layouts_.reserve(layouts_.size() + made.size());
  // Moving nodes into a map with room allocates nothing.
  while (!made.empty()) layouts_.insert(made.extract(made.begin()));
  return *layouts_.at(descriptor);
}

namespace {

// Made at load and never destroyed: threads may still convert while the process exits, and a
// child forked while a parent's thread made them lazily would wait for that thread.
std::mutex shared_lock;
JsonLayouts* const shared = new JsonLayouts();

}  // namespace

const JsonLayout& JsonLayouts::Shared(const Descriptor* descriptor) {
  thread_local std::unordered_map<const Descriptor*, const JsonLayout*> known;
  auto found = known.find(descriptor);
  if (found != known.end()) return *found->second;
  std::lock_guard<std::mutex> lock(shared_lock);
  const JsonLayout& layout = shared->Get(descriptor);
  known.emplace(descriptor, &layout);
  return layout;
}

std::mutex& JsonLayouts::SharedLock() { return shared_lock; }

}  // namespace com::zarq::kvr::python
