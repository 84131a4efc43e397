#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/core/command_tree.hpp"

namespace eqo::cli {

// One manual page in roff (man macros): `name` is the page's name, such as
// "eqo" or "eqo-serve-install", the file being <name>.1.
struct ManPage {
  std::string name;
  std::string roff;
};

// What every page's title line carries.
struct ManPageHeader {
  std::string date;     // YYYY-MM-DD
  std::string release;  // "0.7.0"
};

// eqo(1) first, then one page per command of the tree (commands without a
// group, which help does not list either, have none).
std::vector<ManPage> manPages(const CommandTree& tree, const ManPageHeader& header);

// Writes every page as <dir>/<name>.1, creating `dir` when missing.
Result<> writeManPages(const CommandTree& tree, const ManPageHeader& header,
                       const std::string& dir);

// Text escaped for roff: backslashes, minus signs, characters outside ASCII
// and a control character at the start of a line.
std::string roffEscape(std::string_view text);

}  // namespace eqo::cli
