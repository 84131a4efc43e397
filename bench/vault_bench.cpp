// Cost of the token store's operations as one eqo command pays them: a new
// store object per operation (so the master key is obtained each time), the
// whole file read, decrypted and (for Put) re-encrypted and written.
//
// Arguments: {records in the file, key source (0 environment, 1 keyring)}.
// The keyring variants need a Secret Service on the session bus (scripts/bench
// starts a private one) and are skipped without it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "crypto/base64.hpp"
#include "util/context.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

namespace {

using namespace eqo;

struct Fixture {
  Environment env;
  std::string error;
};

std::string benchRoot() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "eqo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return root;
}

std::unique_ptr<vault::Store> openStore(const Environment& env) {
  return vault::FileStore::open(env, std::make_shared<vault::SecretKeyring>(env)).value();
}

vault::TokenRecord record(const std::string& label) {
  vault::TokenRecord r;
  r.provider = "google";
  r.label = label;
  r.subject = label + "@example.com";
  r.refreshToken = std::string(100, 'r');
  r.accessToken = std::string(180, 'a');
  r.scopes = {"openid", "email", "https://www.googleapis.com/auth/gmail.readonly"};
  return r;
}

// One configuration directory per (records, key source), filled once.
const Fixture& fixture(int records, bool fromKeyring) {
  static std::map<std::pair<int, bool>, Fixture> fixtures;
  auto [it, added] = fixtures.try_emplace({records, fromKeyring});
  Fixture& f = it->second;
  if (!added) return f;
  f.env = Environment::fromProcess();
  f.env.set("XDG_CONFIG_HOME",
            fmt::format("{}/{}-{}", benchRoot(), records, fromKeyring ? "keyring" : "env"));
  if (fromKeyring) {
    f.env.unset("EQO_MASTER_KEY");
    if (f.env.value("DBUS_SESSION_BUS_ADDRESS").empty()) {
      f.error = "no session bus: run through scripts/bench";
      return f;
    }
  } else {
    f.env.set("EQO_MASTER_KEY", crypto::base64Encode(std::string(32, 'b')));
  }
  auto store = openStore(f.env);
  auto ctx = Context::background();
  for (int i = 0; i < records; ++i) {
    auto r = record("label" + std::to_string(i));
    if (auto put = store->put(ctx, r); !put) {
      f.error = put.error().message();
      break;
    }
  }
  return f;
}

template <typename Operation>
void run(benchmark::State& state, Operation operation) {
  const Fixture& f = fixture(int(state.range(0)), state.range(1) == 1);
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto ctx = Context::background();
  for (auto _ : state) {
    auto store = openStore(f.env);
    if (!operation(*store, ctx)) {
      state.SkipWithError("operation failed");
      return;
    }
  }
  state.SetLabel(state.range(1) == 1 ? "key from keyring" : "key from EQO_MASTER_KEY");
}

void BM_Get(benchmark::State& state) {
  run(state, [](vault::Store& store, const ContextPtr& ctx) {
    return store.get(ctx, "google:label0").has_value();
  });
}

void BM_Put(benchmark::State& state) {
  run(state, [](vault::Store& store, const ContextPtr& ctx) {
    auto r = record("label0");
    return store.put(ctx, r).has_value();
  });
}

void BM_List(benchmark::State& state) {
  run(state, [](vault::Store& store, const ContextPtr& ctx) {
    auto all = store.list(ctx);
    benchmark::DoNotOptimize(all);
    return all.has_value();
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int source : {0, 1}) {
    for (int records : {1, 100, 1000}) b->Args({records, source});
  }
  b->ArgNames({"records", "keyring"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Get)->Apply(sizes);
BENCHMARK(BM_Put)->Apply(sizes);
BENCHMARK(BM_List)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchRoot());
  return 0;
}
