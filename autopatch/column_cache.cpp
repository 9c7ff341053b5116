/*
 * Keeps the cells of the chosen columns of a table's data rows and files each row in a hash map
 * under a key built from its key columns. sync() reads only the rows appended since the last call,
 * and starts over when the table has shrunk. followed_ remembers, for each (column, value) asked
 * about, the last row containing that value. sync() updates it as rows arrive, so
 * lastRowContaining scans the rows only on the first question.
 */
#include "autopatch/column_cache.h"

#include <cstdint>

#include "autopatch/patch_helpers.h"

namespace pv {
namespace {

// Text keys go through cellText and number keys through cellNumber and std::to_string, so they
// match what rowsWithKey callers pass; exact keys and anything else are kept as read.
std::string keyValue(KeyPart part, const std::string& cell) {
  switch (part) {
    case KeyPart::text:
      return cellText(cell);
    case KeyPart::number:
      return std::to_string(cellNumber(cell));
    default:
      return cell;
  }
}

}  // namespace

// Each value is written with its length first, so no cell text can run into
// the next part of the key.
std::string ColumnCache::keyOf(const std::vector<std::string>& values) {
  std::string key;
  for (const std::string& value : values)
    key += std::to_string(value.size()) + ":" + value;
  return key;
}

// A row missing any key cell gets no key, and a cache with no key columns files no rows.
std::optional<std::string> ColumnCache::rowKey(const Row& row) const {
  std::vector<std::string> values;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].key == KeyPart::none)
      continue;
    if (!row[c].text)
      return std::nullopt;
    values.push_back(keyValue(columns_[c].key, *row[c].text));
  }
  if (values.empty())
    return std::nullopt;
  return keyOf(values);
}

bool ColumnCache::rowContains(std::size_t dataRow, std::size_t column,
                              const std::string& value) const {
  const Cell& cell = rows_[dataRow][column];
  return cell.text && cell.unquoted.find(value) != std::string::npos;
}

void ColumnCache::clear() {
  rows_.clear();
  rowsByKey_.clear();
  followed_.clear();
}

void ColumnCache::sync(CSpreadSheet& table) {
  // RowCount counts the header, so a RowCount of 5 means 4 data rows, read from table rows 2 to 5
  // (rows_.size() + 2).
  std::size_t tableRows = table.RowCount() > 1 ? std::size_t(table.RowCount() - 1) : 0;
  if (tableRows < rows_.size())
    clear();
  if (tableRows == rows_.size())
    return;
  std::vector<std::int16_t> numbers;
  for (const CachedColumn& column : columns_)
    numbers.push_back(table.ColumnNumber(column.name, false));
  std::vector<std::string> fields;
  while (rows_.size() < tableRows) {
    std::int32_t tableRow = static_cast<std::int32_t>(rows_.size()) + 2;
    Row cells(columns_.size());
    if (table.GetRow(fields, tableRow)) {
      for (std::size_t c = 0; c < numbers.size(); ++c) {
        // Column numbers are 1-based, and 0 or below means the column was not found; such cells,
        // and those past a short row's end, stay empty.
        if (numbers[c] <= 0 || std::size_t(numbers[c]) > fields.size())
          continue;
        cells[c].text = fields[std::size_t(numbers[c]) - 1];
        cells[c].unquoted = *cells[c].text;
        std::erase(cells[c].unquoted, '"');
      }
    }
    std::size_t dataRow = rows_.size();
    if (std::optional<std::string> key = rowKey(cells))
      rowsByKey_[*key].push_back(dataRow);
    rows_.push_back(std::move(cells));
    // A later match replaces the remembered row, keeping each answer current.
    for (auto& [asked, last] : followed_) {
      if (rowContains(dataRow, asked.first, asked.second))
        last = dataRow;
    }
  }
}

const std::vector<std::size_t>& ColumnCache::rowsWithKey(
    const std::vector<std::string>& values) const {
  // Static so that a miss can still return a reference.
  static const std::vector<std::size_t> kNone;
  auto found = rowsByKey_.find(keyOf(values));
  return found == rowsByKey_.end() ? kNone : found->second;
}

std::optional<std::size_t> ColumnCache::lastRowContaining(std::size_t column,
                                                          const std::string& value) {
  auto asked = std::make_pair(column, value);
  auto followed = followed_.find(asked);
  if (followed != followed_.end())
    return followed->second;
  std::optional<std::size_t> last;
  // Scans back from the newest row and stops at the first hit; a miss is remembered too, so later
  // rows can fill it in.
  for (std::size_t row = rows_.size(); row > 0 && !last; --row) {
    if (rowContains(row - 1, column, value))
      last = row - 1;
  }
  followed_.emplace(std::move(asked), last);
  return last;
}

}  // namespace pv
