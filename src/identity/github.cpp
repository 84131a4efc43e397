#include "identity/github.hpp"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "identity/errors.hpp"
#include "identity/gh_hosts.hpp"
#include "identity/refusal.hpp"
#include "util/casefold.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::identity {
namespace {

constexpr const char* kPreviewToken = "<not resolved for preview>";
constexpr const char* kGhNotOnPath =
    "gh is not on PATH. Install the GitHub CLI, or run `task tools` in the eqo repo";

// Every variable that could make gh act as someone else or read another
// configuration.
const std::vector<std::string>& clearedVariables() {
  static const std::vector<std::string> keys{
      "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN",
      "GH_HOST",  "GH_CONFIG_DIR"};
  return keys;
}

std::string trimQuotes(const std::string& field) {
  auto start = field.find_first_not_of("\"'");
  if (start == std::string::npos) return "";
  auto end = field.find_last_not_of("\"'");
  return field.substr(start, end - start + 1);
}

// Returns nothing when the text is not JSON or names no hosts, which sends knownLogins on to the
// plain text output. An empty list is different: hosts were given, but no entry had a login
// string.
std::optional<std::vector<std::string>> decodeHosts(const std::string& text) {
  try {
    auto doc = nlohmann::json::parse(text);
    const auto& hosts = doc.at("hosts");
    if (!hosts.is_object() || hosts.empty()) return std::nullopt;
    std::vector<std::string> logins;
    for (const auto& [host, entries] : hosts.items()) {
      for (const auto& entry : entries) {
        if (entry.contains("login") && entry["login"].is_string()) {
          logins.push_back(entry["login"].get<std::string>());
        }
      }
    }
    return logins;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Error tooOldError(const std::string& version) {
  return errorf(
      "gh {} is too old for per-account tokens (needs 2.40 or newer): install a newer gh or point "
      "EQO_TOOL_GH at one",
      version);
}

}  // namespace

// `gh version 2.40.1` on the first line gives 2.40.1. The result is empty when the word version is
// absent or nothing follows it.
std::string parseGHVersion(const std::string& text) {
  std::istringstream words(text.substr(0, text.find('\n')));
  std::string word;
  while (words >> word) {
    if (word == "version") return words >> word ? word : std::string();
  }
  return "";
}

// Compares major and minor as numbers: 2.39.2 is too old, v2.40.0 and 3.1 are not. A version that
// cannot be parsed, including an empty one, counts as new enough, so an unknown version does not
// block by itself.
bool ghTooOldForUserTokens(const std::string& version) {
  int major = 0, minor = 0;
  char dot = 0;
  std::istringstream in(version.starts_with('v') ? version.substr(1) : version);
  if (!(in >> major >> dot >> minor) || dot != '.') return false;
  return major < 2 || (major == 2 && minor < 40);
}

// Takes the word after a standalone `account`: `Logged in to github.com account alice (keyring)`
// gives alice. `Active account: true` gives nothing, because the colon makes `account:` a
// different word.
std::vector<std::string> parseGHAuthStatusLogins(const std::string& text) {
  std::vector<std::string> logins;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "account") logins.push_back(trimQuotes(words[i + 1]));
    }
  }
  return logins;
}

std::vector<std::string> GitHub::labels() const {
  return sortedLabels(bindings_, &config::IdentityConfig::login);
}

Result<std::string> GitHub::login(const std::string& label) const {
  auto login = EQO_TRY(lookupSelector(name(), bindings_, &config::IdentityConfig::login, label));
  // The lookup returns the value as stored; outer spaces must go before it is compared with gh's
  // logins or passed to --user.
  return std::string(trimSpace(login));
}

Result<Plan> GitHub::prepare(const ContextPtr& context, const std::string& label,
                             const std::vector<std::string>& words) {
  return build(context, label, words, false);
}

Result<Plan> GitHub::preparePreview(const ContextPtr& context, const std::string& label,
                                    const std::vector<std::string>& words) {
  return build(context, label, words, true);
}

