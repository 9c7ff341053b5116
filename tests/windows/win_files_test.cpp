// The Windows file layer under the table files: writes while another program
// holds a table open, whole rewrites that never lose the old file, appends,
// read-only files, and which reparse points count as links.
//
// Usage: win_files_test.exe [GOOGLETEST_FLAGS] SCRATCH_FOLDER
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/file_kinds.h"
#include "tables_util/spreadsheet.h"
#include "windows/win_test_support.h"

namespace {

namespace pf = pv::platform;

// Scratch folder from the command line; every file the tests make sits directly in it, and main
// sets it before any test runs.
std::string folder;

std::string path(const std::string& name) {
  return folder + "\\" + name;
}

// Read as another program would, sharing everything.
std::string bytesOf(const std::string& file) {
  std::string bytes;
  // All three sharing flags are granted, so this read does not clash with a handle the test or the
  // file layer still holds; a failed open gives a marker text that then fails any comparison.
  HANDLE h = ::CreateFileA(file.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return "<cannot open>";
  char buffer[4096];
  DWORD got = 0;
  // Reads in 4096-byte pieces until ReadFile fails or reports zero bytes, which is end of file.
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  ::CloseHandle(h);
  return bytes;
}

// Sets up starting contents directly through Win32, past the file layer under test.
void put(const std::string& file, const std::string& bytes) {
  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The attributes were reset just before, so a read-only or hidden file from an earlier step is
  // overwritten too; CREATE_ALWAYS truncates an existing file.
  HANDLE h = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(h);
}

// Temporary files left in the scratch folder, ours or the system's.
std::vector<std::string> leftovers() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  // The pattern matches any name with ".tmp" after its start, such as "Left.csv.tmp.123.1" or
  // "Left.csv.bak.tmp.1".
  HANDLE finder = ::FindFirstFileA(path("*.tmp*").c_str(), &found);
  // No match is an empty list, not a failure.
  if (finder == INVALID_HANDLE_VALUE)
    return names;
  do {
    names.push_back(found.cFileName);
  } while (::FindNextFileA(finder, &found));
  ::FindClose(finder);
  return names;
}

void expectNoLeftovers(const std::string& name) {
  std::vector<std::string> names = leftovers();
  std::string listed;
  for (const std::string& left : names)
    listed += " " + left;
  // The failure message lists every leftover name, each preceded by a space.
  EXPECT_TRUE(names.empty()) << name + ": no temporary file left"
                             << ": " << listed;
}

// Shows CR and LF as the two-character escapes, so a failed comparison makes line endings visible.
std::string quoted(const std::string& bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    if (c == '\r')
      text += "\\r";
    else if (c == '\n')
      text += "\\n";
    else
      text += c;
  }
  return text + "\"";
}

void expectBytes(const std::string& name, const std::string& file, const std::string& expected) {
  EXPECT_EQ(quoted(bytesOf(file)), quoted(expected)) << name;
}

// ---- writes while another program holds the table --------------------------

// Another program (an editor, the console software) holds the table open with
// the given sharing while the driver appends a row and then rewrites it.
void holdOpenWhileWriting(const std::string& label, DWORD otherSharing, bool written) {
  std::string name = "Held" + label + ".csv";
  std::string file = path(name);
  put(file, "Id,Name\r\n1,a\r\n");
  // The driver's later opens must fit this sharing: with FILE_SHARE_READ alone it cannot open the
  // table for writing.
  HANDLE other = ::CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, otherSharing, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << label + ": open by the other program";
    return;
  }
  // Both writes happen while the other handle is still open; it is closed only after them.
  pv::CSpreadSheet table(file, ",", false);
  bool appended = table.PutRow({"2", "b"}, 0, false);
  bool replaced = table.PutRow({"ID", "NAME"}, 1, true);
  ::CloseHandle(other);
  // The append and the rewrite must both match the expected outcome.
  EXPECT_TRUE(appended == written && replaced == written)
      << (label + (written ? ": writes succeed" : ": writes fail"));
  if (written) {
    expectBytes(label + ": the table's bytes", file, "ID,NAME\r\n1,a\r\n2,b\r\n");
  } else {
    // On failure the table reports exactly this text, newline included.
    EXPECT_TRUE(table.LastErrorText() == "Error writing file\n") << label + ": failure reported";
    expectBytes(label + ": old file kept", file, "Id,Name\r\n1,a\r\n");
  }
  // Whether the writes succeeded or failed, no temporary file may remain.
  expectNoLeftovers(label);
}

