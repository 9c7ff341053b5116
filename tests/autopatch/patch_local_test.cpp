// The local route of the patch download (no console connection): the seven
// console tables checked file by file as bytes, the log, the message boxes,
// the two window notifications and the scratch folder.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "autopatch/patch_driver.h"
#include "support/loopback.h"

namespace pvtest {
namespace {

using Parts = std::vector<PvPatchPart>;

// The part count defaults to one channel.
PvPatchPart part(int ctrl, int port, int dmx, int count = 1) {
  return PvPatchPart{ctrl, port, dmx, count};
}

// No console is bound in these tests, so every call takes the local route.
class LocalPatch : public PatchDriverTest {};

TEST_F(LocalPatch, DownloadWritesEveryTableAndNotifiesBothWindows) {
  PlayedWindow rtInterface("RTInterface");
  PlayedWindow browser("Dorvatine_Browser");
  StartPatch(0x10003);  // only the low 16 bits count
  // Sent out of order on purpose: tables and log show them sorted, untyped entries by control
  // channel before typed ones by spot.
  send("", 0, {part(5, 0, 4)});
  send("Mac 500", 12, {part(0, 0, 10, 16), part(0, 1, 0, 2)});
  send("", 0, {part(2, 0, 1)});
  // This second Mac 500 fixture at spot 3 sorts before spot 12, so it is Spot575_1.
  send("Mac 500", 3, {part(0, 0, 30, 16)});
  // Big Spot sends three parts but only the first two get address rows, 10014000 and 10014001:
  // FixtureID times 1000 plus the part's index, port PortNum + 1 and offset DMXChan + 1, so
  // part(0, 2, 7, 20) gives port 3, offset 8.
  send("Big Spot", 14, {part(0, 2, 7, 20), part(0, 3, 0, 4), part(0, 4, 0, 4)});
  // Fixture ids are set here: a dimmer keeps its control channel (2, 5) with SetID 0, and a spot
  // gets 10000 plus its number with SetID 1, so spot 12 becomes 10012.
  FinishPatch(0x20007);

  // Each window gets exactly one message, with these dwData values.
  EXPECT_EQ(rtInterface.received(), std::vector<std::uint32_t>{25});
  EXPECT_EQ(browser.received(), std::vector<std::uint32_t>{41});
  EXPECT_EQ(messageBoxes(), "");
  // The finish removes the unpack scratch folder.
  EXPECT_FALSE(unpackFolderExists());

  // One row per device, in the order first met after sorting: Channel for the dimmers, Spot 575
  // (Mac 500 is id 7) for spot 3, Spot 1200 (Big Spot is 23) for spot 14.
  EXPECT_EQ(workFile("Device.csv"), tableText({kDeviceHeader, "1,\"Channel\",\"Dim\",1,0,0,",
                                               "7,\"Spot 575\",\"Spot575\",2,540,270,",
                                               "23,\"Spot 1200\",\"Spot\",2,540,250,"}));
  // Dimmer channels by control channel, then spots by number; a short name
  // contained in earlier names (Spot in Spot575) continues their numbering.
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "2,\"Dim_1\",0,2,1,0,0,0,,", "5,\"Dim_2\",0,5,1,0,0,0,,",
                       "10003,\"Spot575_1\",1,3,7,0,0,0,,", "10012,\"Spot575_2\",1,12,7,0,0,0,,",
                       "10014,\"Spot_3\",1,14,23,0,0,0,,"}));
  // Address rows of the first two parts only; ports and channels from 1.
  EXPECT_EQ(
      workFile("FixtureAddress.csv"),
      tableText({kAddressHeader, "2000,2,0,1,1,2", "5000,5,0,1,1,5", "10003000,10003,1,1,1,31",
                 "10012000,10012,1,1,1,11", "10012001,10012,1,2,2,1", "10014000,10014,1,1,3,8",
                 "10014001,10014,1,2,4,1"}));
  // Parameter rows are copied unchanged, device by device in Device.csv order; Spot 1200 adds no
  // wheel rows below, having none.
  EXPECT_EQ(workFile("Parameter.csv"),
            tableText({kParameterHeader, "101,1,\"Intensity\",1,0,1,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "701,1,\"Intensity\",1,0,7,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "702,2,\"Pan\",2,0,7,16,2,0,1,128,2,3,0,0,1,0,,,",
                       "2301,1,\"Intensity\",1,0,23,16,1,0,1,0,1,2,0,0,1,0,,,"}));
  // StepIds renumbered from 1 across the devices, in copy order.
  EXPECT_EQ(
      workFile("Step.csv"),
      tableText({kStepHeader, "1,1,\"Full\",101,1,0,255,0,0,0,0,0,0,,",
                 "2,1,\"Open\",702,7,0,15,0,0,0,0,0,0,,", "3,2,\"Red\",702,7,16,31,0,0,1,0,0,0,,",
                 "4,3,\"Blue\",702,7,32,47,0,0,1,0,0,0,,", "5,1,\"Open\",2301,23,0,9,0,0,0,0,0,0,,",
                 "6,2,\"Dots\",2301,23,10,19,0,0,0,0,0,0,,",
                 "7,3,\"Star\",2301,23,20,29,0,0,0,0,0,0,,"}));
  EXPECT_EQ(workFile("WheelAssignment.csv"),
            tableText({kWheelHeader, "1001,101,1,1,1,1,100", "7001,702,7,1,1,1,100"}));
  // The set list holds these three rows whatever was patched, as the empty download shows too.
  EXPECT_EQ(workFile("SetList.csv"),
            tableText({kSetListHeader, "0,\"Channel\",", "1,\"Spot\",", "2,\"Matrix\","}));

  // SendPatch lines are written at the finish and sorted, not as the calls came; the clear test
  // below finds them after its log was emptied. Hdl is the handle's low 16 bits: 0x10003 gives 3,
  // 0x20007 gives 7.
  EXPECT_EQ(patchLog(),
            "StartPatch: Hdl=3\n"
            "SendPatch: Type=, Spot=0, NumParts=1\n"
            "  Part 0:  CtrlChan=2, PortNum=0, DMXChan=1, NumChans=1\n"
            "SendPatch: Type=, Spot=0, NumParts=1\n"
            "  Part 0:  CtrlChan=5, PortNum=0, DMXChan=4, NumChans=1\n"
            "SendPatch: Type=Mac 500, Spot=3, NumParts=1\n"
            "  Part 0:  CtrlChan=0, PortNum=0, DMXChan=30, NumChans=16\n"
            "SendPatch: Type=Mac 500, Spot=12, NumParts=2\n"
            "  Part 0:  CtrlChan=0, PortNum=0, DMXChan=10, NumChans=16\n"
            "  Part 1:  CtrlChan=0, PortNum=1, DMXChan=0, NumChans=2\n"
            "SendPatch: Type=Big Spot, Spot=14, NumParts=3\n"
            "  Part 0:  CtrlChan=0, PortNum=2, DMXChan=7, NumChans=20\n"
            "  Part 1:  CtrlChan=0, PortNum=3, DMXChan=0, NumChans=4\n"
            "  Part 2:  CtrlChan=0, PortNum=4, DMXChan=0, NumChans=4\n"
            "FinishPatch: Hdl=7\n");
}

