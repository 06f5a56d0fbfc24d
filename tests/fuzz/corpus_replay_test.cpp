// Every fuzz target's corpus (tests/fuzz/corpus/<target>), and the seeds its seed maker writes
// today, fed through the target as the fuzzer would: a fault that fuzzing found once, or that
// the project's own encoders would show, comes back here on every run of the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

struct Seed {
  std::string name;
  std::string bytes;
};

class CollectingSink : public kvr_fuzz::SeedSink {
 public:
  void Add(const std::string& name, const std::string& bytes) override {
    seeds.push_back({name, bytes});
  }
  std::vector<Seed> seeds;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void feed(const kvr_fuzz::Target& target, const std::string& input_name, const std::string& bytes) {
  kvr_fuzz::SetCurrentInput(input_name);
  target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class CorpusReplay : public ::testing::TestWithParam<kvr_fuzz::Target> {};

TEST_P(CorpusReplay, EveryCorpusFileAndEverySeedHolds) {
  const kvr_fuzz::Target& target = GetParam();
  target.init();

  const fs::path folder = fs::path(KVR_FUZZ_CORPUS_DIR) / target.name;
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no corpus in " << folder;
  for (const fs::path& file : files) feed(target, file.string(), read_file(file));

  CollectingSink sink;
  target.seeds(sink);
  ASSERT_FALSE(sink.seeds.empty()) << target.name << " makes no seeds";
  for (const Seed& seed : sink.seeds) feed(target, "seed " + seed.name, seed.bytes);
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(kvr_fuzz::Targets()),
                         [](const ::testing::TestParamInfo<kvr_fuzz::Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
