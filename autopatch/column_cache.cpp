#include "autopatch/column_cache.h"

namespace pv {

void ColumnCache::sync(CSpreadSheet& table) {
  std::size_t tableRows = table.RowCount() > 1 ? std::size_t(table.RowCount() - 1) : 0;
  if (tableRows < rows_.size())
    rows_.clear();
  if (tableRows == rows_.size())
    return;
  std::vector<std::int16_t> columns;
  for (const std::string& name : names_)
    columns.push_back(table.ColumnNumber(name, false));
  std::vector<std::string> fields;
  while (rows_.size() < tableRows) {
    std::int32_t row = static_cast<std::int32_t>(rows_.size()) + 2;
    std::vector<Cell> cells(names_.size());
    if (table.GetRow(fields, row)) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] <= 0 || std::size_t(columns[c]) > fields.size())
          continue;
        cells[c].text = fields[std::size_t(columns[c]) - 1];
        cells[c].unquoted = *cells[c].text;
        std::erase(cells[c].unquoted, '"');
      }
    }
    rows_.push_back(std::move(cells));
  }
}

}  // namespace pv
