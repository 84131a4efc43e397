// Cost of reading config.yaml with many labels: the reader eqo uses against
// yaml-cpp's node builder on the same text.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "config/config.hpp"

namespace {

using namespace eqo;

// Label names and secrets are zero-padded and client ids start at 100000, so each label adds an
// entry of the same length and the text grows linearly with `labels`.
std::string settingsText(int labels) {
  std::string text = "google:\n";
  for (int i = 0; i < labels; ++i) {
    text += fmt::format(
        "    l{:04}:\n        client_id: {}-abc.apps.googleusercontent.com\n"
        "        client_secret: GOCSPX-{:020}\n",
        i, 100000 + i, i);
  }
  text += "github:\n    me:\n        login: octocat\n";
  return text;
}

const std::string& settingsFile(int labels) {
  static std::map<int, std::string> files;
  // Only the first request for a label count writes a file. The returned reference stays valid
  // when other counts are added, because std::map does not move its nodes.
  auto [it, added] = files.try_emplace(labels);
  if (added) {
    it->second = (std::filesystem::temp_directory_path() /
                  fmt::format("eqo-config-bench-{}-{}.yaml", ::getpid(), labels))
                     .string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed out.
    std::ofstream(it->second) << settingsText(labels);
  }
  return it->second;
}

void BM_ConfigLoad(benchmark::State& state) {
  const std::string& path = settingsFile(int(state.range(0)));
  for (auto _ : state) {
    auto loaded = config::load(path);
    if (!loaded) {
      state.SkipWithError(loaded.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
}

void BM_YamlCppLoad(benchmark::State& state) {
  const std::string text = settingsText(int(state.range(0)));
  // Parses a string already in memory, whereas BM_ConfigLoad starts from a path.
  for (auto _ : state) benchmark::DoNotOptimize(YAML::Load(text));
}

BENCHMARK(BM_ConfigLoad)->Arg(3)->Arg(1000)->ArgName("labels")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YamlCppLoad)->Arg(3)->Arg(1000)->ArgName("labels")->Unit(benchmark::kMicrosecond);

}  // namespace
