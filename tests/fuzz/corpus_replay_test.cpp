// The fuzz drivers' properties over their committed corpora, and a short
// fixed run of mutations of them, in the suite's sanitizer build: the
// drivers keep compiling and every input once found stays mended.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fuzz/driver.hpp"
#include "fuzz/properties.hpp"
#include "support/temp_dir.hpp"

namespace eqo::fuzz {
namespace {

// The name is the corpus directory and also the test's suffix, so it may hold only letters, digits
// and underscores.
struct Corpus {
  const char* name;
  Property property;
};

std::vector<std::string> corpusInputs(const std::string& name) {
  std::vector<std::string> inputs;
  std::filesystem::path dir = std::filesystem::path(EQO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // Directory order is unspecified. Sorting fixes which input an index in a failure message means,
  // and which one a random draw picks below.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) inputs.push_back(testing::TempDir::readFile(file.string()));
  return inputs;
}

// mutate takes a plain function and an untyped pointer, so the pointer passed with this must be a
// std::mt19937.
unsigned nextRandom(void* random) {
  return static_cast<unsigned>((*static_cast<std::mt19937*>(random))());
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Corpus.
void PrintTo(const Corpus& corpus, std::ostream* out) {
  *out << corpus.name;
}

class CorpusReplayTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplayTest, EveryInputKeepsTheProperty) {
  const Corpus& corpus = GetParam();
  std::vector<std::string> inputs = corpusInputs(corpus.name);
  // Without a minimum, an emptied corpus would pass with nothing checked.
  ASSERT_GE(inputs.size(), 3u) << "the corpus of " << corpus.name << " is missing";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto fault = corpus.property(inputs[i]);
    // A property returns text only on a fault, and the message is built only on failure, so an
    // empty result is not dereferenced. EXPECT lets the remaining inputs run.
    EXPECT_FALSE(fault) << corpus.name << " input " << i << ": " << *fault;
  }
}

TEST_P(CorpusReplayTest, MutationsOfTheCorpusKeepTheProperty) {
  const Corpus& corpus = GetParam();
  std::vector<std::string> inputs = corpusInputs(corpus.name);
  ASSERT_FALSE(inputs.empty());
  std::mt19937 random(2027);
  for (int round = 0; round < 2000; ++round) {
    // With an empty alphabet, the bytes that edits write are drawn from all 256 values.
    std::string input = mutate(inputs[random() % inputs.size()], "", nextRandom, &random);
    auto fault = corpus.property(input);
    ASSERT_FALSE(fault) << corpus.name << " round " << round << ": " << *fault << "\n" << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CorpusReplayTest,
                         ::testing::Values(Corpus{"multipart", multipartProperty},
                                           Corpus{"yaml_round_trip", yamlRoundTripProperty},
                                           Corpus{"numbers", numbersProperty}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace eqo::fuzz
