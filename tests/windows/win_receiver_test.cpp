// Starting, waking and stopping the receiver of a loaded driver DLL, the way a
// host can get it wrong: unloading right after starting it, other programs'
// datagrams, and re-entering the driver from the port-conflict box or from
// the boxes of a patch download.
//
// Usage: win_receiver_test.exe race DLL start|connect ROUNDS SCRATCH_FOLDER
//        win_receiver_test.exe stray DLL
//        win_receiver_test.exe reenter PVHALCYN_DLL
//        win_receiver_test.exe patch PVHALCYN_DLL
// Each part runs in a process of its own: a module pinned by one unload stays
// for the life of the process: the part's one GoogleTest case is named after
// the part and the DLL. The exit code is 1 when the case fails, 99 when a
// step hangs (GoogleTest's flags may come before the part).
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "pvdriver/host_api.h"
#include "pvdriver/host_api_loader.hpp"
#include "windows/win_test_support.h"

namespace {

using pvtest::scaledMs;
using pvtest::waitUntil;

// Each step moves `progress` on; a step stuck for 10 s, stretched by the
// tests' time factor (an unload deadlocked under the loader lock), ends the
// run. Long steps move it on as they go, so that it measures progress, not
// speed. TerminateProcess, not ExitProcess: ending the process normally
// needs the loader lock the stuck step may hold.
std::atomic<int> progress{0};
std::atomic<const char*> step{"start"};

void enter(const char* name) {
  step = name;
  ++progress;
}

DWORD WINAPI watchdog(void*) {
  const int limitMs = scaledMs(10000);
  int last = -1;
  for (int still = 0;; ::Sleep(250)) {
    int now = progress.load();
    still = now == last ? still + 250 : 0;
    last = now;
    if (still >= limitMs) {
      const testing::TestInfo* running = testing::UnitTest::GetInstance()->current_test_info();
      std::printf("[  FAILED  ] %s.%s: hung for %d s in: %s\n",
                  running ? running->test_suite_name() : "?", running ? running->name() : "?",
                  limitMs / 1000, step.load());
      std::fflush(stdout);
      ::TerminateProcess(::GetCurrentProcess(), 99);
    }
  }
}

double processCpuSeconds() {
  FILETIME created, ended, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](FILETIME t) {
    return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// ---- the driver and a console on 127.0.0.1 ----------------------------

constexpr unsigned short kFirstDmxPort = 4097;
constexpr unsigned short kLastDmxPort = 4112;  // of both drivers' fixed range

// The entry points are members named like them.
struct Driver : pvdriver::EntryPoints {
  HMODULE module = nullptr;
  int ports = 0;
};

bool load(const std::string& path, Driver& d) {
  d = Driver{};
  d.module = ::LoadLibraryA(path.c_str());
  if (!d.module)
    return false;
  HMODULE module = d.module;
  pvdriver::bindEntryPoints(d, [module](const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(module, name));
  });
  d.ports = d.GetNumPorts ? d.GetNumPorts() : 0;
  return d.StartDetect && d.ContinueDetect && d.Connect && d.Disconnect && d.GetChannel &&
         d.ports > 0;
}

PvDeviceDescriptor loopbackConsole() {
  PvDeviceDescriptor record{};
  std::memcpy(record.driverName, PV_DRIVER_NAME, static_cast<int>(sizeof PV_DRIVER_NAME));
  std::strcpy(record.addressText, "127.0.0.1");
  const unsigned char address[4] = {127, 0, 0, 1};
  std::memcpy(record.address, address, 4);
  return record;
}

SOCKET sender = INVALID_SOCKET;

void sendTo(unsigned short port, const void* bytes, int length) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(sender, static_cast<const char*>(bytes), length, 0, reinterpret_cast<sockaddr*>(&sa),
           sizeof sa);
}

// One channel at `level` on the given DMX port.
void sendLevel(unsigned short port, unsigned char level) {
  unsigned char datagram[25] = {};
  datagram[6] = 1;
  datagram[24] = level;
  sendTo(port, datagram, sizeof datagram);
}

// Bound on every address the way another program would hold the port.
SOCKET bindUdp(unsigned short port, bool exclusive) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  BOOL on = TRUE;
  if (exclusive)
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// The driver's ports that are still bound, except `skip`; empty when all are free.
std::string busyPorts(int ports, unsigned short skip = 0) {
  std::string busy;
  for (unsigned short p = kFirstDmxPort; p < kFirstDmxPort + ports; ++p) {
    SOCKET s = p == skip ? INVALID_SOCKET : bindUdp(p, false);
    if (s != INVALID_SOCKET)
      ::closesocket(s);
    else if (p != skip)
      busy.append(busy.empty() ? "" : " ").append(std::to_string(p));
  }
  return busy;
}

