/*
 * Shared fixture for the patch tests: PatchDriverTest writes the registry folder settings, makes
 * the work folder and zips each device's source tables into a .dhf library before
 * DriverTest::SetUp loads the driver, then reads back the work tables, the patch log and the
 * message-box log. tableText and boxLine build the exact bytes those files are expected to hold,
 * and the header constants are the first lines of the device source tables and of the seven work
 * tables. Subclasses override buildLibrary or change the two folder settings before calling SetUp.
 * PlayedWindow stands in for a named window, collecting the dwData of the copy-data messages it
 * gets on a thread of its own until received() or its destructor stops it.
 */
#pragma once
// PvHalcyn loaded as the host loads it, with its patch entry points, a fresh
// root folder holding a device library (built with Python's zip writer) and
// a work folder, named in the registry before the library loads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_message.h"
#include "support/driver_test.h"
#include "support/temp_root.h"
#include "support/zip_support.h"

namespace pvtest {

// Lines of a table file as the driver writes them: each ends in CR LF.
inline std::string tableText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

// The message-box log line of a box with this caption and text.
inline std::string boxLine(const std::string& text, const std::string& caption = "") {
  // Escapes as the message-box log writes text: a quote or backslash gets a backslash before it
  // and a newline becomes backslash-n, so a"b is expected as a\"b.
  auto escaped = [](const std::string& raw) {
    std::string out;
    for (char c : raw) {
      if (c == '"' || c == '\\')
        out += std::string("\\") + c;
      else if (c == '\n')
        out += "\\n";
      else
        out += c;
    }
    return out;
  };
  // The caption stays empty unless given; in these tests only the missing-conversion-table box is
  // expected with one, PvHalcyn.
  return "{\"caption\": \"" + escaped(caption) + "\", \"text\": \"" + escaped(text) + "\"}\n";
}

// The device, parameter, step and wheel headers head both the per-device source tables and the
// matching work tables; the fixture, address and set-list headers appear only in the work tables.
inline const char* kDeviceHeader = "DeviceId,Name,ShortName,FamilyId,SpanPan,SpanTilt,UserData";
inline const char* kParameterHeader =
    "ParameterId,ParameterType,Name,ParameterNo,Mode,DeviceId,Resolution,GroupType,PriorityRule,"
    "Track,Home,MsbOffset,LsbOffset,Invert,ProfileIdx,ParTypeRepeatCount,ExcludeFromLib,UserData,"
    "CatData,CatEnum";
inline const char* kStepHeader =
    "StepId,StepNo,Name,ParameterId,DeviceId,MinValue,MaxValue,Type,Time,DarkGel,StopperUp,"
    "StopperDown,RelativeSensitivity,CatData,CatEnum";
inline const char* kWheelHeader =
    "WheelAssignmentID,ParameterID,DeviceID,BankID,PageNo,WheelNo,Sensitivity";
inline const char* kFixtureHeader =
    "FixtureID,Name,SetID,FixtureNo,DeviceID,InvertPan,InvertTilt,SwapPanTilt,UserData,GrData";
inline const char* kAddressHeader =
    "FixtureAddressID,FixtureID,SetID,ParameterGroup,Port,OffsetInPort";
inline const char* kSetListHeader = "SetID,Name,UserData";

// name is both the source folder under src and the .dhf file name in the library; the four vectors
// hold data rows only, and writeDeviceSource adds each header.
struct DeviceSource {
  std::string name;
  std::vector<std::string> device, parameters, steps, wheels;  // data rows
};

class PatchDriverTest : public DriverTest {
 protected:
  // Registry and library are written before the library loads (the folder
  // settings are read at load).
  void SetUp() override {
    writeRegistry(libraryDirSetting, workDirSetting);
    // workFile reads from this folder, which the C:\work setting reaches.
    std::filesystem::create_directories(root.file("drive_c/work"));
    buildLibrary();
    DriverTest::SetUp();
  }

  // Doubles each backslash, as a .reg string value needs: C:\lib is written as C:\\lib.
  void writeRegistry(const std::string& library, const std::string& work) {
    auto escaped = [](const std::string& text) {
      std::string out;
      for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return out;
    };
    writeFile(root.file("registry.reg"),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories]\r\n"
              "\"LibraryDir\"=\"" +
                  escaped(library) + "\"\r\n\"WorkDir\"=\"" + escaped(work) + "\"\r\n\r\n");
  }

