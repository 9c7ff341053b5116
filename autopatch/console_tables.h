#pragma once
// The console software's seven patch tables in its work folder: emptied with
// their header rows at the start of a local download, filled with fixture and
// address rows (and the devices' own rows), ended with the set list.
#include <cstdint>
#include <string>

#include "autopatch/patch_tables.h"

namespace pv {

// Set numbers of the set list.
inline constexpr std::int32_t kChannelSet = 0;
inline constexpr std::int32_t kSpotSet = 1;

// Opens the seven tables under the work folder, each emptied and given its
// header row. An empty work folder text opens none of them (the tables would
// otherwise land at the root of the current drive).
void openConsoleTables(const std::string& workDir, PatchTables& tables);

struct FixturePart {
  std::string shortName;
  std::int32_t setNumber;
  std::int32_t fixtureNumber;
  std::int32_t deviceId;
  std::int32_t portNum;
  std::int32_t dmxChan;
};

// Adds the fixture row (for a fixture not in the table yet) and the address
// row of one part. False, with nothing written, when the fixture's address id
// (FixtureID x 1000 + the rows found) would not fit a signed 32-bit number.
bool addFixtureRows(PatchTables& tables, const FixturePart& part);

// The three rows of the set list: Channel, Spot, Matrix.
void writeSetList(PatchTables& tables);

// Releases the nine tables in opening order; each released table is not open.
void closePatchTables(PatchTables& tables);

}  // namespace pv
