// Path text functions: the standard clean, each clean flag and their fixed
// order, joining, file titles and existence through the drive folders.
#include "tables_util/path_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/host_paths.h"
#include "support/table_test_folder.h"

namespace {

using pv::CleanFlags;

// Shorthand so each order test can pass a raw flag mask to CleanedPathCopyWith in place of the
// standard set.
std::string cleaned(const std::string& text, unsigned flags) {
  return pv::CleanedPathCopyWith(text, flags);
}

// The cases show what the standard clean does: it trims, unquotes, expands environment names,
// resolves dot steps and drops the long prefix. In the first case the outer spaces and quotes go,
// "a\.." cancels, and the trailing backslash stays, giving "C:\b\".
TEST(PathTextTest, StandardCleanTrimsUnquotesExpandsAndCanonicalizes) {
  EXPECT_EQ(pv::CleanedPathCopy(" \"C:\\a\\..\\b\\\" "), "C:\\b\\");
  ::setenv("SystemRoot", "C:\\Windows", 1);
  // The expansion depends on the variable set just above with setenv, so this case reads the
  // process environment, not a real system folder.
  EXPECT_EQ(pv::CleanedPathCopy("%SystemRoot%\\x"), "C:\\Windows\\x");
  // One call both drops the long prefix and resolves the "." step.
  EXPECT_EQ(pv::CleanedPathCopy("\\\\?\\C:\\a\\.\\b"), "C:\\a\\b");
  // Prettify, RemoveArgs and IconLocation are not part of it.
  EXPECT_EQ(pv::CleanedPathCopy("C:\\PROG FILES\\X.DLL,3"), "C:\\PROG FILES\\X.DLL,3");
  // Pinning the mask makes a change to any flag bit, or to the set of flags in Standard, fail
  // here.
  EXPECT_EQ(CleanFlags::Standard, 543u);
}

TEST(PathTextTest, CleanFlagsApplyInTheirFixedOrder) {
  // Arguments go before the quotes are removed, so a quoted path with spaces
  // survives whole.
  EXPECT_EQ(cleaned("\"C:\\prog files\\a.exe\" -x", CleanFlags::RemoveArgs | CleanFlags::Unquote),
            "C:\\prog files\\a.exe");
  // IconLocation drops a trailing comma index, negative here.
  EXPECT_EQ(cleaned("C:\\a.dll,-3", CleanFlags::IconLocation), "C:\\a.dll");
  // A comma that has a backslash after it is part of a folder name, so IconLocation keeps it.
  EXPECT_EQ(cleaned("C:\\a,b\\c.dll", CleanFlags::IconLocation), "C:\\a,b\\c.dll");
  // Trim comes before Unquote; the second trim only with Unquote.
  EXPECT_EQ(cleaned(" \" x \" ", CleanFlags::Trim | CleanFlags::Unquote), " x ");
  // Without Trim, the leading space stops Unquote from seeing an opening quote, so the quotes stay
  // and TrimAfterUnquote only removes the outer spaces.
  EXPECT_EQ(cleaned(" \" x \" ", CleanFlags::Unquote | CleanFlags::TrimAfterUnquote), "\" x \"");
  // Nothing changes here: there are no outer spaces for Trim, and the inner spaces sit inside
  // quotes that are kept.
  EXPECT_EQ(cleaned("\" x \"", CleanFlags::Trim | CleanFlags::TrimAfterUnquote), "\" x \"");
  // The quotes go first, then the second trim removes the spaces that were inside them, leaving
  // "x".
  EXPECT_EQ(cleaned("\" x \"", CleanFlags::Unquote | CleanFlags::TrimAfterUnquote), "x");
  // Expansion before canonicalization, canonicalization before the long
  // prefix goes, and Prettify last.
  ::setenv("PV_TEST_UP", "C:\\A\\..", 1);
  // The variable holds "C:\A\..", so the ".." can cancel "A" only because expansion runs first,
  // giving "C:\B".
  EXPECT_EQ(cleaned("%PV_TEST_UP%\\B", CleanFlags::ExpandEnv | CleanFlags::Canonicalize), "C:\\B");
  // The flags are listed in another order, yet the steps run in the same order. Prettify then
  // lower-cases "C:\B", which is all upper case.
  EXPECT_EQ(cleaned("%PV_TEST_UP%\\B",
                    CleanFlags::Canonicalize | CleanFlags::ExpandEnv | CleanFlags::Prettify),
            "c:\\b");
  // The ".." is resolved against the share while the prefix is still there, then "\\?\UNC\"
  // becomes a plain "\\" start.
  EXPECT_EQ(cleaned("\\\\?\\UNC\\srv\\share\\..\\x",
                    CleanFlags::Canonicalize | CleanFlags::StripLongPrefix),
            "\\\\srv\\share\\x");
  // A path in mixed case comes through Prettify unchanged, unlike the all-upper "C:\B" above.
  EXPECT_EQ(cleaned("C:\\Mixed\\FILE", CleanFlags::Prettify), "C:\\Mixed\\FILE");
  // A zero mask returns the text as given, spaces included.
  EXPECT_EQ(cleaned("  x  ", 0), "  x  ");
}

TEST(PathTextTest, UnquoteAndTrim) {
  std::string one = "\"";
  // A lone quote counts as both the opening and the closing quote, so nothing is left.
  EXPECT_EQ(pv::Unquote(one), "");
  std::string two = "\"\"";
  EXPECT_EQ(pv::Unquote(two), "");
  std::string open = "\"a";
  // An opening quote with no closing quote is kept.
  EXPECT_EQ(pv::Unquote(open), "\"a");
  std::string spaced = " \t x y \r\n";
  // Tabs, CR and LF are trimmed at both ends like spaces; the inner space stays.
  EXPECT_EQ(pv::TrimSpaces(spaced), "x y");
  std::string high = "\xA0x\xA0";  // not white space in a single-byte code page
  EXPECT_EQ(pv::TrimSpaces(high), "\xA0x\xA0");
  std::string blank = " \t ";
  // Text made only of blanks trims to empty.
  EXPECT_EQ(pv::TrimSpaces(blank), "");
  // DriveLetterOf gives the upper-case letter for a to z in either case, and 0 for digits and for
  // bytes above 127.
  EXPECT_EQ(pv::DriveLetterOf('c'), 'C');
  EXPECT_EQ(pv::DriveLetterOf('Z'), 'Z');
  EXPECT_EQ(pv::DriveLetterOf('1'), 0);
  EXPECT_EQ(pv::DriveLetterOf('\xE9'), 0);
}

TEST(PathTextTest, CanonicalizeResolvesDotSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\.\\b", "C:\\a\\b"},
      {"C:\\a\\b\\..", "C:\\a"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:\\a\\.\\", "C:\\a\\"},
      {"\\a\\..\\b", "\\b"},
      {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {"a\\..\\..\\b", "..\\b"},  // a relative path keeps what it cannot resolve
      {"C:\\dir\\.hidden\\...", "C:\\dir\\.hidden\\..."},
      {"C:/a/../b", "C:/a/../b"},  // only backslash paths are touched
  };
  // The streamed input names the failing case in the report.
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    EXPECT_EQ(pv::CanonicalizePath(text), expected) << input;
  }
}

// Only "\\?\" followed by a drive letter and colon, or by "UNC\" in any case, is removed. A bare
// letter, a volume name and the "\\.\" device form stay as they are.
TEST(PathTextTest, StripLongPathPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\x", "C:\\x"},
      {"\\\\?\\c:", "c:"},
      {"\\\\?\\unc\\srv\\share", "\\\\srv\\share"},
      {"\\\\?\\C", "\\\\?\\C"},
      {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x"},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    EXPECT_EQ(pv::StripLongPathPrefix(text), expected) << input;
  }
}

// AppendPathPart leaves exactly one backslash between the parts. An empty or null part leaves a
// single trailing backslash, and an empty base takes the part with no backslash added.
TEST(PathTextTest, AppendPathPartJoinsWithOneBackslash) {
  std::string dir = "C:\\dir";
  EXPECT_EQ(pv::AppendPathPart(dir, "Device"), "C:\\dir\\Device");
  dir = "C:\\dir";
  EXPECT_EQ(pv::AppendPathPart(dir, ""), "C:\\dir\\");
  dir = "C:\\dir";
  EXPECT_EQ(pv::AppendPathPart(dir, static_cast<const char*>(nullptr)), "C:\\dir\\");
  dir = "C:\\dir\\";
  EXPECT_EQ(pv::AppendPathPart(dir, "\\Device"), "C:\\dir\\Device");
  dir = "C:\\";
  EXPECT_EQ(pv::AppendPathPart(dir, std::string("x.csv")), "C:\\x.csv");
  dir = "";
  EXPECT_EQ(pv::AppendPathPart(dir, "Device"), "Device");
  dir = "";
  // An empty path gets no backslash, so it does not turn into a root.
  EXPECT_EQ(pv::EnsureTrailingBackslash(dir), "");
}

// FileTitleOf takes the text after the last backslash or drive colon and drops only the final
// extension; in the "Mac 2.5 Spot" case the text after the dot is kept.
TEST(PathTextTest, FileTitleOf) {
  EXPECT_EQ(pv::FileTitleOf("C:\\lib\\Mac 250.dhf"), "Mac 250");
  EXPECT_EQ(pv::FileTitleOf("C:\\lib\\Mac 2.5 Spot"), "Mac 2.5 Spot");
  EXPECT_EQ(pv::FileTitleOf("a.b.c"), "a.b");
  EXPECT_EQ(pv::FileTitleOf("C:\\d.x\\file"), "file");
  EXPECT_EQ(pv::FileTitleOf("C:name.txt"), "name");
  // A name that is only an extension gives an empty title.
  EXPECT_EQ(pv::FileTitleOf(".hidden"), "");
  EXPECT_EQ(pv::FileTitleOf(""), "");
}

// Names are matched whatever their case. Unknown names, a lone percent sign, "%%" and an unclosed
// "%" are left in the text as written.
TEST(PathTextTest, ExpandEnvironmentLeavesUnknownNames) {
  ::setenv("PV_TEST_A", "1", 1);
  ::setenv("PV_TEST_B", "2", 1);
  ::unsetenv("PV_TEST_NONE");
  const std::pair<const char*, const char*> cases[] = {
      {"%PV_TEST_A%%PV_TEST_B%", "12"},
      {"%pv_test_a%", "1"},
      {"%PV_TEST_NONE%\\%PV_TEST_A%", "%PV_TEST_NONE%\\1"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"a%PV_TEST_A", "a%PV_TEST_A"},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    EXPECT_EQ(pv::ExpandEnvironment(text), expected) << input;
  }
}

// The fixture provides drive folders, and PathExists looks up "c:\" style paths in them.
class PathExistsTest : public pvtest::TableTestFolder {};

TEST_F(PathExistsTest, LooksThroughTheDriveFolders) {
  // The fixture has a folder for drive c, so its root is found; "q:\" has none.
  EXPECT_TRUE(pv::PathExists("c:\\"));
  EXPECT_FALSE(pv::PathExists("c:\\dir\\Device"));
  // nativePath maps the drive path to the fixture's real folder, so the file is made where
  // PathExists will look.
  std::filesystem::create_directories(pv::platform::nativePath("C:\\dir\\Device"));
  std::ofstream(pv::platform::nativePath("c:\\dir\\Device\\x.dhf")) << "x";
  // Neither the case of the drive letter nor a trailing backslash changes the answer.
  EXPECT_TRUE(pv::PathExists("C:\\dir\\Device"));
  EXPECT_TRUE(pv::PathExists("c:\\dir\\Device\\"));
  EXPECT_TRUE(pv::PathExists("c:\\dir\\Device\\x.dhf"));
  EXPECT_FALSE(pv::PathExists(""));
  EXPECT_FALSE(pv::PathExists("q:\\"));
}

}  // namespace
