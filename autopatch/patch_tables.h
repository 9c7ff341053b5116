#pragma once
// The tables of a local patch download, open from StartPatch to FinishPatch:
// the two conversion tables in the library folder and the seven console patch
// tables in the work folder. A null table is not open.
#include <cstdint>
#include <memory>

#include "autopatch/column_cache.h"
#include "tables_util/spreadsheet.h"

namespace pv {

struct PatchTables {
  std::unique_ptr<CSpreadSheet> convertTable;
  std::unique_ptr<CSpreadSheet> idNameTable;
  std::unique_ptr<CSpreadSheet> deviceTable;
  std::unique_ptr<CSpreadSheet> fixtureTable;
  std::unique_ptr<CSpreadSheet> fixtureAddressTable;
  std::unique_ptr<CSpreadSheet> parameterTable;
  std::unique_ptr<CSpreadSheet> stepTable;
  std::unique_ptr<CSpreadSheet> wheelTable;
  std::unique_ptr<CSpreadSheet> setListTable;
  // The StepId of the next Step row copied from a device.
  std::int32_t stepCounter = 1;
  // A StartPatch or FinishPatch is running. Its message boxes run a message
  // loop on the host's thread, and a host timer may call back into the
  // download from there; such a nested start or finish is ignored.
  bool busy = false;
  // A write of this download failed for lack of space: the user has been
  // told, once, and no further entry is processed (StartPatch starts afresh).
  bool outOfSpace = false;
  // The two conversion tables' rows by their key cell exactly as written
  // (quotes and all), with the translation cell beside it, kept up with the
  // keys the download adds.
  ColumnCache convertRows{{{"VistrelName", KeyPart::exact}, {"HalcynID"}}};
  ColumnCache idNameRows{{{"HalcynID", KeyPart::exact}, {"HalcynName"}}};
  // What the searches of the download read from the device, fixture and
  // parameter tables, kept up with their rows and keyed by what is looked up:
  // a device by its name, a fixture by its number and set, a device's
  // parameters by its id.
  ColumnCache deviceNames{{{"Name", KeyPart::text}}};
  ColumnCache fixtureCells{
      {{"FixtureNo", KeyPart::text}, {"SetID", KeyPart::number}, {"FixtureID"}, {"Name"}}};
  ColumnCache parameterDeviceIds{{{"DeviceId", KeyPart::number}}};

  bool consoleTablesOpen() const {
    return deviceTable && fixtureTable && fixtureAddressTable && parameterTable && stepTable &&
           wheelTable && setListTable;
  }
};

}  // namespace pv
