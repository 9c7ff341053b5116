// The device-file decompressor against archives written by Python's zip
// writer: what it unpacks, and every archive it must refuse without writing
// anything (damaged, encrypted, other methods, links, escaping names).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "grzip/gzip.h"
#include "grzip/zip_reader.h"
#include "platform/options.h"
#include "support/temp_root.h"
#include "support/zip_support.h"

namespace pvtest {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root: inputs go under src, archives under lib, and the target
// is out/Spot. SetUp creates the target, so "/out" and "/out/Spot" are the only paths an unpack
// that writes nothing leaves behind.
class GZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(target());
    writeFile(source() + "/Device.csv", "DeviceId,Name\r\n7,\"Spot 575\"\r\n");
    std::string big;
    for (int i = 0; i < 2000; ++i)
      big += std::to_string(i) + ",\"Step\"," + std::to_string(i * 7 % 255) + "\n";
    writeFile(source() + "/Step.csv", big);
  }

  // The source and target paths are derived from the root each call, so they stay valid for the
  // fixture's whole life.
  std::string source() const { return root.path() + "/src"; }
  std::string target() const { return root.path() + "/out/Spot"; }
  std::string archive(const std::string& name) const { return root.path() + "/lib/" + name; }

  // Hands back bUnZip's result unchanged. The tests read nonzero as success and zero as refusal;
  // "*.*" and overwrite 1 are the defaults most tests use.
  int unzip(const std::string& path, const char* mask = "*.*", int overwrite = 1) {
    grzip::GZip zip;
    return zip.bUnZip(path.c_str(), target().c_str(), mask, overwrite);
  }

  // Everything below the temporary root except the inputs.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    // Paths are taken relative to the root. The rfind(prefix, 0) == 0 test is a prefix check, so
    // src, lib and everything inside them are dropped.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      std::string path = entry.path().string().substr(root.path().size());
      if (path.rfind("/src", 0) != 0 && path.rfind("/lib", 0) != 0)
        names.push_back(path);
    }
    // Sorted so the comparisons do not depend on the order the directory iterator returns.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempRoot root;
};

TEST_F(GZipTest, UnpacksDeflatedAndStoredEntriesByteForByte) {
  for (const char* method : {"deflated", "stored"}) {
    std::string path = archive(std::string(method) + ".dhf");
    ASSERT_TRUE(zipTool("folder", {path, source(), method}));
    // Each method starts from an emptied target, so files left by the deflated pass cannot make
    // the stored pass look correct.
    fs::remove_all(target());
    fs::create_directories(target());
    EXPECT_NE(unzip(path), 0) << method;
    EXPECT_EQ(readFile(target() + "/Device.csv"), readFile(source() + "/Device.csv"));
    EXPECT_EQ(readFile(target() + "/Step.csv"), readFile(source() + "/Step.csv"));
  }
}

TEST_F(GZipTest, RecreatesSubfoldersAndFiltersByMask) {
  std::string path = archive("nested.dhf");
  // "sub/" is a folder entry. With mask "*.csv", c.CSV matches despite the case and b.txt is
  // skipped. The folders sub and sub/inner appear only as the path to the matching a.csv.
  ASSERT_TRUE(zipTool("entries", {path, "sub/", "sub/inner/a.csv=A", "b.txt=B", "c.CSV=C"}));
  EXPECT_NE(unzip(path, "*.csv"), 0);
  EXPECT_EQ(written(),
            (std::vector<std::string>{"/out", "/out/Spot", "/out/Spot/c.CSV", "/out/Spot/sub",
                                      "/out/Spot/sub/inner", "/out/Spot/sub/inner/a.csv"}));
  EXPECT_EQ(readFile(target() + "/sub/inner/a.csv"), "A");
}

TEST_F(GZipTest, OverwriteFlagDecidesAboutExistingFiles) {
  std::string path = archive("one.dhf");
  ASSERT_TRUE(zipTool("entries", {path, "a.csv=new"}));
  writeFile(target() + "/a.csv", "old");
  // With overwrite 0, an existing file makes the whole call return 0 and keeps "old". With 1, the
  // same archive replaces it.
  EXPECT_EQ(unzip(path, "*.*", 0), 0);
  EXPECT_EQ(readFile(target() + "/a.csv"), "old");
  EXPECT_NE(unzip(path, "*.*", 1), 0);
  EXPECT_EQ(readFile(target() + "/a.csv"), "new");
}

