#include "gateway/tokens.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "util/files.hpp"
#include "util/trim.hpp"

namespace eqo::gateway {
namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

// Ends the process when no random bytes can be had, so callers need not handle a failure. The text
// is twice `count` characters long.
std::string randomHex(std::size_t count) {
  auto bytes = crypto::randomBytes(count);
  if (!bytes) {
    std::fprintf(stderr, "serve: secure random source failed: %s\n",
                 bytes.error().message().c_str());
    std::exit(1);
  }
  return crypto::hexEncode(*bytes);
}

std::string tokenPath(const std::string& configDir) {
  return configDir + "/serve.token";
}

std::string apiTokenPath(const std::string& configDir) {
  return configDir + "/serve-api.token";
}

Result<std::string> loadOrCreateToken(const std::string& path) {
  if (auto content = readFile(path)) {
    // Trimming removes the newline written below; a blank file counts as having no token.
    std::string token = std::string(trimSpace(*content));
    if (!token.empty()) return token;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto made = makeDirs(dir); !made) return fail(wrapf(made.error(), "mkdir {}", dir));
  std::string token = randomHex(kTokenBytes);
  // Mode 0600 keeps the token readable by its owner only.
  EQO_CHECK(writeFileAtomic(path, token + "\n", 0600));
  return token;
}

}  // namespace eqo::gateway