// A console bound during a detection: its level arrives on the last port and
// on the first, the detection lists it, and afterwards all the driver's ports
// are free again. Returns what failed, empty when the driver works.
std::string driverWorks(Driver& d, unsigned char level, unsigned short skip = 0) {
  alignas(4) unsigned char list[4 + 358 * 32] = {};
  auto* devices = reinterpret_cast<PvDeviceList*>(list);
  d.StartDetect();
  PvDeviceDescriptor console = loopbackConsole();
  int handle = d.Connect(&console, nullptr) & 0xFFFF;
  auto arrives = [&](int port) {
    return waitUntil(
        [&] {
          sendLevel(static_cast<unsigned short>(kFirstDmxPort + port), level);
          return d.GetChannel(handle, port, 0) == level;
        },
        3000);
  };
  // The receiver handles one datagram after the other and collects the
  // sender after storing its levels: once a level sent after the first one
  // was seen has arrived too, the console is among the collected senders.
  bool arrived = handle != 0xFFFF && arrives(d.ports - 1) && arrives(0);
  devices->count = 0;
  bool listed = d.ContinueDetect(0, devices, 11) == 1 && devices->count == 1 &&
                std::strcmp(pvDeviceRecord(devices, 0)->addressText, "127.0.0.1") == 0;
  if (handle == 0xFFFF)
    return "Connect failed";
  d.Disconnect(handle);
  if (!arrived)
    return "level " + std::to_string(level) + " did not arrive";
  if (!listed)
    return "detection did not list 127.0.0.1";
  std::string busy = busyPorts(d.ports, skip);
  return busy.empty() ? "" : "ports still bound after Disconnect: " + busy;
}

std::string baseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("\\/") + 1);
  return name.substr(0, name.rfind('.'));
}

// ---- unload right after starting the receiver ------------------------------

// Each round loads a fresh copy of the DLL, starts the receiver (StartDetect,
// or Connect to a console) and unloads at once. An unload that cannot confirm
// the receiver's end pins the module, so a copy is only ever unloaded once;
// the pinned copy is then loaded again and must be the same, working module.
// The receive sockets are closed after every FreeLibrary, pinned or not.
void unloadRace(const std::string& path, bool viaConnect, int rounds, const std::string& scratch) {
  const std::string label =
      baseName(path) + (viaConnect ? ": Connect" : ": StartDetect") + " then FreeLibrary at once";
  std::string folder = scratch + "\\race-" + baseName(path) + (viaConnect ? "-connect" : "-start");
  ::CreateDirectoryA(folder.c_str(), nullptr);
  PvDeviceDescriptor console = loopbackConsole();
  int pinned = 0;
  std::string failed;
  for (int round = 0; round < rounds && failed.empty(); ++round) {
    std::string copy = folder + "\\" + baseName(path) + "-" + std::to_string(round) + ".dll";
    std::string at = "round " + std::to_string(round) + ": ";
    Driver d;
    enter("load a fresh copy");
    if (!::CopyFileA(path.c_str(), copy.c_str(), FALSE) || !load(copy, d)) {
      failed = at + "load failed, error " + std::to_string(::GetLastError());
      break;
    }
    enter(viaConnect ? "Connect" : "StartDetect");
    if (viaConnect)
      d.Connect(&console, nullptr);
    else
      d.StartDetect();
    enter("FreeLibrary right after starting the receiver");
    ::FreeLibrary(d.module);
    enter("after FreeLibrary");
    std::string busy = busyPorts(d.ports);
    if (!busy.empty()) {
      failed = at + "ports still bound after FreeLibrary: " + busy;
      break;
    }
    if (!::GetModuleHandleA(copy.c_str()))
      continue;
    ++pinned;
    enter("load the pinned module again");
    HMODULE before = d.module;
    if (!load(copy, d) || d.module != before) {
      failed = at + "the pinned module was not found again";
      break;
    }
    std::string works = driverWorks(d, static_cast<unsigned char>(1 + round % 250));
    if (!works.empty())
      failed = at + "pinned module reloaded: " + works;
    ::FreeLibrary(d.module);
  }
  ASSERT_TRUE(failed.empty()) << label << ", " << rounds << " rounds: " << failed;
  std::printf(
      "%s, %d rounds: no hang, ports free after each, %d round(s) pinned, each reloaded "
      "and working\n",
      label.c_str(), rounds, pinned);
}

