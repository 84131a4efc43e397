// A fuzz driver for the settings files' round trip: a document the settings
// reader takes, or keys and values built from the input, are written and
// read back the same by both YAML readers (see properties.hpp).
//
// Built with the tests (`build/tests/fuzz_yaml_round_trip`); the suite replays
// its corpus (tests/fuzz/corpus/yaml_round_trip). Usage: see driver.hpp.
#include <cstdint>
#include <cstdlib>

#include "fuzz/driver.hpp"
#include "fuzz/properties.hpp"

namespace {

const eqo::fuzz::Driver kYamlDriver{
    "yaml_round_trip",
    eqo::fuzz::yamlRoundTripProperty,
    {"google:\n    work:\n        client_id: a\n        client_secret: \"b: c\"\n",
     "whatsapp:\n    \"a\\u2028b\":\n        account: x\n    ? long\n    :\n        account: y\n",
     "disabled:\n    google:work:\n        - gmail.send\n        - drive\n",
     "browser:\n    k: [1, {a: b}, ~, 'q']\n    n: !!str 12\n",
     "\x06google\x04work\x03id\xff\x02k\x01\x01v"},
    ":-?#'\"\\ \n\t!&*|>%@`{}[],~x0\xc2\x85\xe2\x80\xa8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (eqo::fuzz::yamlRoundTripProperty({reinterpret_cast<const char*>(data), size})) std::abort();
  return 0;
}

#ifndef EQO_LIBFUZZER
int main(int argc, char** argv) {
  return eqo::fuzz::runDriver(kYamlDriver, argc, argv);
}
#endif
