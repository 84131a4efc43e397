#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/model.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::identity {

// A probe always describes the handle; `error` is set only when the label
// is not bound.
struct ProbeResult {
  Status status;
  std::optional<Error> error;
};

// One identity kind whose credential an outside tool keeps.
class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual std::vector<Capability> capabilities() const = 0;
  // The bound labels, sorted.
  virtual std::vector<std::string> labels() const = 0;
  virtual std::string name() const = 0;
  virtual std::string owner() const = 0;
  // A plan that runs `words` (word 0 names the tool) as the label.
  virtual Result<Plan> prepare(const ContextPtr& context, const std::string& label,
                               const std::vector<std::string>& words) = 0;
  virtual ProbeResult probe(const ContextPtr& context, const std::string& label) = 0;
  virtual Shape shape() const = 0;
};

// Optional companions; callers test for them with dynamic_cast.

// Signs the identity in with the tool's own flow.
class LoginPreparer {
 public:
  virtual ~LoginPreparer() = default;
  virtual Result<Plan> prepareLogin(const ContextPtr& context, const std::string& label) = 0;
};

// Judges how healthy the identity is; never fails.
class HealthChecker {
 public:
  virtual ~HealthChecker() = default;
  virtual Report health(const ContextPtr& context, const std::string& label, TimePoint now) = 0;
};

// A plan for showing, built without touching the credential.
class PreviewPreparer {
 public:
  virtual ~PreviewPreparer() = default;
  virtual Result<Plan> preparePreview(const ContextPtr& context, const std::string& label,
                                      const std::vector<std::string>& words) = 0;
};

// A plan that asks the tool to refuse writes.
class ReadOnlyPreparer {
 public:
  virtual ~ReadOnlyPreparer() = default;
  virtual Result<Plan> prepareReadOnly(const ContextPtr& context, const std::string& label,
                                       const std::vector<std::string>& words) = 0;
};

}  // namespace eqo::identity
