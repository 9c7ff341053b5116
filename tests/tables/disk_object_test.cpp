// CDiskObject on real folders: creation with parents, emptying, tree removal,
// links left pointing outside a tree, and path texts made absolute.
#include "tables_util/disk_object.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/table_test_folder.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using pv::CDiskObject;

// The Windows-style text of a native path, as the driver would build it.
std::string windowsText(std::string path) {
  // Every forward slash becomes a backslash and backslashes already present stay, so "/tmp/x/a"
  // gives "\tmp\x\a", the form the error texts and listings below are compared in.
  for (char& c : path) {
    if (c == '/')
      c = '\\';
  }
  return path;
}

// The process's working folder as a native path; the last test compares it before and after the
// calls to show that none of them changed folder.
std::string currentFolder() {
  return fs::current_path().string();
}

// Each test runs in a fresh folder from TableTestFolder, which also sets PVHALCYN_ROOT to it, so
// drive paths such as "c:\..." land under that folder.
class DiskObjectTest : public pvtest::TableTestFolder {
 protected:
  // Writes a one-byte file; writeBytes creates no parent folders, so each test makes them first.
  void touch(const std::string& name) { writeBytes(path(name), "x"); }
};

TEST_F(DiskObjectTest, CreatesEveryMissingLevelWithEitherSeparator) {
  CDiskObject disk;
  ASSERT_NE(disk.CreateFolderPath(windowsText(path("a/b/c"))), 0) << disk.ErrorText();
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  ASSERT_NE(disk.CreateFolderPath(path("a/b/d/e")), 0) << disk.ErrorText();
  EXPECT_TRUE(fs::is_directory(path("a/b/d/e")));
  // Existing folders: success, nothing else appears.
  ASSERT_NE(disk.CreateFolderPath(path("a/b")), 0);
  // Only "c" and "d" sit in a/b, so creating an existing path added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("a/b")), fs::directory_iterator()), 2);
  EXPECT_EQ(disk.ErrorText(), "");
  // Drive paths map under the root folder.
  ASSERT_NE(disk.CreateFolderPath("c:\\Dorvatine/Work\\Scratch"), 0) << disk.ErrorText();
  // A drive path with mixed separators maps to folder/drive_c/... with every level created.
  EXPECT_TRUE(fs::is_directory(folder + "/drive_c/Dorvatine/Work/Scratch"));
}

TEST_F(DiskObjectTest, CreationStopsAtALevelThatIsAFile) {
  fs::create_directory(path("a"));
  touch("a/file");
  CDiskObject disk;
  // The error text names the level that blocked creation ("a\file"), with the EEXIST text before
  // it, not the whole requested path.
  EXPECT_EQ(disk.CreateFolderPath(windowsText(path("a/file/b"))), 0);
  EXPECT_EQ(disk.ErrorText(),
            std::string(std::strerror(EEXIST)) + " " + windowsText(path("a/file")));
  EXPECT_FALSE(fs::exists(path("a/file/b")));
}

TEST_F(DiskObjectTest, EmptyPathIsAnInternalError) {
  CDiskObject disk;
  EXPECT_EQ(disk.CreateFolderPath(""), 0);
  EXPECT_EQ(disk.ErrorText(), "CDiskObject internal error");
  EXPECT_EQ(disk.RemoveFolder(""), 0);
  EXPECT_EQ(disk.RemoveFolderTree(""), 0);
  EXPECT_EQ(disk.EmptyFolder(""), 0);
  // The calls that follow the failing CreateFolderPath leave the same text, so any of them may
  // have set it.
  EXPECT_EQ(disk.ErrorText(), "CDiskObject internal error");
}

