#include "autopatch/device_library.h"

#include <vector>

#include "autopatch/patch_helpers.h"
#include "grzip/gzip.h"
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

// Whether a parameter row's DeviceId cell contains the id's text (a
// contains-test: 12 is found in 112), so the device was copied before.
bool parameterTableHolds(PatchTables& tables, std::int32_t deviceId) {
  ColumnCache& deviceIds = tables.parameterDeviceIds;
  deviceIds.sync(*tables.parameterTable);
  std::string id = std::to_string(deviceId);
  for (std::size_t row = 0; row < deviceIds.dataRows(); ++row) {
    if (deviceIds.contains(row, 0, id))
      return true;
  }
  return false;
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
  if (!PathExists(folder))
    CDiskObject().CreateFolderPath(folder);
  return folder;
}

bool unpackDevice(const PatchFolders& folders, const std::string& deviceName) {
  std::string library = findLibraryDeviceFolder(folders, DevicesFolderMessage);
  if (library.empty())
    return false;
  std::string archive = joinedPath(library, deviceName + "." + kDeviceFileExtension);
  std::string title = FileTitleOf(CleanedPathCopy(deviceName));
  std::string scratch = unpackFolderPath(folders);
  int result = 0;
  if (!scratch.empty() && usableDeviceTitle(title)) {
    std::string target = joinedPath(scratch, title);
    CDiskObject disk;
    if (PathExists(target))
      disk.EmptyFolder(target);
    else
      disk.CreateFolderPath(target);
    grzip::GZip zip;
    result = zip.bUnZip(archive.c_str(), target.c_str(), "*.*", 1);
  }
  if (result != 0)
    return true;
  showMessage(fillText(kUnzipFailedText, archive));
  return false;
}

std::int32_t ensureDeviceRow(PatchTables& tables, const std::string& deviceName,
                             const std::string& deviceFolder) {
  CSpreadSheet& devices = *tables.deviceTable;
  std::int32_t row = devices.FindRowByField(deviceName, "Name", 0, false, false);
  if (row != 0)
    return row;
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