// ---- datagrams from other programs ------------------------------------------

// The receiver's wake-up must be out of other programs' reach: one byte to
// every loopback UDP port outside the DMX range changes nothing, levels keep
// arriving and the idle receiver uses no processor time (a receiver whose
// every wait returns at once spins on a core).
void strayDatagrams(const std::string& path) {
  const std::string label = baseName(path) + ": one byte to every other loopback UDP port";
  Driver d;
  enter("load");
  if (!load(path, d))
    FAIL() << label << ": load failed";
  PvDeviceDescriptor console = loopbackConsole();
  int handle = d.Connect(&console, nullptr) & 0xFFFF;
  auto levelArrives = [&](unsigned char level) {
    return waitUntil(
        [&] {
          sendLevel(kFirstDmxPort, level);
          return d.GetChannel(handle, 0, 0) == level;
        },
        3000);
  };
  enter("levels before the stray datagrams");
  EXPECT_TRUE(handle != 0xFFFF && levelArrives(11)) << label + ": a level arrives before";
  enter("stray datagrams");
  const char byte = 0;
  for (int port = 1; port <= 65535; ++port) {
    if (port < kFirstDmxPort || port > kLastDmxPort)
      sendTo(static_cast<unsigned short>(port), &byte, 1);
    if (port % 256 == 0)
      enter("stray datagrams");
  }
  ::Sleep(300);
  enter("levels after the stray datagrams");
  bool arrived = levelArrives(22);
  EXPECT_TRUE(arrived) << label + ": a new level still arrives"
                       << ": level " + std::to_string(d.GetChannel(handle, 0, 0));
  double before = processCpuSeconds();
  ::Sleep(1000);
  double used = processCpuSeconds() - before;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s of processor time", used);
  EXPECT_TRUE(used < 0.1) << label + ": the receiver stays idle over 1 s"
                          << ": " << text;
  enter("Disconnect");
  d.Disconnect(handle);
  std::string busy = busyPorts(d.ports);
  EXPECT_TRUE(busy.empty()) << label + ": Disconnect frees the ports"
                            << ": " << busy;
  ::FreeLibrary(d.module);
}

// ---- the port-conflict box, re-entered -------------------------------------

// Reads the text of each message box of this process and closes it, once the
// host's timer has had its chance to run inside it (or after 3 s, stretched
// by the tests' time factor: the timer is due after 50 ms).
struct Boxes {
  char texts[4][512] = {};  // the first ones, written before `count` covers them
  std::atomic<int> count{0};
  std::atomic<int> timerCalls{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> closeAtOnce{false};  // without waiting for the timer
};

BOOL CALLBACK findOwnBox(HWND window, LPARAM found) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  char name[16] = {};
  ::GetClassNameA(window, name, sizeof name);
  if (process != ::GetCurrentProcessId() || std::strcmp(name, "#32770") != 0 ||
      !::IsWindowVisible(window))
    return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

DWORD WINAPI closeBoxes(void* raw) {
  auto* boxes = static_cast<Boxes*>(raw);
  const int patienceMs = scaledMs(3000);
  for (int shownMs = 0; !boxes->stop.load(); ::Sleep(20)) {
    HWND box = nullptr;
    ::EnumWindows(findOwnBox, reinterpret_cast<LPARAM>(&box));
    shownMs = box ? shownMs + 20 : 0;
    if (!box || (!boxes->closeAtOnce && boxes->timerCalls.load() == 0 && shownMs < patienceMs))
      continue;
    int seen = boxes->count.load();
    if (seen < 4)
      ::GetDlgItemTextA(box, 0xFFFF, boxes->texts[seen], sizeof boxes->texts[seen]);
    boxes->count = seen + 1;
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int waited = 0; waited < scaledMs(5000) && ::IsWindow(box); waited += 20)
      ::Sleep(20);
    shownMs = 0;
  }
  return 0;
}

Driver* timerDriver = nullptr;
Boxes* timerBoxes = nullptr;