  // The library the tests patch from; a test may change it before SetUp.
  virtual void buildLibrary() {
    // The rows cover each lookup outcome the local tests trace: NoId has an empty id, Ghost's id
    // 99 has no name row, Nameless's id 60 has an empty name, and Broken, Locked and Escape name
    // device files built so their unpack fails.
    writeConversionTables({"Mac 500,7", "Big Spot,23", "Wash,40", "Broken,50", "Locked,51",
                           "Escape,52", "NoParams,53", "NoId,", "Ghost,99", "Nameless,60"},
                          {"7,Spot 575", "23,Spot 1200", "40,Wash v1.2", "50,Broken", "51,Locked",
                           "52,Escape", "53,NoParams", "60,"});
    // Channel is device 1: untyped (dimmer) entries in the local tests come out as its fixtures,
    // named from its short name Dim.
    addDevice({"Channel",
               {"1,\"Channel\",\"Dim\",1,0,0,"},
               {"101,1,\"Intensity\",1,0,1,8,1,0,1,0,1,0,0,0,1,0,,,"},
               {"900,1,\"Full\",101,1,0,255,0,0,0,0,0,0,,"},
               {"1001,101,1,1,1,1,100"}});
    addDevice({"Spot 575",
               {"7,\"Spot 575\",\"Spot575\",2,540,270,"},
               {"701,1,\"Intensity\",1,0,7,8,1,0,1,0,1,0,0,0,1,0,,,",
                "702,2,\"Pan\",2,0,7,16,2,0,1,128,2,3,0,0,1,0,,,"},
               {"50,1,\"Open\",702,7,0,15,0,0,0,0,0,0,,", "51,2,\"Red\",702,7,16,31,0,0,1,0,0,0,,",
                "52,3,\"Blue\",702,7,32,47,0,0,1,0,0,0,,"},
               {"7001,702,7,1,1,1,100"}});
    addDevice(
        {"Spot 1200",
         {"23,\"Spot 1200\",\"Spot\",2,540,250,"},
         {"2301,1,\"Intensity\",1,0,23,16,1,0,1,0,1,2,0,0,1,0,,,"},
         {"8,1,\"Open\",2301,23,0,9,0,0,0,0,0,0,,", "9,2,\"Dots\",2301,23,10,19,0,0,0,0,0,0,,",
          "10,3,\"Star\",2301,23,20,29,0,0,0,0,0,0,,"},
         {}});
    // Wash v1.2 has only its device row; the local tests expect a Couldn't find box naming its
    // folder in the scratch folder when Wash is patched.
    addDevice({"Wash v1.2", {"40,\"Wash v1.2\",\"Wash\",3,540,270,"}, {}, {}, {}});
    // NoParams has steps and wheels but no parameter rows, and the tests expect none of its step
    // or wheel rows copied.
    addDevice({"NoParams",
               {"53,\"NoParams\",\"NP\",3,0,0,"},
               {},
               {"1,1,\"Open\",1,53,0,9,0,0,0,0,0,0,,"},
               {"5301,1,53,1,1,1,100"}});
    // Broken and Locked are zipped in the damaged and encrypted modes; Escape is built from
    // name=content entries, one of which climbs out of the folder. The tests expect all three
    // refused with an unzip error box.
    writeDeviceSource({"Broken", {"50,\"Broken\",\"Br\",3,0,0,"}, {}, {}, {}});
    ASSERT_TRUE(zipTool("damaged", {deviceFile("Broken"), sourceFolder("Broken")}));
    writeDeviceSource({"Locked", {"51,\"Locked\",\"Lk\",3,0,0,"}, {}, {}, {}});
    ASSERT_TRUE(zipTool("encrypted", {deviceFile("Locked"), sourceFolder("Locked")}));
    ASSERT_TRUE(
        zipTool("entries", {deviceFile("Escape"), "Device.csv=x", "../../../escaped.csv=x"}));
  }

