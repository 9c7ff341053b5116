// The Windows test host: loads the driver DLLs the way the host program does
// (LoadLibrary, GetProcAddress by plain name) and checks them end to end over
// Winsock on loopback, plus the Win32 window and message-box layer.
//
// Usage: win_host_test.exe [GOOGLETEST_FLAGS] PVHALCYN_DLL PVDORVATINE_DLL RT_INTERFACE_EXE
//                           SCRATCH_FOLDER
// The cases run in the order written and build on each other's registry
// state, as one host session would: run them all, not shuffled.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/message_box_watch.h"
#include "platform/options.h"
#include "platform/window_message.h"
#include "pvdriver/host_api.h"
#include "pvdriver/host_api_loader.hpp"
#include "support/published_values.h"
#include "windows/win_test_support.h"

namespace {

using pvtest::scaledMs;
using pvtest::waitUntil;

// ---- reporting ---------------------------------------------------------

std::atomic<const char*> currentStep{"start"};

std::string number(long long value) {
  return std::to_string(value);
}

// A hang (for instance an unload that deadlocks under the loader lock) must
// end the run with a message, not wait for the outer time-out.
DWORD WINAPI watchdog(void*) {
  const int limitSeconds = scaledMs(30000) / 1000;
  const char* last = nullptr;
  int stuckSeconds = 0;
  for (;;) {
    ::Sleep(1000);
    const char* step = currentStep.load();
    stuckSeconds = (step == last) ? stuckSeconds + 1 : 0;
    last = step;
    if (stuckSeconds >= limitSeconds) {
      const testing::TestInfo* running = testing::UnitTest::GetInstance()->current_test_info();
      std::printf("[  FAILED  ] %s.%s: hung for %d s in step: %s\n",
                  running ? running->test_suite_name() : "?", running ? running->name() : "?",
                  limitSeconds, step);
      std::fflush(stdout);
      // TerminateProcess needs no loader lock, unlike ExitProcess.
      ::TerminateProcess(::GetCurrentProcess(), 99);
    }
  }
}

// ---- the driver as the host sees it ------------------------------------

// The entry points are members named like them.
struct Driver : pvdriver::EntryPoints {
  HMODULE module = nullptr;
};

bool loadDriver(const char* path, Driver& driver, const std::string& label) {
  currentStep = "LoadLibrary";
  driver = Driver{};
  driver.module = ::LoadLibraryA(path);
  EXPECT_TRUE(driver.module != nullptr)
      << label + ": LoadLibrary"
      << ": " << (driver.module ? "" : "error " + number(::GetLastError()));
  if (!driver.module)
    return false;
  HMODULE module = driver.module;
  pvdriver::MissingEntryPoints notFound =
      pvdriver::bindEntryPoints(driver, [module](const char* name) {
        return reinterpret_cast<void*>(::GetProcAddress(module, name));
      });
  std::string missing;
  for (const char* name : notFound.common)
    missing += std::string(missing.empty() ? "" : ", ") + name;
  EXPECT_TRUE(missing.empty()) << label + ": GetProcAddress of the 18 entry points"
                               << ": " << missing;
  return missing.empty();
}

// Unloads and reports how long the exit hook took; it runs under the loader
// lock, so a stop that waits on the receiver thread would hang here. The
// driver gives the receiver at most kReceiverStopMs to stop there; the rest
// of the bound is headroom.
void unloadDriver(Driver& driver, const std::string& label) {
  currentStep = "FreeLibrary";
  const ULONGLONG bound = pv::options::kReceiverStopMs + scaledMs(3000);
  ULONGLONG start = ::GetTickCount64();
  BOOL freed = ::FreeLibrary(driver.module);
  ULONGLONG took = ::GetTickCount64() - start;
  EXPECT_TRUE(freed && took < bound)
      << label
      << ": took " + number(static_cast<long long>(took)) + " ms of at most " +
             number(static_cast<long long>(bound));
  driver.module = nullptr;
}

// ---- loopback senders ----------------------------------------------------

SOCKET udpSocket(const char* address, unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void sendTo(SOCKET s, const std::vector<unsigned char>& bytes, unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

std::vector<unsigned char> dmxDatagram(const std::vector<unsigned char>& data, bool encoded,
                                       unsigned lengthField) {
  std::vector<unsigned char> datagram(24 + data.size(), 0);
  datagram[5] = encoded ? 1 : 0;
  datagram[6] = static_cast<unsigned char>(lengthField & 0xFF);
  datagram[7] = static_cast<unsigned char>(lengthField >> 8);
  for (std::size_t i = 0; i < data.size(); ++i)
    datagram[24 + i] = data[i];
  return datagram;
}

std::vector<unsigned char> plainDatagram(const std::vector<unsigned char>& levels) {
  return dmxDatagram(levels, false, static_cast<unsigned>(levels.size()));
}

constexpr unsigned short kFirstDmxPort = 4097;

// Receives one datagram within `timeoutMs`, stretched by the tests' time
// factor; empty when none came.
std::vector<unsigned char> receiveWithin(SOCKET s, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  const int limitMs = scaledMs(timeoutMs);
  timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
  if (::select(0, &readable, nullptr, nullptr, &limit) <= 0)
    return {};
  std::vector<unsigned char> bytes(2048);
  int n = ::recv(s, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// A console: datagrams that arrive from its own loopback address. Under Wine a
// socket bound to 127.0.0.2 still sends from 127.0.0.1, so when that is seen
// the datagrams go through the Linux-side relay (loopback_relay.py) instead.
constexpr unsigned short kRelayPort = 47000;
bool useRelay = false;
SOCKET relaySocket = INVALID_SOCKET;

struct Console {
  std::string addressText;
  SOCKET socket = INVALID_SOCKET;  // bound to the address
};

Console openConsole(const char* address) {
  return Console{address, udpSocket(address, 0)};
}

void sendFrom(const Console& console, const std::vector<unsigned char>& bytes,
              unsigned short port) {
  if (!useRelay) {
    sendTo(console.socket, bytes, port);
    return;
  }
  std::vector<unsigned char> request(6 + bytes.size());
  ::inet_pton(AF_INET, console.addressText.c_str(), request.data());
  request[4] = static_cast<unsigned char>(port & 0xFF);
  request[5] = static_cast<unsigned char>(port >> 8);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    request[6 + i] = bytes[i];
  sendTo(relaySocket, request, kRelayPort);
}

// Whether a datagram sent from the console reaches a probe socket with the
// console's own address as its source.
bool arrivesFromOwnAddress(const Console& console) {
  SOCKET probe = udpSocket("127.0.0.1", 0);
  sockaddr_in local{};
  int length = sizeof local;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  sendFrom(console, {1}, ntohs(local.sin_port));
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(probe, &readable);
  timeval limit{scaledMs(2000) / 1000, 0};
  sockaddr_in from{};
  int fromLength = sizeof from;
  char byte = 0;
  bool arrived =
      ::select(0, &readable, nullptr, nullptr, &limit) > 0 &&
      ::recvfrom(probe, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) == 1;
  ::closesocket(probe);
  char text[32] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return arrived && console.addressText == text;
}

void chooseSenders() {
  Console probe = openConsole("127.0.0.2");
  if (probe.socket != INVALID_SOCKET && arrivesFromOwnAddress(probe)) {
    std::printf("NOTE senders bound to 127.0.0.x send from their own address\n");
  } else {
    std::printf(
        "NOTE a socket bound to 127.0.0.2 does not send from 127.0.0.2 here (Wine binds "
        "it to the interface); consoles send through the Linux-side relay\n");
    useRelay = true;
    relaySocket = udpSocket("127.0.0.1", 0);
    // The relay may still be starting: a request it missed is simply lost.
    bool relayed = false;
    for (int attempt = 0; attempt < 5 && !relayed; ++attempt)
      relayed = arrivesFromOwnAddress(probe);
    EXPECT_TRUE(relayed) << "relay sends from 127.0.0.2";
  }
  ::closesocket(probe.socket);
}

// ---- detection -----------------------------------------------------------

// Room for what a detection may append (20 records) and more.
struct HostList {
  alignas(4) unsigned char bytes[4 + 358 * 32] = {};
  PvDeviceList* list() { return reinterpret_cast<PvDeviceList*>(bytes); }
  int count() { return list()->count; }
  PvDeviceDescriptor* record(int i) { return pvDeviceRecord(list(), i); }
};

std::string listed(HostList& list) {
  std::string text = number(list.count()) + " record(s)";
  for (int i = 0; i < list.count(); ++i)
    text += std::string(i ? ", " : ": ") + list.record(i)->addressText;
  return text;
}

int findRecord(HostList& list, const char* addressText) {
  for (int i = 0; i < list.count(); ++i) {
    if (std::strcmp(list.record(i)->addressText, addressText) == 0)
      return i;
  }
  return -1;
}

// The record a detection gives for a console at `addressText`.
PvDeviceDescriptor recordOf(const char* addressText) {
  PvDeviceDescriptor record{};
  std::memcpy(record.driverName, PV_DRIVER_NAME, sizeof PV_DRIVER_NAME);
  std::strncpy(record.addressText, addressText, sizeof record.addressText - 1);
  ::inet_pton(AF_INET, addressText, record.address);
  return record;
}

// A console bound during the detection. Its level on a port, sent after the
// senders' datagrams, shows that the receiver has handled theirs: each port
// has one socket, read in the order of arrival, and the relay sends in the
// order asked. It is heard like any sender, so the detection lists it too.
constexpr const char* kMarkerAddress = "127.0.0.250";
constexpr unsigned char kMarkerLevel = 250;

// Runs a detection while the given senders each send one datagram to every
// one of the driver's ports, three times over, and returns the list it
// filled once the marker console shows that all of them were handled.
void detect(Driver& driver, const std::vector<Console>& senders, int ports, HostList& list,
            const std::string& label) {
  currentStep = "detection";
  driver.StartDetect();
  EXPECT_TRUE(driver.ContinueDetect(7, list.list(), 10) == 0)
      << label + ": ContinueDetect before progress 11 returns 0";
  Console marker = openConsole(kMarkerAddress);
  const PvDeviceDescriptor markerRecord = recordOf(kMarkerAddress);
  int markerHandle = driver.Connect(&markerRecord, nullptr) & 0xFFFF;
  for (int round = 0; round < 3; ++round) {
    for (const Console& s : senders) {
      for (int p = 0; p < ports; ++p)
        sendFrom(s, plainDatagram({1, 2, 3}), static_cast<unsigned short>(kFirstDmxPort + p));
    }
  }
  for (int p = 0; p < ports; ++p)
    sendFrom(marker, plainDatagram({kMarkerLevel}), static_cast<unsigned short>(kFirstDmxPort + p));
  int marked = 0;  // ports 0 to marked - 1 show the marker's level
  auto everyPortMarked = [&] {
    while (marked < ports && driver.GetChannel(markerHandle, marked, 0) == kMarkerLevel)
      ++marked;
    return marked == ports;
  };
  bool handled = markerHandle != 0xFFFF && waitUntil(everyPortMarked, 3000);
  EXPECT_TRUE(handled)
      << label + ": the marker console's level arrives on every port after the senders'"
      << ": " << number(marked) + " of " + number(ports) + " ports";
  EXPECT_TRUE(driver.ContinueDetect(0x12345, list.list(), 11) == 1)
      << label + ": ContinueDetect at progress 11 returns 1";
  driver.Disconnect(markerHandle);
  ::closesocket(marker.socket);
}

// ---- message boxes ---------------------------------------------------------

struct BoxSeen {
  std::string text;
  std::string caption;
  bool found = false;
};

BOOL CALLBACK findOwnDialog(HWND window, LPARAM found) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  char className[64] = {};
  ::GetClassNameA(window, className, sizeof className);
  if (process == ::GetCurrentProcessId() && std::strcmp(className, "#32770") == 0 &&
      ::IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Reads a message box's text (its static control has the id 0xFFFF) and
// caption, and clicks OK.
BoxSeen readAndClickOk(HWND dialog) {
  char text[512] = {};
  ::GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
  char caption[256] = {};
  ::GetWindowTextA(dialog, caption, sizeof caption);
  ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return BoxSeen{text, caption, true};
}

// Finds a message box of this process within 10 s (stretched by the tests'
// time factor) and closes it.
DWORD WINAPI closeMessageBox(void* raw) {
  auto* seen = static_cast<BoxSeen*>(raw);
  HWND dialog = nullptr;
  for (int waited = 0; waited < scaledMs(10000) && !dialog; waited += 50) {
    ::Sleep(50);
    ::EnumWindows(findOwnDialog, reinterpret_cast<LPARAM>(&dialog));
  }
  if (!dialog)
    return 1;
  *seen = readAndClickOk(dialog);
  return 0;
}

// Closes every message box of this process, one after the other, until told
// to stop (after the call that shows them has returned).
struct BoxesSeen {
  std::vector<BoxSeen> boxes;
  std::atomic<bool> stop{false};
};

DWORD WINAPI closeMessageBoxes(void* raw) {
  auto* seen = static_cast<BoxesSeen*>(raw);
  while (!seen->stop.load()) {
    HWND dialog = nullptr;
    ::EnumWindows(findOwnDialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) {
      ::Sleep(50);
      continue;
    }
    seen->boxes.push_back(readAndClickOk(dialog));
    // The next box only comes once this one is gone.
    for (int waited = 0; waited < scaledMs(5000) && ::IsWindow(dialog); waited += 20)
      ::Sleep(20);
  }
  return 0;
}

// Runs `call` on this thread while a second thread closes the boxes it shows,
// and returns their texts and captions in the order shown.
template <typename Call>
std::vector<BoxSeen> boxesShownBy(Call call) {
  BoxesSeen seen;
  HANDLE closer = ::CreateThread(nullptr, 0, closeMessageBoxes, &seen, 0, nullptr);
  call();
  seen.stop = true;
  ::WaitForSingleObject(closer, scaledMs(10000));
  ::CloseHandle(closer);
  return seen.boxes;
}

std::string describeBoxes(const std::vector<BoxSeen>& boxes) {
  std::string text = number(static_cast<long long>(boxes.size())) + " box(es)";
  for (const BoxSeen& box : boxes) {
    std::string shown = box.text;
    for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at))
      shown.replace(at, 1, "\\n");
    text += " [" + shown + " / " + box.caption + "]";
  }
  return text;
}

// ---- PvHalcyn ------------------------------------------------------------

int callbackCalls = 0;
int __cdecl configCallback(int context, void* callback) {
  ++callbackCalls;
  return context + (callback ? 1 : 0);
}

void checkFixedValues(Driver& driver, const pvtest::PublishedValues& published) {
  int first = 0, second = 0;
  driver.GetVersionInfo(&first, &second);
  EXPECT_TRUE(driver.GetNumPorts() == published.ports &&
              driver.GetDriverCaps() == published.driverCaps &&
              driver.GetDevCaps() == published.devCaps && first == published.versionMajor &&
              second == published.versionMinor && driver.GetNumSpots() == 0 &&
              driver.GetPortCaps() == 0 && driver.GetSpot() == -1 && driver.GetSpotBuffer() == -1)
      << published.library << ": fixed values (ports, capabilities, version, spots)";
}

void checkLiveLevels(Driver& driver, int handle, const Console& console) {
  currentStep = "live levels";
  std::vector<unsigned char> levels(512);
  for (std::size_t i = 0; i < levels.size(); ++i)
    levels[i] = static_cast<unsigned char>(i * 7);
  sendFrom(console, plainDatagram(levels), kFirstDmxPort + 3);
  bool arrived = waitUntil([&] { return driver.GetNumChannels(handle, 3) == 512; }, 3000);
  EXPECT_TRUE(arrived) << "PvHalcyn: 512 levels on UDP 4100 land in port 3"
                       << ": channels " + number(driver.GetNumChannels(handle, 3));
  unsigned char* buffer = nullptr;
  int channels = driver.GetPortBuffer(handle, 3, &buffer);
  EXPECT_TRUE(channels == 512 && buffer && std::memcmp(buffer, levels.data(), 512) == 0 &&
              driver.GetChannel(handle, 3, 100) == levels[100])
      << "PvHalcyn: GetPortBuffer and GetChannel read the levels";
  unsigned char copy[100] = {};
  EXPECT_TRUE(driver.GetChannels(handle, 3, 500, copy, 100) == 12 && copy[0] == levels[500])
      << "PvHalcyn: GetChannels copies what remains of the channel count";

  // Escape-encoded data: 5, then an escaped 254, then 7.
  sendFrom(console, dmxDatagram({0x05, 0xFE, 0xFF, 0x07}, true, 4), kFirstDmxPort);
  bool decoded = waitUntil([&] { return driver.GetChannel(handle, 0, 1) == 254; }, 3000);
  EXPECT_TRUE(decoded && driver.GetChannel(handle, 0, 0) == 5 &&
              driver.GetChannel(handle, 0, 2) == 7)
      << "PvHalcyn: escape-encoded datagram decoded";

  // A datagram larger than the 1024-byte receive buffer is dropped whole
  // (WSAEMSGSIZE), and the next one on the same port is still received.
  sendFrom(console, dmxDatagram(std::vector<unsigned char>(1076, 9), false, 1000),
           kFirstDmxPort + 5);
  ::Sleep(200);
  sendFrom(console, plainDatagram(std::vector<unsigned char>(10, 4)), kFirstDmxPort + 5);
  bool next = waitUntil([&] { return driver.GetNumChannels(handle, 5) != 0; }, 3000);
  EXPECT_TRUE(next && driver.GetNumChannels(handle, 5) == 10 &&
              driver.GetChannel(handle, 5, 9) == 4)
      << "PvHalcyn: oversized datagram dropped, the next one stored"
      << ": channels " + number(driver.GetNumChannels(handle, 5));
}

void checkMidi(Driver& driver, int handle, const char* consoleAddress, bool holdsBackMarker,
               const std::string& label) {
  currentStep = "MIDI";
  SOCKET midiPort = udpSocket(consoleAddress, 1350);
  if (midiPort == INVALID_SOCKET) {
    ADD_FAILURE() << label + ": bind the console's MIDI port 1350";
    return;
  }
  const unsigned char note[3] = {0x90, 0x3C, 0x7F};
  int sent = driver.SendMIDI(handle, 0, 3, note);
  std::vector<unsigned char> got = receiveWithin(midiPort, 3000);
  EXPECT_TRUE(sent == 13 && got.size() == 13 && got[0] == 13 && got[1] == 0 &&
              std::memcmp(got.data() + 10, note, 3) == 0)
      << label + ": MIDI datagram received on UDP 1350"
      << ": sent " + number(sent);
  const unsigned char marked[7] = {0xF0, 1, 2, 3, 4, 5, 0x30};
  driver.SendMIDI(handle, 0, 7, marked);
  bool arrived = !receiveWithin(midiPort, 500).empty();
  EXPECT_TRUE(arrived != holdsBackMarker)
      << (label + (holdsBackMarker ? ": MIDI message with '0' at byte 6 held back"
                                   : ": MIDI message with '0' at byte 6 sent"));
  ::closesocket(midiPort);
}

bool portIsFree(unsigned short port) {
  SOCKET s = udpSocket("0.0.0.0", port);
  if (s == INVALID_SOCKET)
    return false;
  ::closesocket(s);
  return true;
}

// While loaded, the registry value the driver read at load is changed behind
// its back; the run script checks that the unload wrote the driver's own
// text back.
void changeLibraryDirWhileLoaded() {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories", 0,
                      KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    GTEST_SKIP() << "PvHalcyn: change LibraryDir while loaded: key missing";
  }
  const char changed[] = "C:\\changed-while-loaded";
  ::RegSetValueExA(key, "LibraryDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(changed),
                   sizeof changed);
  ::RegCloseKey(key);
}

// Holds a UDP port on every address the way another program would: no
// address reuse, and exclusive use where the socket library offers it.
SOCKET holdUdpPort(unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET)
    return s;
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// UDP 4100 (port 3) is held when the receiver starts in Connect: the driver
// shows its box on the calling thread, which a second thread reads and
// closes so that Connect returns. Only port 3 stays without levels. A box
// nobody closes leaves the step stuck, and the watchdog ends the run.
void checkPortConflictBox(Driver& driver, const PvDeviceDescriptor& record,
                          const Console& console) {
  currentStep = "message box shown by a driver";
  const std::string label = "message box shown by a driver: ";
  SOCKET held = holdUdpPort(kFirstDmxPort + 3);
  EXPECT_TRUE(held != INVALID_SOCKET) << label + "UDP 4100 held by the test host";
  if (held == INVALID_SOCKET)
    return;
  BoxSeen seen;
  HANDLE closer = ::CreateThread(nullptr, 0, closeMessageBox, &seen, 0, nullptr);
  int handle = driver.Connect(&record, nullptr) & 0xFFFF;
  ::WaitForSingleObject(closer, scaledMs(15000));
  ::CloseHandle(closer);
  const std::string expected =
      "DMX reception: UDP port(s) 4100 could not be opened, most likely because another program "
      "uses them. The DMX ports received on them stay without levels.";
  EXPECT_TRUE(seen.found && seen.text == expected && seen.caption == "PvHalcyn")
      << label + "Connect with UDP 4100 taken shows the port box, closed with OK"
      << ": " << seen.text + " / " + seen.caption;
  EXPECT_TRUE(handle != 0xFFFF) << label + "Connect returns a handle after the box"
                                << ": handle " + number(handle);

  currentStep = "levels beside a taken port";
  sendFrom(console, plainDatagram({21, 22, 23}), kFirstDmxPort + 3);
  sendFrom(console, plainDatagram({31, 32}), kFirstDmxPort);
  sendFrom(console, plainDatagram({41, 42, 43, 44}), kFirstDmxPort + 15);
  bool others = waitUntil(
      [&] {
        return driver.GetNumChannels(handle, 0) == 2 && driver.GetNumChannels(handle, 15) == 4;
      },
      3000);
  EXPECT_TRUE(others && driver.GetChannel(handle, 0, 1) == 32 &&
              driver.GetChannel(handle, 15, 3) == 44)
      << label + "the other ports still receive levels";
  // The datagram for port 3 went to the holder, so an empty port 3 is not
  // just a datagram that was never sent.
  std::vector<unsigned char> taken = receiveWithin(held, 2000);
  EXPECT_TRUE(taken.size() == 27 && driver.GetNumChannels(handle, 3) == 0)
      << label + "port 3 stays without levels, its datagram reached the holder"
      << ": holder got " + number(static_cast<long long>(taken.size())) + " bytes, port 3 has " +
             number(driver.GetNumChannels(handle, 3)) + " channels";

  auto portState = [&](int port) {
    PvPortStatistics counts{};
    counts.size = sizeof counts;
    return driver.GetPortStatistics(handle, port, &counts) == 1 ? counts.portState : 99u;
  };
  EXPECT_TRUE(portState(3) == PV_PORT_BUSY && portState(0) == PV_PORT_OPEN)
      << label + "port statistics: port 3 busy, port 0 open"
      << ": " << number(int(portState(3))) + " " + number(int(portState(0)));

  currentStep = "Disconnect after the port box";
  driver.Disconnect(handle);
  ::closesocket(held);
  EXPECT_TRUE(portIsFree(kFirstDmxPort) && portIsFree(kFirstDmxPort + 3))
      << label + "Disconnect and the holder released the ports";
}

// The library folder of the leg's registry settings does not exist, so a
// local patch download (no console link is open) shows the folder boxes:
// StartPatch while opening the conversion tables, FinishPatch for the entry's
// scratch folder and device library and again for removing the scratch
// folder. Each box stops only the step that needed the folder.
std::string registryLibraryDir() {
  char value[MAX_PATH] = {};
  DWORD size = sizeof value;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories",
                     "LibraryDir", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return "";
  return value;
}

void checkPatchFolderBoxes(const Driver& driver) {
  currentStep = "patch download boxes";
  const std::string label = "message box shown by a driver: ";
  PvStartPatchFn startPatch = driver.StartPatch;
  PvSendPatchFn sendPatch = driver.SendPatch;
  PvFinishPatchFn finishPatch = driver.FinishPatch;
  std::string libraryDevices = registryLibraryDir() + "\\Device";
  if (!startPatch || !sendPatch || !finishPatch || registryLibraryDir().empty() ||
      ::GetFileAttributesA(libraryDevices.c_str()) != INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << label << "patch download with a missing library folder: needs the patch "
                 << "entry points and a LibraryDir setting whose Device folder is missing";
  }
  const BoxSeen vistrelFolder{
      "The vistrel devices folder located at " + libraryDevices + ".\nCouldn't be found !!!",
      "PvHalcyn", true};
  const BoxSeen devicesFolder{
      "The devices folder located in " + libraryDevices + ". \nCouldn't be found !!!", "PvHalcyn",
      true};
  auto same = [](const std::vector<BoxSeen>& got, const std::vector<BoxSeen>& expected) {
    if (got.size() != expected.size())
      return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].text != expected[i].text || got[i].caption != expected[i].caption)
        return false;
    }
    return true;
  };

