/*
 * Takes signed webhook posts for a label and passes them on to the URLs subscribed to its handle.
 * A subscriber posts to /subscribe with the bearer token and gets a lease per handle and URL. An
 * inbound body that passes its signature check is signed again with each live lease's secret and
 * pushed to that URL's channel. Channels are keyed by URL alone, so handles leased to the same URL
 * share one. Once started, a timer sweeps leases and channels every 60 seconds until stop closes
 * the channels.
 */
#include "gateway/relay.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/handle.hpp"
#include "crypto/digest.hpp"
#include "gateway/bounded_json.hpp"
#include "net/url.hpp"
#include "util/json_member.hpp"

namespace eqo::gateway {
namespace {

constexpr auto kSweepEvery = std::chrono::seconds(60);
constexpr int kDefaultTtl = 90;
constexpr int kMaxTtl = 3600;

struct SubscribeRequest {
  std::string handle;
  std::string url;
  std::string secret;
  int ttlSeconds = 0;
};

// Every field is optional; a wrong type or anything but an object fails.
std::optional<SubscribeRequest> decodeSubscribe(const std::string& body) {
  auto doc = parseClientJson(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  SubscribeRequest r;
  try {
    r.handle = memberOr<std::string>(doc, "handle");
    r.url = memberOr<std::string>(doc, "url");
    r.secret = memberOr<std::string>(doc, "secret");
    if (auto it = doc.find("ttl_seconds"); it != doc.end() && !it->is_null()) {
      if (!it->is_number_integer()) return std::nullopt;
      auto ttl = it->get<std::int64_t>();
      // The range is tested on the 64-bit value, before the narrowing cast. Anything outside 1 to
      // 3600 becomes 0, which handleSubscribe turns into the default: 3600 is kept, while 3601 and
      // -5 both give 90 seconds.
      r.ttlSeconds = ttl < 1 || ttl > kMaxTtl ? 0 : static_cast<int>(ttl);
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return r;
}

bool bearerMatches(const HttpRequestHeader& request, const std::string& token) {
  auto header = request[http::field::authorization];
  std::string expected = "Bearer " + token;
  // The comparison's timing does not tell how much of a guess was right. A missing header reads as
  // empty and cannot match, since the expected text has at least "Bearer " in it.
  return crypto::constantTimeEquals(std::string_view(header.data(), header.size()), expected);
}

}  // namespace

std::string sign(std::string_view secret, std::string_view body) {
  return "sha256=" + crypto::hexEncode(crypto::hmacSha256(secret, body));
}

Relay::Relay(boost::asio::io_context& loop, BlockingPool& pool, net::HttpClient* https,
             ContextPtr context, const Clock& clock, LogFn log, RelayHost& host, RelayConfig config)
    : loop_(loop),
      pool_(pool),
      https_(https),
      context_(std::move(context)),
      clock_(clock),
      log_(std::move(log)),
      host_(host),
      config_(std::move(config)),
      sweepTimer_(loop) {}

void Relay::addRoutes(Router& router) {
  // Both route handlers and the admit hook capture this, so the relay must outlive the router's
  // use of them.
  auto& subscribe = router.exact(
      "/subscribe", [this](Incoming& in, Reply reply) { handleSubscribe(in, reply); },
      kSubscribeLimit);
  // Method and token are settled by the header: a stranger's body is never
  // read.
  subscribe.admit = [this](const HttpRequestHeader& header) -> std::optional<HttpResponse> {
    if (header.method() != http::verb::post) {
      return textResponse(http::status::method_not_allowed, "method not allowed");
    }
    if (!bearerMatches(header, config_.token)) {
      return textResponse(http::status::unauthorized, "bad token");
    }
    return std::nullopt;
  };
  router.prefix(
      "/wa/", [this](Incoming& in, Reply reply) { handleInbound(in, reply); }, kInboundLimit);
}

void Relay::start() {
  sweepTimer_.expires_after(kSweepEvery);
  sweepTimer_.async_wait([this](const boost::system::error_code& ec) {
    // The error is set when the wait is cancelled; stopped_ covers a wait that had already
    // completed when stop ran, which would otherwise arm the timer again.
    if (ec || stopped_) return;
    dropExpired(clock_.now());
    start();
  });
}

void Relay::stop() {
  stopped_ = true;
  sweepTimer_.cancel();
  for (auto& [url, channel] : channels_) channel->close();
  channels_.clear();
}

void Relay::dropExpired(TimePoint now) {
  // Leases go before channels, so that the search below finds only live ones. A lease that expires
  // exactly now counts as gone, here as in liveUrls.
  for (auto it = subs_.begin(); it != subs_.end();) {
    std::erase_if(it->second, [now](const auto& entry) { return entry.second.expires <= now; });
    it = it->second.empty() ? subs_.erase(it) : std::next(it);
  }
  // Channels of URLs nobody subscribes any more go once they are idle.
  std::erase_if(channels_, [this](const auto& entry) {
    // A channel that is not idle stays for a later sweep, even when no lease names its URL.
    if (!entry.second->idle()) return false;
    for (const auto& [handle, leases] : subs_) {
      if (leases.contains(entry.first)) return false;
    }
    entry.second->close();
    return true;
  });
}

std::vector<std::string> Relay::liveUrls(const std::string& handle, TimePoint now) const {
  std::vector<std::string> urls;
  auto it = subs_.find(handle);
  if (it == subs_.end()) return urls;
  for (const auto& [url, lease] : it->second) {
    // Lapsed leases that no sweep has removed yet are skipped, not erased, as this method is
    // const.
    if (lease.expires > now) urls.push_back(url);
  }
  return urls;  // std::map keeps them in byte order
}

void Relay::handleSubscribe(Incoming& in, const Reply& reply) {
  if (in.request.method() != http::verb::post) {
    return reply(textResponse(http::status::method_not_allowed, "method not allowed"));
  }
  if (!bearerMatches(in.request, config_.token)) {
    return reply(textResponse(http::status::unauthorized, "bad token"));
  }
  auto request = in.bodyTooLarge ? std::nullopt : decodeSubscribe(in.request.body());
  if (!request) return reply(textResponse(http::status::bad_request, "bad json"));
  auto parsed = parseSubscriberUrl(request->url);
  if (!parsed) {
    return reply(textResponse(http::status::bad_request, "url must be a loopback http(s) URL"));
  }
  int ttl = request->ttlSeconds == 0 ? kDefaultTtl : request->ttlSeconds;
  if (!request->handle.starts_with(handlePrefix(HandleKind::WhatsApp)) ||
      !host_.hasLabel(std::string(withoutPrefix(HandleKind::WhatsApp, request->handle)))) {
    return reply(textResponse(http::status::not_found, "unknown handle " + request->handle));
  }
  TimePoint now = clock_.now();
  // This creates the handle's entry if there is none, so it comes after the label check: an
  // unknown handle leaves nothing in the map.
  auto& leases = subs_[request->handle];
  // With lapsed leases gone first, a URL that returns after expiry is logged as new, while a
  // renewal in time is not.
  std::erase_if(leases, [now](const auto& entry) { return entry.second.expires <= now; });
  bool existed = leases.contains(request->url);
  // A renewal replaces the secret as well as the expiry, so later deliveries are signed with the
  // newest one.
  leases[request->url] = Lease{request->secret, now + std::chrono::seconds(ttl)};
  if (!existed) log(fmt::format("eqo serve: {} subscribed {}", request->handle, request->url));
  if (!channels_.contains(request->url)) {
    channels_.emplace(request->url, std::make_shared<DeliveryChannel>(
                                        loop_, pool_, https_, context_, request->url,
                                        std::move(*parsed), log_, config_.delivery));
  }
  reply(emptyResponse(http::status::no_content));
}

void Relay::handleInbound(Incoming& in, const Reply& reply) {
  if (in.request.method() != http::verb::post) {
    return reply(textResponse(http::status::method_not_allowed, "method not allowed"));
  }
  // Drops the four characters of "/wa/": "/wa/work" gives "work". A failed unescape is answered
  // only after the signature check, so an unsigned caller gets the same 401 whether or not the
  // label exists.
  auto label = net::pathUnescape(std::string_view(in.path).substr(4));
  auto header = in.request["X-Wacli-Signature"];
  const std::string& body = in.request.body();
  // A body over the limit was cut off, so its signature cannot match.
  bool signedOk = !in.bodyTooLarge &&
                  crypto::constantTimeEquals(sign(config_.webhookSecret, body),
                                             std::string_view(header.data(), header.size()));
  if (!signedOk) {
    return reply(textResponse(http::status::unauthorized, "signature verification failed"));
  }
  if (!label || !host_.hasLabel(*label)) {
    return reply(textResponse(http::status::not_found, "unknown handle"));
  }
  TimePoint now = clock_.now();
  host_.recordEvent(*label, now);
  // Must be spelled like the handles that handleSubscribe uses as keys, or no lease is found.
  std::string handle = "whatsapp:" + *label;
  auto it = subs_.find(handle);
  std::vector<std::pair<std::string, std::string>> targets;  // URL, secret
  if (it != subs_.end()) {
    std::erase_if(it->second, [now](const auto& entry) { return entry.second.expires <= now; });
    for (const auto& [url, lease] : it->second) targets.emplace_back(url, lease.secret);
  }
  // The deliveries share this one copy of the body. The move empties what body refers to, so body
  // must not be read from here on.
  auto shared = std::make_shared<const std::string>(std::move(in.request.body()));
  // The sender is answered before anything is pushed, so its reply does not depend on the
  // subscribers.
  reply(emptyResponse(http::status::ok));
  for (auto& [url, secret] : targets) {
    deliver(url, Delivery{shared, sign(secret, *shared), handle});
  }
}

void Relay::deliver(const std::string& url, Delivery delivery) {
  auto it = channels_.find(url);
  // Builds a channel when the map has none for the URL, with the same arguments as in
  // handleSubscribe; the two must stay in step.
  if (it == channels_.end()) {
    auto parsed = parseSubscriberUrl(url);
    if (!parsed) return;
    it = channels_
             .emplace(url,
                      std::make_shared<DeliveryChannel>(loop_, pool_, https_, context_, url,
                                                        std::move(*parsed), log_, config_.delivery))
             .first;
  }
  it->second->push(std::move(delivery));
}

}  // namespace eqo::gateway
