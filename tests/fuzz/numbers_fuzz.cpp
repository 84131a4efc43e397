// A fuzz driver for the number and time readers: RFC 3339 times (and find's
// offsets), durations and their rounding, and JSON numbers taken as
// integers (see properties.hpp).
//
// Built with the tests (`build/tests/fuzz_numbers`); the suite replays its
// corpus (tests/fuzz/corpus/numbers). Usage: see driver.hpp.
#include <cstdint>
#include <cstdlib>

#include "fuzz/driver.hpp"
#include "fuzz/properties.hpp"

namespace {

const eqo::fuzz::Driver kNumbersDriver{
    "numbers",
    eqo::fuzz::numbersProperty,
    {"2426-11-10T15:03:18+01:00", "1700-01-01T00:00:00Z", "2026-03-02T10:00:00.5-09:30",
     "2562047h47m16.854775807s", "-1.5h30m", "76666666666666666666", "5e55",
     R"({"pid": 2147483648, "limit": 1e300})"},
    "0123456789.:+-eEZThmsun\"{}"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (eqo::fuzz::numbersProperty({reinterpret_cast<const char*>(data), size})) std::abort();
  return 0;
}

#ifndef EQO_LIBFUZZER
int main(int argc, char** argv) {
  return eqo::fuzz::runDriver(kNumbersDriver, argc, argv);
}
#endif
