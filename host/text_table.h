// Column-aligned text tables for the host's listings and summaries.
#ifndef SABLE_HOST_TEXT_TABLE_H
#define SABLE_HOST_TEXT_TABLE_H

#include <ostream>
#include <string>
#include <vector>

namespace sable::host {

// Rows of cells printed with two blanks between columns; the first row is the heading. The
// last column is not padded, so no line ends in blanks.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> heading);

  void AlignRight(size_t column);
  void AddRow(std::vector<std::string> cells);
  void Print(std::ostream& out, const std::string& indent = std::string()) const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

}  // namespace sable::host

#endif  // SABLE_HOST_TEXT_TABLE_H
