#include "transfer/store_unpack.hpp"

#include <fmt/format.h>

#include "util/shell_quote.hpp"

namespace eqo::transfer {
namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Runs with t (the staging folder) and p (its parent) set. Names are listed as the stream holds
// them (-P) and escaped, so that every member is one line; the first letter
// of a long listing line is the member's kind.
constexpr const char* kReceive = R"sh(mkdir -p "$p" && mkdir -m 700 "$t" || exit 1
fail() { rm -rf "$t"; exit 1; }
cat >"$t/stream" || fail
tar -tzf "$t/stream" -P --quoting-style=escape >"$t/names" || fail
tar -tvzf "$t/stream" -P --quoting-style=escape >"$t/kinds" || fail
bad=$(grep -m 1 -E '^/|(^|/)\.\.(/|$)' "$t/names")
[ -z "$bad" ] || { echo "refused: the store member $bad does not stay inside the store" >&2; fail; }
bad=$(grep -m 1 -v '^[-d]' "$t/kinds")
[ -z "$bad" ] || { echo "refused: the store member is not a regular file or folder: $bad" >&2; fail; }
mkdir "$t/store" && tar -C "$t/store" --strip-components=1 -xzf "$t/stream" || fail
rm -f "$t/stream")sh";

}  // namespace

std::string stagingFolderFor(const std::string& target, const std::string& suffix) {
  return folderOf(target) + "/.eqo-incoming-" + suffix;
}

std::string receiveStoreText(const std::string& staging) {
  return fmt::format("t={}; p={}; {}", shellQuote(staging), shellQuote(folderOf(staging)),
                     kReceive);
}

std::string placeStoreText(const std::string& staging, const std::string& target) {
  return fmt::format("{{ rmdir {} 2>/dev/null; mv -T {} {}; }} && rm -rf {}", shellQuote(target),
                     shellQuote(staging + "/store"), shellQuote(target), shellQuote(staging));
}

}  // namespace eqo::transfer