  std::vector<BoxSeen> started = boxesShownBy([&] { startPatch(7); });
  EXPECT_TRUE(same(started, {vistrelFolder, devicesFolder}))
      << label + "StartPatch without the library folder shows both folder boxes"
      << ": " << describeBoxes(started);
  const PvPatchPart dimmer{12, 0, 11, 1};
  sendPatch("", 12, 1, &dimmer);
  std::vector<BoxSeen> finished = boxesShownBy([&] { finishPatch(7); });
  EXPECT_TRUE(same(finished, {vistrelFolder, devicesFolder, vistrelFolder}))
      << label + "FinishPatch without the library folder shows the folder boxes and returns"
      << ": " << describeBoxes(finished);
}

// The command line: the two DLLs, the program that plays "RTInterface" and
// the scratch folder.
const char* halcynPath = nullptr;
const char* dorvatinePath = nullptr;
const char* rtInterfacePath = nullptr;
std::string scratchFolder;

// The record the first load's detection gave for the console at 127.0.0.2,
// which the second load connects to.
PvDeviceDescriptor halcynConsole{};
bool halcynConsoleFound = false;

TEST(PvHalcyn, DetectConnectLevelsMidiAndUnloadUnderTheLoaderLock) {
  Driver driver;
  if (!loadDriver(halcynPath, driver, "PvHalcyn"))
    return;
  checkFixedValues(driver, pvtest::kHalcynValues);
  callbackCalls = 0;
  EXPECT_TRUE(driver.SetConfigCallback(41, configCallback) == 42 && callbackCalls == 1 &&
              driver.SetConfigCallback(5, nullptr) == 0)
      << "PvHalcyn: SetConfigCallback calls the callback at once";

  Console consoleA = openConsole("127.0.0.2");
  Console consoleB = openConsole("127.0.0.3");
  EXPECT_TRUE(consoleA.socket != INVALID_SOCKET && consoleB.socket != INVALID_SOCKET)
      << "senders bound to 127.0.0.2 and 127.0.0.3";
  HostList list;
  detect(driver, {consoleA, consoleB}, 16, list, "PvHalcyn");
  int a = findRecord(list, "127.0.0.2");
  int b = findRecord(list, "127.0.0.3");
  bool named = a >= 0 && std::strcmp(list.record(a)->driverName, "Dorvatine Ethernet") == 0 &&
               list.record(a)->hostTag == 0x2345 && list.record(a)->address[0] == 127 &&
               list.record(a)->address[3] == 2;
  EXPECT_TRUE(list.count() == 3 && a >= 0 && b >= 0 && findRecord(list, kMarkerAddress) >= 0 &&
              named)
      << "PvHalcyn: detection lists each sender once (the two consoles and the marker)"
      << ": " << listed(list);
  if (a < 0) {
    unloadDriver(driver, "PvHalcyn: unload");
    ::closesocket(consoleA.socket);
    ::closesocket(consoleB.socket);
    return;
  }
  halcynConsole = *list.record(a);
  halcynConsoleFound = true;

  currentStep = "Connect";
  int prior = -1, priorAgain = -1;
  int handle = driver.Connect(list.record(a), &prior) & 0xFFFF;
  int again = driver.Connect(list.record(a), &priorAgain) & 0xFFFF;
  EXPECT_TRUE(handle != 0xFFFF && again == handle && prior == 0 && priorAgain == 1)
      << "PvHalcyn: Connect twice gives one handle"
      << ": handle " + number(handle);
  checkLiveLevels(driver, handle, consoleA);
  checkMidi(driver, handle, "127.0.0.2", true, "PvHalcyn");

  currentStep = "Disconnect";
  driver.Disconnect(handle);
  driver.Disconnect(handle);
  unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
  EXPECT_TRUE(driver.GetPortBuffer(handle, 3, &buffer) == 0 && buffer == nullptr &&
              portIsFree(4097))
      << "PvHalcyn: last Disconnect frees the buffers and closes the receive sockets";

  // A fresh receiver after a full stop; then unload while still bound twice,
  // which stops it from DllMain under the loader lock.
  handle = driver.Connect(list.record(a), nullptr) & 0xFFFF;
  driver.Connect(list.record(a), nullptr);
  sendFrom(consoleA, plainDatagram({8, 9}), kFirstDmxPort + 1);
  EXPECT_TRUE(waitUntil([&] { return driver.GetChannel(handle, 1, 1) == 9; }, 3000))
      << "PvHalcyn: reconnect starts a fresh receiver";
  changeLibraryDirWhileLoaded();
  unloadDriver(driver, "PvHalcyn: unload while connected stops the receiver under the loader lock");
  EXPECT_TRUE(portIsFree(4097) && portIsFree(4112))
      << "PvHalcyn: unload closed the receive sockets";
  ::closesocket(consoleA.socket);
  ::closesocket(consoleB.socket);
}