// With nothing sent every table is its header alone, except the set list, and no scratch folder is
// made.
TEST_F(LocalPatch, EmptyDownloadLeavesHeadersAndTheSetList) {
  PlayedWindow rtInterface("RTInterface");
  StartPatch(1);
  FinishPatch(1);
  EXPECT_EQ(rtInterface.received(), std::vector<std::uint32_t>{25});
  EXPECT_EQ(workFile("Device.csv"), tableText({kDeviceHeader}));
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
  EXPECT_EQ(workFile("FixtureAddress.csv"), tableText({kAddressHeader}));
  EXPECT_EQ(workFile("Parameter.csv"), tableText({kParameterHeader}));
  EXPECT_EQ(workFile("Step.csv"), tableText({kStepHeader}));
  EXPECT_EQ(workFile("WheelAssignment.csv"), tableText({kWheelHeader}));
  EXPECT_EQ(workFile("SetList.csv"),
            tableText({kSetListHeader, "0,\"Channel\",", "1,\"Spot\",", "2,\"Matrix\","}));
  EXPECT_FALSE(unpackFolderExists());
  EXPECT_EQ(patchLog(), "StartPatch: Hdl=1\nFinishPatch: Hdl=1\n");
}

TEST_F(LocalPatch, SecondEntryOfOneFixtureAddsOnlyAGroup2AddressRow) {
  StartPatch(0);
  send("Mac 500", 4, {part(0, 0, 0)});
  // Spot 4 again, on port 5 at channel 9: no new fixture, only a group 2 address row with port 6
  // and offset 10.
  send("Mac 500", 4, {part(0, 5, 9)});
  // Spot 6 is the device's second fixture, Spot575_2.
  send("Mac 500", 6, {part(0, 0, 20)});
  FinishPatch(0);
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader, "10004,\"Spot575_1\",1,4,7,0,0,0,,",
                                                "10006,\"Spot575_2\",1,6,7,0,0,0,,"}));
  // The two entries of spot 4 keep the host's order.
  EXPECT_EQ(workFile("FixtureAddress.csv"),
            tableText({kAddressHeader, "10004000,10004,1,1,1,1", "10004001,10004,1,2,6,10",
                       "10006000,10006,1,1,1,21"}));
  // One device, unpacked three times: its rows are there once.
  EXPECT_EQ(workFile("Step.csv"), tableText({kStepHeader, "1,1,\"Open\",702,7,0,15,0,0,0,0,0,0,,",
                                             "2,2,\"Red\",702,7,16,31,0,0,1,0,0,0,,",
                                             "3,3,\"Blue\",702,7,32,47,0,0,1,0,0,0,,"}));
}

