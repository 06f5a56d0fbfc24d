// Writes the seed corpus of every fuzz target (or of those named) with the project's own
// encoders: kvr_fuzz_seeds <corpus-folder> [target...]. A target's earlier seeds ("seed-*")
// are replaced; other files there (inputs that once failed) stay.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

class FileSink : public kvr_fuzz::SeedSink {
 public:
  explicit FileSink(fs::path folder) : folder_(std::move(folder)) {}
  void Add(const std::string& name, const std::string& bytes) override {
    std::ofstream out(folder_ / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %s in %s\n", name.c_str(), folder_.c_str());
      ok = false;
    }
    ++count;
  }
  bool ok = true;
  int count = 0;

 private:
  fs::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus-folder> [target...]\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const std::set<std::string> wanted(argv + 2, argv + argc);
  bool ok = true;
  for (const kvr_fuzz::Target& target : kvr_fuzz::Targets()) {
    if (!wanted.empty() && wanted.count(target.name) == 0) continue;
    const fs::path folder = root / target.name;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
    }
    target.init();
    FileSink sink(folder);
    target.seeds(sink);
    std::printf("%-16s %d seeds\n", target.name, sink.count);
    ok = ok && sink.ok && sink.count > 0;
  }
  return ok ? 0 : 1;
}
