#include "transfer/profiles.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "transfer/limits.hpp"
#include "transfer/store_unpack.hpp"
#include "util/json_member.hpp"
#include "util/json_output.hpp"
#include "util/local_time.hpp"
#include "util/quote.hpp"
#include "util/shell_quote.hpp"
#include "util/trim.hpp"

namespace eqo::transfer {
namespace {

// A text member found without regard to letter case; "" when absent.
std::string textIgnoringCase(const Json& object, std::string_view name) {
  const Json* value = memberIgnoringCase(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// The `data.store_dir` of `wacli --json accounts show`; "" when absent.
std::string storeDirIn(std::string_view text) {
  Json document = Json::parse(text, nullptr, false);
  const Json* data = memberIgnoringCase(document, "data");
  if (data == nullptr || !data->is_object()) return "";
  return textIgnoringCase(*data, "store_dir");
}

// Keeps a lone "/" but turns "/a/work//" into "/a/work". Without this, baseOf would return an
// empty name and a suffix added to the path would land inside the directory.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Gives a directory that tar -C can enter in each case: "work" gives ".", "/work" gives "/" and
// "/a/work" gives "/a".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Strict about the shape, lenient about the members: one item that isn't an object fails the whole
// list, while a missing or non-text member reads as "". A row without a kind is therefore accepted
// here and rejected later, in transfer.
Result<std::vector<IdentityRow>> parseIdentityRows(std::string_view text) {
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_array()) return failf("not a list");
  std::vector<IdentityRow> rows;
  for (const Json& item : document) {
    if (!item.is_object()) return failf("not a list of objects");
    rows.push_back(IdentityRow{textIgnoringCase(item, "handle"), textIgnoringCase(item, "kind"),
                               textIgnoringCase(item, "label"), textIgnoringCase(item, "account"),
                               textIgnoringCase(item, "login")});
  }
  return rows;
}

// The word all works only as the sole entry; next to others it is looked up as a handle. The
// result follows the order of wanted, and one unknown handle fails the call before anything is
// moved.
Result<std::vector<IdentityRow>> pickProfiles(const std::vector<IdentityRow>& rows,
                                              const std::vector<std::string>& wanted) {
  if (wanted.size() == 1 && trimSpace(wanted.front()) == "all") return rows;
  std::vector<IdentityRow> picked;
  for (const auto& entry : wanted) {
    std::string handle(trimSpace(entry));
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const IdentityRow& row) { return row.handle == handle; });
    if (it == rows.end()) {
      return failf("no profile {} on the source (see eqo identity list)", handle);
    }
    picked.push_back(*it);
  }
  return picked;
}

Result<> ProfileMover::transfer(const ContextPtr& context, const ProfileSide& source,
                                const ProfileSide& destination,
                                const std::vector<std::string>& wanted) {
  std::string listed =
      EQO_TRY(shell_.output(context, source.side, source.eqo + " identity list --json"));
  // Parse errors are replaced by a message naming the machine, since the text came from its eqo
  // command.
  auto rows = parseIdentityRows(listed);
  if (!rows) return failf("{}: unreadable identity list", source.side.name());
  std::vector<IdentityRow> picked = EQO_TRY(pickProfiles(*rows, wanted));

  out_ << fmt::format("profiles: {} -> {}\n", source.side.name(), destination.side.name());
  int failed = 0;
  for (const auto& row : picked) {
    Result<> moved;
    if (row.kind == "github") {
      moved = copyGitHub(context, source, destination, row);
    } else if (row.kind == "whatsapp") {
      moved = moveWhatsApp(context, source, destination, row);
    } else {
      moved = failf("unknown kind {}", quote(row.kind));
    }
    // A failed row doesn't stop the loop. It is printed with its own reason, and the final error
    // carries just the count.
    if (!moved) {
      out_ << fmt::format("  BAD {:<18} {}\n", row.handle, moved.error().message());
      ++failed;
    }
  }
  out_.flush();
  if (failed > 0) return failf("{} profile(s) not moved", failed);
  return {};
}

Result<> ProfileMover::copyGitHub(const ContextPtr& context, const ProfileSide& source,
                                  const ProfileSide& destination, const IdentityRow& row) {
  std::string login = shellQuote(row.login);
  std::string sendToken = fmt::format("{} auth token -u {}", source.gh, login);
  std::string receive =
      fmt::format("{} auth login --with-token && {} identity set {} --login {} >/dev/null",
                  destination.gh, destination.eqo, shellQuote("github:" + row.label), login);
  auto copied = shell_.pipe(context, source.side, sendToken, destination.side, receive,
                            {.bytes = kChatterLimit, .expected = "a gh token"});
  if (!copied) return failf("gh login failed: {}", copied.error().message());
  out_ << fmt::format("  ok  {:<18} gh login {} on {}\n", row.handle, row.login,
                      destination.side.name());
  return {};
}

Result<> ProfileMover::discard(const ContextPtr& context, const DestinationCopy& copy,
                               const std::string& why) {
  std::string undo;
  if (!copy.staging.empty()) undo += fmt::format("rm -rf {}; ", shellQuote(copy.staging));
  if (!copy.store.empty()) undo += fmt::format("rm -rf {}; ", shellQuote(copy.store));
  if (copy.bound) {
    undo += fmt::format("{} identity remove {} >/dev/null 2>&1; ", copy.side.eqo,
                        shellQuote("whatsapp:" + copy.label));
  }
  undo +=
      fmt::format("{} accounts remove {} >/dev/null", copy.side.wacli, shellQuote(copy.account));
  if (auto undone = shell_.output(context, copy.side.side, undo); !undone) {
    return failf("{} (and removing the copy from {} failed: {})", why, copy.side.side.name(),
                 undone.error().message());
  }
  return failf("{}", why);
}

// A failed command is an error, while output without a store_dir is an empty string; moveWhatsApp
// treats both as an unknown account.
Result<std::string> ProfileMover::storeDirOf(const ContextPtr& context, const ProfileSide& side,
                                             const std::string& account) {
  std::string shown = EQO_TRY(
      shell_.output(context, side.side,
                    fmt::format("{} --json accounts show {}", side.wacli, shellQuote(account))));
  return storeDirIn(shown);
}

std::string ProfileMover::movedAsideName(const std::string& storeDir) const {
  const std::tm local = localCalendar(clock_.now());
  return fmt::format("{}.moved-{:04}{:02}{:02}-{:02}{:02}", storeDir, local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

Result<> ProfileMover::moveWhatsApp(const ContextPtr& context, const ProfileSide& source,
                                    const ProfileSide& destination, const IdentityRow& row) {
  const std::string& account = row.account;
  const std::string quotedAccount = shellQuote(account);

  auto sourceDir = storeDirOf(context, source, account);
  if (!sourceDir || sourceDir->empty()) {
    return failf("wacli on {} does not know account {}", source.side.name(), quote(account));
  }
  const std::string storeDir = withoutTrailingSlashes(*sourceDir);

  std::string lock = shellQuote(storeDir + "/LOCK");
  if (!shell_.output(context, source.side,
                     fmt::format("test ! -e {} || ! lsof {} >/dev/null 2>&1", lock, lock))) {
    return failf(
        "the store is in use on {}; stop eqo serve there first (eqo serve uninstall), "
        "then retry",
        source.side.name());
  }

  if (!shell_.output(context, destination.side,
                     fmt::format("! {} --json accounts show {} >/dev/null 2>&1", destination.wacli,
                                 quotedAccount))) {
    return failf("{} already has a wacli account {}; remove it there first",
                 destination.side.name(), quote(account));
  }

  auto created = shell_.output(
      context, destination.side,
      fmt::format("{} accounts add {} --no-auth >/dev/null", destination.wacli, quotedAccount));
  if (!created) {
    return failf("could not create account {} on {}", quote(account), destination.side.name());
  }
  // From here on a failure takes back what was made on the destination.
  DestinationCopy copy{destination, account, row.label};
  std::string target;
  auto shown =
      shell_.output(context, destination.side,
                    fmt::format("{} --json accounts show {}", destination.wacli, quotedAccount));
  if (shown) {
    Json document = Json::parse(*shown, nullptr, false);
    if (!document.is_discarded()) {
      target = storeDirIn(*shown);
      if (target.empty()) target = storeDir;
    }
  }
  if (target.empty()) {
    return discard(
        context, copy,
        fmt::format("could not create account {} on {}", quote(account), destination.side.name()));
  }
  target = withoutTrailingSlashes(target);

  std::string pack = fmt::format("tar -C {} -czf - --exclude LOCK --exclude '*.sock' {}",
                                 shellQuote(parentOf(storeDir)), shellQuote(baseOf(storeDir)));
  auto suffix = crypto::randomBytes(8);
  if (!suffix) {
    return discard(context, copy, fmt::format("transfer failed: {}", suffix.error().message()));
  }
  copy.staging = stagingFolderFor(target, crypto::hexEncode(*suffix));
  if (auto streamed =
          shell_.pipe(context, source.side, pack, destination.side, receiveStoreText(copy.staging));
      !streamed) {
    return discard(context, copy, fmt::format("transfer failed: {}", streamed.error().message()));
  }
  if (auto placed = shell_.output(context, destination.side, placeStoreText(copy.staging, target));
      !placed) {
    return discard(context, copy, fmt::format("transfer failed: {}", placed.error().message()));
  }
  copy.store = target;

  // Without its binding the moved account would be reachable on neither side.
  copy.bound = true;
  if (auto bound = shell_.output(context, destination.side,
                                 fmt::format("{} identity set {} --account {}", destination.eqo,
                                             shellQuote("whatsapp:" + row.label), quotedAccount));
      !bound) {
    return discard(context, copy,
                   fmt::format("copied, but binding it failed ({}); the source was left untouched",
                               bound.error().message()));
  }

  auto doctor = shell_.output(
      context, destination.side,
      fmt::format("{} --json --read-only --account {} doctor", destination.wacli, quotedAccount));
  if (!doctor || doctor->find("\"authenticated\":true") == std::string::npos) {
    return discard(context, copy,
                   fmt::format("copied, but {} does not see a linked device; the source was left "
                               "untouched",
                               destination.side.name()));
  }

  std::string aside = movedAsideName(storeDir);
  auto retired = shell_.output(
      context, source.side,
      fmt::format("mv {} {} && {} accounts remove {} >/dev/null && {} identity remove {} "
                  ">/dev/null",
                  shellQuote(storeDir), shellQuote(aside), source.wacli, quotedAccount, source.eqo,
                  shellQuote("whatsapp:" + row.label)));
  if (!retired) {
    return failf(
        "moved and verified on {}, but retiring the source failed ({}): do not run it "
        "on {}",
        destination.side.name(), retired.error().message(), source.side.name());
  }
  out_ << fmt::format("  ok  {:<18} moved; old store kept aside at {} (delete once happy)\n",
                      row.handle, aside);
  return {};
}

}  // namespace eqo::transfer
