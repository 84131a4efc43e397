// Stores COUNT Google logins, google:l0000 onwards, with valid tokens in the
// vault of the configuration directory the environment names (the key from
// EQO_MASTER_KEY or the keyring), for the start-up benchmarks.
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

int main(int argc, char** argv) {
  using namespace eqo;
  if (argc != 2) {
    std::cerr << "usage: eqo_fill_vault COUNT\n";
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const Environment env = Environment::fromProcess();
  auto store = vault::FileStore::open(env, std::make_shared<vault::SecretKeyring>(env));
  if (!store) {
    std::cerr << store.error().message() << "\n";
    return 1;
  }
  auto context = Context::background();
  const TimePoint now = SystemClock().now();
  for (int i = 0; i < count; ++i) {
    vault::TokenRecord record;
    record.provider = "google";
    record.label = fmt::format("l{:04}", i);
    record.subject = record.label + "@example.com";
    record.refreshToken = std::string(100, 'r');
    record.accessToken = std::string(180, 'a');
    record.scopes = {"openid", "email", "https://www.googleapis.com/auth/gmail.readonly"};
    record.issuedAt = now;
    record.expiresAt = now + std::chrono::hours(1);
    if (auto put = (*store)->put(context, record); !put) {
      std::cerr << put.error().message() << "\n";
      return 1;
    }
  }
  return 0;
}
