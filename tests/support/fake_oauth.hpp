#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace eqo::testing {

// Runs tests/fakes/fake-oauth as a child process for the lifetime of the
// object and talks to its control endpoints. See the fake's source for the
// settings it accepts.
class FakeOAuth {
 public:
  FakeOAuth();
  ~FakeOAuth();
  FakeOAuth(const FakeOAuth&) = delete;
  FakeOAuth& operator=(const FakeOAuth&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>": the base URL for every EQO_*_BASE variable.
  std::string baseURL() const;

  // Merges `settings` into the fake's current settings.
  void control(const nlohmann::json& settings);
  void reset();
  // Makes the fake accept `refreshToken` (and `accessToken` as a bearer).
  void seed(const std::string& refreshToken, const std::string& scope = "",
            const std::string& accessToken = "");
  // {"counts": {...}, "requests": [...], "revoked": [...], "settings": {...}}
  nlohmann::json state() const;
  int count(const std::string& what) const;
  // The recorded requests whose path is `path`, oldest first.
  nlohmann::json requestsTo(const std::string& path) const;

  // EQO_GOOGLE_ACCOUNTS_BASE … EQO_GRAPH_BASE, all pointing at the fake.
  std::map<std::string, std::string> endpointEnv() const;

 private:
  std::string call(const std::string& method, const std::string& path,
                   const std::string& body) const;

  int pid_ = -1;
  int port_ = 0;
};

// Paths of the built fakes.
std::string fakeOAuthPath();
std::string fakeBrowserPath();

}  // namespace eqo::testing
