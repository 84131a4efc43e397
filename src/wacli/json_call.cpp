#include "wacli/json_call.hpp"

#include <chrono>

#include "util/trim.hpp"
#include "wacli/envelope.hpp"

namespace eqo::wacli {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(180);

}  // namespace

Result<Json> readCallAnswer(const proc::Completed& completed) {
  Answer answer = readAnswer(completed.out);
  if (answer.data) return std::move(*answer.data);
  if (answer.error) return failf("{}", *answer.error);
  if (!completed.ok()) {
    std::string text = completed.err + " " + completed.error->message();
    return failf("wacli: {}", trimSpace(text));
  }
  return failf("wacli: unreadable output");
}

Result<Json> JsonCall::call(const ContextPtr& context, const std::vector<std::string>& args) const {
  proc::Command command;
  command.program = wacli_;
  command.dieWithParent = true;
  command.args.reserve(args.size() + 1);
  command.args.push_back("--json");
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto limited = Context::withTimeout(context, kCallLimit);
  return readCallAnswer(runner_.run(limited, command));
}

}  // namespace eqo::wacli