TEST_F(GZipTest, RefusesDamagedEncryptedAndOtherArchivesWithoutWriting) {
  std::vector<std::string> refused;
  ASSERT_TRUE(zipTool("damaged", {archive("damaged.dhf"), source()}));
  refused.push_back(archive("damaged.dhf"));
  ASSERT_TRUE(zipTool("encrypted", {archive("encrypted.dhf"), source()}));
  refused.push_back(archive("encrypted.dhf"));
  ASSERT_TRUE(zipTool("bzip2", {archive("bzip2.dhf"), "a.csv=some text"}));
  refused.push_back(archive("bzip2.dhf"));
  // Cut short: the central directory is gone.
  ASSERT_TRUE(zipTool("folder", {archive("whole.dhf"), source()}));
  std::string whole = readFile(archive("whole.dhf"));
  // Keeping the first half leaves the start of the archive intact but loses its end.
  writeFile(archive("short.dhf"), whole.substr(0, whole.size() / 2));
  refused.push_back(archive("short.dhf"));
  writeFile(archive("text.dhf"), "not an archive at all");
  refused.push_back(archive("text.dhf"));
  // missing.dhf is never written, so this case covers an archive path that does not exist.
  refused.push_back(archive("missing.dhf"));
  // All cases share one target, so a write by any earlier case would also fail every later check.
  for (const std::string& path : refused) {
    EXPECT_EQ(unzip(path), 0) << path;
    EXPECT_EQ(written(), (std::vector<std::string>{"/out", "/out/Spot"})) << path;
  }
}

TEST_F(GZipTest, RefusesEntriesThatWouldLeaveTheTargetFolder) {
  // Besides names that climb or start at a root or drive, in slash or backslash form, the list
  // holds names that stay inside yet are refused too: one made only of dots, a step ending in a
  // dot, and a step that is a single space.
  const char* names[] = {"../evil.csv",
                         "sub/../../evil.csv",
                         "/tmp/evil.csv",
                         "C:/evil.csv",
                         "c:evil.csv",
                         "..\\evil.csv",
                         "sub\\..\\..\\evil.csv",
                         "\\evil.csv",
                         "./a/../../evil.csv",
                         "...",
                         "a./b.csv",
                         "a/ /b.csv"};
  for (const char* name : names) {
    std::string path = archive("escape.dhf");
    // A harmless entry first: a refused archive writes nothing at all.
    ASSERT_TRUE(zipTool("entries", {path, "fine.csv=ok", std::string(name) + "=bad"}));
    EXPECT_EQ(unzip(path), 0) << name;
    EXPECT_EQ(written(), (std::vector<std::string>{"/out", "/out/Spot"})) << name;
  }
}

// Windows opens a device for these names, in any step, with any extension;
// names that only resemble them unpack as usual.
TEST_F(GZipTest, RefusesWindowsDeviceNamesInAnyStep) {
  for (const char* name :
       {"com3.csv", "NUL.dhf", "Con", "aux.tar.gz", "sub/LPT9.csv", "prn/a.csv", "COM1 .csv"}) {
    std::string path = archive("device.dhf");
    ASSERT_TRUE(zipTool("entries", {path, "fine.csv=ok", std::string(name) + "=bad"}));
    EXPECT_EQ(unzip(path), 0) << name;
    EXPECT_EQ(written(), (std::vector<std::string>{"/out", "/out/Spot"})) << name;
  }
  // Each name only contains or extends a device stem, so all five unpack. The check on the nested
  // file shows that "auxiliary" and "nul-x" are accepted as folder and file names.
  ASSERT_TRUE(zipTool("entries", {archive("alike.dhf"), "CONSOLE.csv=1", "com10.csv=2", "LPT.csv=3",
                                  "xnul.csv=4", "auxiliary/nul-x.csv=5"}));
  EXPECT_NE(unzip(archive("alike.dhf")), 0);
  EXPECT_EQ(readFile(target() + "/auxiliary/nul-x.csv"), "5");
}

TEST_F(GZipTest, NeverCreatesOrWritesThroughALink) {
  // A link entry whose target climbs out is refused, and no link or file is left in the target.
  ASSERT_TRUE(zipTool("link", {archive("link.dhf"), "Device.csv", "../../outside.csv"}));
  EXPECT_EQ(unzip(archive("link.dhf")), 0);
  EXPECT_EQ(written(), (std::vector<std::string>{"/out", "/out/Spot"}));

  // A link already in the target (left by someone else) is not followed.
  std::string outside = root.path() + "/outside.csv";
  writeFile(outside, "keep");
  // Device.csv in the target already links outside, and the plain archive holds a Device.csv. The
  // unpack returns 0 and the outside file keeps its text.
  ASSERT_EQ(::symlink(outside.c_str(), (target() + "/Device.csv").c_str()), 0);
  ASSERT_TRUE(zipTool("folder", {archive("plain.dhf"), source()}));
  EXPECT_EQ(unzip(archive("plain.dhf")), 0);
  EXPECT_EQ(readFile(outside), "keep");
  // The folder step sub is a link to the root, so following it would create root/x.csv.
  ASSERT_EQ(::symlink(root.path().c_str(), (target() + "/sub").c_str()), 0);
  ASSERT_TRUE(zipTool("entries", {archive("through.dhf"), "sub/x.csv=bad"}));
  EXPECT_EQ(unzip(archive("through.dhf")), 0);
  EXPECT_FALSE(fs::exists(root.path() + "/x.csv"));
}

