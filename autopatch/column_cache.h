#pragma once
// The cells of some columns of a table's data rows (row 2 on), read once per
// row and filed under a key made of some of them. The patch download only
// appends to its tables, so keeping up means reading and filing the rows
// added since the last look; a lookup then costs a hash lookup instead of
// splitting or testing every row again.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tables_util/spreadsheet.h"

namespace pv {

// How a column's cell takes part in the rows' key.
enum class KeyPart {
  none,
  exact,   // the cell as read, quotes and all
  text,    // the cell as cellText() gives it: no double quotes, no white space around
  number,  // the number cellNumber() reads from the cell
};

struct CachedColumn {
  std::string name;
  KeyPart key = KeyPart::none;
};

class ColumnCache {
 public:
  explicit ColumnCache(std::vector<CachedColumn> columns) : columns_(std::move(columns)) {}

  // Reads the rows added since the last call; starts over when the table
  // holds fewer rows than the cache (it was emptied).
  void sync(CSpreadSheet& table);
  void clear();

  std::size_t dataRows() const { return rows_.size(); }
  // The cell as GetCellByField reads it (quotes kept), or nothing when the
  // row has no such field or the column does not exist.
  const std::optional<std::string>& cell(std::size_t dataRow, std::size_t column) const {
    return rows_[dataRow][column].text;
  }
  // The data rows, in table order, whose key cells equal `values`, one per
  // key column in column order (a number as std::to_string writes it). A row
  // that lacks one of its key cells is under no key.
  const std::vector<std::size_t>& rowsWithKey(const std::vector<std::string>& values) const;
  // The last data row whose cell, without any of its double quotes, contains
  // `value` (FindRow's test). The first question about a value looks back
  // through the rows once; from then on each added row is tested as it is read.
  std::optional<std::size_t> lastRowContaining(std::size_t column, const std::string& value);

 private:
  struct Cell {
    std::optional<std::string> text;
    std::string unquoted;
  };
  using Row = std::vector<Cell>;

  static std::string keyOf(const std::vector<std::string>& values);
  std::optional<std::string> rowKey(const Row& row) const;
  bool rowContains(std::size_t dataRow, std::size_t column, const std::string& value) const;

  std::vector<CachedColumn> columns_;
  std::vector<Row> rows_;
  std::unordered_map<std::string, std::vector<std::size_t>> rowsByKey_;
  // The values asked about by lastRowContaining, by column, and the last row
  // found for each.
  std::map<std::pair<std::size_t, std::string>, std::optional<std::size_t>> followed_;
};

}  // namespace pv
