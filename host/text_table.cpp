// Column-aligned text tables.
#include "host/text_table.h"

#include <algorithm>

#include "host/host_text.h"

namespace sable::host {

// Collects rows of cells and prints them in aligned columns. The heading fixes the column count,
// and Print measures all rows for the widest cell per column before writing any line.
TextTable::TextTable(std::vector<std::string> heading) : right_(heading.size(), false) {
  rows_.push_back(std::move(heading));
}

void TextTable::AlignRight(size_t column) {
  if (column < right_.size()) right_[column] = true;
}

void TextTable::AddRow(std::vector<std::string> cells) {
  // Short rows gain empty cells and surplus cells are dropped, so Print can index its widths and
  // right_ by any cell's column.
  cells.resize(right_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::Print(std::ostream& out, const std::string& indent) const {
  std::vector<size_t> widths(right_.size(), 0);
  for (const auto& row : rows_) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  for (const auto& row : rows_) {
    std::string line = indent;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      const bool last = c + 1 == row.size();
      if (right_[c]) {
        line += PadLeft(row[c], widths[c]);
      } else {
        line += last ? row[c] : PadRight(row[c], widths[c]);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

}  // namespace sable::host