  // Written with LF line ends while the driver writes CR LF, so a test expecting tableText after
  // the driver added a row sees that the whole table was rewritten.
  void writeConversionTables(const std::vector<std::string>& conversions,
                             const std::vector<std::string>& names) {
    std::string convert = "VistrelName,HalcynID\n";
    for (const auto& row : conversions)
      convert += row + "\n";
    std::string idNames = "HalcynID,HalcynName\n";
    for (const auto& row : names)
      idNames += row + "\n";
    writeFile(libraryFile("VistrelConvertTable.csv"), convert);
    writeFile(libraryFile("IdToNameTable.csv"), idNames);
  }

  void addDevice(const DeviceSource& device) {
    writeDeviceSource(device);
    ASSERT_TRUE(zipTool("folder", {deviceFile(device.name), sourceFolder(device.name)}));
  }

  // Writes the four source tables, LF-ended, each under its header, in src/<name>, outside the
  // drive_c tree the driver works in.
  void writeDeviceSource(const DeviceSource& device) {
    auto table = [](const char* header, const std::vector<std::string>& rows) {
      std::string text = std::string(header) + "\n";
      for (const auto& row : rows)
        text += row + "\n";
      return text;
    };
    std::string folder = sourceFolder(device.name);
    writeFile(folder + "/Device.csv", table(kDeviceHeader, device.device));
    writeFile(folder + "/Parameter.csv", table(kParameterHeader, device.parameters));
    writeFile(folder + "/Step.csv", table(kStepHeader, device.steps));
    writeFile(folder + "/WheelAssignment.csv", table(kWheelHeader, device.wheels));
  }

  std::string sourceFolder(const std::string& name) const { return root.file("src/" + name); }
  std::string libraryFile(const std::string& name) const {
    return root.file("drive_c/lib/Device/" + name);
  }
  // The driver names these files from C:\lib\Device in its message boxes; here they sit in
  // drive_c/lib/Device.
  std::string deviceFile(const std::string& name) const { return libraryFile(name + ".dhf"); }
  std::string workFile(const std::string& name) const {
    return readFile(root.file("drive_c/work/" + name));
  }
  std::string patchLog() const { return readFile(root.file("drive_c/PvDorvatine_AutoPatch.log")); }
  // The boxes shown, without the showing process's id (a child process may
  // have shown them; the platform's own test checks the id).
  std::string messageBoxes() const {
    // Turns the trailing pid field and brace into a bare brace, leaving the two fields boxLine
    // writes.
    static const std::regex kProcess(", \"pid\": [0-9]+\\}");
    return std::regex_replace(readFile(root.file("messagebox.log")), kProcess, "}");
  }
  // The unpack scratch folder is lib/Device/Device; the local tests expect it gone once a download
  // has finished.
  bool unpackFolderExists() const {
    return std::filesystem::exists(root.file("drive_c/lib/Device/Device"));
  }

  // parts is held by value for the whole call, so data() stays valid while SendPatch reads it; an
  // empty vector sends a count of 0.
  void send(const char* type, int spot, std::vector<PvPatchPart> parts) {
    SendPatch(type, spot, static_cast<int>(parts.size()), parts.data());
  }

  TempRoot root;  // set before the library loads, removed after it unloads
  // Fixtures change these before calling PatchDriverTest::SetUp, as MissingLibrary and
  // EmptyWorkFolder do.
  std::string libraryDirSetting = "C:\\lib";
  std::string workDirSetting = "C:\\work";
};

// The console software's window, played by the test: collects the copy-data
// messages that arrive while it is open.
class PlayedWindow {
 public:
  // The receive loop waits at most 100 ms per call and checks stop_ between calls, so a stop takes
  // effect within one wait.
  explicit PlayedWindow(const char* name) {
    EXPECT_EQ(pv::platform::windowEndpointCreate(name, endpoint_), 0) << name;
    thread_ = std::thread([this] {
      while (!stop_) {
        pv::platform::CopyDataMessage message;
        if (pv::platform::windowEndpointReceive(endpoint_, message, 1, 100) == 0)
          received_.push_back(message.dwData);
      }
    });
  }
  // The thread is joined before the endpoint is closed, since it receives on that endpoint.
  ~PlayedWindow() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    pv::platform::windowEndpointClose(endpoint_);
  }
  // The dwData of every message received; call after the sender returned.
  std::vector<std::uint32_t> received() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    // received_ is read only after the join, once the thread can no longer write it.
    return received_;
  }

 private:
  pv::platform::WindowEndpoint* endpoint_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<std::uint32_t> received_;
  std::thread thread_;
};

}  // namespace pvtest