TEST(TableFiles, WritesWhileAnotherProgramHoldsTheTable) {
  // The first two holders share writing, so writes succeed; the third shares only reading, so
  // every write must fail and keep the old bytes.
  holdOpenWhileWriting("shared read and write", FILE_SHARE_READ | FILE_SHARE_WRITE, true);
  holdOpenWhileWriting("shared read, write and delete",
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true);
  holdOpenWhileWriting("shared read only", FILE_SHARE_READ, false);
}

// ---- replacing and appending ----------------------------------------------

TEST(TableFiles, ReplaceAndAppend) {
  std::string file = path("Plain.csv");
  EXPECT_TRUE(pf::replaceFile(file, "one\r\n") == 0) << "replaceFile creates a file";
  EXPECT_TRUE(pf::replaceFile(file, "two\r\n") == 0) << "replaceFile replaces a file";
  expectBytes("replaced bytes", file, "two\r\n");
  pf::FileStamp stamp;
  // "two\r\n" is 5 bytes, so the stamp's size is 5.
  EXPECT_TRUE(pf::fileStampOf(file, stamp) == 0 && stamp.size == 5) << "stamp of the replaced file";
  pf::FileStamp older = stamp;
  EXPECT_TRUE(pf::appendToFile(file, "three\r\n", stamp) == 0)
      << "appendToFile to the file of the stamp";
  pf::FileStamp now;
  // appendToFile updates the stamp it was given to the new file, so a fresh stamp equals it.
  EXPECT_TRUE(pf::fileStampOf(file, now) == 0 && now == stamp) << "the stamp after appending holds";
  // The old stamp says 5 bytes while the file now holds 12, so the append is refused and writes
  // nothing.
  EXPECT_TRUE(pf::appendToFile(file, "x", older) == pf::kFileChanged)
      << "appendToFile at another size";
  expectBytes("appended bytes", file, "two\r\nthree\r\n");
  // The same size, edited a second later; then another file of that size and time.
  put(file, "two\r\nTHREE\r\n");
  // The rewrite kept 12 bytes; only the modification time is moved, through a handle opened just
  // for attributes.
  HANDLE edited = ::CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ULARGE_INTEGER later{};
  // FILETIME counts 100-nanosecond units, so 10,000,000 adds one second.
  later.QuadPart = static_cast<std::uint64_t>(stamp.modified) + 10000000;
  FILETIME laterTime{later.LowPart, later.HighPart};
  ::SetFileTime(edited, nullptr, nullptr, &laterTime);
  ::CloseHandle(edited);
  // Size still matches the stamp; the later time alone must reveal the change.
  EXPECT_TRUE(pf::appendToFile(file, "x", stamp) == pf::kFileChanged) << "a same-size edit is seen";
  // A fresh stamp, so the cut applies to the file as it now is.
  pf::fileStampOf(file, stamp);
  // Cutting to 5 bytes leaves "two\r\n".
  EXPECT_TRUE(pf::cutFileTo(file, 5, stamp) == 0) << "cutFileTo the file of the stamp";
  expectBytes("cut bytes", file, "two\r\n");
  EXPECT_TRUE(pf::appendToFile(file, "three\r\n", stamp) == 0) << "appended after the cut";
  expectBytes("appended after the cut", file, "two\r\nthree\r\n");
  pf::FileStamp none;
  // A default stamp on a file that does not exist must report not found.
  int missing = pf::appendToFile(path("None.csv"), "x", none);
  EXPECT_TRUE(pf::isNotFoundError(missing)) << "appendToFile on a missing file"
                                            << ": code " + std::to_string(missing);
  EXPECT_TRUE(::GetFileAttributesA(path("None.csv").c_str()) == INVALID_FILE_ATTRIBUTES)
      << "appendToFile creates nothing";
  EXPECT_TRUE(pf::isNotFoundError(pf::replaceFile(path("NoFolder\\x.csv"), "x")))
      << "replaceFile in a missing folder";

  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // The exact error ERROR_ACCESS_DENIED is expected, not just any failure.
  EXPECT_TRUE(pf::replaceFile(file, "no") == ERROR_ACCESS_DENIED) << "read-only file not replaced";
  pf::fileStampOf(file, stamp);
  EXPECT_TRUE(pf::appendToFile(file, "no", stamp) != 0) << "read-only file not appended to";
  expectBytes("read-only file kept", file, "two\r\nthree\r\n");
  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN);
  // A hidden file may be replaced, and the replacement keeps the hidden attribute.
  EXPECT_TRUE(pf::replaceFile(file, "hidden\r\n") == 0) << "hidden file replaced";
  DWORD attributes = ::GetFileAttributesA(file.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
      << "hidden file stays hidden";
  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  expectNoLeftovers("replacing and appending");

  // The table on top: a byte-order mark kept, a row appended.
  std::string marked = path("Marked.csv");
  // The header starts with the UTF-8 byte-order mark EF BB BF.
  put(marked, "\xEF\xBB\xBFVistrelName,HalcynID\r\n");
  pv::CSpreadSheet table(marked, ",", false);
  // The first header is found as column 1 only if the mark was not read as part of its name.
  EXPECT_TRUE(table.ColumnNumber("VistrelName", false) == 1)
      << "byte-order mark not in the first field";
  EXPECT_TRUE(table.PutRow({"Spot", "7"}, 0, false)) << "row appended";
  // After the append the mark still stands at the start of the file.
  expectBytes("byte-order mark kept", marked, "\xEF\xBB\xBFVistrelName,HalcynID\r\nSpot,7\r\n");
}

