/*
 * Holds a listener's routes, looks up the one for a request path, and builds the small responses
 * that handlers send back. Routes are added through exact() and prefix(), and find() expects a
 * path already freed of its query, which targetPath() does.
 */
#include "gateway/router.hpp"

namespace eqo::gateway {

Router::Route& Router::exact(std::string path, Handler handler, std::size_t bodyLimit) {
  return routes_.emplace_back(Route{std::move(path), false, bodyLimit, std::move(handler)});
}

Router::Route& Router::prefix(std::string path, Handler handler, std::size_t bodyLimit) {
  return routes_.emplace_back(Route{std::move(path), true, bodyLimit, std::move(handler)});
}

const Router::Route* Router::find(std::string_view path) const {
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    // An exact match wins at once, wherever it stands in the list, so a longer prefix seen earlier
    // cannot shadow it.
    if (!route.prefix) {
      if (route.pattern == path) return &route;
      continue;
    }
    // Only a strictly longer prefix replaces the best so far: for "/wa/x", "/wa/" beats "/", and
    // of two equal prefixes the one added first stays.
    if (path.starts_with(route.pattern) &&
        (best == nullptr || route.pattern.size() > best->pattern.size())) {
      best = &route;
    }
  }
  return best;
}

HttpResponse textResponse(http::status status, std::string_view message) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body().reserve(message.size() + 1);
  response.body().append(message);
  response.body().push_back('\n');
  // Sets the length header from the body, so it must come after the last append.
  response.prepare_payload();
  return response;
}

HttpResponse jsonResponse(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.body().push_back('\n');
  response.prepare_payload();
  return response;
}

HttpResponse emptyResponse(http::status status) {
  HttpResponse response(status, 11);
  response.prepare_payload();
  return response;
}

std::string_view targetPath(std::string_view target) {
  std::size_t end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

}  // namespace eqo::gateway
