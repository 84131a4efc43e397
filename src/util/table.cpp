/*
 * Renders rows as space-padded columns in three passes: cells are reduced to single lines, column
 * widths are measured on that text, and the rows are written with those widths.
 */
#include "util/table.hpp"
#include "util/quote.hpp"

#include <algorithm>

namespace eqo {
namespace {

std::size_t displayWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string renderTable(const std::vector<std::vector<std::string>>& given) {
  // Cells often carry outside text (subjects, providers' error texts); one
  // row stays one line.
  std::vector<std::vector<std::string>> rows;
  rows.reserve(given.size());
  for (const auto& row : given) {
    auto& shown = rows.emplace_back();
    for (const auto& cell : row) shown.push_back(singleLine(cell));
  }
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    // A row's last cell is not measured, so a long one does not widen its column. Writing `i + 1
    // <` also covers an empty row, where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out.append(widths[i] - displayWidth(row[i]) + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace eqo
