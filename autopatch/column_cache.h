#pragma once
// The cells of some columns of a table's data rows (row 2 on), read once per
// row. The patch download only appends to its tables, so keeping up means
// reading the rows added since the last look; searching the cache then costs
// a substring test per row instead of splitting every row line again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables_util/spreadsheet.h"

namespace pv {

class ColumnCache {
 public:
  explicit ColumnCache(std::vector<std::string> columnNames) : names_(std::move(columnNames)) {}

  // Reads the rows added since the last call; starts over when the table
  // holds fewer rows than the cache (it was emptied).
  void sync(CSpreadSheet& table);
  void clear() { rows_.clear(); }

  std::size_t dataRows() const { return rows_.size(); }
  // The cell as GetCellByField reads it (quotes kept), or nothing when the
  // row has no such field or the column does not exist.
  const std::optional<std::string>& cell(std::size_t dataRow, std::size_t column) const {
    return rows_[dataRow][column].text;
  }
  // FindRow's test: the cell, without its double quotes, contains `value`.
  bool contains(std::size_t dataRow, std::size_t column, const std::string& value) const {
    const Cell& c = rows_[dataRow][column];
    return c.text && c.unquoted.find(value) != std::string::npos;
  }

 private:
  struct Cell {
    std::optional<std::string> text;
    std::string unquoted;
  };
  std::vector<std::string> names_;
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace pv
