/*
 * Feeds inputs to one driver's property and ends the process at the first fault. runDriver takes
 * them from files or makes them from the seeds, and both paths meet in checkOrAbort. One generator
 * supplies the choice of seed and the edits, so the same count and seed number repeat a run.
 */
#include "fuzz/driver.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace eqo::fuzz {
namespace {

void checkOrAbort(const Driver& driver, const std::string& data) {
  if (auto fault = driver.property(data)) {
    std::cerr << "fuzz_" << driver.name << ": " << *fault << "\ninput (" << data.size()
              << " bytes):\n"
              << data << "\n";
    std::abort();
  }
}

unsigned nextOf(void* random) {
  return static_cast<unsigned>((*static_cast<std::mt19937*>(random))());
}

// Digits alone mean an iteration count, so a file named 123 must be given as ./123.
bool isCount(const char* text) {
  return *text != '\0' && std::string(text).find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string mutate(std::string data, const std::string& alphabet, unsigned (*next)(void*),
                   void* random) {
  int edits = 1 + static_cast<int>(next(random) % 4);
  for (int i = 0; i < edits; ++i) {
    // Always inside the data, or 0 when it is empty; the cases that need a byte there check for
    // that.
    std::size_t at = data.empty() ? 0 : next(random) % data.size();
    char c = alphabet.empty() || next(random) % 4 == 0 ? static_cast<char>(next(random) & 0xFF)
                                                       : alphabet[next(random) % alphabet.size()];
    switch (next(random) % 4) {
      case 0:
        if (!data.empty()) data[at] = c;
        break;
      case 1:
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      case 2:
        // Repeats up to 16 bytes, cut at the end: "abcd" at 2 with length 5 becomes "abcdcd".
        if (!data.empty()) data.insert(at, data.substr(at, 1 + next(random) % 16));
        break;
      default:
        if (!data.empty()) data.erase(at, 1 + next(random) % 3);
    }
  }
  return data;
}

int runDriver(const Driver& driver, int argc, char** argv) {
  if (argc > 1 && !isCount(argv[1])) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      checkOrAbort(driver, text.str());
    }
    return 0;
  }
  long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
  std::mt19937 random(argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 1u);
  for (long i = 0; i < iterations; ++i) {
    // The seeds must not be empty, since the remainder would divide by zero.
    const std::string& seed = driver.seeds[random() % driver.seeds.size()];
    checkOrAbort(driver, mutate(seed, driver.alphabet, nextOf, &random));
  }
  std::cout << "fuzz_" << driver.name << ": " << iterations << " inputs, no fault\n";
  return 0;
}

}  // namespace eqo::fuzz
