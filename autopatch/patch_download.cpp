#include "autopatch/patch_download.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "autopatch/console_tables.h"
#include "autopatch/conversion_tables.h"
#include "autopatch/device_library.h"
#include "autopatch/out_of_space.h"
#include "autopatch/patch_helpers.h"
#include "console_link/console_messages.h"
#include "ndk/ndk_message.h"
#include "platform/byte_order.h"
#include "pvdriver/host_api.h"
#include "tables_util/path_text.h"

namespace pv {
namespace {

constexpr char kChannelDeviceName[] = "Channel";
constexpr char kDeviceFolderMissing[] = "Couldn't find %s device folder";
constexpr char kRemovalFailed[] = "problem in delete vistrel device folder";

void sendEmptyMessage(ConsoleLink& link, LinkMessage id) {
  CNDKMessage message(id);
  link.send(message);
}

// The part's 16 bytes exactly as the host lays them out (little-endian).
std::array<std::uint8_t, 16> partBytes(const PatchPart& part) {
  std::array<std::uint8_t, 16> bytes{};
  const std::int32_t fields[4] = {part.CtrlChan, part.PortNum, part.DMXChan, part.NumChans};
  for (std::size_t f = 0; f < 4; ++f) {
    writeLe32(bytes.data() + 4 * f, static_cast<std::uint32_t>(fields[f]));
  }
  return bytes;
}

void sendEntryMessage(ConsoleLink& link, const PatchEntry& entry) {
  CNDKMessage message(LinkPatchEntry);
  message.Add(entry.type);
  message.Add(static_cast<int>(entry.spot));
  message.Add(static_cast<int>(entry.numParts()));
  for (const PatchPart& part : entry.parts) {
    std::array<std::uint8_t, 16> bytes = partBytes(part);
    message.Add(bytes.data(), static_cast<unsigned>(bytes.size()));
  }
  link.send(message);
}

void logEntry(TextLog& log, const PatchEntry& entry) {
  log.append("SendPatch: Type=%s, Spot=%d, NumParts=%d\n", entry.type.c_str(), entry.spot,
             entry.numParts());
  for (std::size_t i = 0; i < entry.parts.size(); ++i) {
    const PatchPart& part = entry.parts[i];
    log.append("  Part %d:  CtrlChan=%d, PortNum=%d, DMXChan=%d, NumChans=%d\n",
               static_cast<int>(i), part.CtrlChan, part.PortNum, part.DMXChan, part.NumChans);
  }
}

// The console device and the fixture identity of an entry.
struct EntryFixture {
  std::string deviceName;
  std::int32_t setNumber;
  std::int32_t fixtureNumber;
};

std::optional<EntryFixture> entryFixture(PatchTables& tables, const PatchEntry& entry) {
  if (!entry.typed())
    return EntryFixture{kChannelDeviceName, kChannelSet, entry.parts[0].CtrlChan};
  std::optional<std::string> name = resolveDeviceName(tables, entry.type);
  if (!name)
    return std::nullopt;
  return EntryFixture{*name, kSpotSet, entry.spot};
}

struct DeviceIdentity {
  std::string shortName;
  std::int32_t deviceId = 0;
};

DeviceIdentity deviceIdentity(CSpreadSheet& devices, std::int32_t row) {
  DeviceIdentity identity;
  std::string cell;
  devices.GetCellByField(identity.shortName, "ShortName", row, false);
  if (devices.GetCellByField(cell, "DeviceId", row, false))
    identity.deviceId = cellNumber(cell);
  return identity;
}

bool addPartRows(PatchTables& tables, const EntryFixture& fixture, const DeviceIdentity& device,
                 const PatchPart& part) {
  return addFixtureRows(tables, {device.shortName, fixture.setNumber, fixture.fixtureNumber,
                                 device.deviceId, part.PortNum, part.DMXChan});
}

// The entry's fixture, address and device rows. A failing step has shown
// its message and ends the work on this entry only; the rows written before
// it stay.
void writeEntryRows(PatchTables& tables, const EntryFixture& fixture,
                    const std::string& deviceFolder, const PatchEntry& entry) {
  std::int32_t row = ensureDeviceRow(tables, fixture.deviceName, deviceFolder);
  DeviceIdentity device = deviceIdentity(*tables.deviceTable, row);
  if (!addPartRows(tables, fixture, device, entry.parts[0]))
    return;  // an address id that does not fit 32 bits is never written wrapped
  if (entry.parts.size() > 1 && !addPartRows(tables, fixture, device, entry.parts[1]))
    return;
  copyDeviceRows(tables, deviceFolder, device.deviceId);
}

// Writes the entry's rows into the console tables. Each failing step has
// shown its message and ends the work on this entry only. Once the download
// has run out of disk space no entry is processed any more, and an entry
// whose rows could not all be written for lack of space is taken out again.
void processEntryLocally(PatchContext& context, const PatchEntry& entry) {
  PatchTables& tables = context.tables;
  if (tables.outOfSpace)
    return;
  logEntry(context.log, entry);
  std::string scratch = unpackFolderPath(context.folders);
  // Without a first part there is no address (nor, for a dimmer channel, a
  // fixture number); without open tables (no local StartPatch) nowhere to
  // write: the entry is skipped after its log lines.
  if (entry.parts.empty() || !tables.consoleTablesOpen() || !tables.convertTable ||
      !tables.idNameTable)
    return;
  std::optional<EntryFixture> fixture = entryFixture(tables, entry);
  if (!fixture || !unpackDevice(context.folders, tables, fixture->deviceName))
    return;
  std::string deviceFolder = joinedPath(scratch, fixture->deviceName);
  if (!PathExists(deviceFolder)) {
    showMessage(fillText(kDeviceFolderMissing, deviceFolder));
    return;
  }
  EntryMarks marks(tables);
  writeEntryRows(tables, *fixture, deviceFolder, entry);
  marks.stopWhenOutOfSpace();
}

void deliverEntry(PatchContext& context, const PatchEntry& entry) {
  if (context.link.linkOpen())
    sendEntryMessage(context.link, entry);
  else
    processEntryLocally(context, entry);
}

void notifyWindows() {
  sendWindowCopyData(kRtInterfaceWindow, CopyDataRecord{CopyPatchDone, 0, nullptr});
  sendWindowCopyData(kBrowserWindow, CopyDataRecord{CopyBrowserPatchDone, 0, nullptr});
}

// The order key: dimmer channels (0) before spots (1); a channel by the
// control channel of its first part, or by its spot when it has no part.
// Comparing keys keeps the order strict and consistent for any mix of entries.
std::pair<int, std::int32_t> orderKey(const PatchEntry& entry) {
  if (entry.typed())
    return {1, entry.spot};
  return {0, entry.parts.empty() ? entry.spot : entry.parts[0].CtrlChan};
}

// Marks a StartPatch or FinishPatch as running for its length.
class BusyMark {
 public:
  explicit BusyMark(PatchTables& tables) : tables_(tables) { tables_.busy = true; }
  ~BusyMark() { tables_.busy = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  PatchTables& tables_;
};

}  // namespace

bool comparePatchEntries(const PatchEntry& a, const PatchEntry& b) {
  return orderKey(a) < orderKey(b);
}

void startPatch(PatchContext& context, int hdl) {
  if (context.tables.busy)
    return;
  BusyMark running(context.tables);
  if (context.link.linkOpen()) {
    sendEmptyMessage(context.link, LinkStartPatch);
    return;
  }
  context.log.append("StartPatch: Hdl=%d\n", pvHandleIndex(hdl));
  context.tables.stepCounter = 1;
  context.tables.outOfSpace = false;
  openConversionTables(context.folders, context.tables);
  openConsoleTables(context.folders.workDir(), context.tables);
}

void sendPatch(PatchList& patchList, const char* type, std::int32_t spot, std::int32_t numParts,
               const PatchPart* parts) {
  auto entry = std::make_unique<PatchEntry>();
  if (type)
    entry->type = type;
  entry->spot = spot;
  if (parts && numParts > 0) {
    entry->parts.resize(static_cast<std::size_t>(numParts));
    std::memcpy(entry->parts.data(), parts, entry->parts.size() * sizeof(PatchPart));
  }
  patchList.push_back(std::move(entry));
}

void finishPatch(PatchContext& context, int hdl) {
  if (context.tables.busy)
    return;
  BusyMark running(context.tables);
  // Every entry writes its lines: the log stays open until the download ends.
  TextLog::Hold logOpen(context.log);
  // The entries are taken out first: a SendPatch from inside a message box
  // records into the module's list, for the next FinishPatch.
  PatchList list;
  list.swap(context.patchList);
  // Stable: entries with equal keys keep the host's order, so the first
  // address the host sent for a fixture is its first group.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return comparePatchEntries(*a, *b); });
  if (context.link.linkOpen()) {
    CNDKMessage count(LinkPatchCount);
    count.Add(static_cast<int>(list.size()));
    context.link.send(count);
  }
  for (const auto& entry : list)
    deliverEntry(context, *entry);
  list.clear();
  if (context.link.linkOpen()) {
    sendEmptyMessage(context.link, LinkFinishPatch);
    return;
  }
  // A download stopped for lack of space ends as any other: the console
  // software is told, and reads tables that hold whole entries only.
  context.log.append("FinishPatch: Hdl=%d\n", pvHandleIndex(hdl));
  writeSetList(context.tables);
  closePatchTables(context.tables);
  context.tables.outOfSpace = false;
  notifyWindows();
  if (!removeUnpackFolder(context.folders))
    showMessage(kRemovalFailed);
}

void clearPatch(PatchContext& context) {
  if (context.link.linkOpen())
    sendEmptyMessage(context.link, LinkClearPatch);
  else
    context.log.clear();
}

}  // namespace pv
