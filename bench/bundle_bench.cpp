// Cost of sealing and opening a transfer bundle with 100 logins, against its
// floor: one PBKDF2-HMAC-SHA256 derivation of 600 000 rounds measured in the
// same run. The counter `kdf_ratio` is the operation's time divided by that
// derivation's; everything beyond the key derivation should stay within 5%.
// Times are the thread's CPU time, so that other load on the machine does
// not skew the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "crypto/pbkdf2.hpp"
#include "transfer/seal.hpp"

namespace {

using namespace eqo;

double cpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

transfer::Bundle hundredLogins() {
  transfer::Bundle bundle;
  bundle.fromHost = "bench";
  for (int i = 0; i < 100; ++i) {
    vault::TokenRecord record;
    record.provider = i % 2 == 0 ? "google" : "ms";
    record.label = "label" + std::to_string(i);
    record.handle = record.handleString();
    record.subject = "user" + std::to_string(i) + "@example.com";
    record.refreshToken = std::string(180, 'r');
    record.accessToken = std::string(1200, 'a');
    record.scopes = {"openid", "email", "https://www.googleapis.com/auth/gmail.modify"};
    bundle.records.push_back(record);
    (i % 2 == 0 ? bundle.google : bundle.microsoft)[record.label] = {"client", "secret", "", ""};
  }
  return bundle;
}

// Seconds of one raw derivation: the best of three, measured once.
double kdfSeconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      double start = cpuSeconds();
      benchmark::DoNotOptimize(
          crypto::pbkdf2Sha256("passphrase", std::string(16, 's'), transfer::kKdfIterations, 32));
      best = std::min(best, cpuSeconds() - start);
    }
    return best;
  }();
  return seconds;
}

void reportRatio(benchmark::State& state, double totalSeconds) {
  state.counters["kdf_ratio"] = totalSeconds / double(state.iterations()) / kdfSeconds();
}

void BM_Pbkdf2(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crypto::pbkdf2Sha256("passphrase", std::string(16, 's'), transfer::kKdfIterations, 32));
  }
}
BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Seal100(benchmark::State& state) {
  transfer::Bundle bundle = hundredLogins();
  double total = 0;
  for (auto _ : state) {
    double start = cpuSeconds();
    benchmark::DoNotOptimize(transfer::seal(bundle, "passphrase"));
    total += cpuSeconds() - start;
  }
  reportRatio(state, total);
}
BENCHMARK(BM_Seal100)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Open100(benchmark::State& state) {
  std::string sealed = transfer::seal(hundredLogins(), "passphrase").value();
  double total = 0;
  for (auto _ : state) {
    double start = cpuSeconds();
    benchmark::DoNotOptimize(transfer::open(sealed, "passphrase"));
    total += cpuSeconds() - start;
  }
  reportRatio(state, total);
}
BENCHMARK(BM_Open100)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