// The start hook runs again on a second load.
TEST(PvHalcyn, SecondLoadShowsThePortConflictBox) {
  ASSERT_TRUE(halcynConsoleFound) << "needs the console the first load detected";
  Driver driver;
  if (!loadDriver(halcynPath, driver, "PvHalcyn (second load)"))
    return;
  EXPECT_TRUE(driver.GetNumPorts() == 16) << "PvHalcyn: usable after a second load";
  Console consoleA = openConsole("127.0.0.2");
  checkPortConflictBox(driver, halcynConsole, consoleA);
  ::closesocket(consoleA.socket);
  unloadDriver(driver, "PvHalcyn: second unload");
}

TEST(PvHalcyn, PatchDownloadWithoutTheLibraryFolderShowsTheFolderBoxes) {
  Driver driver;
  if (!loadDriver(halcynPath, driver, "PvHalcyn (third load)"))
    return;
  checkPatchFolderBoxes(driver);
  unloadDriver(driver, "PvHalcyn: third unload");
}

// ---- pvdorvatine ----------------------------------------------------------

// The receiver counts what it refused: a datagram over the receive buffer
// fails with WSAEMSGSIZE here, and is still known by its sender.
void checkPortStatistics(Driver& driver, int handle, const Console& console) {
  currentStep = "port statistics";
  const ULONGLONG sent = ::GetTickCount64();
  sendFrom(console, std::vector<unsigned char>(1100, 0), kFirstDmxPort + 2);
  sendFrom(console, std::vector<unsigned char>(10, 0), kFirstDmxPort + 2);
  sendFrom(console, plainDatagram({7}), kFirstDmxPort + 2);
  PvPortStatistics record{};
  auto counted = [&] {
    record = PvPortStatistics{};
    record.size = sizeof record;
    return driver.GetPortStatistics(handle, 2, &record) == 1 && record.stored == 1;
  };
  // Waited for first: the details below read the record it leaves.
  bool arrived = waitUntil(counted, 3000);
  // The datagram was stored after `sent` and the record read before now:
  // its age is at most the time between, give or take the steps of the tick
  // count (10 to 16 ms) and the driver's whole milliseconds.
  const ULONGLONG since = ::GetTickCount64() - sent;
  constexpr ULONGLONG kTickSlackMs = 32;
  EXPECT_TRUE(arrived && record.refusedLong == 1 && record.refusedShort == 1 &&
              record.refusedHeader == 0 && record.msSinceStored <= since + kTickSlackMs)
      << "pvdorvatine: port statistics count a stored, an oversized and a short datagram"
      << ": stored " + number(int(record.stored)) + " long " + number(int(record.refusedLong)) +
             " short " + number(int(record.refusedShort)) + ", last stored " +
             number(static_cast<long long>(record.msSinceStored)) + " ms ago, sent " +
             number(static_cast<long long>(since)) + " ms ago";
}

