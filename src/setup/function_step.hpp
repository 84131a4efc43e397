#pragma once

#include <functional>
#include <string>

#include "setup/step.hpp"

namespace eqo::setup {

// A step made of its ID and a function.
class FunctionStep final : public Step {
 public:
  using Fn = std::function<Result<Action>(const ContextPtr&, const State&, const Env&)>;

  FunctionStep(std::string id, Fn fn) : id_(std::move(id)), fn_(std::move(fn)) {}

  std::string id() const override { return id_; }
  Result<Action> run(const ContextPtr& context, const State& state, const Env& env) override {
    return fn_(context, state, env);
  }

 private:
  std::string id_;
  Fn fn_;
};

// "<what>: <tool failure> (<tool's standard error>)", the failure kept as the cause.
Error toolFailure(std::string_view what, const Error& failure, std::string_view stderrText);

}  // namespace eqo::setup
