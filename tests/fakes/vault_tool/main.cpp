// Drives the token store from a separate process, for tests of what several
// eqo processes do to one cred.json (crashes, concurrent writers, one
// process reading what another wrote). The store is opened as eqo opens it,
// from this process's environment.
//
//   vault_tool put <provider> <label-prefix> <count>   puts <count> records
//   vault_tool churn <records>                          rewrites forever
//   vault_tool list                                     one handle per line
//   vault_tool get <handle>                             its refresh token
#include <cstdio>
#include <iostream>
#include <string>

#include "util/context.hpp"
#include "util/environment.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

namespace {

using namespace eqo;

int failWith(const Error& error) {
  std::cerr << "vault_tool: " << error.message() << "\n";
  return 1;
}

vault::TokenRecord record(const std::string& provider, const std::string& label,
                          const std::string& token) {
  vault::TokenRecord r;
  r.provider = provider;
  r.label = label;
  r.refreshToken = token;
  r.accessToken = "access-" + token;
  r.scopes = {"openid", "email"};
  return r;
}

int run(vault::Store& store, int argc, char** argv) {
  auto context = Context::background();
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "put" && argc == 5) {
    int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      auto r = record(argv[2], std::string(argv[3]) + "-" + std::to_string(i), "token");
      if (auto put = store.put(context, r); !put) return failWith(put.error());
    }
    return 0;
  }
  if (command == "churn" && argc == 3) {
    // Every generation rewrites all records with the same token, so a file
    // that mixes generations or loses records is detectable.
    int records = std::stoi(argv[2]);
    for (long generation = 1;; ++generation) {
      for (int i = 0; i < records; ++i) {
        auto r =
            record("google", "churn-" + std::to_string(i), "gen-" + std::to_string(generation));
        if (auto put = store.put(context, r); !put) return failWith(put.error());
      }
    }
  }
  if (command == "list" && argc == 2) {
    auto records = store.list(context);
    if (!records) return failWith(records.error());
    for (const auto& r : *records) std::cout << r.handle << "\n";
    return 0;
  }
  if (command == "get" && argc == 3) {
    auto r = store.get(context, argv[2]);
    if (!r) return failWith(r.error());
    std::cout << r->refreshToken << "\n";
    return 0;
  }
  std::cerr << "usage: vault_tool put|churn|list|get …\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Environment env = Environment::fromProcess();
  auto store = vault::FileStore::open(env, std::make_shared<vault::SecretKeyring>(env));
  if (!store) return failWith(store.error());
  return run(**store, argc, argv);
}
