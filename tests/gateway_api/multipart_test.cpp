#include "gateway/api/multipart.hpp"

#include <random>

#include <gtest/gtest.h>

namespace eqo::gateway::api {
namespace {

// Every part as "name|filename|content", in order.
Result<std::vector<std::string>> parseAll(std::string_view boundary, std::string_view body,
                                          std::size_t piece) {
  // Outlives the parser, whose callbacks capture it by reference.
  std::vector<std::string> parts;
  PartSink sink{[&](const PartHeader& h) -> Result<> {
                  parts.push_back(h.name + "|" + h.filename.value_or("-") + "|");
                  return {};
                },
                [&](std::string_view bytes) -> Result<> {
                  // back() relies on the header callback having run first, since that is what
                  // pushes the entry. Content may arrive in several calls, so it is appended.
                  parts.back().append(bytes);
                  return {};
                },
                []() -> Result<> { return {}; }};
  MultipartParser parser(boundary, std::move(sink));
  // piece must not be 0, or a non-empty body would loop forever. substr shortens the last slice.
  // An empty body skips the loop, so finish alone judges it.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    EQO_CHECK(parser.feed(body.substr(at, piece)));
  }
  // Only finish can refuse a body ending in "--B": until then feed may still expect the two dashes
  // that would close it.
  EQO_CHECK(parser.finish());
  return parts;
}

struct MultipartCase {
  const char* name;
  std::string body;
  std::vector<std::string> parts;  // empty: the body is refused
};

TEST(MultipartParser, TableOfBodiesInEverySplit) {
  // The CRLF before a delimiter belongs to the delimiter, not the content:
  // "line1\r\nline2\r\n--B--" yields "line1\r\nline2". The near-miss case keeps its own leading
  // CRLF and "--C" for the same reason.
  const std::vector<MultipartCase> cases = {
      {"text and file",
       "--B\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhi there\r\n"
       "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--B--\r\n",
       {"text|-|hi there", "file|a.txt|line1\r\nline2"}},
      {"preamble, epilogue and padding",
       "ignored preamble\r\n--B  \r\ncontent-disposition: form-data; name=t\r\n\r\nv\r\n--B--junk",
       {"t|-|v"}},
      {"content that nearly holds the delimiter",
       "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n--C\r\n-B--\r\n--B--",
       {"f|-|\r\n--C\r\n-B--"}},
      {"empty content",
       "--B\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--B--",
       {"e|-|"}},
      {"quoted escapes",
       "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\\"b\"\r\n\r\nx\r\n--B--",
       {"f|a\"b|x"}},
      {"no closing delimiter",
       "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--B",
       {}},
      {"no delimiter at all", "just bytes", {}},
      {"empty body", "", {}},
      {"part without disposition", "--B\r\nContent-Type: text/plain\r\n\r\nv\r\n--B--", {}},
      {"header without colon", "--B\r\nbroken\r\n\r\nv\r\n--B--", {}},
      {"junk after delimiter",
       "--Bx\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--B--",
       {}},
      {"not form-data", "--B\r\nContent-Disposition: attachment\r\n\r\nv\r\n--B--", {}},
      {"unterminated quote",
       "--B\r\nContent-Disposition: form-data; name=\"t\r\n\r\nv\r\n--B--",
       {}},
  };
  for (const auto& c : cases) {
    // Size 1 puts a cut between every two bytes, and the largest sizes pass the body whole. The +
    // 1 also gives the empty body one round; without it that case would never run.
    for (std::size_t piece = 1; piece <= c.body.size() + 1; ++piece) {
      auto parts = parseAll("B", c.body, piece);
      if (c.parts.empty()) {
        EXPECT_FALSE(parts.has_value()) << c.name << " in pieces of " << piece;
      } else {
        ASSERT_TRUE(parts.has_value())
            << c.name << " in pieces of " << piece << ": " << parts.error().message();
        EXPECT_EQ(*parts, c.parts) << c.name << " in pieces of " << piece;
      }
    }
  }
}

TEST(MultipartParser, HeadersPastTheLimitAreRefused) {
  // The padding alone is 17408 bytes, so at 4096 a piece the header block spans several feeds and
  // the limit has to count across them. The body is otherwise well formed, leaving size as the
  // reason to refuse.
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"t\"\r\nX-Pad: " + std::string(17 * 1024, 'p') +
      "\r\n\r\nv\r\n--B--";
  EXPECT_FALSE(parseAll("B", body, 4096).has_value());
}

TEST(MultipartBoundary, ReadsTheParameter) {
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=abc").value_or(""), "abc");
  EXPECT_EQ(multipartBoundary("multipart/form-data; charset=x; boundary=\"a b\"").value_or(""),
            "a b");
  EXPECT_FALSE(multipartBoundary("multipart/form-data").has_value());
  EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=").has_value());
  // One character past the 70 that the MIME standard allows for a boundary.
  EXPECT_FALSE(
      multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')).has_value());
}

// Random bytes and mutations of a valid body: the parser must neither crash
// nor hand out more bytes than it was fed.
TEST(MultipartParser, SurvivesRandomInput) {
  // A fixed seed makes each run draw the same bodies, so a failing round can be repeated. Adding
  // or reordering draws changes the rounds that follow.
  std::mt19937 random(7);
  const std::string valid =
      "--B\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhi\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"a\"\r\n\r\nxyz\r\n--B--\r\n";
  const std::string alphabet = "-B\r\n:;=\"ab ";
  for (int round = 0; round < 3000; ++round) {
    std::string body = valid;
    int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // May equal the size: an insert then appends, while erase and overwrite skip the edit
      // because no byte is there.
      std::size_t at = random() % (body.size() + 1);
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          body.insert(at, 1, c);
          break;
        case 1:
          if (at < body.size()) body.erase(at, 1);
          break;
        default:
          if (at < body.size()) body[at] = c;
          break;
      }
    }
    std::size_t handed = 0;
    PartSink sink{[](const PartHeader&) -> Result<> { return {}; },
                  [&](std::string_view bytes) -> Result<> {
                    handed += bytes.size();
                    return {};
                  },
                  []() -> Result<> { return {}; }};
    MultipartParser parser("B", std::move(sink));
    std::size_t piece = 1 + random() % 16;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // A refusal ends the feeding but not the round: finish is still called, so it must also cope
      // with a parser that has already failed.
      if (!parser.feed(std::string_view(body).substr(at, piece))) break;
    }
    (void)parser.finish();
    EXPECT_LE(handed, body.size());
  }
}