Result<Plan> GitHub::build(const ContextPtr& context, const std::string& label,
                           const std::vector<std::string>& words, bool preview) {
  if (words.empty()) return fail(Error(kErrNoCommand));
  std::string ghLogin = EQO_TRY(login(label));
  // Only the base name is compared, so a full path to gh passes too. That path is not what runs:
  // plan.path comes from the resolver.
  if (baseName(words[0]) != "gh") {
    return fail(Error(fmt::format("{}: github:{} routes gh, got {}. The GH_TOKEN selection is only "
                                  "understood by gh; git transport is a separate, unproven case "
                                  "(Spike 0001)",
                                  kErrWrongTool.text, label, quote(words[0])))
                    .mark(kErrWrongTool));
  }
  // Refused before the token is fetched, so a command that would change gh's own state does not
  // touch the credential.
  if (auto reason = findMutationVerb(words, "auth", ghRefusals())) {
    return fail(Error(fmt::format("{}: {}. eqo selects per invocation instead — just run the "
                                  "command you want as github:{}",
                                  kErrMutatesTool.text, *reason, label))
                    .mark(kErrMutatesTool));
  }
  Tool tool = EQO_TRY(planTool(resolver_.get(), "gh"));
  // A preview takes the placeholder and skips fetchToken, so it needs no runner and does not hold
  // the real token.
  std::string token = preview ? kPreviewToken : EQO_TRY(fetchToken(context, label, ghLogin, tool));

  Plan plan;
  plan.path = tool.path;
  // The words keep the tool's name in front, unlike the argument lists given to runner_->run,
  // which start after it.
  plan.args = words;
  // GH_TOKEN is also among the cleared variables, so clearing has to come before setting for the
  // token to reach gh.
  plan.env = {"GH_TOKEN=" + token, "GH_PROMPT_DISABLED=1"};
  plan.secrets = {"GH_TOKEN"};
  plan.unset = clearedVariables();
  plan.tool = tool;
  plan.note = fmt::format(
      "github:{} -> gh login {} (token injected as process-local GH_TOKEN, redacted here; "
      "inherited GH_TOKEN/GITHUB_TOKEN cleared; global active account untouched; {} gh)",
      label, quote(ghLogin), toString(tool.source));
  if (tool.source == Source::Path) {
    plan.note +=
        ". NOTE: gh is not pinned by eqo — this token goes to whatever PATH resolved. Pin it with "
        "EQO_TOOL_GH=<abs-path> if PATH is not trusted";
  }
  return plan;
}

Result<std::string> GitHub::fetchToken(const ContextPtr& context, const std::string& label,
                                       const std::string& ghLogin, const Tool& tool) {
  if (!runner_) {
    return failf(
        "github:{} cannot be prepared without a command runner to resolve gh's stored credential",
        label);
  }
  auto run = runner_->run(context, tool.path, {"auth", "token", "--user", ghLogin});
  if (!run.ok()) {
    if (run.err.find("unknown flag: --user") != std::string::npos) {
      if (auto token = oldGhToken(context, label, ghLogin, tool)) return std::move(*token);
      std::string version = versionOf(context, tool);
      return fail(tooOldError(version.empty() ? "(version unknown)" : version));
    }
    return failf(
        "github:{}: gh has no usable credential for login {}. Run `gh auth login` for that "
        "account, or repoint github:{}",
        label, quote(ghLogin), label);
  }
  std::string token(trimSpace(run.out));
  if (token.empty()) {
    return failf(
        "github:{}: `gh auth token --user {}` returned nothing, so there is no credential to act "
        "as. Run `gh auth login` for that account",
        label, ghLogin);
  }
  return token;
}

bool GitHub::oldGhHolds(const std::string& ghLogin) const {
  std::string held = singleGitHubLogin(configDir_);
  return !held.empty() && equalFold(held, ghLogin);
}

std::optional<Result<std::string>> GitHub::oldGhToken(const ContextPtr& context,
                                                      const std::string& label,
                                                      const std::string& ghLogin,
                                                      const Tool& tool) {
  if (!oldGhHolds(ghLogin)) return std::nullopt;
  // One account per host: the token gh hands out is that login's.
  auto run = runner_->run(context, tool.path, {"auth", "token"});
  std::string token(trimSpace(run.out));
  if (!run.ok() || token.empty()) {
    return failf(
        "github:{}: gh has no usable credential for login {}. Run `gh auth login` for that "
        "account, or repoint github:{}",
        label, quote(ghLogin), label);
  }
  return token;
}

