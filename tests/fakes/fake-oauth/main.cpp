// A stand-in for Google's and Microsoft's OAuth, identity and API endpoints
// on loopback, for tests. Prints its port on the first line of standard
// output, then serves until terminated (or until its parent dies).
//
// Endpoints (one server plays every base URL):
//   GET  /o/oauth2/v2/auth                  Google authorization
//   GET  /<tenant>/oauth2/v2.0/authorize    Microsoft authorization
//   POST /<tenant>/oauth2/v2.0/devicecode   Microsoft device authorization
//   POST /token, /<tenant>/oauth2/v2.0/token  code exchange (PKCE checked), refresh and the
//                                           device-code grant
//   POST /revoke                            Google revocation
//   GET  /v1/userinfo, /v1.0/me, /v1/people/me  identity of a bearer token
//   ANY  /api/...                           programmable API answers
//   GET  /bulk/<n>                          n bytes, made as they are sent
//   POST /bulk                              counts the body without keeping it; the status
//                                           comes from "api_sequence" as for /api
//   GET  /v1/people/me/connections, /v1/otherContacts, /gmail/v1/users/me/messages[/<id>],
//        /v1.0/me/people; POST /v1.0/search/query
//                                           answered by the first matching "rules" entry
//   POST /control         merge settings (JSON object) into the current ones
//   POST /control/reset   defaults, no tokens, counters and log cleared
//   POST /control/seed    {"refresh_token": "...", "scope": "..."} accept a refresh token
//   GET  /control/state   {"counts": {...}, "requests": [...], "revoked": [...], "settings": {...}}
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "crypto/base64url.hpp"
#include "crypto/digest.hpp"
#include "net/url.hpp"

namespace {

using eqo::net::firstValue;
using eqo::net::QueryPairs;
using nlohmann::json;

constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Builds a fresh settings object for construction and for each reset. Handlers read most of these
// keys with a typed get and no fallback, so a new setting needs a default of the right type here
// before a handler may rely on it.
json defaultSettings() {
  return json{
      {"client_id", ""},  // when set, requests for another client fail
      {"claims", {{"sub", "sub-1"}, {"email", "user@example.com"}}},
      {"id_token", nullptr},  // raw ID token text replacing the built one
      {"omit_id_token", false},
      {"authorize_error", ""},  // e.g. access_denied: redirect with error=
      {"tamper_state", false},  // redirect with a different state
      {"expires_in", 3600},
      {"granted_scope", nullptr},  // scope answered; null: the scope requested
      {"omit_refresh_token", false},
      {"rotate_refresh_token", false},  // refresh answers carry a new refresh token
      {"token_failure", nullptr},  // {"status":400,"error":"invalid_grant","error_description":"…"}
                                   // or {"status":502,"html":true}
      {"token_failure_grant", ""},  // "", "authorization_code" or "refresh_token"
      {"revoke_status", 200},
      {"api", {{"status", 200}}},       // {"status", "body", "content_type", "headers", "delay_ms"}
      {"api_sequence", json::array()},  // answers used once each before "api"
      {"device_interval", 1},           // seconds between device-code polls
      {"device_expires_in", 900},
      {"device_answers", json::array()},  // errors answered to polls before the tokens,
                                          // e.g. ["authorization_pending", "slow_down"]
      // People, Gmail and Graph routes: the first rule whose "method", "path",
      // "token" (bearer) and "query" (pairs that must be present) all match
      // answers with "status", "json" (a value) or "body" (text),
      // "content_type" and "delay_ms". No rule: 404. An unknown bearer: 401.
      {"rules", json::array()},
  };
}

// What a code was issued for, kept so that exchange() can compare it with the token request.
// authorize() fills it by position, so the order of the fields matters.
struct CodeGrant {
  std::string clientId, redirectURI, challenge, scope;
};

// Filled by position in deviceAuthorize(). The client is kept because devicePoll() accepts a
// device code only from the client that requested it.
struct DeviceGrant {
  std::string clientId, scope;
};

// Holds the provider's whole state and answers requests from it. httplib runs handlers on several
// worker threads, so a handler takes mutex_ before it touches that state. Helpers such as
// record(), exchange(), refresh(), devicePoll() and issue() expect the caller to hold the lock
// already; mutex_ is not recursive, so locking again inside them would hang. Tokens flow from
// authorize() or deviceAuthorize() through token() to issue(), and are then checked by
// authorized().
class FakeProvider {
 public:
  // Needs no lock, because no handler can reach the object before install() runs.
  FakeProvider() { resetLocked(); }

