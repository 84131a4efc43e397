#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace eqo::setup {

using TextMap = std::map<std::string, std::string>;

// Where a run reports its progress.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void awaitingHuman(const std::string& step, const std::string& url,
                             const std::string& message, const std::string& resumeCmd,
                             const nlohmann::json& extras) = 0;
  virtual void awaitingInput(const std::string& step, const std::string& url,
                             const std::string& message, const std::vector<std::string>& fields,
                             const std::string& resumeCmd, const nlohmann::json& extras) = 0;
  virtual void completed(const std::string& label, const TextMap& summary) = 0;
  virtual void stepDone(const std::string& step, const TextMap& output) = 0;
  virtual void stepFailed(const std::string& step, const std::string& reason, bool recoverable) = 0;
  virtual void stepStarted(const std::string& step) = 0;
};

// The value shown in place of a secret.
inline constexpr const char* kRedacted = "<redacted>";

// `map` with the OAuth client secret replaced by kRedacted.
TextMap redactSecrets(const TextMap& map);

// One JSON object per line for an automated driver; keys in ascending byte
// order, `<`, `>` and `&` escaped.
class JSONEmitter final : public Emitter {
 public:
  explicit JSONEmitter(std::ostream& out) : out_(out) {}

  void awaitingHuman(const std::string& step, const std::string& url, const std::string& message,
                     const std::string& resumeCmd, const nlohmann::json& extras) override;
  void awaitingInput(const std::string& step, const std::string& url, const std::string& message,
                     const std::vector<std::string>& fields, const std::string& resumeCmd,
                     const nlohmann::json& extras) override;
  void completed(const std::string& label, const TextMap& summary) override;
  void stepDone(const std::string& step, const TextMap& output) override;
  void stepFailed(const std::string& step, const std::string& reason, bool recoverable) override;
  void stepStarted(const std::string& step) override;

 private:
  void write(const nlohmann::json& event);

  std::ostream& out_;
  std::mutex mutex_;
};

// Short lines for a person at a terminal.
class InteractiveEmitter final : public Emitter {
 public:
  explicit InteractiveEmitter(std::ostream& out) : out_(out) {}

  void awaitingHuman(const std::string& step, const std::string& url, const std::string& message,
                     const std::string& resumeCmd, const nlohmann::json& extras) override;
  void awaitingInput(const std::string& step, const std::string& url, const std::string& message,
                     const std::vector<std::string>& fields, const std::string& resumeCmd,
                     const nlohmann::json& extras) override;
  void completed(const std::string& label, const TextMap& summary) override;
  void stepDone(const std::string& step, const TextMap& output) override;
  void stepFailed(const std::string& step, const std::string& reason, bool recoverable) override;
  void stepStarted(const std::string& step) override;

 private:
  void write(const std::string& text);

  std::ostream& out_;
  std::mutex mutex_;
};

// A value as the text lines show it: lists as [a b], objects as map[k:v]
// with keys in order, text as it is.
std::string plainText(const nlohmann::json& value);

}  // namespace eqo::setup