// Entries run in spot order. Ghost2 at 1 is not in the table, so the row Ghost2, is added, and at
// 2 that row is found with its empty id. NoId has an empty id. Ghost's 99 has no name row, so 99,
// is added and the second Ghost finds its empty name. Nameless's 60 has an empty name, and mac 500
// differs in case from Mac 500, so it counts as missing and is added.
TEST_F(LocalPatch, MissingTranslationsAreShownAndAddedForTheUser) {
  StartPatch(0);
  send("Ghost2", 1, {part(0, 0, 0)});
  send("Ghost2", 2, {part(0, 0, 0)});
  send("NoId", 3, {part(0, 0, 0)});
  send("Ghost", 4, {part(0, 0, 0)});
  send("Ghost", 5, {part(0, 0, 0)});
  send("Nameless", 6, {part(0, 0, 0)});
  send("mac 500", 7, {part(0, 0, 0)});
  FinishPatch(0);
  EXPECT_EQ(messageBoxes(),
            boxLine("The Vistrel Ghost2 device name entery is missing in the "
                    "VistrelConvertTable.csv.") +
                boxLine("The Halcyn id for Ghost2 device.\nIs missing in the "
                        "VistrelConvertTable.csv table.") +
                boxLine("The Halcyn id for NoId device.\nIs missing in the "
                        "VistrelConvertTable.csv table.") +
                boxLine("The Halcyn id 99 .\nIs missing in the IdToNameTable.csv table.") +
                boxLine("The halcyn name for Id 99.\nis missing in the IdToNameTable.csv table.") +
                boxLine("The halcyn name for Id 60.\nis missing in the IdToNameTable.csv table.") +
                boxLine("The Vistrel mac 500 device name entery is missing in the "
                        "VistrelConvertTable.csv."));
  // Added rows go at the end of each table, and the whole file comes back CR LF although the
  // library wrote it with LF.
  EXPECT_EQ(readFile(libraryFile("VistrelConvertTable.csv")),
            tableText({"VistrelName,HalcynID", "Mac 500,7", "Big Spot,23", "Wash,40", "Broken,50",
                       "Locked,51", "Escape,52", "NoParams,53", "NoId,", "Ghost,99", "Nameless,60",
                       "Ghost2,", "mac 500,"}));
  EXPECT_EQ(readFile(libraryFile("IdToNameTable.csv")),
            tableText({"HalcynID,HalcynName", "7,Spot 575", "23,Spot 1200", "40,Wash v1.2",
                       "50,Broken", "51,Locked", "52,Escape", "53,NoParams", "60,", "99,"}));
  // No entry resolved to a name, so no fixture rows.
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
}

TEST_F(LocalPatch, DeviceFilesThatCannotBeUsedSkipTheirEntry) {
  StartPatch(0);
  send("Broken", 1, {part(0, 0, 0)});
  send("Locked", 2, {part(0, 0, 0)});
  send("Escape", 3, {part(0, 0, 0)});
  send("Wash", 4, {part(0, 0, 0)});
  send("NoParams", 5, {part(0, 0, 40)});
  FinishPatch(0);
  // Broken, Locked and Escape give the unzip box; Wash resolves to Wash v1.2, and its box names
  // that device's folder in the scratch folder.
  EXPECT_EQ(messageBoxes(),
            boxLine("Error in unzipping device file: C:\\lib\\Device\\Broken.dhf.") +
                boxLine("Error in unzipping device file: C:\\lib\\Device\\Locked.dhf.") +
                boxLine("Error in unzipping device file: C:\\lib\\Device\\Escape.dhf.") +
                boxLine("Couldn't find C:\\lib\\Device\\Device\\Wash v1.2 device folder"));
  // The ../../../escaped.csv entry of Escape landed at neither level above the library.
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/escaped.csv")));
  EXPECT_FALSE(std::filesystem::exists(root.file("escaped.csv")));
  // A device whose parameter table is empty: its device and fixture rows, but
  // none of its Step or WheelAssignment rows.
  EXPECT_EQ(workFile("Device.csv"), tableText({kDeviceHeader, "53,\"NoParams\",\"NP\",3,0,0,"}));
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader, "10005,\"NP_1\",1,5,53,0,0,0,,"}));
  EXPECT_EQ(workFile("Step.csv"), tableText({kStepHeader}));
  EXPECT_EQ(workFile("WheelAssignment.csv"), tableText({kWheelHeader}));
  EXPECT_FALSE(unpackFolderExists());
}

TEST_F(LocalPatch, OddRecordsAreRecordedSafelyAndSkippedWhenUnusable) {
  StartPatch(0);
  SendPatch(nullptr, 0, 1, nullptr);  // null type and parts: untyped, no parts
  PvPatchPart one = part(9, 0, 0);
  SendPatch("", 0, -3, &one);                                // negative count: no parts
  send("Mac 500", 2137483, {part(0, 0, 0), part(0, 1, 1)});  // address ids just fit
  send("Mac 500", 2137484, {part(0, 0, 0)});                 // FixtureID x 1000 would not fit
  FinishPatch(0);
  // Both odd records are logged with NumParts=0 and add no rows.
  EXPECT_EQ(patchLog(),
            "StartPatch: Hdl=0\n"
            "SendPatch: Type=, Spot=0, NumParts=0\n"
            "SendPatch: Type=, Spot=0, NumParts=0\n"
            "SendPatch: Type=Mac 500, Spot=2137483, NumParts=2\n"
            "  Part 0:  CtrlChan=0, PortNum=0, DMXChan=0, NumChans=1\n"
            "  Part 1:  CtrlChan=0, PortNum=1, DMXChan=1, NumChans=1\n"
            "SendPatch: Type=Mac 500, Spot=2137484, NumParts=1\n"
            "  Part 0:  CtrlChan=0, PortNum=0, DMXChan=0, NumChans=1\n"
            "FinishPatch: Hdl=0\n");
  // Spot 2137483 gives FixtureID 10000 + 2137483 = 2147483, whose address ids 2147483000 and
  // 2147483001 stay under 2147483647; spot 2137484 would need 2147484000, so it is logged but gets
  // no rows and no box.
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "2147483,\"Spot575_1\",1,2137483,7,0,0,0,,"}));
  EXPECT_EQ(workFile("FixtureAddress.csv"), tableText({kAddressHeader, "2147483000,2147483,1,1,1,1",
                                                       "2147483001,2147483,1,2,2,2"}));
  EXPECT_EQ(messageBoxes(), "");
}

