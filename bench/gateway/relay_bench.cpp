// Relay throughput and added latency of the gateway, in-process: events
// posted signed to /wa/<label> and received by 4 local subscribers, next to
// the floor of the same machine (the same posts straight to one subscriber).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <httplib.h>

#include "gateway/relay.hpp"
#include "gateway/server.hpp"
#include "util/environment.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using eqo::gateway::sign;

constexpr int kSubscribers = 4;
// Size in bytes of a whole event body, not just of its padding.
constexpr std::size_t kPayload = 300;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

// The event body: the send time first, padded to the payload size.
std::string event(std::int64_t sentNs) {
  std::string body = "{\"t\":" + std::to_string(sentNs) + ",\"pad\":\"";
  // The 2 leaves room for the closing quote and brace. With a 15-digit time the prefix is 5 + 15 +
  // 8 = 28 bytes, so 270 are padded and the body ends at exactly 300.
  body.append(kPayload - body.size() - 2, 'x');
  return body + "\"}";
}

// A subscriber on a loopback port of its own. Send and receipt times are comparable because sender
// and receiver read the same steady clock in one process.
struct Receiver {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<long> count{0};
  std::mutex mutex;
  std::vector<double> latenciesUs;
  std::atomic<bool> recording{false};

  Receiver() {
    server.Post("/in", [this](const httplib::Request& req, httplib::Response& res) {
      // Skips the five characters `{"t":`, and stoll stops at the comma after the number. This
      // depends on event() putting the time first and on the relay keeping the start of the body
      // as it is.
      std::int64_t sent = std::stoll(req.body.substr(5));
      // Samples are kept only while paced() runs; under flood() they would measure queueing and
      // grow the vector for nothing.
      if (recording) {
        std::lock_guard lock(mutex);
        latenciesUs.push_back(static_cast<double>(nowNs() - sent) / 1000.0);
      }
      // Raised for every delivery, recorded or not, since flood() works from counts alone.
      count++;
      res.status = 204;
    });
    // The limit is set far above what a run sends, so that reconnecting does not show up in the
    // figures.
    server.set_keep_alive_max_count(1'000'000);
    server.set_tcp_nodelay(true);
    // Binding happens before the thread starts, so the port is known as soon as the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Receiver() {
    // listen_after_bind() blocks its thread until stop() is called, so joining first would hang.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/in"; }
};

double percentile(std::vector<double> v, double p) {
  // Takes a copy because it sorts. The index is rounded down without interpolation: for 1000
  // samples and p = 0.99, 0.99 * 999 = 989.01 gives element 989.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Rates {
  double perSecond;
  double p50;
  double p99;
};

// Posts as fast as `senders` threads can for `duration`, then waits until
// `expected(sent)` deliveries arrived.
double flood(const std::string& base, const std::string& path, const std::string& secret,
             int senders, std::chrono::seconds duration, std::atomic<long>& delivered,
             long perEvent) {
  // The counter runs on across phases, so only its growth from here on is attributed to this
  // flood.
  long before = delivered;
  std::atomic<long> sent{0};
  auto start = Steady::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < senders; ++i) {
    threads.emplace_back([&] {
      // One client per thread, so the senders do not queue behind a shared connection.
      httplib::Client client(base);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      while (Steady::now() - start < duration) {
        std::string body = event(nowNs());
        // Raises `sent` only when an HTTP response came back, so a failed connection does not add
        // to the deliveries waited for.
        if (client.Post(path, {{"X-Wacli-Signature", sign(secret, body)}}, body,
                        "application/json")) {
          sent++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto until = Steady::now() + 10s;
  // Each event is due `perEvent` times: 1000 sent to 4 subscribers means waiting for 4000
  // deliveries. The ten-second limit ends the wait if some never arrive.
  while (delivered - before < sent * perEvent && Steady::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  // The time includes draining the queue, so the rate is that of events fully delivered, not
  // merely accepted. For example, 24000 deliveries at 4 per event in 3 s give 2000 events/s.
  double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return static_cast<double>(delivered - before) / static_cast<double>(perEvent) / seconds;
}

// One event per millisecond for `duration`; latencies from the receivers.
Rates paced(const std::string& base, const std::string& path, const std::string& secret,
            std::vector<Receiver*> receivers, std::chrono::seconds duration) {
  for (auto* r : receivers) {
    std::lock_guard lock(r->mutex);
    r->latenciesUs.clear();
    r->recording = true;
  }
  httplib::Client client(base);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  auto start = Steady::now();
  long n = 0;
  while (Steady::now() - start < duration) {
    // Event n is due n milliseconds after the start, not one millisecond after the previous one,
    // so a slow post does not shift the schedule. The send time is taken after the sleep and
    // leaves the waiting out of the latency.
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * n));
    std::string body = event(nowNs());
    client.Post(path, {{"X-Wacli-Signature", sign(secret, body)}}, body, "application/json");
    n++;
  }
  // Gives deliveries still under way time to arrive before recording is switched off.
  std::this_thread::sleep_for(200ms);
  std::vector<double> all;
  for (auto* r : receivers) {
    r->recording = false;
    std::lock_guard lock(r->mutex);
    all.insert(all.end(), r->latenciesUs.begin(), r->latenciesUs.end());
  }
  // The percentiles cover one sample per event and receiver, while the rate counts events once.
  return {static_cast<double>(n) / duration.count(), percentile(all, 0.5), percentile(all, 0.99)};
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("eqo-relay-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A syncer that only tells the bench the webhook secret, then idles.
  std::string wacli = (dir / "wacli").string();
  // The loop keeps the previous argument in `p`, so the one following --webhook-secret is written
  // to the file. The final exec keeps the process alive as a running syncer would be.
  std::ofstream(wacli) << "#!/bin/sh\nfor a; do [ \"$p\" = --webhook-secret ] && echo \"$a\" > "
                       << (dir / "secret").string() << "; p=$a; done\nexec sleep 100000\n";
  fs::permissions(wacli, fs::perms::owner_all);

  eqo::SystemClock clock;
  eqo::proc::ProcessRunner runner{eqo::Environment::fromProcess()};
  eqo::gateway::ServerOptions options{.wacli = wacli,
                                      .handles = {{"bench", "bench"}},
                                      .addr = "127.0.0.1:0",
                                      .token = "bench-token"};
  eqo::gateway::ServerDeps deps{
      .clock = clock, .runner = runner, .childEnv = {"PATH=/usr/bin:/bin"}};
  deps.lockOwner = [](const eqo::ContextPtr&, const std::string&) { return 0; };
  std::promise<std::string> listening;
  // Port 0 lets the system choose, so the real address is known only from this callback; get()
  // below blocks until it has been called.
  deps.onListening = [&](const std::string& addr) { listening.set_value(addr); };
  eqo::gateway::Server server(std::move(options), std::move(deps));
  auto context = eqo::Context::withCancel(eqo::Context::background());
  std::thread loop([&] { (void)server.run(context); });
  std::string base = "http://" + listening.get_future().get();
  // The shell creates the file before echo fills it, so existence alone is not enough; the size
  // check avoids reading an empty secret.
  while (!fs::exists(dir / "secret") || fs::file_size(dir / "secret") < 64) {
    std::this_thread::sleep_for(5ms);
  }
  std::string secret;
  std::ifstream(dir / "secret") >> secret;

  std::vector<std::unique_ptr<Receiver>> receivers;
  std::atomic<long> delivered{0};
  httplib::Client admin(base);
  for (int i = 0; i < kSubscribers; ++i) {
    // Held by pointer because the server's handler captures `this`, so a Receiver must not change
    // its address.
    receivers.push_back(std::make_unique<Receiver>());
    admin.Post("/subscribe", {{"Authorization", "Bearer bench-token"}},
               "{\"handle\":\"whatsapp:bench\",\"url\":\"" + receivers.back()->url() +
                   "\",\"secret\":\"s" + std::to_string(i) + "\",\"ttl_seconds\":3600}",
               "application/json");
  }
  std::atomic<bool> stopCounting{false};
  // Sums the receivers into the single counter that flood() watches. It polls every 200 us, so
  // `delivered` trails the true total slightly.
  std::thread counter([&] {
    while (!stopCounting) {
      long total = 0;
      for (auto& r : receivers) total += r->count;
      delivered = total;
      std::this_thread::sleep_for(200us);
    }
  });

  std::vector<Receiver*> all;
  for (auto& r : receivers) all.push_back(r.get());
  // Runs before the paced phase and waits for its deliveries, so that a backlog does not distort
  // the latencies measured next.
  double relayRate = flood(base, "/wa/bench", secret, 2, 3s, delivered, kSubscribers);
  Rates relayPaced = paced(base, "/wa/bench", secret, all, 3s);

  // The floor: the same posts straight to one subscriber.
  Receiver direct;
  std::atomic<long> directCount{0};
  std::thread directCounter([&] {
    while (!stopCounting) {
      directCount = direct.count.load();
      std::this_thread::sleep_for(200us);
    }
  });
  std::string directBase = "http://127.0.0.1:" + std::to_string(direct.port);
  // The receiver ignores the signature, but the posts are still signed so that the sending side
  // costs the same as in the relay run.
  double floorRate = flood(directBase, "/in", secret, 2, 3s, directCount, 1);
  Rates floorPaced = paced(directBase, "/in", secret, {&direct}, 3s);
  // Both polling threads read the receivers and must be joined before those are destroyed.
  stopCounting = true;
  counter.join();
  directCounter.join();

  std::printf("relay to %d subscribers: %.0f events/s (%.0f deliveries/s)\n", kSubscribers,
              relayRate, relayRate * kSubscribers);
  std::printf("floor, one direct hop:   %.0f posts/s\n", floorRate);
  std::printf("relay at %.0f events/s: p50 %.0f us, p99 %.0f us (post to receipt, 2 hops)\n",
              relayPaced.perSecond, relayPaced.p50, relayPaced.p99);
  std::printf("floor at %.0f posts/s:  p50 %.0f us, p99 %.0f us (one hop)\n", floorPaced.perSecond,
              floorPaced.p50, floorPaced.p99);
  // A difference between percentiles of two separate runs, not a percentile of per-event
  // differences.
  std::printf("added by the gateway:   p50 %.0f us, p99 %.0f us\n", relayPaced.p50 - floorPaced.p50,
              relayPaced.p99 - floorPaced.p99);
  // Cancelling the context lets run() end; the join comes before the directory with the syncer
  // script is removed.
  context->cancel();
  loop.join();
  fs::remove_all(dir);
}
