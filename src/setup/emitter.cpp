#include "setup/emitter.hpp"

#include <fmt/format.h>

#include "util/json_output.hpp"

namespace eqo::setup {
namespace {

using nlohmann::json;

// Extras are added after the fixed keys and replace any of the same name.
void addExtras(json& event, const json& extras) {
  // Null and other non-object values add nothing. Without this test an array would get through,
  // and items() would hand out its indexes as keys.
  if (!extras.is_object()) return;
  for (const auto& [key, value] : extras.items()) event[key] = value;
}

std::string joinFields(const std::vector<std::string>& fields) {
  return fmt::format("[{}]", fmt::join(fields, " "));
}

// Gives a TextMap the same look plainText gives a JSON object: a=1 and b=2 become map[a:1 b:2],
// and an empty map becomes map[].
std::string mapText(const TextMap& map) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ' ';
    first = false;
    out += key + ":" + value;
  }
  return out + "]";
}

}  // namespace

// Masks a copy, so the caller's map keeps the real value for later use. The key has to be exactly
// client_secret; a map without it comes back unchanged.
TextMap redactSecrets(const TextMap& map) {
  TextMap out = map;
  if (auto it = out.find("client_secret"); it != out.end()) it->second = kRedacted;
  return out;
}

// Recurses through lists and objects, so {"a":[1,"x"]} becomes map[a:[1 x]]. Strings are taken out
// directly because dump() would put quotes and escapes around them.
std::string plainText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ' ';
      out += plainText(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [key, item] : value.items()) {  // json objects iterate in key order
      if (!first) out += ' ';
      first = false;
      out += key + ":" + plainText(item);
    }
    return out + "]";
  }
  if (value.is_null()) return "<nil>";
  // Numbers and booleans arrive here, and dump() gives their bare JSON text.
  return value.dump();
}

// The line is built before the lock is taken, which keeps the locked part down to the stream work.
// No newline is added here, so toJSONLine has to supply it.
void JSONEmitter::write(const json& event) {
  std::string line = toJSONLine(event);
  std::lock_guard lock(mutex_);
  out_ << line;
  // A driver reading from a pipe gets the event at once instead of when the buffer fills.
  out_.flush();
}

void JSONEmitter::awaitingHuman(const std::string& step, const std::string& url,
                                const std::string& message, const std::string& resumeCmd,
                                const json& extras) {
  // A brace list made only of pairs that start with a string becomes a JSON object; an element of
  // another shape would turn the whole list into an array.
  json event{{"event", "awaiting_human"},
             {"step", step},
             {"url", url},
             {"instructions", message},
             {"resume_command", resumeCmd}};
  addExtras(event, extras);
  write(event);
}

void JSONEmitter::awaitingInput(const std::string& step, const std::string& url,
                                const std::string& message, const std::vector<std::string>& fields,
                                const std::string& resumeCmd, const json& extras) {
  json event{{"event", "awaiting_input"},
             {"step", step},
             {"url", url},
             {"instructions", message},
             {"required_fields", fields},
             {"resume_command", resumeCmd}};
  addExtras(event, extras);
  write(event);
}

void JSONEmitter::completed(const std::string& label, const TextMap& summary) {
  json event{{"event", "completed"}, {"label", label}};
  // The key is left out for an empty summary, so a reader must treat it as optional. stepDone does
  // the same with output.
  if (!summary.empty()) event["summary"] = redactSecrets(summary);
  write(event);
}

void JSONEmitter::stepDone(const std::string& step, const TextMap& output) {
  json event{{"event", "step_done"}, {"step", step}};
  if (!output.empty()) event["output"] = redactSecrets(output);
  write(event);
}

void JSONEmitter::stepFailed(const std::string& step, const std::string& reason, bool recoverable) {
  write(json{
      {"event", "step_failed"}, {"step", step}, {"reason", reason}, {"recoverable", recoverable}});
}

void JSONEmitter::stepStarted(const std::string& step) {
  write(json{{"event", "step_started"}, {"step", step}});
}

void InteractiveEmitter::write(const std::string& text) {
  std::lock_guard lock(mutex_);
  out_ << text;
  out_.flush();
}

namespace {

// Each line is indented like the URL and Resume lines and ends in a newline, so the result can be
// appended straight after them. Null extras give an empty string.
std::string extrasLines(const json& extras) {
  std::string out;
  if (!extras.is_object()) return out;
  for (const auto& [key, value] : extras.items()) {
    out += fmt::format("  {}: {}\n", key, plainText(value));
  }
  return out;
}

// A hand-off without an address has no URL line.
std::string urlLine(const std::string& url) {
  return url.empty() ? std::string() : fmt::format("  URL: {}\n", url);
}

}  // namespace

void InteractiveEmitter::awaitingHuman(const std::string& step, const std::string& url,
                                       const std::string& message, const std::string& resumeCmd,
                                       const json& extras) {
  write(fmt::format("\n[{}] {}\n{}  Resume: {}\n", step, message, urlLine(url), resumeCmd) +
        extrasLines(extras));
}

void InteractiveEmitter::awaitingInput(const std::string& step, const std::string& url,
                                       const std::string& message,
                                       const std::vector<std::string>& fields,
                                       const std::string& resumeCmd, const json& extras) {
  write(fmt::format("\n[{}] {}\n{}  Required: {}\n  Resume: {}\n", step, message, urlLine(url),
                    joinFields(fields), resumeCmd) +
        extrasLines(extras));
}

void InteractiveEmitter::completed(const std::string& label, const TextMap& summary) {
  std::string text = fmt::format("\n\xE2\x9C\x93 Setup complete for {}\n", label);
  // The map returned by redactSecrets is a temporary, which the range-for keeps alive until the
  // loop ends.
  for (const auto& [key, value] : redactSecrets(summary)) {
    text += fmt::format("  {}: {}\n", key, value);
  }
  write(text);
}

void InteractiveEmitter::stepDone(const std::string& step, const TextMap& output) {
  if (output.empty()) {
    write(fmt::format("\xE2\x9C\x93 {}\n", step));
  } else {
    write(fmt::format("\xE2\x9C\x93 {} {}\n", step, mapText(redactSecrets(output))));
  }
}

void InteractiveEmitter::stepFailed(const std::string& step, const std::string& reason,
                                    bool recoverable) {
  write(fmt::format("\xE2\x9C\x97 {}: {} ({})\n", step, reason,
                    recoverable ? "recoverable \xE2\x80\x94 retry with --resume" : "fatal"));
}

void InteractiveEmitter::stepStarted(const std::string& step) {
  write(fmt::format("\xE2\x86\x92 {}\n", step));
}

}  // namespace eqo::setup
