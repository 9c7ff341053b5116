// The conversion tables' look-up against an oracle that follows the rule
// word for word: the first row, from row 2 on, whose key cell equals the type
// text exactly (quotes and spaces take part) and whose translation cell can
// be read; an empty translation is its own message; a missing key is added
// to the table, and the next look-up of it then finds its empty translation.
// Random tables (duplicates, quoted and spaced keys, rows without a
// translation cell) and random look-ups, through resolveDeviceName itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "autopatch/conversion_tables.h"
#include "autopatch/patch_tables.h"
#include "support/table_test_folder.h"
#include "support/test_seed.h"

namespace pvtest {
namespace {

using Lines = std::vector<std::string>;

// A table line read as the tables read it: cut at every comma; a line
// without one is one field, without its enclosing quotes.
std::vector<std::string> fieldsOf(const std::string& line) {
  if (line.find(',') == std::string::npos) {
    bool quoted = !line.empty() && line.front() == '"' && line.back() == '"';
    return {quoted ? (line.size() == 1 ? "" : line.substr(1, line.size() - 2)) : line};
  }
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at = line.find(','); at != std::string::npos; at = line.find(',', start)) {
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

struct Oracle {
  Lines convert, names;  // header first
  std::vector<std::string> boxes;

  static std::string filled(const char* format, const std::string& value) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, value);
  }

  // The translation of `key` in `lines` (first match), or nothing; `found`
  // tells a matching row with an empty translation from no row.
  static std::optional<std::string> translate(const Lines& lines, const std::string& key,
                                              bool& found) {
    found = false;
    for (std::size_t row = 1; row < lines.size(); ++row) {
      std::vector<std::string> cells = fieldsOf(lines[row]);
      if (cells[0] != key || cells.size() < 2)
        continue;
      found = true;
      return cells[1];
    }
    return std::nullopt;
  }

  std::optional<std::string> resolve(const std::string& type) {
    if (convert.size() <= 1) {
      boxes.push_back("The Conversion table is missing..");
      return std::nullopt;
    }
    bool found = false;
    std::optional<std::string> id = translate(convert, type, found);
    if (!found) {
      convert.push_back(type + ",");
      boxes.push_back(filled(
          "The Vistrel %s device name entery is missing in the VistrelConvertTable.csv.", type));
      return std::nullopt;
    }
    if (id->empty()) {
      boxes.push_back(filled(
          "The Halcyn id for %s device.\nIs missing in the VistrelConvertTable.csv table.", type));
      return std::nullopt;
    }
    std::optional<std::string> name = translate(names, *id, found);
    if (!found) {
      names.push_back(*id + ",");
      boxes.push_back(
          filled("The Halcyn id %s .\nIs missing in the IdToNameTable.csv table.", *id));
      return std::nullopt;
    }
    if (name->empty()) {
      boxes.push_back(
          filled("The halcyn name for Id %s.\nis missing in the IdToNameTable.csv table.", *id));
      return std::nullopt;
    }
    return name;
  }
};

std::string written(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

// The texts of the message boxes logged so far (the POSIX layer's log).
std::vector<std::string> boxTexts(const std::string& log) {
  std::vector<std::string> texts;
  const std::string mark = "\"text\": \"";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
    at += mark.size();
    std::string text;
    for (; at < log.size() && log[at] != '"'; ++at) {
      if (log[at] == '\\' && at + 1 < log.size()) {
        ++at;
        text += log[at] == 'n' ? '\n' : log[at];
      } else {
        text += log[at];
      }
    }
    texts.push_back(text);
  }
  return texts;
}

class ConversionTables : public TableTestFolder {
 protected:
  void SetUp() override {
    TableTestFolder::SetUp();
    std::filesystem::create_directories(path("drive_c/lib/Device"));
  }
  void writeTables(const Oracle& oracle) {
    writeBytes(path("drive_c/lib/Device/VistrelConvertTable.csv"), written(oracle.convert));
    writeBytes(path("drive_c/lib/Device/IdToNameTable.csv"), written(oracle.names));
  }
  std::string convertFile() {
    return readBytes(path("drive_c/lib/Device/VistrelConvertTable.csv"));
  }
  std::string namesFile() { return readBytes(path("drive_c/lib/Device/IdToNameTable.csv")); }
  std::vector<std::string> boxes() { return boxTexts(readBytes(path("messagebox.log"))); }

  pv::PatchFolders folders{[] { return std::string("C:\\lib"); }, [] { return std::string(); }};
};

TEST_F(ConversionTables, LookupsGiveWhatTheFirstMatchRuleGives) {
  std::uint64_t seed = testSeed("PV_CONVERSION_SEED");
  std::mt19937_64 random(seed);
  const std::vector<std::string> types = {"Mac 500", "\"Mac 500\"", " Mac 500",  "Mac 500 ",
                                          "mac 500", "Wash",        "Wash, big", ""};
  const std::vector<std::string> ids = {"7", "\"7\"", " 7", "12", "112", ""};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    Oracle oracle;
    oracle.convert = {"VistrelName,HalcynID"};
    oracle.names = {"HalcynID,HalcynName"};
    std::size_t rows = round % 10 == 0 ? 3000 : random() % 12;
    for (std::size_t r = 0; r < rows; ++r) {
      switch (random() % 6) {
        case 0:
          oracle.convert.push_back(pick(types));  // no translation cell at all
          break;
        case 1:
          oracle.convert.push_back(pick(types) + ",");
          break;
        default:
          oracle.convert.push_back(pick(types) + "," + pick(ids));
      }
      switch (random() % 5) {
        case 0:
          oracle.names.push_back(pick(ids));
          break;
        case 1:
          oracle.names.push_back(pick(ids) + ",");
          break;
        default:
          oracle.names.push_back(pick(ids) + ",Device " + std::to_string(random() % 4));
      }
    }
    writeTables(oracle);
    std::filesystem::remove(path("messagebox.log"));
    pv::PatchTables tables;
    pv::openConversionTables(folders, tables);
    for (int lookup = 0; lookup < 30; ++lookup) {
      std::string type = pick(types);
      std::optional<std::string> expected = oracle.resolve(type);
      ASSERT_EQ(pv::resolveDeviceName(tables, type), expected) << "type [" << type << "]";
    }
    EXPECT_EQ(boxes(), oracle.boxes);
    EXPECT_EQ(convertFile(), written(oracle.convert));
    EXPECT_EQ(namesFile(), written(oracle.names));
  }
}

// A table edited behind the download's back, even to the same size, is not
// appended to: the key goes in with the table's own rows, written whole.
TEST_F(ConversionTables, ATableEditedDuringTheDownloadIsWrittenWhole) {
  Oracle oracle;
  oracle.convert = {"VistrelName,HalcynID", "Mac 500,7"};
  oracle.names = {"HalcynID,HalcynName", "7,Spot 575"};
  writeTables(oracle);
  pv::PatchTables tables;
  pv::openConversionTables(folders, tables);
  std::string file = path("drive_c/lib/Device/VistrelConvertTable.csv");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  writeBytes(file, "VistrelName,HalcynID\r\nMac 600,7\r\n");
  timespec later[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  EXPECT_EQ(pv::resolveDeviceName(tables, "Wash"), std::nullopt);
  EXPECT_EQ(convertFile(), "VistrelName,HalcynID\r\nMac 500,7\r\nWash,\r\n");
  EXPECT_EQ(pv::resolveDeviceName(tables, "Mac 500"), "Spot 575");
}

}  // namespace
}  // namespace pvtest