TEST(Pvdorvatine, DetectLevelsStatisticsMidiAndUnload) {
  Driver driver;
  if (!loadDriver(dorvatinePath, driver, "pvdorvatine"))
    return;
  checkFixedValues(driver, pvtest::kDorvatineValues);
  callbackCalls = 0;
  driver.SetConfigCallback(41, configCallback);
  EXPECT_TRUE(callbackCalls == 0) << "pvdorvatine: SetConfigCallback does not call the callback";

  Console console = openConsole("127.0.0.4");
  HostList list;
  detect(driver, {console}, 6, list, "pvdorvatine");
  int index = findRecord(list, "127.0.0.4");
  EXPECT_TRUE(list.count() == 2 && index == 0 && findRecord(list, kMarkerAddress) == 1)
      << "pvdorvatine: detection lists the sender, then the marker"
      << ": " << listed(list);
  if (index < 0) {
    unloadDriver(driver, "pvdorvatine: unload");
    return;
  }
  int handle = driver.Connect(list.record(index), nullptr) & 0xFFFF;
  EXPECT_TRUE(handle != 0xFFFF) << "pvdorvatine: Connect";

  currentStep = "pvdorvatine levels";
  sendFrom(console, plainDatagram({11, 12, 13}), kFirstDmxPort + 5);
  sendFrom(console, dmxDatagram({0x05, 0xFE, 0xFF}, true, 3), kFirstDmxPort);
  bool arrived = waitUntil(
      [&] {
        return driver.GetNumChannels(handle, 5) == 3 && driver.GetNumChannels(handle, 0) == 3;
      },
      3000);
  EXPECT_TRUE(arrived && driver.GetChannel(handle, 5, 2) == 13)
      << "pvdorvatine: levels on UDP 4102 land in port 5";
  EXPECT_TRUE(driver.GetChannel(handle, 0, 1) == 0xFE && driver.GetChannel(handle, 0, 2) == 0xFF)
      << "pvdorvatine: encoded data stored as they are";
  checkPortStatistics(driver, handle, console);
  checkMidi(driver, handle, "127.0.0.4", false, "pvdorvatine");
  unloadDriver(driver, "pvdorvatine: unload while connected stops the receiver");
  EXPECT_TRUE(portIsFree(4097)) << "pvdorvatine: unload closed the receive sockets";
  ::closesocket(console.socket);
}

