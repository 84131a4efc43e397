#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz driver's program does around its property:
//   fuzz_<name> FILE...               checks the given inputs (what AFL++
//                                     runs with @@, and a crash's replay)
//   fuzz_<name> [iterations [seed]]   mutates the seed inputs
// A fault found is printed with its input and ends the program with abort(),
// so that a fuzzer records it as a crash.
namespace eqo::fuzz {

using Property = std::optional<std::string> (*)(std::string_view data);

struct Driver {
  const char* name;
  Property property;
  std::vector<std::string> seeds;
  std::string alphabet;  // bytes that mutations insert, besides random ones
};

// `data` changed in a few places, as a mutation round does.
std::string mutate(std::string data, const std::string& alphabet, unsigned (*next)(void*),
                   void* random);

int runDriver(const Driver& driver, int argc, char** argv);

}  // namespace eqo::fuzz