TEST_F(DiskObjectTest, EmptyFolderDeletesFilesOnly) {
  CDiskObject disk;
  fs::create_directories(path("f/sub"));
  touch("f/one.csv");
  touch("f/two");
  touch("f/sub/kept.csv");
  ASSERT_NE(disk.EmptyFolder(path("f")), 0) << disk.ErrorText();
  EXPECT_FALSE(fs::exists(path("f/one.csv")));
  EXPECT_FALSE(fs::exists(path("f/two")));
  EXPECT_TRUE(fs::exists(path("f/sub/kept.csv")));
  // A trailing separator is accepted, and emptying an already empty folder still reports success.
  EXPECT_NE(disk.EmptyFolder(path("f/sub/")), 0);  // an emptied folder empties again fine
  EXPECT_NE(disk.EmptyFolder(path("f/sub")), 0);

  EXPECT_EQ(disk.EmptyFolder(path("missing")), 0);
  // A missing folder fails with the ENOENT text and its search pattern, the folder's Windows text
  // plus "\*.*".
  EXPECT_EQ(disk.ErrorText(),
            std::string(std::strerror(ENOENT)) + " " + windowsText(path("missing")) + "\\*.*");
}

TEST_F(DiskObjectTest, EmptyFolderStopsAtAReadOnlyFile) {
  fs::create_directory(path("f"));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    touch(std::string("f/") + name);
  // The test expects deletion in name order to stop at the read-only file: a and b are gone, c and
  // d remain, and the error names c.txt.
  ASSERT_EQ(::chmod(path("f/c.txt").c_str(), 0444), 0);
  CDiskObject disk;
  EXPECT_EQ(disk.EmptyFolder(path("f")), 0);
  EXPECT_EQ(disk.ErrorText(),
            std::string(std::strerror(EACCES)) + " " + windowsText(path("f")) + "\\c.txt");
  EXPECT_FALSE(fs::exists(path("f/a.txt")));
  EXPECT_FALSE(fs::exists(path("f/b.txt")));
  EXPECT_TRUE(fs::exists(path("f/c.txt")));
  EXPECT_TRUE(fs::exists(path("f/d.txt")));
  // The folder still holds files, so RemoveFolder fails and leaves it in place.
  EXPECT_EQ(disk.RemoveFolder(path("f")), 0);
  EXPECT_TRUE(fs::exists(path("f")));
}

TEST_F(DiskObjectTest, TreeThreeLevelsDeepIsRemovedBottomUp) {
  fs::create_directories(path("t/a/a1/a2"));
  fs::create_directories(path("t/b"));
  for (const char* name : {"t/top", "t/a/x", "t/a/a1/y", "t/a/a1/a2/z", "t/b/w"})
    touch(name);
  CDiskObject disk;
  Names subfolders;
  // Subfolders come back with a trailing backslash, each parent before its children, in name
  // order.
  ASSERT_NE(disk.ListSubfoldersDeep(path("t"), subfolders), 0);
  std::string t = windowsText(path("t")) + "\\";
  EXPECT_EQ(subfolders, (Names{t + "a\\", t + "a\\a1\\", t + "a\\a1\\a2\\", t + "b\\"}));
  ASSERT_NE(disk.RemoveFolderTree(path("t")), 0) << disk.ErrorText();
  EXPECT_FALSE(fs::exists(path("t")));

  // A tree removed once fails the second time, naming t's "*.*" pattern.
  EXPECT_EQ(disk.RemoveFolderTree(path("t")), 0);
  EXPECT_EQ(disk.ErrorText(), std::string(std::strerror(ENOENT)) + " " + t + "*.*");
}

TEST_F(DiskObjectTest, LinksOutOfATreeAreRemovedNotFollowed) {
  fs::create_directories(path("outside/inner"));
  touch("outside/keep.csv");
  touch("outside/inner/keep2.csv");
  touch("outside/file.csv");
  fs::create_directories(path("tree/sub"));
  fs::create_directory_symlink(path("outside"), path("tree/sub/folder-link"));
  fs::create_directory_symlink(path("outside"), path("tree/top-link"));
  fs::create_symlink(path("outside/file.csv"), path("tree/file-link"));
  fs::create_symlink(path("nowhere"), path("tree/dangling"));

  CDiskObject disk;
  ASSERT_NE(disk.RemoveFolderTree(path("tree")), 0) << disk.ErrorText();
  // symlink_status checks the entry itself, so a leftover link, even a dangling one, would still
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
  EXPECT_TRUE(fs::exists(path("outside/keep.csv")));
  EXPECT_TRUE(fs::exists(path("outside/inner/keep2.csv")));
  EXPECT_TRUE(fs::exists(path("outside/file.csv")));

  // A folder given as a link: the link goes, its target stays whole.
  fs::create_directory_symlink(path("outside"), path("given-link"));
  ASSERT_NE(disk.RemoveFolder(path("given-link")), 0) << disk.ErrorText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("given-link"))));
  fs::create_directory_symlink(path("outside"), path("given-link"));
  ASSERT_NE(disk.EmptyFolder(path("given-link")), 0) << disk.ErrorText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("given-link"))));
  EXPECT_TRUE(fs::exists(path("outside/file.csv")));
  fs::create_directory_symlink(path("outside"), path("given-link"));
  // A link given in Windows form with a trailing backslash is also removed as a link, not
  // followed.
  ASSERT_NE(disk.RemoveFolderTree(windowsText(path("given-link")) + "\\"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("given-link"))));
  EXPECT_TRUE(fs::exists(path("outside/keep.csv")));
  EXPECT_TRUE(fs::exists(path("outside/inner/keep2.csv")));
}

