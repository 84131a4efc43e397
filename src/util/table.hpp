#pragma once

#include <string>
#include <vector>

namespace eqo {

// Aligns rows in columns: every cell but the last of its row is padded to
// its column's widest cell plus two blanks. Widths count UTF-8 characters.
std::string renderTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace eqo