// ---- leftovers and logs -----------------------------------------------------

// A rewrite removes the temporary files of its own file that an ended
// process left, and nothing else.
TEST(TableFiles, RewriteRemovesOnlyTheEndedProcesssTemporaries) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A short-lived process whose id then belongs to an ended process.
  char command[] = "cmd.exe /c exit 0";
  if (!::CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    GTEST_SKIP() << "leftover temporary files: no second process";
  }
  ::WaitForSingleObject(process.hProcess, 20000);
  std::string gone = std::to_string(process.dwProcessId);
  ::CloseHandle(process.hThread);
  std::string self = std::to_string(::GetCurrentProcessId());
  // Each of these differs from the removable pattern: this process's id, a count written "01",
  // another file's name, and an extra suffix.
  std::vector<std::string> keptNames = {
      "Left.csv.tmp." + self + ".1", "Left.csv.tmp." + gone + ".01",
      "Left.csv.bak.tmp." + gone + ".1", "Left.csv.tmp." + gone + ".1.x"};
  for (const std::string& name : keptNames)
    put(path(name), "kept");
  // The only name of the form "Left.csv.tmp.<ended id>.<count>".
  put(path("Left.csv.tmp." + gone + ".2"), "left by a killed rewrite");
  EXPECT_TRUE(pf::replaceFile(path("Left.csv"), "new\r\n") == 0) << "rewrite beside leftovers";
  ::CloseHandle(process.hProcess);  // the process object was held until now: its id stays taken
  EXPECT_TRUE(::GetFileAttributesA(path("Left.csv.tmp." + gone + ".2").c_str()) ==
              INVALID_FILE_ATTRIBUTES)
      << "the ended process's temporary file is removed";
  bool allKept = true;
  for (const std::string& name : keptNames) {
    // Each kept name is checked and then deleted, so the folder is left without them.
    allKept = allKept && ::GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    ::DeleteFileA(path(name).c_str());
  }
  EXPECT_TRUE(allKept) << "every other name is kept";
}

// The logs are text: each line ends in CR LF, as a log opened in text mode.
TEST(TableFiles, LogLinesEndInCrLf) {
  std::string name = path("Test.log");
  pf::LogFile* log = nullptr;
  // Opening with true on an existing log empties it, as the second open below shows.
  EXPECT_TRUE(pf::logFileOpen(name, true, log) == 0 && log != nullptr) << "log file opened";
  // Every LF becomes CR LF, including several within one record.
  EXPECT_TRUE(pf::logFileAppend(log, "a line\n") == 0 &&
              pf::logFileAppend(log, "two\nlines\n") == 0)
      << "records appended";
  pf::logFileClose(log);
  // Each LF was written as CR LF.
  expectBytes("log lines end in CR LF", name, "a line\r\ntwo\r\nlines\r\n");
  EXPECT_EQ(pf::logFileOpen(name, true, log), 0) << "log opened to be emptied";
  pf::logFileClose(log);
  expectBytes("log emptied", name, "");
}