TEST(MultipartParser, ManyTinyPartsFedWholeOrInPieces) {
  constexpr std::size_t kParts = 150'000;
  std::string body;
  for (std::size_t i = 0; i < kParts; ++i) {
    body += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n" + std::to_string(i % 10) +
            "\r\n";
  }
  body += "--B--\r\n";
  for (std::size_t piece : {body.size(), std::size_t{1024 * 1024}, std::size_t{4096}}) {
    auto parts = parseAll("B", body, piece);
    ASSERT_TRUE(parts) << parts.error().message();
    ASSERT_EQ(parts->size(), kParts) << piece;
    EXPECT_EQ(parts->front(), "p|-|0");
    EXPECT_EQ(parts->back(), "p|-|" + std::to_string((kParts - 1) % 10));
  }
}

TEST(MultipartParser, EndlessPaddingAfterABoundaryIsRefused) {
  std::string body = "--B" + std::string(64 * 1024, ' ');
  PartSink sink{[](const PartHeader&) -> Result<> { return {}; },
                [](std::string_view) -> Result<> { return {}; }, []() -> Result<> { return {}; }};
  MultipartParser parser("B", std::move(sink));
  EXPECT_FALSE(parser.feed(body));
}

}  // namespace
}  // namespace eqo::gateway::api
