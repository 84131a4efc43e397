// A fuzz driver for the streaming multipart parser. The property checked:
// a body fed in one piece and the same body fed in arbitrary pieces give the
// same parts and the same verdict, and nothing crashes or hangs.
//
// Built with the tests (`build/tests/fuzz_multipart`); the suite replays its
// corpus (tests/fuzz/corpus/multipart). Usage: see driver.hpp.
// With clang, LLVMFuzzerTestOneInput also serves -fsanitize=fuzzer
// (compile with -DEQO_LIBFUZZER).
#include <cstdint>
#include <cstdlib>

#include "fuzz/driver.hpp"
#include "fuzz/properties.hpp"

namespace {

const eqo::fuzz::Driver kMultipartDriver{
    "multipart",
    eqo::fuzz::multipartProperty,
    {"--B\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhi\r\n"
     "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
     "Content-Type: text/plain\r\n\r\nl1\r\nl2\r\n--B--\r\n",
     "pre\r\n--B  \r\ncontent-disposition: form-data; name=t\r\n\r\nv\r\n--B--junk",
     "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n--C\r\n-B--\r\n--B--"},
    "-B\r\n\":;= abcx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (eqo::fuzz::multipartProperty({reinterpret_cast<const char*>(data), size})) std::abort();
  return 0;
}

#ifndef EQO_LIBFUZZER
int main(int argc, char** argv) {
  return eqo::fuzz::runDriver(kMultipartDriver, argc, argv);
}
#endif
