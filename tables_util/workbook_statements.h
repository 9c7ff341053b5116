#pragma once
// The texts the workbook back end hands to the database layer: the
// connection string, the driver name picked from the installer's list, and
// the statements. A name goes between square brackets and a value between
// single quotes, exactly as given; a text that would close its brackets or
// quotes early (or cut the statement at a NUL) cannot be carried and is
// refused by the checks below instead of being sent.
#include <cstddef>
#include <string>
#include <vector>

namespace pv::workbook {

inline constexpr char kRange[] = "$A1:IV65536";

// "DRIVER={driver};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB="path";DBQ=path"
std::string connectString(const std::string& driver, const std::string& filePath);

// The first name of an installer driver list (NUL-terminated names, an empty
// name last, `size` bytes at most) that contains "Excel"; empty if none.
std::string firstExcelDriver(const char* list, std::size_t size);

// True when the name can stand between square brackets.
bool fitsBrackets(const std::string& name);
// True when the value can stand between single quotes.
bool fitsQuotes(const std::string& value);

std::string selectStatement(const std::string& sheetName);
// "DROP TABLE [name$A1:IV65536]"
std::string dropStatement(const std::string& sheetName);
// The whole range of an existing worksheet, or a new worksheet by its name;
// every column a text column of 255 characters.
std::string createStatement(const std::string& sheetName, bool tableExists,
                            const std::vector<std::string>& headerFields);
// Data row `position` (counted from 1) with its fields under the header
// fields of the same positions; the fields as stored, quotes included.
std::string insertStatement(const std::string& sheetName, int position,
                            const std::vector<std::string>& headerFields,
                            const std::vector<std::string>& fields);

}  // namespace pv::workbook
