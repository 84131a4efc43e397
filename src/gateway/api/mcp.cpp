#include "gateway/api/mcp.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "crypto/base64.hpp"
#include "gateway/api/raw_member.hpp"
#include "gateway/bounded_json.hpp"
#include "net/url.hpp"
#include "util/casefold.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"
#include "wacli/group_api_types.hpp"

namespace eqo::gateway::api {
namespace {

constexpr const char* kProtocolVersion = "2025-06-18";
constexpr const char* kInstructions =
    "WhatsApp groups through eqo serve. Use list_groups to find a group, read_group to read, "
    "send_to_group then job_status to send.";
// Measured on the raw bytes: an attachment of exactly 5242880 bytes is still inlined, though its
// base64 text is about a third longer.
constexpr std::size_t kInlineMediaLimit = 5 * 1024 * 1024;

struct Property {
  const char* name;
  const char* type;
  const char* description;  // nullptr: none
};

// Shared by the tools, so a changed type or description shows up in each tool that lists the
// property.
constexpr Property kProperties[] = {
    {"handle", "string", "WhatsApp handle, e.g. biz or whatsapp:biz"},
    {"group", "string", "group JID (…@g.us) or the group's exact name"},
    {"limit", "integer", "1-1000, default 50"},
    {"after_id", "string", nullptr},
    {"text", "string", "message, or caption when there is an attachment"},
    {"url", "string", "http(s) URL of a file to attach"},
    {"attachment_b64", "string", "file to attach, base64"},
    {"filename", "string", nullptr},
    {"job_id", "string", nullptr},
    {"msg_id", "string", nullptr},
};

// Both vectors hold names from kProperties; a required name must also stand in properties, or
// clients would be asked for an argument the schema doesn't describe.
struct Tool {
  const char* name;
  const char* description;
  std::vector<const char*> properties;
  std::vector<const char*> required;
};

// The table is built on first use and then shared read-only. A tool added here also needs a branch
// in callTool, which matches on the same name; without one it is advertised but answered as
// unknown.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {"status", "Syncer state of every WhatsApp handle this server owns.", {}, {}},
      {"list_groups", "Groups a handle belongs to: JID and name.", {"handle"}, {"handle"}},
      {"read_group",
       "Latest messages in a group, newest first.",
       {"handle", "group", "limit"},
       {"handle", "group"}},
      {"read_group_after",
       "Every message after a message id, oldest first.",
       {"handle", "group", "after_id"},
       {"handle", "group", "after_id"}},
      {"send_to_group",
       "Queue a message (text and/or one attachment) to a group. Returns a job_id at once; sends "
       "go out one at a time, spaced apart. Poll job_status. Never resend a job that is still "
       "queued or sending.",
       {"handle", "group", "text", "url", "attachment_b64", "filename"},
       {"handle", "group"}},
      {"job_status",
       "State of a queued send: queued, sending, sent (with message_id) or failed (with error).",
       {"job_id"},
       {"job_id"}},
      {"download_media",
       "A message's attachment: inline base64 up to 5 MB, plus the HTTP URL to fetch it with the "
       "same bearer token.",
       {"handle", "group", "msg_id"},
       {"handle", "group", "msg_id"}},
  };
  return table;
}

Json propertySchema(std::string_view name) {
  for (const auto& p : kProperties) {
    if (name != p.name) continue;
    Json schema = Json::object();
    schema["type"] = p.type;
    if (p.description != nullptr) schema["description"] = p.description;
    return schema;
  }
  // A name missing from kProperties yields an empty schema, which in JSON Schema accepts any
  // value, so a typo in the tool table raises no error.
  return Json::object();
}

// `id` is the request's id as it was written, echoed byte for byte.
HttpResponse rpcAnswer(http::status status, std::string_view id, const char* key,
                       const Json& value) {
  return jsonResponse(
      status, fmt::format(R"({{"jsonrpc":"2.0","id":{},"{}":{}}})", id, key, toCompactJSON(value)));
}

HttpResponse rpcError(http::status status, std::string_view id, int code, std::string message) {
  return rpcAnswer(status, id, "error", Json{{"code", code}, {"message", std::move(message)}});
}

