#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "proc/runner.hpp"

namespace eqo::proc {

// A runner whose every child is killed when the thread that started it
// ends, and so when this process dies, however it dies: for a long-running
// process whose children must never outlive it.
class ParentBoundRunner final : public Runner {
 public:
  explicit ParentBoundRunner(std::shared_ptr<Runner> inner) : inner_(std::move(inner)) {}

  Result<std::string> lookPath(std::string_view name) const override {
    return inner_->lookPath(name);
  }
  using Runner::run;
  Completed run(const ContextPtr& context, const Command& command) override {
    Command bound = command;
    bound.dieWithParent = true;
    return inner_->run(context, bound);
  }

 private:
  std::shared_ptr<Runner> inner_;
};

}  // namespace eqo::proc
