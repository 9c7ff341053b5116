/*
 * Builds the texts that the workbook back end sends over ODBC: the connection string, the first
 * installed driver whose name contains "Excel", and the SELECT, DROP, CREATE and INSERT
 * statements. Names and values are joined in exactly as given, so callers check them with
 * fitsBrackets and fitsQuotes first.
 */
#include "tables_util/workbook_statements.h"

#include <cstring>

namespace pv::workbook {
namespace {

// Drops the trailing ", " (or " (") the list loops leave behind.
void dropLastTwo(std::string& text) {
  // A text shorter than two characters is emptied.
  text.erase(text.size() >= 2 ? text.size() - 2 : 0);
}

}  // namespace

std::string connectString(const std::string& driver, const std::string& filePath) {
  return "DRIVER={" + driver + "};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" +
         filePath + "\";DBQ=" + filePath;
}

std::string firstExcelDriver(const char* list, std::size_t size) {
  std::size_t at = 0;
  // Stops at the empty name that ends the list, or at the buffer's end.
  while (at < size && list[at] != '\0') {
    // A list cut short by its buffer ends at the buffer's end.
    const void* end = std::memchr(list + at, '\0', size - at);
    std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - (list + at)) : size - at;
    std::string name(list + at, length);
    if (name.find("Excel") != std::string::npos)
      return name;
    // Steps past the name and its NUL; for "A\0Excel X\0\0" the second pass starts at 2 and
    // returns "Excel X".
    at += length + 1;
  }
  return {};
}

bool fitsBrackets(const std::string& name) {
  return name.find(']') == std::string::npos && name.find('\0') == std::string::npos;
}

bool fitsQuotes(const std::string& value) {
  return value.find('\'') == std::string::npos && value.find('\0') == std::string::npos;
}

std::string selectStatement(const std::string& sheetName) {
  return "SELECT * FROM [" + sheetName + kRange + "]";
}

std::string dropStatement(const std::string& sheetName) {
  return "DROP TABLE [" + sheetName + kRange + "]";
}

std::string createStatement(const std::string& sheetName, bool tableExists,
                            const std::vector<std::string>& headerFields) {
  // An existing worksheet is named with its full range; a new one by its bare name.
  std::string statement = tableExists ? "CREATE TABLE [" + sheetName + kRange + "] ("
                                      : "CREATE TABLE [" + sheetName + "] (";
  for (const std::string& field : headerFields)
    statement += "[" + field + "]" + " char(255), ";
  dropLastTwo(statement);
  return statement + ")";
}

std::string insertStatement(const std::string& sheetName, int position,
                            const std::vector<std::string>& headerFields,
                            const std::vector<std::string>& fields) {
  // The range ends at the row being written: position 3 gives "$A1:IV3".
  std::string statement = "INSERT INTO [" + sheetName + "$A1:IV" + std::to_string(position) + "] (";
  // Columns follow the count of fields, so more fields than header fields makes at() throw
  // std::out_of_range.
  for (std::size_t i = 0; i < fields.size(); ++i)
    statement += "[" + headerFields.at(i) + "], ";
  dropLastTwo(statement);
  statement += ") VALUES (";
  for (const std::string& field : fields)
    statement += "'" + field + "', ";
  dropLastTwo(statement);
  return statement + ")";
}

}  // namespace pv::workbook