// The integer part of a JSON number; nullopt when it does not fit in 64 bits.
std::optional<std::int64_t> integerPart(const Json& number) {
  if (number.is_number_integer() && !number.is_number_unsigned()) {
    return number.get<std::int64_t>();
  }
  if (number.is_number_unsigned()) {
    auto value = number.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  double whole = std::trunc(number.get<double>());
  // 2^63 is exact as a double; every double below it converts.
  constexpr double kBound = 9223372036854775808.0;
  if (!(whole > -kBound && whole < kBound)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// Missing, non-string and blank arguments all come back as "", so callers test for emptiness
// alone. Outer whitespace is dropped from message text too.
std::string textArgument(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return "";
  return std::string(trimSpace(it->get<std::string>()));
}

// Percent-encodes one path segment, keeping what a segment may hold as it
// is (letters, digits, "-._~" and "$&+=:@").
std::string escapeSegment(std::string_view text) {
  static constexpr std::string_view kKept = "-._~$&+=:@";
  std::string out;
  // Bytes are taken as unsigned because isalnum is undefined for negative values; a UTF-8 "é"
  // comes out as %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string headerValue(const HttpResponse& response, http::field field) {
  auto it = response.find(field);
  return it == response.end() ? "" : std::string(it->value());
}

}  // namespace

// Turns the tool table into the tools/list answer, expanding each property name to its schema.
// Clients see the tools in table order.
Json mcpTools() {
  Json list = Json::array();
  for (const auto& tool : tools()) {
    Json properties = Json::object();
    for (const char* p : tool.properties) properties[p] = propertySchema(p);
    Json required = Json::array();
    for (const char* r : tool.required) required.push_back(r);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    Json entry = Json::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    entry["inputSchema"] = std::move(schema);
    list.push_back(std::move(entry));
  }
  return list;
}

HttpResponse McpEndpoint::handle(const ContextPtr& context, const ApiRequest& request) {
  if (request.method != "POST") {
    auto response = textResponse(http::status::method_not_allowed, "method not allowed");
    response.set(http::field::allow, "POST");
    return response;
  }
  Json rpc = parseClientJson<Json>(request.body);
  auto method = rpc.is_object() ? rpc.find("method") : Json::iterator{};
  bool decodes = rpc.is_object() && !request.bodyTooLarge &&
                 (method == rpc.end() || method->is_string() || method->is_null());
  if (decodes && rpc.contains("jsonrpc") && !rpc["jsonrpc"].is_string() &&
      !rpc["jsonrpc"].is_null()) {
    decodes = false;
  }
  if (!decodes) return rpcError(http::status::bad_request, "null", -32700, "parse error");
  if (!rpc.contains("id")) return emptyResponse(http::status::accepted);
  const std::string id(rawMember(request.body, "id").value_or("null"));
  std::string name = method != rpc.end() && method->is_string() ? method->get<std::string>() : "";

  if (name == "initialize") {
    Json result = Json::object();
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = Json{{"tools", Json::object()}};
    result["serverInfo"] = Json{{"name", "eqo-whatsapp"}, {"version", "1"}};
    result["instructions"] = kInstructions;
    return rpcAnswer(http::status::ok, id, "result", std::move(result));
  }
  if (name == "ping") return rpcAnswer(http::status::ok, id, "result", Json::object());
  if (name == "tools/list") {
    return rpcAnswer(http::status::ok, id, "result", Json{{"tools", mcpTools()}});
  }
  if (name == "tools/call") {
    auto params = rpc.find("params");
    Json arguments = Json::object();
    bool good = params != rpc.end() && params->is_object();
    if (good) {
      auto toolName = params->find("name");
      auto args = params->find("arguments");
      good = (toolName == params->end() || toolName->is_string() || toolName->is_null()) &&
             (args == params->end() || args->is_object() || args->is_null());
      if (good && args != params->end() && args->is_object()) arguments = *args;
    }
    if (!good) return rpcError(http::status::ok, id, -32602, "bad params");
    auto toolName = params->find("name");
    std::string tool =
        toolName != params->end() && toolName->is_string() ? toolName->get<std::string>() : "";
    ToolResult outcome = callTool(context, request, tool, arguments);
    if (outcome.badParams) return rpcError(http::status::ok, id, -32602, "bad params");
    Json content = Json::array();
    content.push_back(Json{{"type", "text"}, {"text", outcome.text}});
    Json result = Json::object();
    result["content"] = std::move(content);
    result["isError"] = outcome.isError;
    return rpcAnswer(http::status::ok, id, "result", std::move(result));
  }
  return rpcError(http::status::ok, id, -32601, "method not found: " + name);
}

McpEndpoint::ToolResult McpEndpoint::callTool(const ContextPtr& context, const ApiRequest& outer,
                                              const std::string& name, const Json& arguments) {
  std::string label = labelOf(textArgument(arguments, "handle"));
  std::string group = textArgument(arguments, "group");
  if (!group.empty() && !group.ends_with("@g.us")) {
    if (!api_.hasLabel(label)) return {"unknown handle whatsapp:" + label, true};
    auto groups = api_.listGroups(context, label);
    if (!groups) return {groups.error().message(), true};
    std::vector<std::string> matches;
    for (const auto& g : *groups) {
      if (equalFold(g.name, group)) matches.push_back(g.jid);
    }
    if (matches.empty())
      return {fmt::format("no group named {} (see list_groups)", quote(group)), true};
    if (matches.size() > 1) {
      return {fmt::format("{} groups are named {}; use the JID from list_groups", matches.size(),
                          quote(group)),
              true};
    }
    group = matches[0];
  }
  std::string base = "/v1/" + escapeSegment(label) + "/groups/" + escapeSegment(group);

  ApiRequest inner;
  inner.method = "GET";
  inner.authorization = outer.authorization;
  inner.host = outer.host;
  inner.status = outer.status;
  if (name == "status") {
    inner.target = "/v1/status";
  } else if (name == "list_groups") {
    inner.target = "/v1/" + escapeSegment(label) + "/groups/";
  } else if (name == "read_group") {
    inner.target = base + "/messages";
    if (auto limit = arguments.find("limit"); limit != arguments.end() && limit->is_number()) {
      auto whole = integerPart(*limit);
      if (!whole) return {"", true, true};
      inner.target += fmt::format("?limit={}", *whole);
    }
  } else if (name == "read_group_after") {
    inner.target =
        base + "/messages?after_id=" + net::queryEscape(textArgument(arguments, "after_id"));
  } else if (name == "send_to_group") {
    inner.method = "POST";
    inner.target = base + "/send";
    std::string attachment = textArgument(arguments, "attachment_b64");
    std::string text = textArgument(arguments, "text");
    if (!attachment.empty()) {
      auto bytes = crypto::base64Decode(attachment);
      if (!bytes) return {"attachment_b64 is not valid base64", true};
      std::string filename = textArgument(arguments, "filename");
      std::size_t slash = filename.rfind('/');
      if (slash != std::string::npos) filename = filename.substr(slash + 1);
      if (filename.empty()) filename = "file";
      std::string boundary = "eqo-mcp-" + std::to_string(bytes->size()) + "-boundary";
      while (bytes->find(boundary) != std::string::npos ||
             text.find(boundary) != std::string::npos) {
        boundary += "x";
      }
      inner.contentType = "multipart/form-data; boundary=" + boundary;
      std::string escaped;
      for (char c : filename) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        if (c == '\r' || c == '\n') continue;
        escaped.push_back(c);
      }
      inner.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n" +
                   text + "\r\n--" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + escaped +
                   "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + *bytes + "\r\n--" +
                   boundary + "--\r\n";
    } else {
      wacli::SendBody body{.text = text,
                           .url = textArgument(arguments, "url"),
                           .filename = textArgument(arguments, "filename")};
      inner.contentType = "application/json";
      inner.body = toCompactJSON(toJson(body));
    }
  } else if (name == "job_status") {
    inner.target = "/v1/jobs/" + escapeSegment(textArgument(arguments, "job_id"));
  } else if (name == "download_media") {
    return downloadMedia(
        context, outer,
        base + "/messages/" + escapeSegment(textArgument(arguments, "msg_id")) + "/media");
  } else {
    return {"unknown tool " + name, true};
  }
  HttpResponse answer = api_.serve(context, inner, true);
  return {std::string(trimSpace(answer.body())), answer.result_int() >= 400};
}

// Fetches the media through the route to learn its type and size, then describes it in JSON. The
// path must already be escaped, since it serves both as the inner target and in the URL given to
// the client.
McpEndpoint::ToolResult McpEndpoint::downloadMedia(const ContextPtr& context,
                                                   const ApiRequest& outer,
                                                   const std::string& path) {
  ApiRequest inner;
  inner.method = "GET";
  inner.target = path;
  inner.authorization = outer.authorization;
  inner.host = outer.host;
  inner.status = outer.status;
  HttpResponse answer = api_.serve(context, inner, true);
  if (answer.result() != http::status::ok) return {answer.body(), true};
  Json result = Json::object();
  result["url"] = "http://" + api_.config().apiAddr + path;
  result["content_type"] = headerValue(answer, http::field::content_type);
  result["content_disposition"] = headerValue(answer, http::field::content_disposition);
  result["bytes"] = answer.body().size();
  // Larger files leave out base64 but keep the url and byte count, so the client can fetch them
  // over HTTP.
  if (answer.body().size() <= kInlineMediaLimit)
    result["base64"] = crypto::base64Encode(answer.body());
  return {toCompactJSON(result), false};
}

}  // namespace eqo::gateway::api
