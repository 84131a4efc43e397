#include "gateway/api/wacli_json.hpp"

#include <chrono>

#include "util/trim.hpp"

namespace eqo::gateway::api {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(180);

}  // namespace

Result<Json> readEnvelope(const proc::Completed& completed) {
  // The false turns exceptions off: unparsable output gives a discarded value, which isn't an
  // object and falls through to the process checks.
  Json envelope = Json::parse(completed.out, nullptr, false);
  if (envelope.is_object()) {
    auto success = envelope.find("success");
    if (success != envelope.end() && success->is_boolean() && success->get<bool>()) {
      auto data = envelope.find("data");
      // Success without data is still success and yields null.
      return data == envelope.end() ? Json(nullptr) : *data;
    }
    auto error = envelope.find("error");
    // An empty error text says nothing, so the process failure is reported instead.
    if (error != envelope.end() && error->is_string() && !error->get<std::string>().empty()) {
      return failf("{}", error->get<std::string>());
    }
  }
  if (!completed.ok()) {
    std::string text = completed.err + " " + completed.error->message();
    return failf("wacli: {}", trimSpace(text));
  }
  return failf("wacli: unreadable output");
}

Result<Json> WacliJson::call(const ContextPtr& context,
                             const std::vector<std::string>& args) const {
  proc::Command command;
  command.program = wacli_;
  command.dieWithParent = true;
  command.args.reserve(args.size() + 1);
  command.args.push_back("--json");
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto limited = Context::withTimeout(context, kCallLimit);
  return readEnvelope(runner_.run(limited, command));
}

}  // namespace eqo::gateway::api