TEST_F(LocalPatch, ClearPatchEmptiesTheLogAndKeepsRecordedEntries) {
  StartPatch(0);
  send("", 0, {part(5, 0, 4)});
  ClearPatch();
  EXPECT_EQ(patchLog(), "");
  // The entry sent before the clear is still finished; the clear emptied only the log.
  FinishPatch(0);
  EXPECT_EQ(patchLog(),
            "SendPatch: Type=, Spot=0, NumParts=1\n"
            "  Part 0:  CtrlChan=5, PortNum=0, DMXChan=4, NumChans=1\n"
            "FinishPatch: Hdl=0\n");
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader, "5,\"Dim_1\",0,5,1,0,0,0,,"}));
  EXPECT_EQ(workFile("FixtureAddress.csv"), tableText({kAddressHeader, "5000,5,0,1,1,5"}));
  // The list was emptied by FinishPatch: the next download starts from nothing.
  StartPatch(0);
  FinishPatch(0);
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
}

TEST_F(LocalPatch, FinishWithoutStartWritesNothingAndDoesNotCrash) {
  send("", 0, {part(5, 0, 4)});
  FinishPatch(0);
  // Without a start the finish logs the entries but writes no tables and makes no scratch folder.
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/work/Fixture.csv")));
  EXPECT_EQ(patchLog(),
            "SendPatch: Type=, Spot=0, NumParts=1\n"
            "  Part 0:  CtrlChan=5, PortNum=0, DMXChan=4, NumChans=1\n"
            "FinishPatch: Hdl=0\n");
  EXPECT_FALSE(unpackFolderExists());
}

// Each dimmer channel sent twice: the first address the host sent is group 1,
// for every channel (an unstable sort swapped some of the pairs).
TEST_F(LocalPatch, EntriesWithEqualKeysKeepTheHostsOrder) {
  constexpr int kChannels = 100;
  StartPatch(0);
  for (int round = 0; round < 2; ++round) {
    for (int channel = 1; channel <= kChannels; ++channel)
      send("", 0, {part(channel, round, channel)});
  }
  FinishPatch(0);
  std::vector<std::string> addresses{kAddressHeader};
  for (int channel = 1; channel <= kChannels; ++channel) {
    for (int round = 0; round < 2; ++round) {
      std::string c = std::to_string(channel);
      std::string r = std::to_string(round + 1);
      // Channel c of round r expects address id c * 1000 + r, group and port r + 1 and offset c +
      // 1: channel 7 gives 7000,7,0,1,1,8 then 7001,7,0,2,2,8.
      addresses.push_back(std::to_string(channel * 1000 + round) + "," + c + ",0," + r + "," + r +
                          "," + std::to_string(channel + 1));
    }
  }
  EXPECT_EQ(workFile("FixtureAddress.csv"), tableText(addresses));
}

// A fixture number is matched whole: "-12" holds the text of -1, yet spot -1
// is a fixture of its own.
TEST_F(LocalPatch, FixtureNumbersMatchWhole) {
  StartPatch(0);
  // Spot -12 gives FixtureID 10000 - 12 = 9988 and sorts before -1, which gives 9999, so it is
  // Spot575_1.
  send("Mac 500", -12, {part(0, 0, 0)});
  send("Mac 500", -1, {part(0, 0, 1)});
  FinishPatch(0);
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "9988,\"Spot575_1\",1,-12,7,0,0,0,,",
                       "9999,\"Spot575_2\",1,-1,7,0,0,0,,"}));
  EXPECT_EQ(workFile("FixtureAddress.csv"),
            tableText({kAddressHeader, "9988000,9988,1,1,1,1", "9999000,9999,1,1,1,2"}));
}

// A link planted at a device's folder in the scratch folder, or at the
// scratch folder itself, is removed as a link: what it points to is neither
// emptied nor unpacked into.
TEST_F(LocalPatch, LinksPlantedInTheScratchFolderAreRemovedNotFollowed) {
  namespace fs = std::filesystem;
  std::string valuable = root.file("valuable");
  writeFile(valuable + "/keep.csv", "user data");
  writeFile(valuable + "/Spot 575/keep.csv", "more user data");
  std::string scratch = libraryFile("Device");
  fs::create_directories(scratch);
  // The first run finds the scratch folder real, with its Spot 575 subfolder a link to the
  // valuable folder.
  fs::create_directory_symlink(valuable, scratch + "/Spot 575");
  for (int run = 0; run < 2; ++run) {
    StartPatch(0);
    send("Mac 500", 4, {part(0, 0, 0)});
    FinishPatch(0);
    EXPECT_EQ(messageBoxes(), "") << run;
    EXPECT_EQ(workFile("Fixture.csv"),
              tableText({kFixtureHeader, "10004,\"Spot575_1\",1,4,7,0,0,0,,"}))
        << run;
    // After each run the scratch path is gone, not even a dangling link left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch))) << run;
    // The second run finds the scratch folder itself a link.
    if (run == 0)
      fs::create_directory_symlink(valuable, scratch);
  }
  // The valuable folder is listed by paths relative to it, sorted, to show nothing was added or
  // removed.
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(valuable))
    kept.push_back(entry.path().string().substr(valuable.size()));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"/Spot 575", "/Spot 575/keep.csv", "/keep.csv"}));
  EXPECT_EQ(readFile(valuable + "/keep.csv"), "user data");
  EXPECT_EQ(readFile(valuable + "/Spot 575/keep.csv"), "more user data");
}

