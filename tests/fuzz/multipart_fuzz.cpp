// A fuzz driver for the streaming multipart parser. The property checked:
// a body fed in one piece and the same body fed in arbitrary pieces give the
// same parts and the same verdict, and nothing crashes or hangs.
//
// Built on demand (`ninja -C build fuzz_multipart`), not run by the suite.
//   fuzz_multipart [iterations [seed]]   mutates built-in seed bodies
//   fuzz_multipart FILE...               checks the given bodies
// With clang, LLVMFuzzerTestOneInput also serves -fsanitize=fuzzer
// (compile with -DEQO_LIBFUZZER).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/api/multipart.hpp"

namespace {

using eqo::gateway::api::MultipartParser;
using eqo::gateway::api::PartHeader;
using eqo::gateway::api::PartSink;

struct Outcome {
  std::vector<std::string> parts;  // "name|filename|content"
  bool ok = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds `body` in pieces whose sizes come from `split` (0: in one piece).
Outcome parse(std::string_view body, std::uint32_t split) {
  Outcome out;
  PartSink sink{[&](const PartHeader& h) -> eqo::Result<> {
                  out.parts.push_back(h.name + "|" + h.filename.value_or("-") + "|");
                  return {};
                },
                [&](std::string_view bytes) -> eqo::Result<> {
                  out.parts.back().append(bytes);
                  return {};
                },
                []() -> eqo::Result<> { return {}; }};
  MultipartParser parser("B", std::move(sink));
  std::minstd_rand pieces(split);
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t n = split == 0 ? body.size() : 1 + pieces() % 7;
    if (!parser.feed(body.substr(at, n))) return out;
    at += n;
  }
  out.ok = parser.finish().has_value();
  return out;
}

void check(std::string_view body, std::uint32_t split) {
  Outcome whole = parse(body, 0);
  Outcome pieces = parse(body, split == 0 ? 1 : split);
  if (whole.ok != pieces.ok || (whole.ok && whole.parts != pieces.parts)) {
    std::cerr << "fuzz_multipart: split-dependent result for a body of " << body.size()
              << " bytes (split seed " << split << "):\n"
              << body << "\n";
    std::abort();
  }
}

const std::vector<std::string> kSeeds = {
    "--B\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhi\r\n"
    "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n\r\nl1\r\nl2\r\n--B--\r\n",
    "pre\r\n--B  \r\ncontent-disposition: form-data; name=t\r\n\r\nv\r\n--B--junk",
    "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n--C\r\n-B--\r\n--B--",
};

std::string mutate(std::string body, std::mt19937& random) {
  static const std::string kAlphabet = "-B\r\n\":;= abcx";
  int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    std::size_t at = body.empty() ? 0 : random() % body.size();
    char c = kAlphabet[random() % kAlphabet.size()];
    switch (random() % 3) {
      case 0:
        if (!body.empty()) body[at] = c;
        break;
      case 1:
        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      default:
        if (!body.empty()) body.erase(at, 1 + random() % 3);
    }
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check(body, size == 0 ? 1 : data[0] + 1u);
  return 0;
}

#ifndef EQO_LIBFUZZER
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).find_first_not_of("0123456789") != std::string::npos) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      check(text.str(), 1);
    }
    return 0;
  }
  long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
  std::mt19937 random(argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 1u);
  for (long i = 0; i < iterations; ++i) {
    std::string body = mutate(kSeeds[random() % kSeeds.size()], random);
    check(body, static_cast<std::uint32_t>(random()));
  }
  std::cout << "fuzz_multipart: " << iterations << " bodies, no difference\n";
  return 0;
}
#endif