  // Registers the routes. The lambdas keep a pointer to this object, so it must stay alive and in
  // place for as long as the server is serving.
  void install(httplib::Server& server) {
    server.Get("/o/oauth2/v2/auth", [this](const auto& req, auto& res) { authorize(req, res); });
    // The tenant segment only has to be present. No handler looks at its value, so "common" and a
    // tenant id behave the same.
    server.Get(R"(/([^/]+)/oauth2/v2\.0/authorize)",
               [this](const auto& req, auto& res) { authorize(req, res); });
    server.Post(R"(/([^/]+)/oauth2/v2\.0/devicecode)",
                [this](const auto& req, auto& res) { deviceAuthorize(req, res); });
    server.Post("/token", [this](const auto& req, auto& res) { token(req, res); });
    server.Post(R"(/([^/]+)/oauth2/v2\.0/token)",
                [this](const auto& req, auto& res) { token(req, res); });
    server.Post("/revoke", [this](const auto& req, auto& res) { revoke(req, res); });
    for (const char* path : {"/v1/userinfo", "/v1.0/me", "/v1/people/me"}) {
      server.Get(path, [this](const auto& req, auto& res) { identity(req, res); });
    }
    // The explicit this-> is needed: inside its own initializer, the bare name api would mean the
    // lambda being declared, not the method.
    auto api = [this](const httplib::Request& req, httplib::Response& res) { this->api(req, res); };
    server.Get(R"(/api/.*)", api);
    server.Post(R"(/api/.*)", api);
    server.Put(R"(/api/.*)", api);
    server.Patch(R"(/api/.*)", api);
    server.Delete(R"(/api/.*)", api);
    // The pattern admits digits only, so stoull gets a number. This route takes no lock and leaves
    // neither a count nor a log entry.
    server.Get(R"(/bulk/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      bulkDownload(std::stoull(req.matches[1]), res);
    });
    // Taking a ContentReader makes httplib hand over the body in pieces instead of collecting it
    // in req.body first, which keeps large uploads out of memory.
    server.Post("/bulk",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { bulkUpload(req, res, reader); });
    auto ruled = [this](const httplib::Request& req, httplib::Response& res) { rule(req, res); };
    // httplib treats these strings as regular expressions that must match the whole path, hence
    // the escaped dots. A request for /v1/people/me alone therefore goes to identity(), not here.
    for (const char* path :
         {"/v1/people/me/connections", "/v1/otherContacts", "/gmail/v1/users/me/messages",
          "/gmail/v1/users/me/messages/[^/]+", "/v1\\.0/me/people"}) {
      server.Get(path, ruled);
    }
    server.Post("/v1\\.0/search/query", ruled);
    server.Post("/control", [this](const auto& req, auto& res) { control(req, res); });
    server.Post("/control/reset", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex_);
      resetLocked();
      res.set_content("{}", "application/json");
    });
    server.Post("/control/seed", [this](const auto& req, auto& res) { seed(req, res); });
    server.Get("/control/state", [this](const auto&, auto& res) { state(res); });
  }

 private:
  // The caller holds mutex_, except in the constructor. Every counter that a handler increments
  // must start here as a number, since the increments read it back as an int. started_ is left
  // alone, so "at_ms" keeps growing across resets.
  void resetLocked() {
    settings_ = defaultSettings();
    codes_.clear();
    deviceCodes_.clear();
    refreshTokens_.clear();
    accessTokens_.clear();
    revoked_ = json::array();
    requests_ = json::array();
    counts_ = json{{"authorize", 0}, {"exchange", 0}, {"refresh", 0}, {"revoke", 0},
                   {"identity", 0},  {"api", 0},      {"device", 0},  {"device_poll", 0}};
  }

  // Keeps the first value of a repeated key: a=1&a=2 becomes {"a":"1"}. Later duplicates do not
  // show up in the request log.
  static json pairsToJson(const QueryPairs& pairs) {
    json object = json::object();
    for (const auto& [key, value] : pairs) {
      if (!object.contains(key)) object[key] = value;
    }
    return object;
  }

  // Appends one request to the log that /control/state returns. The caller holds mutex_. The query
  // is parsed again from the raw target, and headers that were not sent appear as empty strings,
  // so each entry has the same keys. Handlers call this before their checks, so refused requests
  // are logged too.
  void record(const httplib::Request& req, const QueryPairs& form) {
    requests_.push_back(
        json{{"method", req.method},
             {"path", req.path},
             {"query", pairsToJson(eqo::net::parseQuery(eqo::net::queryOf(req.target)))},
             {"form", pairsToJson(form)},
             {"authorization", req.get_header_value("Authorization")},
             {"content_type", req.get_header_value("Content-Type")},
             {"accept", req.get_header_value("Accept")},
             {"body", req.body},
             {"at_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started_)
                           .count()}});
  }

  // Makes a token from a prefix and 12 random bytes in hex, so "rt-" is followed by 24 digits. The
  // prefix shows in the request log which kind of token a client sent.
  std::string newToken(const char* prefix) {
    return prefix + eqo::crypto::hexEncode(eqo::crypto::secureRandomBytes(12).value_or("xxxx"));
  }

  static void jsonError(httplib::Response& res, int status, const std::string& error,
                        const std::string& description) {
    res.status = status;
    res.set_content(json{{"error", error}, {"error_description", description}}.dump(),
                    "application/json");
  }

  // An empty "client_id" setting admits any client, which is the default. Otherwise the id must
  // match exactly.
  bool clientAllowed(const std::string& clientId) const {
    const std::string expected = settings_["client_id"].get<std::string>();
    return expected.empty() || expected == clientId;
  }

  void authorize(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto query = eqo::net::parseQuery(eqo::net::queryOf(req.target));
    record(req, {});
    counts_["authorize"] = counts_["authorize"].get<int>() + 1;
    const std::string redirect = firstValue(query, "redirect_uri");
    const std::string state = firstValue(query, "state");
    if (!redirect.starts_with("http://localhost:") && !redirect.starts_with("http://127.0.0.1:")) {
      res.status = 400;
      res.set_content("redirect_uri must be a loopback address\n", "text/plain");
      return;
    }
    // Only the code flow with an S256 challenge is accepted. An empty challenge is refused here,
    // so each stored code has one for exchange() to check.
    if (firstValue(query, "response_type") != "code" ||
        firstValue(query, "code_challenge_method") != "S256" ||
        firstValue(query, "code_challenge").empty() ||
        !clientAllowed(firstValue(query, "client_id"))) {
      res.status = 400;
      res.set_content("bad authorization request\n", "text/plain");
      return;
    }
    std::map<std::string, std::string> back;
    const std::string error = settings_["authorize_error"].get<std::string>();
    // A scripted error goes back with the untouched state and stores no code; "tamper_state"
    // affects successful answers only.
    if (!error.empty()) {
      back = {{"error", error}, {"state", state}};
    } else {
      std::string code = newToken("code-");
      // Remembers what the code is bound to: client, redirect target, challenge and scope.
      // exchange() looks the entry up by the code and removes it.
      codes_[code] = {firstValue(query, "client_id"), redirect, firstValue(query, "code_challenge"),
                      firstValue(query, "scope")};
      back = {{"code", code},
              {"state", settings_["tamper_state"].get<bool>() ? state + "-tampered" : state}};
    }
    res.set_redirect(eqo::net::withQuery(redirect, back));
  }

  // Builds a token of three base64url parts joined by dots, with a fixed text in place of a
  // signature. "aud" and "iss" are written after the claims are copied, so values for them in
  // "claims" are overridden. A test that needs another audience or issuer has to supply the full
  // text in "id_token".
  std::string idToken(const std::string& clientId) {
    if (settings_["id_token"].is_string()) return settings_["id_token"].get<std::string>();
    json payload = settings_["claims"];
    payload["aud"] = clientId;
    payload["iss"] = "fake-oauth";
    return eqo::crypto::encodeBase64Url(R"({"alg":"none","typ":"JWT"})") + "." +
           eqo::crypto::encodeBase64Url(payload.dump()) + ".fake-signature";
  }

  // Answers with the scripted failure and returns true, or returns false and leaves the response
  // alone. The failure is not used up: it repeats until the settings change. With
  // "token_failure_grant" set to "refresh_token", code exchanges still go through while each
  // refresh fails.
  bool injectedFailure(const std::string& grant, httplib::Response& res) {
    const json& failure = settings_["token_failure"];
    const std::string only = settings_["token_failure_grant"].get<std::string>();
    if (!failure.is_object() || (!only.empty() && only != grant)) return false;
    int status = failure.value("status", 400);
    if (failure.value("html", false)) {
      res.status = status;
      res.set_content(
          "<html><body><h1>" + std::to_string(status) + " Server Error</h1></body></html>",
          "text/html");
    } else {
      jsonError(res, status, failure.value("error", ""), failure.value("error_description", ""));
    }
    return true;
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto form = eqo::net::parseQuery(req.body);
    record(req, form);
    const std::string grant = firstValue(form, "grant_type");
    // Counting comes before any check, so injected failures and refused clients are included. A
    // test can thus count a client's attempts, not just its successes.
    if (grant == "authorization_code") {
      counts_["exchange"] = counts_["exchange"].get<int>() + 1;
    } else if (grant == "refresh_token") {
      counts_["refresh"] = counts_["refresh"].get<int>() + 1;
    } else if (grant == kDeviceCodeGrant) {
      counts_["device_poll"] = counts_["device_poll"].get<int>() + 1;
    }
    // Runs before the client check and the grant handlers, so an injected failure consumes neither
    // a code nor a scripted device answer. A retry after the failure is lifted can still succeed
    // with the same code.
    if (injectedFailure(grant, res)) return;
    if (!clientAllowed(firstValue(form, "client_id"))) {
      return jsonError(res, 401, "invalid_client", "Unauthorized");
    }
    if (grant == "authorization_code") return exchange(form, res);
    if (grant == "refresh_token") return refresh(form, res);
    if (grant == kDeviceCodeGrant) return devicePoll(form, res);
    jsonError(res, 400, "unsupported_grant_type", "Invalid grant_type: " + grant);
  }

  void exchange(const QueryPairs& form, httplib::Response& res) {
    auto it = codes_.find(firstValue(form, "code"));
    if (it == codes_.end()) return jsonError(res, 400, "invalid_grant", "Malformed auth code.");
    // Copied because the erase on the next line invalidates the iterator, while the checks below
    // still need the values.
    CodeGrant grant = it->second;
    codes_.erase(it);  // codes are single-use
    const std::string verifier = firstValue(form, "code_verifier");
    // The PKCE check: the SHA-256 of the verifier, in base64url, must equal the challenge sent to
    // authorize(). The code is already gone by now, so a wrong verifier uses it up and a second
    // try gets "Malformed auth code."
    if (eqo::crypto::encodeBase64Url(eqo::crypto::sha256(verifier)) != grant.challenge) {
      return jsonError(res, 400, "invalid_grant", "Invalid code verifier.");
    }
    if (firstValue(form, "redirect_uri") != grant.redirectURI ||
        firstValue(form, "client_id") != grant.clientId) {
      return jsonError(res, 400, "invalid_grant", "redirect_uri or client_id mismatch");
    }
    std::string refreshToken = newToken("rt-");
    // Stored even when "omit_refresh_token" keeps it out of the answer; that setting changes only
    // what the client sees.
    refreshTokens_[refreshToken] = grant.scope;
    issue(res, grant.clientId, grant.scope,
          settings_["omit_refresh_token"].get<bool>() ? "" : refreshToken, true);
  }

  void deviceAuthorize(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto form = eqo::net::parseQuery(req.body);
    record(req, form);
    counts_["device"] = counts_["device"].get<int>() + 1;
    const std::string clientId = firstValue(form, "client_id");
    if (!clientAllowed(clientId))
      return jsonError(res, 400, "unauthorized_client", "Unknown client");
    if (firstValue(form, "scope").empty()) return jsonError(res, 400, "invalid_scope", "No scope");
    std::string deviceCode = newToken("dc-");
    // Must come before the answer is built, because the user code is numbered by the size of the
    // map: the first pending device code gets FAKE-1.
    deviceCodes_[deviceCode] = {clientId, firstValue(form, "scope")};
    res.set_content(json{{"device_code", deviceCode},
                         {"user_code", "FAKE-" + std::to_string(deviceCodes_.size())},
                         {"verification_uri", "https://microsoft.com/devicelogin"},
                         {"expires_in", settings_["device_expires_in"]},
                         {"interval", settings_["device_interval"]},
                         {"message", "To sign in, use a web browser."}}
                        .dump(),
                    "application/json");
  }

  void devicePoll(const QueryPairs& form, httplib::Response& res) {
    auto it = deviceCodes_.find(firstValue(form, "device_code"));
    // An unknown code and a code of another client get the same answer, and neither consumes an
    // entry of "device_answers".
    if (it == deviceCodes_.end() || it->second.clientId != firstValue(form, "client_id")) {
      return jsonError(res, 400, "bad_verification_code", "Unknown device code.");
    }
    // A reference, not a copy, so that erasing the front shortens the stored list. With
    // ["authorization_pending", "slow_down"], the first poll gets the former, the second the
    // latter and the third the tokens. The queue is shared by all device codes.
    json& answers = settings_["device_answers"];
    if (answers.is_array() && !answers.empty()) {
      std::string error = answers.front().get<std::string>();
      answers.erase(answers.begin());
      // These two errors end the sign-in, so the code is dropped and a later poll gets
      // "bad_verification_code". Other errors leave it pending.
      if (error == "expired_token" || error == "access_denied") deviceCodes_.erase(it);
      return jsonError(res, 400, error, "scripted answer");
    }
    DeviceGrant grant = it->second;
    deviceCodes_.erase(it);  // a device code signs in once
    std::string refreshToken = newToken("rt-");
    refreshTokens_[refreshToken] = grant.scope;
    issue(res, grant.clientId, grant.scope, refreshToken, true);
  }

  void refresh(const QueryPairs& form, httplib::Response& res) {
    auto it = refreshTokens_.find(firstValue(form, "refresh_token"));
    if (it == refreshTokens_.end()) {
      return jsonError(res, 400, "invalid_grant", "Token has been expired or revoked.");
    }
    // A scope in the form applies to this answer only. The stored scope is what a rotated token
    // inherits, so a later refresh without a scope gets the original one again. It is read before
    // the rotation below erases the entry.
    std::string scope = firstValue(form, "scope").empty() ? it->second : firstValue(form, "scope");
    std::string next;
    if (settings_["rotate_refresh_token"].get<bool>()) {
      next = newToken("rt-");
      // The new entry must be written first, since it copies the scope from the old one. Inserting
      // into a std::map keeps the iterator valid for the erase that follows.
      refreshTokens_[next] = it->second;
      refreshTokens_.erase(it);
    }
    // Without rotation next is empty, so the answer has no refresh token and the client goes on
    // using the one it has. Refresh answers carry no ID token either.
    issue(res, firstValue(form, "client_id"), scope, next, false);
  }

  // The common end of all three grants: makes an access token, remembers it for authorized() and
  // writes the answer. An empty refreshToken leaves that field out. "granted_scope", when it is a
  // string, replaces the scope in the answer but not the one stored with the refresh token.
  // "expires_in" is only reported; access tokens stay valid until a reset.
  void issue(httplib::Response& res, const std::string& clientId, const std::string& scope,
             const std::string& refreshToken, bool withIdToken) {
    std::string accessToken = newToken("at-");
    accessTokens_.insert(accessToken);
    json answer{{"access_token", accessToken},
                {"expires_in", settings_["expires_in"]},
                {"token_type", "Bearer"},
                {"scope", settings_["granted_scope"].is_string()
                              ? settings_["granted_scope"].get<std::string>()
                              : scope}};
    if (!refreshToken.empty()) answer["refresh_token"] = refreshToken;
    if (withIdToken && !settings_["omit_id_token"].get<bool>())
      answer["id_token"] = idToken(clientId);
    res.set_content(answer.dump(), "application/json");
  }

  void revoke(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto form = eqo::net::parseQuery(req.body);
    record(req, form);
    counts_["revoke"] = counts_["revoke"].get<int>() + 1;
    std::string token = firstValue(form, "token");
    revoked_.push_back(token);
    // Happens whatever "revoke_status" says, so a scripted error status still leaves the refresh
    // token unusable. Erasing an unknown token does nothing, and access tokens already issued keep
    // working.
    refreshTokens_.erase(token);
    res.status = settings_["revoke_status"].get<int>();
    res.set_content(res.status >= 400 ? R"({"error":"invalid_token"})" : "{}", "application/json");
  }

  // Accepts tokens made by issue() or added by seed(). The 7 is the length of "Bearer ", whose
  // spelling and case must match exactly.
  bool authorized(const httplib::Request& req) const {
    std::string header = req.get_header_value("Authorization");
    return header.starts_with("Bearer ") && accessTokens_.contains(header.substr(7));
  }

  void identity(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req, {});
    counts_["identity"] = counts_["identity"].get<int>() + 1;
    if (!authorized(req)) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      res.set_content(R"({"error":"invalid_token"})", "application/json");
      return;
    }
    const json& claims = settings_["claims"];
    json answer;
    if (req.path == "/v1.0/me") {
      answer = {{"id", claims.value("sub", "")},
                {"userPrincipalName", claims.value("preferred_username", claims.value("upn", ""))},
                {"mail", claims.value("email", "")}};
    } else if (req.path == "/v1/people/me") {
      answer = {{"emailAddresses", json::array({{{"value", claims.value("email", "")}}})}};
    } else {
      answer = claims;
    }
    res.set_content(answer.dump(), "application/json");
  }

  // httplib calls the provider with the number of bytes still to send until the total is reached,
  // so one shared 64 KiB block serves any size. For 100000 bytes it writes 65536 and then 34464.
  static void bulkDownload(std::size_t total, httplib::Response& res) {
    res.set_content_provider(total, "application/octet-stream",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               static const std::string block(65536, 'x');
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  }

  void bulkUpload(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
    int status = 200;
    {
      // The lock covers only the choice of status and is released before the body is read, so a
      // slow upload does not hold up other requests. The upload counts under "api" but gets no
      // entry in the request log.
      std::lock_guard lock(mutex_);
      counts_["api"] = counts_["api"].get<int>() + 1;
      // The same queue that api() draws from, so uploads and API calls use up each other's
      // entries. Only "status" is used here, and an empty queue means 200 rather than the "api"
      // setting.
      json& sequence = settings_["api_sequence"];
      if (sequence.is_array() && !sequence.empty()) {
        status = sequence.front().value("status", 200);
        sequence.erase(sequence.begin());
      }
    }
    std::size_t received = 0;
    // Returning true asks for the next piece. Only the lengths are added up; the bytes are
    // dropped.
    reader([&received](const char*, std::size_t length) {
      received += length;
      return true;
    });
    res.status = status;
    res.set_content(json{{"received", received},
                         {"chunked", req.get_header_value("Transfer-Encoding") == "chunked"},
                         {"authorization", req.get_header_value("Authorization")}}
                        .dump(),
                    "application/json");
  }

  void api(const httplib::Request& req, httplib::Response& res) {
    json answer;
    {
      // The answer is copied out under the lock, which ends before the delay below. Sleeping with
      // it held would stall the other handlers, including /control/state.
      std::lock_guard lock(mutex_);
      record(req, {});
      counts_["api"] = counts_["api"].get<int>() + 1;
      json& sequence = settings_["api_sequence"];
      if (sequence.is_array() && !sequence.empty()) {
        answer = sequence.front();
        sequence.erase(sequence.begin());
      } else {
        answer = settings_["api"];
      }
    }
    if (int delay = answer.value("delay_ms", 0); delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    res.status = answer.value("status", 200);
    if (answer.contains("headers")) {
      for (const auto& [name, value] : answer["headers"].items())
        res.set_header(name, value.get<std::string>());
    }
    if (answer.contains("body") && answer["body"].is_string()) {
      res.set_content(answer["body"].get<std::string>(),
                      answer.value("content_type", "application/json"));
      return;
    }
    // Without a string "body" the request is echoed back, so a test can see what arrived. The
    // query is the raw text after the first '?', still encoded, unlike the parsed pairs in the
    // request log.
    json echo{{"method", req.method},
              {"path", req.path},
              {"query", req.target.find('?') == std::string::npos
                            ? ""
                            : req.target.substr(req.target.find('?') + 1)},
              {"authorization", req.get_header_value("Authorization")},
              {"content_type", req.get_header_value("Content-Type")},
              {"body", req.body}};
    res.set_content(echo.dump(), answer.value("content_type", "application/json"));
  }

  // A key missing from the rule matches anything, so an empty rule matches each request. Method,
  // path and token are compared exactly, without patterns; parameters that "query" does not name
  // are ignored.
  static bool ruleMatches(const json& rule, const httplib::Request& req, const std::string& token) {
    if (rule.contains("method") && rule["method"] != req.method) return false;
    if (rule.contains("path") && rule["path"] != req.path) return false;
    if (rule.contains("token") && rule["token"] != token) return false;
    if (rule.contains("query")) {
      auto query = eqo::net::parseQuery(eqo::net::queryOf(req.target));
      for (const auto& [key, value] : rule["query"].items()) {
        if (firstValue(query, key) != value.get<std::string>()) return false;
      }
    }
    return true;
  }

  void rule(const httplib::Request& req, httplib::Response& res) {
    json answer;
    {
      std::lock_guard lock(mutex_);
      record(req, {});
      counts_["api"] = counts_["api"].get<int>() + 1;
      // Comes after the count and the log entry, so refused calls are visible in the state. It
      // also guarantees the "Bearer " prefix that substr(7) below cuts off.
      if (!authorized(req)) {
        res.status = 401;
        res.set_content(R"({"error":"invalid_token"})", "application/json");
        return;
      }
      const std::string token = req.get_header_value("Authorization").substr(7);
      answer = json{{"status", 404}, {"json", {{"error", "no rule for " + req.path}}}};
      // The first match wins, so narrow rules must stand before general ones. Rules are not used
      // up: a rule for path /v1/otherContacts placed before the same path with a query would hide
      // the second one for good.
      for (const auto& candidate : settings_["rules"]) {
        if (ruleMatches(candidate, req, token)) {
          answer = candidate;
          break;
        }
      }
    }
    if (int delay = answer.value("delay_ms", 0); delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    res.status = answer.value("status", 200);
    const std::string type = answer.value("content_type", "application/json");
    // "body" is sent as it stands and wins over "json", which is serialized. A rule with neither
    // answers {}.
    if (answer.contains("body")) {
      res.set_content(answer["body"].get<std::string>(), type);
    } else {
      res.set_content(answer.value("json", json::object()).dump(), type);
    }
  }

  void control(const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so meets the same 400 as an array or a number.
    auto update = json::parse(req.body, nullptr, false);
    if (!update.is_object()) {
      res.status = 400;
      res.set_content("control body must be a JSON object\n", "text/plain");
      return;
    }
    std::lock_guard lock(mutex_);
    // The merge is one level deep: each key given replaces its old value whole. Posting
    // {"claims":{"sub":"x"}} therefore removes the default email, while settings that are not
    // named stay as they are.
    for (const auto& [key, value] : update.items()) settings_[key] = value;
    res.set_content(settings_.dump(), "application/json");
  }

  void seed(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("refresh_token")) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    refreshTokens_[body["refresh_token"].get<std::string>()] = body.value("scope", "");
    // An optional "access_token" is accepted as a bearer at once, so a test can call the identity
    // and rule routes without signing in first.
    if (body.contains("access_token"))
      accessTokens_.insert(body["access_token"].get<std::string>());
    res.set_content("{}", "application/json");
  }

  void state(httplib::Response& res) {
    // One lock covers all four parts, so the counts, the log and the settings belong to the same
    // moment.
    std::lock_guard lock(mutex_);
    json answer{{"counts", counts_},
                {"requests", requests_},
                {"revoked", revoked_},
                {"settings", settings_}};
    res.set_content(answer.dump(), "application/json");
  }

  std::mutex mutex_;
  json settings_;
  std::map<std::string, CodeGrant> codes_;
  std::map<std::string, DeviceGrant> deviceCodes_;
  // The zero point of "at_ms" in the request log. The steady clock keeps differences between
  // entries right even if the system time changes.
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::map<std::string, std::string> refreshTokens_;  // token → scope
  std::set<std::string> accessTokens_;
  json revoked_, requests_, counts_;
};

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  int port = 0;
  // Stopping one short of the end ensures that "--port" has a value after it. If it is repeated,
  // the last one wins, and 0 means any free port.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--port") port = std::stoi(argv[i + 1]);
  }
  httplib::Server server;
  // Closes each connection after one request, so an idle client does not keep a worker thread
  // occupied.
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(5, 0);
  FakeProvider provider;
  provider.install(server);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "fake-oauth: cannot listen\n";
    return 1;
  }
  // Printed once the socket is bound, so whoever reads the number can connect right away.
  // std::endl flushes, without which the line could stay in the buffer when the output is a pipe
  // and leave the parent waiting.
  std::cout << port << std::endl;
  // Blocks while the server runs, which keeps server and provider alive on this stack frame.
  return server.listen_after_bind() ? 0 : 1;
}