// A scratch folder left behind (a download that never finished) holds
// tables the device file does not: they are not read as the device's. The
// unpack writes over the files of the previous one and removes the rest.
class LeftoverScratchFolder : public PatchDriverTest {
  // Lean's device file holds only Device.csv, with short name Ln; the test plants an older
  // Device.csv (Old) and a Parameter.csv in Lean's scratch folder before the download.
  void buildLibrary() override {
    PatchDriverTest::buildLibrary();
    writeConversionTables({"Lean,61"}, {"61,Lean"});
    ASSERT_TRUE(zipTool("entries", {deviceFile("Lean"), std::string("Device.csv=") + kDeviceHeader +
                                                            "\n61,\"Lean\",\"Ln\",3,0,0,\n"}));
  }
};

TEST_F(LeftoverScratchFolder, OnlyWhatTheDeviceFileHoldsIsRead) {
  std::string folder = libraryFile("Device/Lean");
  // Had these planted files been read, Old and Stale would show in the tables.
  writeFile(folder + "/Device.csv", std::string(kDeviceHeader) + "\n61,\"Lean\",\"Old\",3,0,0,\n");
  writeFile(folder + "/Parameter.csv",
            std::string(kParameterHeader) + "\n6101,1,\"Stale\",1,0,61,8,1,0,1,0,1,0,0,0,1,0,,,\n");
  StartPatch(0);
  send("Lean", 1, {part(0, 0, 0)});
  send("Lean", 2, {part(0, 0, 10)});
  FinishPatch(0);
  EXPECT_EQ(messageBoxes(), "");
  // Two entries of one device still give one device row, from the file's own Device.csv.
  EXPECT_EQ(workFile("Device.csv"), tableText({kDeviceHeader, "61,\"Lean\",\"Ln\",3,0,0,"}));
  EXPECT_EQ(workFile("Parameter.csv"), tableText({kParameterHeader}));
  EXPECT_FALSE(unpackFolderExists());
}

// Devices whose names and ids hold one another's (Moving Head 250 in
// Moving Head 250 Pro, 12 in 112, 7 in 70, Name in the header row): each is
// found by its whole name and id only.
class LookalikeDevices : public PatchDriverTest {
  void buildLibrary() override {
    PatchDriverTest::buildLibrary();
    writeConversionTables(
        {"Mac 500,7", "MH Pro,112", "MH,12", "Strobe,70", "Plain,5"},
        {"7,Spot 575", "112,Moving Head 250 Pro", "12,Moving Head 250", "70,Strobe", "5,Name"});
    addDevice({"Moving Head 250 Pro",
               {"112,\"Moving Head 250 Pro\",\"MH250P\",2,540,270,"},
               {"11201,1,\"Intensity\",1,0,112,8,1,0,1,0,1,0,0,0,1,0,,,"},
               {"1,1,\"Open\",11201,112,0,9,0,0,0,0,0,0,,"},
               {"11201,11201,112,1,1,1,100"}});
    addDevice({"Moving Head 250",
               {"12,\"Moving Head 250\",\"MH250\",2,540,270,"},
               {"1201,1,\"Intensity\",1,0,12,8,1,0,1,0,1,0,0,0,1,0,,,"},
               {"1,1,\"Open\",1201,12,0,9,0,0,0,0,0,0,,"},
               {"1201,1201,12,1,1,1,100"}});
    addDevice({"Strobe",
               {"70,\"Strobe\",\"Strb\",3,0,0,"},
               {"7001,1,\"Flash\",1,0,70,8,1,0,1,0,1,0,0,0,1,0,,,"},
               {"1,1,\"Slow\",7001,70,0,127,0,0,0,0,0,0,,"},
               {}});
    // Name has only its device row, so it adds nothing to the parameter, step and wheel tables.
    addDevice({"Name", {"5,\"Name\",\"Nm\",3,0,0,"}, {}, {}, {}});
  }
};