// ---- windows and message boxes ---------------------------------------------

std::string readFile(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f))
      text += line;
    std::fclose(f);
  }
  return text;
}

// Starts the program that plays "RTInterface" with these arguments; false
// after a report when it cannot be started.
bool startRtInterface(const char* programPath, const std::string& arguments,
                      PROCESS_INFORMATION& process) {
  std::string command = "\"";
  command.append(programPath).append("\" ").append(arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // A fresh Wine prefix has been seen to refuse the first start of a second
  // program (ERROR_INTERNAL_ERROR) while it settles: a few bounded retries.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0)
      ::Sleep(scaledMs(1000));
    started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process) != 0;
    error = started ? 0 : ::GetLastError();
  }
  if (!started)
    ADD_FAILURE() << "start the RTInterface program"
                  << ": error " + number(error);
  return started;
}

pv::platform::Window* awaitRtInterfaceWindow() {
  pv::platform::Window* window = nullptr;
  waitUntil(
      [&] {
        return pv::platform::windowFind("RTInterface", "RTInterface", window) == 0 &&
               window != nullptr;
      },
      15000);
  return window;
}

// Starts the second program, which plays "RTInterface", sends it a copy-data
// message through the platform layer and checks what it received.
TEST(ConsoleSoftwareWindow, CopyDataReachesTheSecondProcess) {
  const char* programPath = rtInterfacePath;
  const std::string& scratch = scratchFolder;
  currentStep = "copy-data";
  pv::platform::Window* before = nullptr;
  EXPECT_TRUE(pv::platform::windowFind("RTInterface", "RTInterface", before) == 0 &&
              before == nullptr)
      << "copy-data: no window before the console software runs";
  std::string output = scratch + "\\rt_interface.txt";
  ::DeleteFileA(output.c_str());
  PROCESS_INFORMATION process{};
  if (!startRtInterface(programPath, "\"" + output + "\" 77", process))
    return;
  pv::platform::Window* window = awaitRtInterfaceWindow();
  EXPECT_TRUE(window != nullptr) << "copy-data: window of the second process found";
  if (window) {
    const unsigned char selection[6] = {1, 0, 4, 0, 7, 0};
    std::uint32_t answer = 0;
    bool sent =
        pv::platform::windowSendCopyData(window, 31, selection, sizeof selection, &answer) == 0;
    EXPECT_TRUE(sent && answer == 77) << "copy-data: message handled and answered"
                                      << ": answer " + number(answer);
    pv::platform::windowRelease(window);
  }
  ::WaitForSingleObject(process.hProcess, scaledMs(20000));
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  std::string got = readFile(output);
  EXPECT_TRUE(code == 0 && got == "dwData=31 bytes=010004000700\n")
      << "copy-data: the second process received dwData and bytes"
      << ": " << got;
}