// The host polls the detection from a timer, as the host program does; the
// box's message loop runs it inside StartDetect.
LRESULT CALLBACK hostWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER)
    return ::DefWindowProcA(window, message, wParam, lParam);
  ::KillTimer(window, 1);
  ++timerBoxes->timerCalls;
  alignas(4) static unsigned char list[4 + 358 * 32];
  timerDriver->ContinueDetect(0, reinterpret_cast<PvDeviceList*>(list), 100);
  return 0;
}

// Another program holds UDP 4100 when StartDetect starts the receiver: the
// box comes once per library load, the timer's ContinueDetect inside it ends
// that detection and releases its sockets, and a later detection starts one
// receiver that works and lets go of every port it opened.
void reenteredBox(const std::string& path) {
  const std::string label = "PvHalcyn: port box re-entered by the host's timer";
  constexpr unsigned short kHeld = kFirstDmxPort + 3;
  enter("hold UDP 4100");
  SOCKET held = bindUdp(kHeld, true);
  Driver d;
  if (held == INVALID_SOCKET || !load(path, d))
    FAIL() << label << ": UDP 4100 not held or load failed";
  Boxes boxes;
  timerDriver = &d;
  timerBoxes = &boxes;
  WNDCLASSA type{};
  type.lpfnWndProc = hostWindow;
  type.hInstance = ::GetModuleHandleA(nullptr);
  type.lpszClassName = "pv-host-timer";
  ::RegisterClassA(&type);
  HWND window = ::CreateWindowA(type.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, type.hInstance, nullptr);
  HANDLE closer = ::CreateThread(nullptr, 0, closeBoxes, &boxes, 0, nullptr);
  ::SetTimer(window, 1, 50, nullptr);

  enter("StartDetect with the port box");
  d.StartDetect();
  EXPECT_TRUE(boxes.timerCalls.load() == 1 && boxes.count.load() == 1)
      << label + ": ContinueDetect ran inside the box shown by StartDetect"
      << ": "
      << std::to_string(boxes.timerCalls.load()) + " timer call(s), " +
             std::to_string(boxes.count.load()) + " box(es)";
  std::string busy = busyPorts(d.ports, kHeld);
  EXPECT_TRUE(busy.empty()) << label + ": the re-entrant end of the detection released its sockets"
                            << ": " << busy;

  enter("detections after the box");
  std::string works = driverWorks(d, 77, kHeld);
  EXPECT_TRUE(works.empty()) << label +
                                    ": later detections and Connect work, all but 4100 freed after"
                             << ": " << works;
  boxes.stop = true;
  ::WaitForSingleObject(closer, scaledMs(10000));
  ::CloseHandle(closer);
  std::string first = boxes.texts[0];
  bool named = first.find("port(s) 4100 could not") != std::string::npos;
  EXPECT_TRUE(boxes.count.load() == 1 && named)
      << label + ": one box in all, naming only 4100"
      << ": " << std::to_string(boxes.count.load()) + " box(es), the first: " + first;
  ::DestroyWindow(window);
  ::FreeLibrary(d.module);
  ::closesocket(held);
}

// ---- the boxes of a patch download, re-entered ---------------------------

const pvdriver::EntryPoints* timerPatch = nullptr;
constexpr int kNestedEntries = 50;

// A dimmer channel. Without parts it is logged and skipped without a box;
// with one it shows the box of its missing device file.
void sendDimmer(const pvdriver::EntryPoints& patch, int channel, int parts) {
  PvPatchPart part{channel, 0, channel, 1};
  patch.SendPatch("", channel, parts, &part);
}

// Inside the first box of FinishPatch the host's timer records many entries
// (the list grows while the download delivers) and calls the whole download
// again: nested starts and finishes are ignored, the entries wait for the
// next FinishPatch.
LRESULT CALLBACK patchHostWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER)
    return ::DefWindowProcA(window, message, wParam, lParam);
  ::KillTimer(window, 1);
  ++timerBoxes->timerCalls;
  for (int channel = 100; channel < 100 + kNestedEntries; ++channel)
    sendDimmer(*timerPatch, channel, 0);
  timerPatch->StartPatch(0);
  timerPatch->FinishPatch(0);
  return 0;
}

int loggedEntries() {
  FILE* log = std::fopen("C:\\PvDorvatine_AutoPatch.log", "rb");
  if (!log)
    return -1;
  int entries = 0;
  char line[512];
  while (std::fgets(line, sizeof line, log))
    entries += std::strncmp(line, "SendPatch: Type=", 16) == 0;
  std::fclose(log);
  return entries;
}