TEST_F(LookalikeDevices, EachDeviceGetsItsOwnRows) {
  StartPatch(0);
  send("MH Pro", 1, {part(0, 0, 0)});
  send("MH", 2, {part(0, 0, 20)});
  send("Strobe", 3, {part(0, 0, 40)});
  send("Mac 500", 4, {part(0, 0, 60)});
  send("MH", 5, {part(0, 0, 80)});
  send("MH Pro", 6, {part(0, 0, 100)});
  send("Plain", 7, {part(0, 0, 120)});
  FinishPatch(0);
  EXPECT_EQ(messageBoxes(), "");
  // Device rows follow the spot order of first use: MH Pro (112) at 1, MH (12) at 2, Strobe (70)
  // at 3, Mac 500 (7) at 4, Plain (5, named Name) at 7; MH at 5 and MH Pro at 6 add none.
  EXPECT_EQ(
      workFile("Device.csv"),
      tableText({kDeviceHeader, "112,\"Moving Head 250 Pro\",\"MH250P\",2,540,270,",
                 "12,\"Moving Head 250\",\"MH250\",2,540,270,", "70,\"Strobe\",\"Strb\",3,0,0,",
                 "7,\"Spot 575\",\"Spot575\",2,540,270,", "5,\"Name\",\"Nm\",3,0,0,"}));
  // MH250 continues the numbering of MH250P, whose name holds it.
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "10001,\"MH250P_1\",1,1,112,0,0,0,,",
                       "10002,\"MH250_2\",1,2,12,0,0,0,,", "10003,\"Strb_1\",1,3,70,0,0,0,,",
                       "10004,\"Spot575_1\",1,4,7,0,0,0,,", "10005,\"MH250_3\",1,5,12,0,0,0,,",
                       "10006,\"MH250P_2\",1,6,112,0,0,0,,", "10007,\"Nm_1\",1,7,5,0,0,0,,"}));
  EXPECT_EQ(workFile("Parameter.csv"),
            tableText({kParameterHeader, "11201,1,\"Intensity\",1,0,112,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "1201,1,\"Intensity\",1,0,12,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "7001,1,\"Flash\",1,0,70,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "701,1,\"Intensity\",1,0,7,8,1,0,1,0,1,0,0,0,1,0,,,",
                       "702,2,\"Pan\",2,0,7,16,2,0,1,128,2,3,0,0,1,0,,,"}));
  // Step ids run 1 to 6 across the four devices with steps, each device's steps copied once.
  EXPECT_EQ(
      workFile("Step.csv"),
      tableText({kStepHeader, "1,1,\"Open\",11201,112,0,9,0,0,0,0,0,0,,",
                 "2,1,\"Open\",1201,12,0,9,0,0,0,0,0,0,,",
                 "3,1,\"Slow\",7001,70,0,127,0,0,0,0,0,0,,",
                 "4,1,\"Open\",702,7,0,15,0,0,0,0,0,0,,", "5,2,\"Red\",702,7,16,31,0,0,1,0,0,0,,",
                 "6,3,\"Blue\",702,7,32,47,0,0,1,0,0,0,,"}));
  // Strobe and Name have no wheel rows.
  EXPECT_EQ(workFile("WheelAssignment.csv"),
            tableText({kWheelHeader, "11201,11201,112,1,1,1,100", "1201,1201,12,1,1,1,100",
                       "7001,702,7,1,1,1,100"}));
}

// Cells as other programs save them: a DeviceId written with its quotes
// ("26"), or after a ", " separator ( 27). Each names its device, so every
// device is listed and copied once, and its fixtures carry its id.
class CellsAsOthersSaveThem : public PatchDriverTest {
  void buildLibrary() override {
    PatchDriverTest::buildLibrary();
    writeConversionTables({"Quoted,26", "Spaced,27"}, {"26,Quoted", "27,Spaced"});
    addDevice({"Quoted",
               {"\"26\",\"Quoted\",\"Qt\",2,540,270,"},
               {"2601,1,\"Intensity\",1,0,\"26\",8,1,0,1,0,1,0,0,0,1,0,,,"},
               {"1,1,\"Open\",2601,\"26\",0,9,0,0,0,0,0,0,,"},
               {"2601,2601,\"26\",1,1,1,100"}});
    addDevice({"Spaced",
               {"27, \"Spaced\", \"Sp\", 2, 540, 270, "},
               {"2701, 1, \"Intensity\", 1, 0, 27, 8, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, , , "},
               {"1, 1, \"Open\", 2701, 27, 0, 9, 0, 0, 0, 0, 0, 0, , "},
               {"2701, 2701, 27, 1, 1, 1, 100"}});
  }
};

TEST_F(CellsAsOthersSaveThem, NameTheirDeviceOnce) {
  StartPatch(0);
  // Spots 1 to 3 and 11 to 13 are sent interleaved; the fixture rows come out in spot order and
  // carry DeviceID 26 and 27 bare.
  for (int spot = 1; spot <= 3; ++spot) {
    send("Quoted", spot, {part(0, 0, spot * 10)});
    send("Spaced", 10 + spot, {part(0, 1, spot * 10)});
  }
  FinishPatch(0);
  EXPECT_EQ(messageBoxes(), "");
  // Rows are copied as saved, quotes and spaces kept, each device once although six entries use
  // the two.
  EXPECT_EQ(workFile("Device.csv"), tableText({kDeviceHeader, "\"26\",\"Quoted\",\"Qt\",2,540,270,",
                                               "27, \"Spaced\", \"Sp\", 2, 540, 270, "}));
  EXPECT_EQ(workFile("Parameter.csv"),
            tableText({kParameterHeader, "2601,1,\"Intensity\",1,0,\"26\",8,1,0,1,0,1,0,0,0,1,0,,,",
                       "2701, 1, \"Intensity\", 1, 0, 27, 8, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, , , "}));
  EXPECT_EQ(workFile("Step.csv"),
            tableText({kStepHeader, "1,1,\"Open\",2601,\"26\",0,9,0,0,0,0,0,0,,",
                       "2, 1, \"Open\", 2701, 27, 0, 9, 0, 0, 0, 0, 0, 0, , "}));
  EXPECT_EQ(workFile("WheelAssignment.csv"), tableText({kWheelHeader, "2601,2601,\"26\",1,1,1,100",
                                                        "2701, 2701, 27, 1, 1, 1, 100"}));
  // The short name keeps the space it was saved with; only quotes go.
  EXPECT_EQ(
      workFile("Fixture.csv"),
      tableText({kFixtureHeader, "10001,\"Qt_1\",1,1,26,0,0,0,,", "10002,\"Qt_2\",1,2,26,0,0,0,,",
                 "10003,\"Qt_3\",1,3,26,0,0,0,,", "10011,\" Sp_1\",1,11,27,0,0,0,,",
                 "10012,\" Sp_2\",1,12,27,0,0,0,,", "10013,\" Sp_3\",1,13,27,0,0,0,,"}));
}

