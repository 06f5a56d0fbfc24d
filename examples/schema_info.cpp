// Loads the library and reports its version and the schema files it registered at load.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "kvr_gateway/dll_version.h"
#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"

namespace {

void collect(const google::protobuf::FileDescriptor* file, std::set<std::string>& seen) {
  if (!seen.insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) collect(file->dependency(i), seen);
}

}  // namespace

int main() {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::set<std::string> files;
  // The envelope reaches every schema but the tick-level enumeration, which nothing imports.
  for (const char* root : {"MessageBody.proto", "MessageHeader.proto", "EMDTickLevel.proto"}) {
    const auto* file = pool->FindFileByName(root);
    if (file == nullptr) {
      std::fprintf(stderr, "schema %s is not registered\n", root);
      return 1;
    }
    collect(file, files);
  }
  std::printf("kvr_gateway_client %s\n", com::zarq::kvr::gateway::get_dll_version());
  std::printf("registered schema files: %zu\n", files.size());
  return 0;
}
