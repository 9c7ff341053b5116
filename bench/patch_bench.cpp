// Benchmark of PvHalcyn's local patch download, loaded as the host loads it:
// from StartPatch to FinishPatch, into a work folder under a temporary root,
// half dimmer channels and half two-part spots of 10 devices with 20
// parameters, 10 steps and 5 wheel assignments each. The device library is
// built once with examples/make_library.py. Times are the process's
// processor time; "per_entry" is that time divided by the entries.
//
//   LocalDownload/entries:500    250 dimmers, 250 spots
//   LocalDownload/entries:2000   1000 and 1000
//   LocalDownload/entries:8000   4000 and 4000
//
//   TypedFinishPatch/entries:E/rows:R   FinishPatch alone (StartPatch and the
//       SendPatch calls are not timed) of E spots over the 10 devices, with
//       both conversion tables grown to R rows: R - 10 rows of other device
//       types first, the 10 used ones last, as in a host library of many
//       device types.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_driver.h"

namespace {

namespace fs = std::filesystem;
using pvbench::writeText;

constexpr int kDevices = 10;

std::string deviceName(int device) {
  return std::string("Spot ") + char('A' + device);
}

// One device folder of the library sources: 20 parameters, 10 steps and 5
// wheel assignments, like a small moving light.
void writeSpotSource(const fs::path& sources, int device) {
  int id = 21 + device;
  fs::path folder = sources / deviceName(device);
  std::string ids = std::to_string(id);
  writeText(folder / "Device.csv", "DeviceId,Name,ShortName,FamilyId,SpanPan,SpanTilt,UserData\n" +
                                       ids + ",\"" + deviceName(device) + "\",\"Spot" +
                                       char('A' + device) + "\",2,540,270,\n");
  std::string parameters =
      "ParameterId,ParameterType,Name,ParameterNo,Mode,DeviceId,Resolution,GroupType,"
      "PriorityRule,Track,Home,MsbOffset,LsbOffset,Invert,ProfileIdx,ParTypeRepeatCount,"
      "ExcludeFromLib,UserData,CatData,CatEnum\n";
  for (int p = 1; p <= 20; ++p)
    parameters += ids + std::to_string(100 + p) + ",1,\"P" + std::to_string(p) + "\"," +
                  std::to_string(p) + ",0," + ids + ",8,1,0,1,0," + std::to_string(p) +
                  ",0,0,0,1,0,,,\n";
  writeText(folder / "Parameter.csv", parameters);
  std::string steps =
      "StepId,StepNo,Name,ParameterId,DeviceId,MinValue,MaxValue,Type,Time,DarkGel,StopperUp,"
      "StopperDown,RelativeSensitivity,CatData,CatEnum\n";
  for (int s = 1; s <= 10; ++s)
    steps += std::to_string(s) + "," + std::to_string(s) + ",\"S" + std::to_string(s) + "\"," +
             ids + "104," + ids + "," + std::to_string(s * 20) + "," + std::to_string(s * 20 + 19) +
             ",0,0,0,0,0,0,,\n";
  writeText(folder / "Step.csv", steps);
  std::string wheels = "WheelAssignmentID,ParameterID,DeviceID,BankID,PageNo,WheelNo,Sensitivity\n";
  for (int w = 1; w <= 5; ++w)
    wheels += ids + std::to_string(w) + "," + ids + std::to_string(100 + w) + "," + ids + ",1,1," +
              std::to_string(w) + ",100\n";
  writeText(folder / "WheelAssignment.csv", wheels);
}

void writeLibrarySources(const fs::path& sources) {
  std::string convert = "VistrelName,HalcynID\n";
  std::string names = "HalcynID,HalcynName\n";
  for (int d = 0; d < kDevices; ++d) {
    convert += "Type " + std::string(1, char('A' + d)) + "," + std::to_string(21 + d) + "\n";
    names += std::to_string(21 + d) + "," + deviceName(d) + "\n";
    writeSpotSource(sources, d);
  }
  writeText(sources / "VistrelConvertTable.csv", convert);
  writeText(sources / "IdToNameTable.csv", names);
  fs::path channel = sources / "Channel";
  writeText(
      channel / "Device.csv",
      "DeviceId,Name,ShortName,FamilyId,SpanPan,SpanTilt,UserData\n1,\"Channel\",\"Dim\",1,0,0,\n");
  writeText(
      channel / "Parameter.csv",
      "ParameterId,ParameterType,Name,ParameterNo,Mode,DeviceId\n101,1,\"Intensity\",1,0,1\n");
  writeText(channel / "Step.csv", "StepId,StepNo,Name\n1,1,\"Full\"\n");
  writeText(channel / "WheelAssignment.csv", "WheelAssignmentID,ParameterID,DeviceID\n1,101,1\n");
}

const char kRegistry[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories]\r\n"
    "\"LibraryDir\"=\"C:\\\\lib\"\r\n\"WorkDir\"=\"C:\\\\work\"\r\n\r\n";

struct PatchDriver : pvbench::HalcynUnderRoot {
  PatchDriver() : HalcynUnderRoot(kRegistry) {
    writeLibrarySources(root / "src");
    std::string command = std::string("python3 '") + PV_MAKE_LIBRARY + "' '" +
                          (root / "src").string() + "' '" + (root / "drive_c/lib").string() +
                          "' > /dev/null";
    if (std::system(command.c_str()) != 0)
      std::abort();
    fs::create_directories(root / "drive_c/work");
    load();
  }
  fs::path libraryDeviceFolder() const { return root / "drive_c/lib/Device"; }
};

PatchDriver& patchDriver() {
  static PatchDriver driver;
  return driver;
}

void download(PatchDriver& driver, int dimmers, int spots) {
  driver.StartPatch(0);
  for (int c = 1; c <= dimmers; ++c) {
    PvPatchPart part{c, (c - 1) / 512, (c - 1) % 512, 1};
    driver.SendPatch("", 0, 1, &part);
  }
  for (int s = 1; s <= spots; ++s) {
    std::string type = "Type " + std::string(1, char('A' + s % kDevices));
    PvPatchPart parts[2] = {{0, 2 + s / 32, (s % 32) * 16, 16}, {0, 8 + s / 256, (s % 256) * 2, 2}};
    driver.SendPatch(type.c_str(), s, 2, parts);
  }
  driver.FinishPatch(0);
}

// Both conversion tables with `rows` rows each: other device types first, the
// 10 used ones last.
void writeConversionTables(const fs::path& folder, int rows) {
  std::string convert = "VistrelName,HalcynID\r\n";
  std::string names = "HalcynID,HalcynName\r\n";
  for (int other = 1; other <= rows - kDevices; ++other) {
    std::string id = std::to_string(100000 + other);
    convert += "Library Type " + std::to_string(other) + "," + id + "\r\n";
    names += id + ",Library Device " + std::to_string(other) + "\r\n";
  }
  for (int d = 0; d < kDevices; ++d) {
    convert += "Type " + std::string(1, char('A' + d)) + "," + std::to_string(21 + d) + "\r\n";
    names += std::to_string(21 + d) + "," + deviceName(d) + "\r\n";
  }
  writeText(folder / "VistrelConvertTable.csv", convert);
  writeText(folder / "IdToNameTable.csv", names);
}

void TypedFinishPatch(benchmark::State& state) {
  PatchDriver& driver = patchDriver();
  int entries = static_cast<int>(state.range(0));
  int rows = static_cast<int>(state.range(1));
  writeConversionTables(driver.libraryDeviceFolder(), rows);
  for (auto _ : state) {
    state.PauseTiming();
    driver.StartPatch(0);
    for (int s = 1; s <= entries; ++s) {
      std::string type = "Type " + std::string(1, char('A' + s % kDevices));
      PvPatchPart parts[2] = {{0, 2 + s / 32, (s % 32) * 16, 16},
                              {0, 8 + s / 256, (s % 256) * 2, 2}};
      driver.SendPatch(type.c_str(), s, 2, parts);
    }
    state.ResumeTiming();
    driver.FinishPatch(0);
  }
  // The next benchmark starts from the library's own tables again.
  writeConversionTables(driver.libraryDeviceFolder(), kDevices);
  state.counters["per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TypedFinishPatch)
    ->ArgNames({"entries", "rows"})
    ->ArgsProduct({{4000, 8000}, {10, 20000}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void LocalDownload(benchmark::State& state) {
  PatchDriver& driver = patchDriver();
  int entries = static_cast<int>(state.range(0));
  for (auto _ : state)
    download(driver, entries / 2, entries - entries / 2);
  state.counters["per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(LocalDownload)
    ->ArgName("entries")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