// The leg's library folder gets its Device folder, but no device files: the
// one entry with a part shows the box the timer runs in.
void reenteredPatch(const std::string& path) {
  const std::string label = "PvHalcyn: patch boxes re-entered by the host's timer";
  Driver d;
  if (!load(path, d) || !d.StartPatch || !d.SendPatch || !d.FinishPatch || !d.ClearPatch)
    FAIL() << label << ": load failed";
  const pvdriver::EntryPoints& patch = d;
  Boxes boxes;
  timerBoxes = &boxes;
  timerPatch = &patch;
  WNDCLASSA type{};
  type.lpfnWndProc = patchHostWindow;
  type.hInstance = ::GetModuleHandleA(nullptr);
  type.lpszClassName = "pv-patch-host-timer";
  ::RegisterClassA(&type);
  HWND window = ::CreateWindowA(type.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, type.hInstance, nullptr);
  HANDLE closer = ::CreateThread(nullptr, 0, closeBoxes, &boxes, 0, nullptr);

  enter("StartPatch");
  ::CreateDirectoryA("C:\\pv", nullptr);
  ::CreateDirectoryA("C:\\pv\\library", nullptr);
  ::CreateDirectoryA("C:\\pv\\library\\Device", nullptr);
  boxes.closeAtOnce = true;
  patch.ClearPatch();
  patch.StartPatch(0);
  boxes.closeAtOnce = false;
  for (int channel = 1; channel <= 3; ++channel)
    sendDimmer(patch, channel, channel == 1 ? 1 : 0);
  ::SetTimer(window, 1, 50, nullptr);
  enter("FinishPatch, re-entered");
  patch.FinishPatch(0);
  EXPECT_TRUE(boxes.timerCalls.load() == 1 && loggedEntries() == 3)
      << label + ": the download delivered its own entries, the nested calls did not disturb it"
      << ": "
      << std::to_string(boxes.timerCalls.load()) + " timer call(s), " +
             std::to_string(loggedEntries()) + " entries logged";
  enter("the next FinishPatch");
  patch.FinishPatch(0);
  EXPECT_TRUE(loggedEntries() == 3 + kNestedEntries)
      << label + ": the entries recorded inside the box go with the next FinishPatch"
      << ": " << std::to_string(loggedEntries()) + " entries logged";
  boxes.stop = true;
  ::WaitForSingleObject(closer, scaledMs(10000));
  ::CloseHandle(closer);
  ::DestroyWindow(window);
  ::FreeLibrary(d.module);
}

// The part the command line asks for, as the one case of this run.
class Part : public testing::Test {
 public:
  explicit Part(std::function<void()> body) : body_(std::move(body)) {}
  void TestBody() override { body_(); }

 private:
  std::function<void()> body_;
};

void registerPart(const std::string& suite, const std::string& name, std::function<void()> body) {
  testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                        [body]() -> testing::Test* { return new Part(body); });
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string part = argc > 2 ? argv[1] : "";
  bool race = part == "race" && argc == 6 &&
              (std::strcmp(argv[3], "start") == 0 || std::strcmp(argv[3], "connect") == 0);
  if (!race && !((part == "stray" || part == "reenter" || part == "patch") && argc == 3)) {
    std::printf(
        "usage: win_receiver_test [GOOGLETEST_FLAGS] race DLL start|connect ROUNDS SCRATCH | "
        "stray DLL | reenter DLL | patch DLL\n");
    return 100;
  }
  const std::string dll = argv[2];
  if (race) {
    bool viaConnect = std::strcmp(argv[3], "connect") == 0;
    int rounds = std::atoi(argv[4]);
    std::string scratch = argv[5];
    registerPart("UnloadRightAfterStart",
                 baseName(dll) + (viaConnect ? "_Connect" : "_StartDetect"),
                 [=] { unloadRace(dll, viaConnect, rounds, scratch); });
  } else if (part == "stray") {
    registerPart("StrayDatagrams", baseName(dll), [=] { strayDatagrams(dll); });
  } else if (part == "patch") {
    registerPart("ReenteredPatchBoxes", baseName(dll), [=] { reenteredPatch(dll); });
  } else {
    registerPart("ReenteredPortBox", baseName(dll), [=] { reenteredBox(dll); });
  }
  ::CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  int result = pvtest::runTests();
  ::closesocket(sender);
  ::WSACleanup();
  std::fflush(stdout);
  return result;
}
