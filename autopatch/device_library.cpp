#include "autopatch/device_library.h"

#include <algorithm>
#include <vector>

#include "autopatch/out_of_space.h"
#include "autopatch/patch_helpers.h"
#include "grzip/gzip.h"
#include "platform/device_names.h"
#include "platform/files.h"
#include "tables_util/disk_object.h"
#include "tables_util/path_text.h"

namespace pv {
namespace {

constexpr char kDeviceFolderName[] = "Device";
constexpr char kDeviceFileExtension[] = "dhf";
constexpr char kDevicesFolderText[] = "The devices folder located in %s. \nCouldn't be found !!!";
constexpr char kVistrelDevicesFolderText[] =
    "The vistrel devices folder located at %s.\nCouldn't be found !!!";
constexpr char kUnzipFailedText[] = "Error in unzipping device file: %s.";

constexpr char kDeviceFile[] = "Device.csv";
constexpr char kParameterFile[] = "Parameter.csv";
constexpr char kStepFile[] = "Step.csv";
constexpr char kWheelFile[] = "WheelAssignment.csv";

const char* folderMessageText(LibraryFolderMessage variant) {
  return variant == DevicesFolderMessage ? kDevicesFolderText : kVistrelDevicesFolderText;
}

// A device title that would put the unpacked files outside their own folder
// in the scratch folder ("" or "." is the scratch folder itself, ".." the
// library device folder).
bool usableDeviceTitle(const std::string& title) {
  return !title.empty() && title != "." && title != ".." &&
         title.find_first_of("\\/:") == std::string::npos;
}

// A device name with a step that names a Windows device: "COM3" would make
// the driver open "COM3.dhf", a serial port on Windows.
// Deletes what lies directly in `folder`, folders aside, except the plain
// files named in `kept`.
void leaveOnly(const std::string& folder, const std::vector<std::string>& kept) {
  std::vector<platform::FolderEntry> entries;
  if (platform::listFolder(folder, "*.*", entries) != 0)
    return;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::folder)
      continue;
    bool keep = entry.kind == platform::EntryKind::file &&
                std::any_of(kept.begin(), kept.end(), [&](const std::string& name) {
                  return platform::sameFileName(name, entry.name);
                });
    if (!keep)
      platform::deleteFile(joinedPath(folder, entry.name));
  }
}

// Unpacks the archive into `folder` so that the folder then holds what it
// would hold had its files been deleted before the unpack: links and the
// like go first (an unpack never writes through them), the files the
// archive does not hold after it. Every entry unpacks its device again,
// mostly over the files of the same device, and writing over a file costs
// the file system far less than deleting it and making it anew.
int unpackOver(const std::string& archive, const std::string& folder, int& writeError) {
  std::vector<platform::FolderEntry> entries;
  std::vector<std::string> plainFiles;
  if (platform::listFolder(folder, "*.*", entries) == 0) {
    for (const platform::FolderEntry& entry : entries) {
      if (entry.kind == platform::EntryKind::file)
        plainFiles.push_back(entry.name);
    }
  }
  leaveOnly(folder, plainFiles);
  grzip::GZip zip;
  int result = zip.bUnZip(archive.c_str(), folder.c_str(), "*.*", 1);
  writeError = zip.writeError();
  leaveOnly(folder, result != 0 ? zip.writtenFiles() : std::vector<std::string>{});
  return result;
}

bool namesWindowsDevice(const std::string& deviceName) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = deviceName.find_first_of("\\/", start);
    if (platform::isReservedDeviceName(deviceName.substr(start, end - start)))
      return true;
    if (end == std::string::npos)
      return false;
    start = end + 1;
  }
}

// Makes the path a real folder. A link there (a user or another program may
// have planted one, to somewhere valuable) is removed itself, never what it
// points to, and a folder is made in its place. Returns what is there then;
// `error` holds the system's code when the folder could not be made in a
// parent that exists (a full disk).
platform::EntryKind realFolderAt(const std::string& path, int& error) {
  CDiskObject disk;
  if (platform::isLink(path))
    disk.RemoveFolder(path);
  if (platform::entryKind(path) == platform::EntryKind::missing) {
    error = platform::createFolder(path);
    if (platform::isNotFoundError(error))
      disk.CreateFolderPath(path);  // with its missing parents
  }
  return platform::entryKind(path);
}

platform::EntryKind realFolderAt(const std::string& path) {
  int ignored = 0;
  return realFolderAt(path, ignored);
}

