/*
 * Covers signing in by pasting the redirect address into the terminal instead of having the
 * browser reach the loopback server. The parser is checked alone with a table; the reading loop
 * runs over a pipe, where paste() fills one end and run() consumes the other, collecting accepted
 * callbacks and user notices. Most tests paste first and then read on the same thread, so the loop
 * has to stop by itself, at a match or at end of input.
 */
#include "oauth/paste_back.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/fd.hpp"

namespace eqo::oauth {
namespace {

// An absent code means the line is no redirect at all, while an empty one belongs to a redirect
// that reports an error. Surrounding blanks, a trailing carriage return and a fragment are
// dropped: the second row still yields code "c" and state "s".
TEST(ParsePastedRedirect, TakesTheAddressOrItsQuery) {
  struct Case {
    std::string line;
    std::optional<std::string> code;  // nullopt: not a redirect
    std::string state;
    std::string error;
  } cases[] = {
      {"http://localhost:18555/?state=s1&code=c%2F1&scope=email", "c/1", "s1", ""},
      {"  http://127.0.0.1:18555/cb?code=c&state=s#frag \r", "c", "s", ""},
      {"?code=c&state=s", "c", "s", ""},
      {"code=c&state=s", "c", "s", ""},
      {"error=access_denied&state=s", "", "s", "oauth error: access_denied"},
      {"http://localhost:18555/?state=s", std::nullopt, "", ""},
      {"https://accounts.example/auth?response_type=code&state=s", std::nullopt, "", ""},
      {"yes", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parsePastedRedirect(c.line);
    // Fatal on disagreement, because the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.code.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->code, *c.code) << c.line;
    EXPECT_EQ(parsed->state, c.state) << c.line;
    EXPECT_EQ(parsed->error ? parsed->error->message() : "", c.error) << c.line;
  }
}

class ReadPastedRedirectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_.reset(fds[0]);
    write_.reset(fds[1]);
  }

  // The texts are short enough for the pipe's buffer, so writing does not block although nobody
  // reads yet.
  void paste(const std::string& text) {
    ASSERT_EQ(::write(write_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void run(const ContextPtr& context) {
    readPastedRedirects(
        context, read_.get(), "good-state",
        [this](LoopbackServer::Callback callback) { delivered.push_back(std::move(callback)); },
        [this](std::string_view text) { notices.emplace_back(text); });
  }

  Fd read_, write_;
  std::vector<LoopbackServer::Callback> delivered;
  std::vector<std::string> notices;
};

TEST_F(ReadPastedRedirectsTest, RefusesOtherStatesAndDeliversTheFirstMatch) {
  // Of these four lines the empty one passes silently, two earn a notice each, and the last
  // matches.
  paste("?code=old&state=old-state\n\nnonsense\n?code=new&state=good-state\n");
  // Still valid, but reading has ended with the first match. The write end stays open here, so a
  // loop waiting for end of input would hang.
  paste("?code=later&state=good-state\n");
  run(Context::background());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].code, "new");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].starts_with("warning: ignored a pasted address from another sign-in"));
  EXPECT_TRUE(notices[1].starts_with("warning: that is not the address the browser ended on"));
}

TEST_F(ReadPastedRedirectsTest, ErrorNeedsTheStateToo) {
  // An error carrying a foreign state must not end the sign-in; it only earns a notice, and the
  // second line is delivered.
  paste("error=access_denied&state=other\nerror=access_denied&state=good-state");
  write_.reset();  // a last line without newline still counts
  run(Context::background());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].error->message(), "oauth error: access_denied");
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ReadPastedRedirectsTest, EndOfInputEndsReading) {
  // No line matches, so only the closed write end can finish the loop.
  paste("?code=c&state=wrong\n");
  write_.reset();
  run(Context::background());
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ReadPastedRedirectsTest, CancellationReleasesAReaderOnSilentInput) {
  auto context = Context::withCancel(Context::background());
  // The write end stays open and nothing is written, which leaves cancellation as the only way
  // out.
  std::thread reader([&] { run(context); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  context->cancel();
  reader.join();  // would hang if the reader blocked in read()
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace eqo::oauth
