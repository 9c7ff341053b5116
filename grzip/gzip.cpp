#include "grzip/gzip.h"

#include <string>
#include <vector>

#include "grzip/zip_reader.h"
#include "platform/files.h"
#include "platform/options.h"

namespace grzip {
namespace {

namespace files = pv::platform;

struct Planned {
  std::vector<std::string> steps;
  const ZipEntry* entry;
};

std::string joined(const std::string& folder, const std::vector<std::string>& steps,
                   std::size_t count) {
  std::string path = folder;
  for (std::size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
      path += '\\';
    path += steps[i];
  }
  return path;
}

// Every folder on the way must be a real folder (never a link); missing ones
// are created. A folder that could not be made leaves its code in `error`.
bool makeFolders(const std::string& destination, const std::vector<std::string>& steps,
                 std::size_t count, int& error) {
  for (std::size_t level = 1; level <= count; ++level) {
    std::string path = joined(destination, steps, level);
    files::EntryKind kind = files::entryKind(path);
    if (kind == files::EntryKind::missing) {
      error = files::createFolder(path);
      if (error != 0)
        return false;
    } else if (kind != files::EntryKind::folder) {
      return false;
    }
  }
  return true;
}

// Writes one entry; a write the system refused leaves its code in `error`.
bool writeEntry(const std::string& destination, const Planned& planned, bool overwrite,
                int& error) {
  const std::vector<std::string>& steps = planned.steps;
  if (planned.entry->isFolder)
    return makeFolders(destination, steps, steps.size(), error);
  if (!makeFolders(destination, steps, steps.size() - 1, error))
    return false;
  std::string path = joined(destination, steps, steps.size());
  files::EntryKind kind = files::entryKind(path);
  if (kind != files::EntryKind::missing && (kind != files::EntryKind::file || !overwrite))
    return false;  // never write through a link, into a folder, or over a kept file
  const std::string& data = planned.entry->data;
  // A file that already holds these bytes (the same device unpacked again)
  // is left as it is: cutting a file short and writing it anew makes the
  // file system flush it, which costs far more than reading it.
  std::string current;
  if (kind == files::EntryKind::file && files::readWholeFile(path, current, data.size()) == 0 &&
      current == data)
    return true;
  error = files::writeWholeFile(path, data);
  return error == 0;
}

// Checks every entry before anything is written, so a refused archive leaves
// the destination as it was.
bool planEntries(const std::vector<ZipEntry>& entries, const std::string& mask,
                 std::vector<Planned>& plan) {
  for (const ZipEntry& entry : entries) {
    Planned planned{{}, &entry};
    if (entry.isLink || !safeEntrySteps(entry.name, planned.steps))
      return false;
    if (!entry.isFolder && !maskMatches(mask, planned.steps.back()))
      continue;
    plan.push_back(std::move(planned));
  }
  return true;
}

}  // namespace

int GZip::bUnZip(const char* archive, const char* destination, const char* mask, int overwrite) {
  written_.clear();
  writeError_ = 0;
  if (!archive || !destination || !*destination)
    return 0;
  std::string folder = destination;
  if (!files::isFolder(folder))
    return 0;
  std::string bytes;
  if (files::readWholeFile(archive, bytes, pv::options::kMaxDeviceFileBytes) != 0)
    return 0;
  std::vector<ZipEntry> entries;
  if (!readZipArchive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), entries))
    return 0;
  std::vector<Planned> plan;
  if (!planEntries(entries, mask && *mask ? mask : "*.*", plan))
    return 0;
  for (const Planned& planned : plan) {
    if (!writeEntry(folder, planned, overwrite != 0, writeError_))
      return 0;
    if (!planned.entry->isFolder)
      written_.push_back(joined("", planned.steps, planned.steps.size()));
  }
  return 1;
}

}  // namespace grzip