Result<Plan> GitHub::prepareLogin(const ContextPtr& context, const std::string& label) {
  std::string ghLogin = EQO_TRY(login(label));
  Tool tool = EQO_TRY(planTool(resolver_.get(), "gh"));
  // A gh that cannot hand out per-account tokens keeps one account per
  // host, usable only when it is this login: signing in is fine while it
  // holds none or this one, and would replace any other.
  if (runner_) {
    if (auto old = tooOld(context, tool)) {
      const bool another = !singleGitHubLogin(configDir_).empty() && !oldGhHolds(ghLogin);
      if (configDir_.empty() || another) return fail(std::move(*old));
    }
  }
  Plan plan;
  plan.path = tool.path;
  plan.args = {"gh", "auth", "login"};
  plan.tool = tool;
  plan.note = fmt::format(
      "github:{} expects gh login {}. gh authenticates whoever completes the flow, so confirm "
      "with `eqo accounts --check` that the label resolves afterwards ({} gh)",
      label, quote(ghLogin), toString(tool.source));
  return plan;
}

// Needs runner_ to be set. A failed run gives an empty version, which tooOld does not count as
// old.
std::string GitHub::versionOf(const ContextPtr& context, const Tool& tool) {
  auto run = runner_->run(context, tool.path, {"--version"});
  return run.ok() ? parseGHVersion(run.out) : std::string();
}

std::optional<Error> GitHub::tooOld(const ContextPtr& context, const Tool& tool) {
  std::string version = versionOf(context, tool);
  if (!ghTooOldForUserTokens(version)) return std::nullopt;
  return tooOldError(version);
}

// No value means only that no old gh was found: it is also the answer without a runner or when gh
// cannot be located.
std::optional<Error> GitHub::tooOld(const ContextPtr& context) {
  if (!runner_) return std::nullopt;
  auto tool = probeTool(resolver_.get(), runner_.get(), "gh", kGhNotOnPath);
  if (!tool) return std::nullopt;
  return tooOld(context, *tool);
}

// Needs runner_ to be set. No value means gh gave no answer; an empty list means it answered
// without naming a login. probe words the first as unverified and the second as dangling, unless
// the version explains it.
std::optional<std::vector<std::string>> GitHub::knownLogins(const ContextPtr& context,
                                                            const Tool& tool) {
  auto json = runner_->run(context, tool.path, {"auth", "status", "--json", "hosts"});
  if (json.ok()) {
    if (auto logins = decodeHosts(json.out)) return logins;
  }
  // Reached when the JSON form fails or holds no usable hosts.
  auto text = runner_->run(context, tool.path, {"auth", "status"});
  std::string combined = text.out + "\n" + text.err;
  // A failing status is still parsed if it printed something, since gh also exits with an error
  // when just one of its accounts has a problem.
  if (trimSpace(combined).empty() && !text.ok()) return std::nullopt;
  return parseGHAuthStatusLogins(combined);
}

ProbeResult GitHub::probe(const ContextPtr& context, const std::string& label) {
  ProbeResult result;
  Status& status = result.status;
  status.handle = "github:" + label;
  status.shape = Shape::ExternalSession;
  status.owner = owner();
  auto bound = login(label);
  if (!bound) {
    result.error = bound.error();
    return result;
  }
  const std::string& ghLogin = *bound;
  if (!runner_) {
    status.state = State::Unknown;
    status.detail = fmt::format("bound to gh login {}; not probed", quote(ghLogin));
    return result;
  }
  auto tool = probeTool(resolver_.get(), runner_.get(), "gh", kGhNotOnPath);
  if (!tool) {
    status.state = State::ToolMissing;
    status.detail = tool.error().message();
    return result;
  }
  status.tool = *tool;
  auto logins = knownLogins(context, *tool);
  status.state = State::Unknown;
  const bool known = logins && std::find(logins->begin(), logins->end(), ghLogin) != logins->end();
  if (!known) {
    // An old gh lists its logins in other words and acts only as the one its
    // hosts.yml names; for any other login the cause to report is its version.
    if (auto old = tooOld(context, *tool)) {
      if (!oldGhHolds(ghLogin)) {
        status.state = State::ToolMissing;
        status.detail = old->message();
        return result;
      }
      logins = std::vector<std::string>{ghLogin};
    }
  }
  if (!logins) {
    status.detail = fmt::format(
        "bound to gh login {}; `gh auth status` did not answer, so the binding is unverified",
        quote(ghLogin));
  } else if (std::find(logins->begin(), logins->end(), ghLogin) != logins->end()) {
    status.detail = fmt::format(
        "gh knows login {}; whether its token is still valid and in scope is owned by gh and not "
        "verified here",
        quote(ghLogin));
  } else {
    status.state = State::Dangling;
    status.detail = fmt::format(
        "gh has no login {}. Authenticate it (`gh auth login`) or repoint "
        "github:{}",
        quote(ghLogin), label);
  }
  return result;
}

}  // namespace eqo::identity