// Console software whose windows take a message and never answer: the host
// waits one send time-out per window, once; later messages to those windows
// are given up at once without reaching them, while they stay unanswered.
class SilentWindow {
 public:
  // Listens on a Unix stream socket at path after making its parent folder; polls of 20 ms keep
  // the stop check prompt.
  explicit SilentWindow(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    thread_ = std::thread([this] {
      // held lists every accepted connection; one already read is stored as -fd - 2, so fd 5
      // becomes -7, is never read again, and -(-7) - 2 gives 5 back for the close.
      std::vector<int> held;
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 20) == 1)
          held.push_back(::accept(listener_, nullptr, nullptr));
        for (int& connection : held) {
          unsigned char header[8];
          // MSG_DONTWAIT keeps a connection with nothing to read from stalling the loop; the first
          // bytes that arrive on a connection, up to 8, count as its one message.
          if (connection >= 0 && ::recv(connection, header, sizeof header, MSG_DONTWAIT) > 0) {
            ++messages_;                   // taken, never answered
            connection = -connection - 2;  // read no more from it; closed at the end
          }
        }
      }
      for (int connection : held)
        ::close(connection >= 0 ? connection : -connection - 2);
    });
  }
  ~SilentWindow() {
    stop_ = true;
    // The thread is joined before the listener it polls is closed.
    thread_.join();
    ::close(listener_);
  }
  int messages() const { return messages_; }

 private:
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> messages_{0};
  std::thread thread_;
};

TEST_F(LocalPatch, WindowsThatNeverAnswerAreWaitedOnOnceEach) {
  SilentWindow rtInterface(root.file("windows/RTInterface"));
  SilentWindow browser(root.file("windows/Dorvatine_Browser"));
  StartPatch(0);
  send("", 0, {part(5, 0, 4)});
  auto start = std::chrono::steady_clock::now();
  FinishPatch(0);
  auto waited = std::chrono::steady_clock::now() - start;
  // Two windows, each waited on for up to 3000 ms, with 50 ms of slack: the finish must take at
  // least 5950 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(2 * 3000 - 50)) << "one time-out per window";
  // The silent windows count on their own threads, so the counts are awaited rather than read at
  // once.
  ASSERT_TRUE(eventually([&] { return rtInterface.messages() == 1 && browser.messages() == 1; }));
  // The next selections and download give up on both windows at once: they
  // never reach them.
  const char* type = "Spot";
  PvBlindAFSelectionItem items[2] = {{type, 4, 0, 1}, {type, 5, 0, 1}};
  for (int i = 0; i < 3; ++i)
    SendBlindAFSelection(0, 2, items, nullptr);
  StartPatch(0);
  FinishPatch(0);
  // Gives any late message time to be counted before both counts are checked still at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rtInterface.messages(), 1);
  EXPECT_EQ(browser.messages(), 1);
  // The second finish still writes the set list although both windows were given up.
  EXPECT_EQ(workFile("SetList.csv"),
            tableText({kSetListHeader, "0,\"Channel\",", "1,\"Spot\",", "2,\"Matrix\","}));
}

// Windows device names as device names or as names inside a device file: the
// unpack is refused like a damaged file, before anything is opened or written.
class ReservedDeviceNames : public PatchDriverTest {
  void buildLibrary() override {
    PatchDriverTest::buildLibrary();
    // Serial, Null and Printer translate to COM3, nul and Lpt1.x (the last with an extension);
    // Ports is an ordinary name whose file holds an entry com3.csv.
    writeConversionTables({"Serial,77", "Null,78", "Printer,79", "Ports,80", "Mac 500,7"},
                          {"77,COM3", "78,nul", "79,Lpt1.x", "80,Ports", "7,Spot 575"});
    for (std::string name : {"COM3", "nul", "Lpt1.x"})
      addDevice({name, {"77,\"" + name + "\",\"Dev\",3,0,0,"}, {}, {}, {}});
    ASSERT_TRUE(zipTool(
        "entries", {deviceFile("Ports"),
                    std::string("Device.csv=") + kDeviceHeader + "\n80,\"Ports\",\"Pt\",3,0,0,\n",
                    "com3.csv=x"}));
  }
};

TEST_F(ReservedDeviceNames, AreRefusedAsDeviceAndEntryNames) {
  StartPatch(0);
  send("Serial", 1, {part(0, 0, 0)});
  send("Null", 2, {part(0, 0, 10)});
  send("Printer", 3, {part(0, 0, 20)});
  send("Ports", 4, {part(0, 0, 30)});
  // Mac 500 at spot 5 is patched as usual: each refusal skips only its own entry.
  send("Mac 500", 5, {part(0, 0, 40)});
  FinishPatch(0);
  EXPECT_EQ(messageBoxes(),
            boxLine("Error in unzipping device file: C:\\lib\\Device\\COM3.dhf.") +
                boxLine("Error in unzipping device file: C:\\lib\\Device\\nul.dhf.") +
                boxLine("Error in unzipping device file: C:\\lib\\Device\\Lpt1.x.dhf.") +
                boxLine("Error in unzipping device file: C:\\lib\\Device\\Ports.dhf."));
  EXPECT_EQ(workFile("Device.csv"),
            tableText({kDeviceHeader, "7,\"Spot 575\",\"Spot575\",2,540,270,"}));
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "10005,\"Spot575_1\",1,5,7,0,0,0,,"}));
  EXPECT_FALSE(unpackFolderExists());
}