// What host-sim's patch counts: the boxes shown on its thread, read as they
// come up, and left for the user (here a second thread) to close.
TEST(MessageBoxes, WatchCountsAndReadsEachBoxShownOnItsThread) {
  currentStep = "message box watch";
  std::vector<std::string> texts;
  auto boxes = boxesShownBy([&] {
    pv::platform::MessageBoxWatch watch;
    pv::platform::messageBoxShow(nullptr, "first");
    pv::platform::messageBoxShow("PvHalcyn", "second box");
    texts = watch.texts();
  });
  EXPECT_TRUE(boxes.size() == 2 && texts == std::vector<std::string>({"first", "second box"}))
      << "message box watch: both boxes counted and read, both closed"
      << ": "
      << (describeBoxes(boxes) + " / watched " + number(static_cast<long long>(texts.size())) +
          (texts.empty() ? std::string() : " [" + texts.front() + "]"));
}

// Console software whose window stops answering (its thread no longer pumps
// messages): PvHalcyn waits one send time-out on it, and then not again,
// neither for the next selections nor for a download's notification.
TEST(ConsoleSoftwareWindow, HungWindowIsWaitedOnOnlyOnce) {
  const char* programPath = rtInterfacePath;
  const std::string& scratch = scratchFolder;
  if (registryLibraryDir().empty())
    GTEST_SKIP() << "hung window: no LibraryDir setting";
  Driver driver;
  if (!loadDriver(halcynPath, driver, "PvHalcyn (hung window)"))
    return;
  currentStep = "hung window";
  // The library folder, so that the download shows no box about it.
  std::vector<std::string> made;
  std::string folder = registryLibraryDir();
  for (const std::string& level :
       {folder.substr(0, folder.rfind('\\')), folder, folder + "\\Device"}) {
    if (!level.empty() && ::CreateDirectoryA(level.c_str(), nullptr))
      made.push_back(level);
  }
  PROCESS_INFORMATION process{};
  if (startRtInterface(programPath, "\"" + scratch + "\\hung.txt\" hang", process)) {
    pv::platform::Window* window = awaitRtInterfaceWindow();
    EXPECT_TRUE(window != nullptr) << "hung window: window of the second process found";
    pv::platform::windowRelease(window);
    const char* type = "Spot";
    PvBlindAFSelectionItem items[2] = {{type, 4, 0, 1}, {type, 5, 0, 1}};
    auto timed = [](auto call) {
      ULONGLONG start = ::GetTickCount64();
      call();
      return static_cast<long long>(::GetTickCount64() - start);
    };
    const long long timeout = 3000;
    long long first = timed([&] { driver.SendBlindAFSelection(0, 2, items, nullptr); });
    long long second = timed([&] { driver.SendBlindAFSelection(0, 2, items, nullptr); });
    long long third = timed([&] { driver.SendBlindAFSelection(0, 2, items, nullptr); });
    long long finish = timed([&] { driver.FinishPatch(0); });
    EXPECT_TRUE(first >= timeout - 100)
        << "hung window: the first selection waits the send time-out"
        << ": " << number(first) + " ms";
    // Half the time-out: a send that waited on the window again takes all of it.
    EXPECT_TRUE(second < timeout / 2 && third < timeout / 2 && finish < timeout / 2)
        << "hung window: later selections and the download's notification do not wait again"
        << ": " << number(second) + ", " + number(third) + ", " + number(finish) + " ms";
    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, DWORD(scaledMs(5000)));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  unloadDriver(driver, "PvHalcyn: unload after the hung window");
  for (auto level = made.rbegin(); level != made.rend(); ++level)
    ::RemoveDirectoryA(level->c_str());
}

