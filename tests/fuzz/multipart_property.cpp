/*
 * Feeds one body to the multipart parser twice or more, with boundary "B", and compares what comes
 * out. Each run collects its parts as text through the sink's callbacks and its verdict from feed
 * and finish. The run in one piece is the reference for two runs in small pieces.
 */
#include <random>
#include <vector>

#include "fuzz/properties.hpp"
#include "gateway/api/multipart.hpp"

namespace eqo::fuzz {
namespace {

using gateway::api::MultipartParser;
using gateway::api::PartHeader;
using gateway::api::PartSink;

struct MultipartOutcome {
  std::vector<std::string> parts;  // "name|filename|content"
  bool ok = false;
};

// Feeds `body` in pieces whose sizes come from `split` (0: in one piece).
MultipartOutcome parseInPieces(std::string_view body, std::uint32_t split) {
  MultipartOutcome out;
  PartSink sink{[&](const PartHeader& h) -> Result<> {
                  out.parts.push_back(h.name + "|" + h.filename.value_or("-") + "|");
                  return {};
                },
                [&](std::string_view bytes) -> Result<> {
                  out.parts.back().append(bytes);
                  return {};
                },
                []() -> Result<> { return {}; }};
  MultipartParser parser("B", std::move(sink));
  std::minstd_rand pieces(split);
  std::size_t at = 0;
  while (at < body.size()) {
    // Seed 0 means the whole body at once; otherwise pieces are 1 to 7 bytes long, so a boundary
    // or header line often falls across two feeds.
    std::size_t n = split == 0 ? body.size() : 1 + pieces() % 7;
    if (!parser.feed(body.substr(at, n))) return out;
    at += n;
  }
  out.ok = parser.finish().has_value();
  return out;
}

}  // namespace

std::optional<std::string> multipartProperty(std::string_view data) {
  MultipartOutcome whole = parseInPieces(data, 0);
  // The second seed is the first byte plus one, so '-' (45) gives 46 and no byte gives 0, which
  // would mean one piece.
  for (std::uint32_t split :
       {1u,
        data.empty() ? 2u : static_cast<std::uint32_t>(static_cast<unsigned char>(data[0])) + 1}) {
    MultipartOutcome pieces = parseInPieces(data, split);
    // Parts are compared only for accepted bodies: a refused one may have delivered a different
    // amount before its error.
    if (whole.ok != pieces.ok || (whole.ok && whole.parts != pieces.parts)) {
      return "split-dependent result for a body of " + std::to_string(data.size()) +
             " bytes (split seed " + std::to_string(split) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace eqo::fuzz