class HeaderOnlyConversionTable : public PatchDriverTest {
  void buildLibrary() override {
    PatchDriverTest::buildLibrary();
    // The conversion table is its header alone, while the name table still has a row.
    writeConversionTables({}, {"7,Spot 575"});
  }
};

TEST_F(HeaderOnlyConversionTable, EveryTypedEntryShowsTheApplicationBox) {
  StartPatch(0);
  send("Mac 500", 1, {part(0, 0, 0)});
  send("", 0, {part(3, 0, 2)});
  send("Mac 500", 2, {part(0, 0, 0)});
  FinishPatch(0);
  // Only the two typed entries show the box; the untyped dimmer entry needs no conversion and is
  // still written.
  EXPECT_EQ(messageBoxes(), boxLine("The Conversion table is missing..", "PvHalcyn") +
                                boxLine("The Conversion table is missing..", "PvHalcyn"));
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader, "3,\"Dim_1\",0,3,1,0,0,0,,"}));
}

class MissingLibrary : public PatchDriverTest {
  void SetUp() override {
    // C:\nowhere reaches a folder that does not exist under the root.
    libraryDirSetting = "C:\\nowhere";
    PatchDriverTest::SetUp();
  }
};

TEST_F(MissingLibrary, EachLookupShowsItsMessageAndNothingIsMadeInTheCurrentFolder) {
  std::string cwd = root.file("cwd");
  std::filesystem::create_directories(cwd + "/Device/Device");
  writeFile(cwd + "/Device/Device/keep.csv", "user data");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The working folder is moved for the download only and put back before any check reads files.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  StartPatch(0);
  send("", 0, {part(3, 0, 2)});
  FinishPatch(0);
  ASSERT_EQ(::chdir(previous), 0);
  std::string devices169 =
      boxLine("The devices folder located in C:\\nowhere\\Device. \nCouldn't be found !!!");
  std::string devices170 =
      boxLine("The vistrel devices folder located at C:\\nowhere\\Device.\nCouldn't be found !!!");
  // The expected sequence is five boxes alternating between the two texts, beginning and ending
  // with the vistrel one.
  EXPECT_EQ(messageBoxes(), devices170 + devices169 + devices170 + devices169 + devices170);
  EXPECT_EQ(readFile(cwd + "/Device/Device/keep.csv"), "user data");
  // The dimmer entry leaves no fixture row; the work table holds only its header.
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
}

class EmptyWorkFolder : public PatchDriverTest {
  void SetUp() override {
    workDirSetting = "";
    PatchDriverTest::SetUp();
  }
};

// Gives the calling process a root folder of its own: `folder` becomes "/"
// (chroot; in a user namespace of its own when not root, with the same user
// and group ids). For a child process only: the change cannot be undone.
bool takeRootFolder(const std::string& folder) {
  uid_t user = ::geteuid();
  gid_t group = ::getegid();
  // A non-root user first enters a new user namespace, where chroot is allowed; setgroups must be
  // denied before gid_map can be written, and each map ties the process's own id to itself, one id
  // wide.
  if (user != 0) {
    auto write = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0)
        ::close(fd);
      return written;
    };
    if (::unshare(CLONE_NEWUSER) != 0 || !write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
        !write("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1"))
      return false;
  }
  // chdir("/") moves the working folder inside the new root, so relative paths resolve there too.
  return ::chroot(folder.c_str()) == 0 && ::chdir("/") == 0;
}

// With an empty work folder text the tables would be "\Fixture.csv" and so
// on: the root of the file system on POSIX. The download runs in a child
// process whose root is the test's own root folder, so whatever lands there is
// seen, whoever runs the test and whatever the real root holds.
TEST_F(EmptyWorkFolder, TablesAreNotWrittenAtTheRootOfTheDrive) {
  // The exit code the parent reads as no private root being possible, told apart from a failed
  // download.
  constexpr int kNoRootFolder = 3;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves with _exit, so it runs none of the atexit handlers or static destructors
    // inherited from the test process.
    if (!takeRootFolder(root.path()))
      ::_exit(kNoRootFolder);
    ::setenv("PVHALCYN_ROOT", "/", 1);  // the same folder, seen from inside
    StartPatch(0);
    send("", 0, {part(3, 0, 2)});
    FinishPatch(0);
    ::_exit(0);
  }
  int status = -1;
  // Waits without blocking for up to 30 s, checking every 10 ms, and kills a child that hangs so
  // the test cannot stall.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       ::waitpid(child, &status, WNOHANG) == 0;) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the download did not end within 30 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal fails here instead of being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == kNoRootFolder)
    GTEST_SKIP() << "cannot give a process a root folder of its own here (chroot needs root "
                    "or user namespaces)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // root.file(table) is the child's / , so any table written at its root would show up here.
  for (const char* table : {"Device.csv", "Fixture.csv", "FixtureAddress.csv", "Parameter.csv",
                            "Step.csv", "WheelAssignment.csv", "SetList.csv"})
    EXPECT_FALSE(std::filesystem::exists(root.file(table))) << table;
  // The log line proves the download ran in the child, so the absent tables carry weight.
  EXPECT_NE(patchLog().find("FinishPatch: Hdl=0"), std::string::npos)
      << "the download did not run in the child";
  EXPECT_EQ(messageBoxes(), "");
  EXPECT_FALSE(unpackFolderExists());
}

}  // namespace
}  // namespace pvtest
