// Loads arbitrary bytes as a table file and reads every row and cell, looks
// every header field up and searches with it. The first byte picks the
// separator, so multi-character separators are covered too.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tables_util/spreadsheet.h"

namespace {

std::string scratchPath;

void removeScratchFile() {
  ::unlink(scratchPath.c_str());
}

// One file for every input of the run, removed when the run ends.
const std::string& scratchFile() {
  if (scratchPath.empty()) {
    std::string pattern = "/tmp/pv-fuzz-table-XXXXXX";
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor >= 0)
      ::close(descriptor);
    scratchPath = pattern;
    std::atexit(removeScratchFile);
  }
  return scratchPath;
}

void readEverything(pv::CSpreadSheet& table) {
  std::vector<std::string> fields;
  for (std::int32_t row = 1; row <= table.RowCount(); ++row)
    table.GetRow(fields, row);
  table.GetRow(fields, 0);
  std::vector<std::string> header;
  table.GetRow(header, 1);
  std::string cell;
  for (std::int32_t row = 0; row <= table.RowCount(); ++row) {
    for (std::int16_t column = 0; column <= table.ColumnCount() && column < 64; ++column) {
      table.GetCell(cell, column, row);
    }
  }
  for (const std::string& name : header) {
    table.GetCellByField(cell, name, 2, false);
    table.FindRowByField(name, name, 0, false, false);
    table.FindRowByField(name, name.substr(0, 2), 1, true, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const separators[] = {",", ";", "\t", ",;.?", "\"", ""};
  std::string separator = size > 0 ? separators[data[0] % 6] : ",";
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  pv::CSpreadSheet table(scratchFile(), separator, false);
  readEverything(table);
  return 0;
}