TEST(MessageBoxes, FoundReadAndClosedWithOk) {
  currentStep = "message box";
  BoxSeen seen;
  HANDLE closer = ::CreateThread(nullptr, 0, closeMessageBox, &seen, 0, nullptr);
  pv::platform::messageBoxShow("PvHalcyn", "Folder C:\\pv\\work is missing.");
  ::WaitForSingleObject(closer, scaledMs(15000));
  ::CloseHandle(closer);
  EXPECT_TRUE(seen.found && seen.text == "Folder C:\\pv\\work is missing." &&
              seen.caption == "PvHalcyn")
      << "message box: found, text read, closed with OK"
      << ": " << seen.text + " / " + seen.caption;
}

// The host program has the socket library running; pvdorvatine relies on it.
class HostSockets : public testing::Environment {
 public:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0) << "host: WSAStartup";
    chooseSenders();
  }
  void TearDown() override { ::WSACleanup(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 5) {
    std::printf(
        "usage: win_host_test [GOOGLETEST_FLAGS] PVHALCYN_DLL PVDORVATINE_DLL RT_INTERFACE_EXE "
        "SCRATCH\n");
    return 100;
  }
  halcynPath = argv[1];
  dorvatinePath = argv[2];
  rtInterfacePath = argv[3];
  scratchFolder = argv[4];
  ::CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
  testing::AddGlobalTestEnvironment(new HostSockets);
  int result = pvtest::runTests();
  std::fflush(stdout);
  return result;
}