// Each limit holds to the byte: at the limit the archive unpacks, one byte
// over it is refused with nothing written.
TEST_F(GZipTest, RefusesArchivesOverTheFileOrTheUnpackedSizeLimit) {
  using pv::options::kMaxDeviceFileBytes;
  using pv::options::kMaxUnpackedDeviceBytes;
  // For example, entry("a.csv", 1000) gives "a.csv:1000:LF".
  auto entry = [](const char* name, std::uint64_t bytes) {
    return std::string(name) + ":" + std::to_string(bytes) + ":LF";
  };
  // Stored, so the archive is its content plus headers of a fixed size.
  std::string probe = archive("probe.dhf");
  ASSERT_TRUE(zipTool("repeated", {probe, "stored", entry("a.csv", 1000)}));
  // Worked numbers: if the probe is 1000 + H bytes, headers is H and content is the limit minus H.
  // The assert that follows checks that the header size did not change with the content size, so
  // at.dhf lands exactly on the limit and over.dhf one byte past it.
  std::uint64_t headers = fs::file_size(probe) - 1000;
  std::uint64_t content = kMaxDeviceFileBytes - headers;
  ASSERT_TRUE(zipTool("repeated", {archive("at.dhf"), "stored", entry("a.csv", content)}));
  ASSERT_EQ(fs::file_size(archive("at.dhf")), kMaxDeviceFileBytes);
  ASSERT_TRUE(zipTool("repeated", {archive("over.dhf"), "stored", entry("a.csv", content + 1)}));
  // Deflated: a small archive whose two entries together pass the limit.
  std::uint64_t first = kMaxUnpackedDeviceBytes / 2;
  // Taking second as the remainder keeps the sum exact for an odd limit: a limit of 7 gives 3 and
  // 4.
  std::uint64_t second = kMaxUnpackedDeviceBytes - first;
  ASSERT_TRUE(zipTool("repeated", {archive("unpacks.dhf"), "deflated", entry("a.csv", first),
                                   entry("b.csv", second)}));
  ASSERT_TRUE(zipTool("repeated", {archive("expands.dhf"), "deflated", entry("a.csv", first),
                                   entry("b.csv", second + 1)}));

  // Both refusals run before any accepted archive, so the check that only the empty target exists
  // applies to them alone.
  EXPECT_EQ(unzip(archive("over.dhf")), 0);
  EXPECT_EQ(unzip(archive("expands.dhf")), 0);
  EXPECT_EQ(written(), (std::vector<std::string>{"/out", "/out/Spot"}));
  EXPECT_NE(unzip(archive("at.dhf")), 0);
  EXPECT_EQ(fs::file_size(target() + "/a.csv"), content);
  EXPECT_NE(unzip(archive("unpacks.dhf")), 0);
  EXPECT_EQ(fs::file_size(target() + "/b.csv"), second);
}

// Matching ignores case, "?" stands for one character, "*.*" also matches a name with no dot, and
// "*.csv" must reach the end of the name.
TEST(ZipReader, MaskMatchesLikeWindows) {
  EXPECT_TRUE(grzip::maskMatches("*.*", "Device"));
  EXPECT_TRUE(grzip::maskMatches("*.csv", "Step.CSV"));
  EXPECT_TRUE(grzip::maskMatches("St?p.*", "step.csv"));
  EXPECT_FALSE(grzip::maskMatches("*.csv", "Step.csv.bak"));
  EXPECT_FALSE(grzip::maskMatches("a*b", "a"));
}

TEST(ZipReader, RefusesEveryTruncationOfAValidArchiveWithoutCrashing) {
  TempRoot root;
  std::string path = root.path() + "/a.zip";
  ASSERT_TRUE(zipTool("entries", {path, "a.csv=alpha", "sub/b.csv=beta beta beta"}));
  std::string bytes = readFile(path);
  std::vector<grzip::ZipEntry> entries;
  auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  ASSERT_TRUE(grzip::readZipArchive(data, bytes.size(), entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "sub/b.csv");
  EXPECT_EQ(entries[1].data, "beta beta beta");
  // Every prefix, from 0 bytes up to one byte short, must be refused. The same entries vector is
  // reused for each attempt.
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(grzip::readZipArchive(data, size, entries)) << size;
}

}  // namespace
}  // namespace pvtest
