#include "transfer/store_unpack.hpp"

#include <fmt/format.h>

#include "transfer/shell_quote.hpp"

namespace eqo::transfer {
namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Runs with d (the target) and p (its parent) set. Names are listed as the
// stream holds them (-P) and escaped, so that every member is one line; the
// first letter of a long listing line is the member's kind.
constexpr const char* kUnpack =
    R"sh(t=$(mkdir -p "$p" && mktemp -d "$p/.eqo-incoming-XXXXXX") || exit 1
fail() { rm -rf "$t"; exit 1; }
cat >"$t/stream" || fail
tar -tzf "$t/stream" -P --quoting-style=escape >"$t/names" || fail
tar -tvzf "$t/stream" -P --quoting-style=escape >"$t/kinds" || fail
bad=$(grep -m 1 -E '^/|(^|/)\.\.(/|$)' "$t/names")
[ -z "$bad" ] || { echo "refused: the store member $bad does not stay inside the store" >&2; fail; }
bad=$(grep -m 1 -v '^[-d]' "$t/kinds")
[ -z "$bad" ] || { echo "refused: the store member is not a regular file or folder: $bad" >&2; fail; }
mkdir "$t/store" && tar -C "$t/store" --strip-components=1 -xzf "$t/stream" || fail
rmdir "$d" 2>/dev/null
mv -T "$t/store" "$d" || fail
rm -rf "$t")sh";

}  // namespace

std::string unpackStoreText(const std::string& target) {
  return fmt::format("d={}; p={}; {}", shellQuote(target), shellQuote(parentOf(target)), kUnpack);
}

}  // namespace eqo::transfer