// ---- links ------------------------------------------------------------------

bool listedKind(const std::string& name, pf::EntryKind kind) {
  // Lists the folder filtered by the name and requires exactly one entry.
  std::vector<pf::FolderEntry> entries;
  if (pf::listFolder(folder, name, entries) != 0 || entries.size() != 1)
    return false;
  return entries[0].kind == kind;
}

// The rule itself, for the reparse points Wine cannot make: only symbolic
// links and junctions are links.
TEST(Links, OnlySymbolicLinksAndJunctionsAreLinks) {
  using Kind = pf::EntryKind;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  struct Case {
    DWORD attributes;
    DWORD tag;
    Kind kind;
    const char* what;
  };
  // Only the mount-point and symbolic-link tags together with the reparse attribute give a link;
  // other tags leave a folder or file, and a tag without the attribute is ignored.
  const Case cases[] = {
      {kReparse | kFolder, IO_REPARSE_TAG_MOUNT_POINT, Kind::link, "junction"},
      {kReparse | kFolder, IO_REPARSE_TAG_SYMLINK, Kind::link, "symbolic link to a folder"},
      {kReparse, IO_REPARSE_TAG_SYMLINK, Kind::link, "symbolic link to a file"},
      {kReparse | kFolder, 0x9000601A, Kind::folder, "cloud-storage placeholder folder"},
      {kReparse | FILE_ATTRIBUTE_ARCHIVE, 0x9000001A, Kind::file, "cloud-storage placeholder"},
      {kReparse, 0x80000013, Kind::file, "deduplicated file"},
      {kFolder, IO_REPARSE_TAG_SYMLINK, Kind::folder, "a tag without the reparse attribute"},
      {FILE_ATTRIBUTE_NORMAL, 0, Kind::file, "plain file"},
      {FILE_ATTRIBUTE_DEVICE, 0, Kind::other, "device"},
  };
  // Each case is checked on its own, and a failure names it.
  for (const Case& c : cases)
    EXPECT_TRUE(pf::kindOfAttributes(c.attributes, c.tag) == c.kind)
        << std::string("kind of a ") + c.what;
}

TEST(Links, FilesAndFoldersAreWhatTheyAre) {
  std::string file = path("Kinds.csv");
  put(file, "x");
  ::CreateDirectoryA(path("KindsFolder").c_str(), nullptr);
  // The kind by path and the kind listFolder reports must agree.
  EXPECT_TRUE(pf::entryKind(file) == pf::EntryKind::file &&
              listedKind("Kinds.csv", pf::EntryKind::file))
      << "a file is a file";
  EXPECT_TRUE(pf::entryKind(path("KindsFolder")) == pf::EntryKind::folder &&
              listedKind("KindsFolder", pf::EntryKind::folder))
      << "a folder is a folder";
}

TEST(Links, SymbolicLinkIsALinkAndIsWrittenThrough) {
  // Rewritten so the link's target holds known bytes.
  std::string file = path("Kinds.csv");
  put(file, "x");
  std::string link = path("KindsLink.csv");
  // Wine 8 reports success without making a link.
  ::CreateSymbolicLinkA(link.c_str(), file.c_str(), 0x2 /* allow unprivileged */);
  // If the link cannot be seen afterwards, the test is skipped.
  if (::GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links: no link was made";
  EXPECT_TRUE(pf::entryKind(link) == pf::EntryKind::link && pf::isLink(link) &&
              listedKind("KindsLink.csv", pf::EntryKind::link))
      << "a symbolic link is a link";
  // Writing through the link replaces the target's contents rather than turning the link into a
  // plain file.
  EXPECT_TRUE(pf::replaceFile(link, "through\r\n") == 0) << "replaceFile through a link";
  expectBytes("the link's target replaced", file, "through\r\n");
  // The rewrite leaves the link itself in place.
  EXPECT_TRUE(pf::isLink(link)) << "the link stays a link";
}

}  // namespace

int main(int argc, char** argv) {
  // InitGoogleTest removes its own flags from argv, so only the scratch folder should remain after
  // the program name.
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: win_files_test.exe [GOOGLETEST_FLAGS] SCRATCH_FOLDER\n");
    // Exit code 100 marks a wrong command line.
    return 100;
  }
  folder = argv[1];
  ::CreateDirectoryA(folder.c_str(), nullptr);
  return pvtest::runTests();
}