// Appends every row from row 2 on of `source` to `target`.
template <typename EditRow>
void appendDataRows(CSpreadSheet& source, CSpreadSheet& target, EditRow editRow) {
  std::vector<std::string> fields;
  for (std::int32_t row = 2; row <= source.RowCount(); ++row) {
    if (!source.GetRow(fields, row))
      continue;
    editRow(fields);
    target.PutRow(fields, 0, false);
    fields.clear();
  }
}

// Whether a parameter row's DeviceId cell reads as the id, so the device was
// copied before. The whole number counts: 12 is not copied with 112.
bool parameterTableHolds(PatchTables& tables, std::int32_t deviceId) {
  ColumnCache& deviceIds = tables.parameterDeviceIds;
  deviceIds.sync(*tables.parameterTable);
  return !deviceIds.rowsWithKey({std::to_string(deviceId)}).empty();
}

}  // namespace

std::string findLibraryDeviceFolder(const PatchFolders& folders, LibraryFolderMessage variant) {
  std::string folder = joinedPath(folders.libraryDir(), kDeviceFolderName);
  if (PathExists(folder))
    return folder;
  showMessage(fillText(folderMessageText(variant), folder));
  return "";
}

std::string unpackFolderPath(const PatchFolders& folders) {
  std::string library = findLibraryDeviceFolder(folders, VistrelDevicesFolderMessage);
  if (library.empty())
    return "";
  std::string folder = joinedPath(library, kDeviceFolderName);
  realFolderAt(folder);
  return folder;
}

bool unpackDevice(const PatchFolders& folders, PatchTables& tables, const std::string& deviceName) {
  std::string library = findLibraryDeviceFolder(folders, DevicesFolderMessage);
  if (library.empty())
    return false;
  std::string archive = joinedPath(library, deviceName + "." + kDeviceFileExtension);
  std::string title = FileTitleOf(CleanedPathCopy(deviceName));
  int result = 0;
  int writeError = 0;
  std::string target;
  // Refused before anything is opened, made or emptied.
  std::string scratch = namesWindowsDevice(deviceName) ? "" : unpackFolderPath(folders);
  if (!scratch.empty() && usableDeviceTitle(title)) {
    target = joinedPath(scratch, title);
    if (realFolderAt(target, writeError) == platform::EntryKind::folder)
      result = unpackOver(archive, target, writeError);
  }
  if (result != 0)
    return true;
  // The device file is fine when the disk is full: the user is told what
  // the matter is, once, and the download stops there.
  if (platform::isOutOfSpaceError(writeError))
    stopForLackOfSpace(tables, fillText(kUnzipFailedText, archive), writeError, target);
  else
    showMessage(fillText(kUnzipFailedText, archive));
  return false;
}

std::int32_t ensureDeviceRow(PatchTables& tables, const std::string& deviceName,
                             const std::string& deviceFolder) {
  CSpreadSheet& devices = *tables.deviceTable;
  tables.deviceNames.sync(devices);
  // The whole name counts: "Moving Head 250" is not the row of "Moving Head
  // 250 Pro".
  const std::vector<std::size_t>& rows = tables.deviceNames.rowsWithKey({deviceName});
  if (!rows.empty())
    return static_cast<std::int32_t>(rows.front()) + 2;
  {
    CSpreadSheet source(plainJoin(deviceFolder, kDeviceFile), ",", false);
    std::vector<std::string> fields;
    if (source.GetRow(fields, 2))
      devices.PutRow(fields, 0, false);
  }
  return devices.RowCount();
}

void copyDeviceRows(PatchTables& tables, const std::string& deviceFolder, std::int32_t deviceId) {
  if (parameterTableHolds(tables, deviceId))
    return;
  {
    CSpreadSheet parameters(plainJoin(deviceFolder, kParameterFile), ",", false);
    if (parameters.RowCount() <= 1)
      return;
    appendDataRows(parameters, *tables.parameterTable, [](std::vector<std::string>&) {});
  }
  {
    CSpreadSheet steps(plainJoin(deviceFolder, kStepFile), ",", false);
    std::int32_t& stepCounter = tables.stepCounter;
    appendDataRows(steps, *tables.stepTable, [&stepCounter](std::vector<std::string>& fields) {
      fields[0] = std::to_string(stepCounter++);
    });
  }
  {
    CSpreadSheet wheels(plainJoin(deviceFolder, kWheelFile), ",", false);
    appendDataRows(wheels, *tables.wheelTable, [](std::vector<std::string>&) {});
  }
}

bool removeUnpackFolder(const PatchFolders& folders) {
  std::string folder = unpackFolderPath(folders);
  if (folder.empty())
    return true;
  return CDiskObject().RemoveFolderTree(folder) != 0;
}

}  // namespace pv