TEST_F(DiskObjectTest, ListFilesMergesInSortedOrder) {
  fs::create_directories(path("l/sub"));
  for (const char* name : {"l/b.csv", "l/B.csv", "l/a", "l/c.txt"})
    touch(name);
  CDiskObject disk;
  Names list{"aa", "zz"};
  // ListFiles merges bare names into the existing list in byte order (upper case before lower) and
  // leaves out subfolders.
  ASSERT_NE(disk.ListFiles(path("l"), list, 0), 0);
  EXPECT_EQ(list, (Names{"B.csv", "a", "aa", "b.csv", "c.txt", "zz"}));

  Names csv;
  // The pattern matches regardless of case, and flag 1 yields full Windows-style paths.
  ASSERT_NE(disk.ListFilesMatching("*.CSV", path("l"), csv, 1), 0);
  std::string l = windowsText(path("l")) + "\\";
  EXPECT_EQ(csv, (Names{l + "B.csv", l + "b.csv"}));
  Names none;
  // No match still succeeds and adds nothing.
  EXPECT_NE(disk.ListFilesMatching("*.bmp", path("l"), none, 0), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(DiskObjectTest, PathsAreMadeAbsoluteWithoutChangingTheCurrentFolder) {
  fs::create_directories(path("w/x/y"));
  std::string before = currentFolder();
  ASSERT_EQ(::chdir(path("w/x/y").c_str()), 0);
  std::string here = windowsText(currentFolder());
  // canonical gives w in the resolved form current_path reports, so the texts below compare equal.
  std::string w = windowsText(fs::canonical(path("w")).string());
  CDiskObject disk;

  std::string dotted = ".\\Devices";
  disk.MakeAbsolutePath(dotted);
  // A "." step is kept in the result as it stands, while the ".." steps below are resolved.
  EXPECT_EQ(dotted, here + "\\.\\Devices");
  std::string up = "../..\\Lib\\Device.dhf";
  disk.MakeAbsolutePath(up);
  EXPECT_EQ(up, w + "\\Lib\\Device.dhf");
  std::string rooted = "\\data\\x";
  disk.MakeAbsolutePath(rooted);
  // A rooted path is left as is; a drive path only has its separators turned into backslashes.
  EXPECT_EQ(rooted, "\\data\\x");
  std::string drive = "d:/x";
  disk.MakeAbsolutePath(drive);
  EXPECT_EQ(drive, "d:\\x");
  std::string unc = "//server/share";
  disk.QualifyFolderPath(unc);
  // QualifyFolderPath also ends a folder path with a backslash, so "//server/share" becomes
  // "\\server\share\".
  EXPECT_EQ(unc, "\\\\server\\share\\");
  // Far more steps up than there are folders stop at the root.
  std::string top;
  for (int i = 0; i < 30; ++i)
    top += "..\\";
  disk.QualifyFolderPath(top);
  // Thirty steps up stop at the root, "\".
  EXPECT_EQ(top, "\\");

  // A relative path is resolved against the working folder w/x/y, so "..\made\here" is created
  // under w/x.
  ASSERT_NE(disk.CreateFolderPath("..\\made\\here"), 0) << disk.ErrorText();
  EXPECT_TRUE(fs::is_directory(path("w/x/made/here")));
  EXPECT_EQ(windowsText(currentFolder()), here);
  // Restores the working folder so that later tests run from where they started.
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
