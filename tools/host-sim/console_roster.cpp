/*
 * Keeps the list of consoles heard by detection, binds them to the driver according to the policy
 * set at construction, and runs a background detection in steps through poll. add seeds the list
 * from the command's own detection and binding and places that console first. hear appends each
 * new address, binds it when all are bound or it matches the one address, and keeps the rest
 * sorted by address. poll starts a detection, waits out detectMs_, then ends it and hears the
 * records the driver left in list_. sample reads the ports of bound consoles, and linkState judges
 * the TCP connections last read by refreshLink.
 */
#include "tools/host-sim/console_roster.h"

#include <algorithm>
#include <cstring>

#include "platform/socket_owners.h"
#include "protocol/wire_format.h"
#include "pvdriver/host_api.h"

namespace pv::hostsim {
namespace {

// Space for twice PV_DETECT_RECORD_ROOM descriptors after the list header; poll reads at most this
// many records.
constexpr int kListRoom = 2 * PV_DETECT_RECORD_ROOM;
constexpr int kHostTag = 1;
// A background detection listens at least this long before it ends.
constexpr int kMinimumDetectMs = 1000;

platform::Ipv4 hostOne(platform::Ipv4 address) {
  return (address & 0x00FFFFFFu) | (1u << 24);  // the address with 1 as its last byte
}

}  // namespace

// A link leads to the console when a remote is the console itself or the same address with 1 as
// its last byte, as hostOne builds it.
bool linkLeadsTo(const std::vector<platform::Ipv4>& remotes, platform::Ipv4 console) {
  for (platform::Ipv4 remote : remotes) {
    if (remote == console || remote == hostOne(console))
      return true;
  }
  return false;
}

ConsoleRoster::ConsoleRoster(DriverLibrary& driver, bool bindAll,
                             std::optional<platform::Ipv4> only, int detectMs, bool hasLink)
    : driver_(driver),
      bindAll_(bindAll),
      only_(only),
      detectMs_(std::max(detectMs, kMinimumDetectMs)),
      hasLink_(hasLink),
      list_(sizeof(PvDeviceList) + sizeof(PvDeviceDescriptor) * kListRoom) {}

ConsoleRoster::~ConsoleRoster() {
  if (detecting_) {
    std::int32_t none = 0;
    // The list's leading count is set to zero before the driver gets the list, as poll does before
    // StartDetect.
    std::memcpy(list_.data(), &none, sizeof none);
    driver_.ContinueDetect(kHostTag, reinterpret_cast<PvDeviceList*>(list_.data()), ~0u);
  }
  // The bindings go with the consoles, the first bound last.
  while (!consoles_.empty())
    consoles_.pop_back();
}

void ConsoleRoster::add(const std::vector<PvDeviceDescriptor>& detected,
                        const std::string& boundAddress, int boundHandle, Clock::time_point now) {
  for (const auto& record : detected) {
    std::string address = recordAddressText(record);
    if (address == boundAddress && boundHandle != kNoHandle) {
      RosterConsole console;
      console.record = record;
      console.address = address;
      console.ipv4 = pvDescriptorAddress(&record);
      // No ConsoleBinding is made here, unlike in bind; linkedAddress_ marks this console as the
      // linked one.
      console.handle = boundHandle;  // the command's own binding
      console.lastHeard = now;
      consoles_.insert(consoles_.begin(), std::move(console));
      linkedAddress_ = address;
    }
  }
  // hear finds the seeded console by address and only refreshes its lastHeard; the others are
  // appended and bound by policy. started_ is still false, so none of them makes an event.
  for (const auto& record : detected)
    hear(record, now);
  if (static_cast<int>(detected.size()) >= kDriverConsoleLimit)
    detectionFull_ = true;
  started_ = true;
}

std::vector<std::string> ConsoleRoster::takeEvents() {
  std::vector<std::string> events;
  events.swap(events_);
  return events;
}

void ConsoleRoster::hear(const PvDeviceDescriptor& record, Clock::time_point now) {
  platform::Ipv4 address = pvDescriptorAddress(&record);
  for (RosterConsole& console : consoles_) {
    if (console.ipv4 == address) {
      console.lastHeard = now;
      return;
    }
  }
  RosterConsole console;
  console.record = record;
  console.address = recordAddressText(record);
  console.ipv4 = address;
  console.lastHeard = now;
  consoles_.push_back(std::move(console));
  RosterConsole& added = consoles_.back();
  if (bindAll_ || (only_ && *only_ == address))
    bind(added);
  // Only consoles heard after add make events, so the ones present at start are not announced.
  if (started_) {
    events_.push_back("console " + added.address + " heard, " +
                      (added.bound()   ? "bound handle=" + std::to_string(added.handle)
                       : added.leftOut ? std::string("left out: the driver binds at most 20")
                                       : std::string("not bound (--address)")));
  }
  // The first stays first (the chosen console); the rest by address.
  std::sort(consoles_.begin() + 1, consoles_.end(), [](const auto& a, const auto& b) {
    return platform::ipv4SortKey(a.ipv4) < platform::ipv4SortKey(b.ipv4);
  });
}

void ConsoleRoster::bind(RosterConsole& console) {
  int prior = 0;
  int handle = pvHandleIndex(driver_.Connect(&console.record, &prior));
  // A refused Connect marks the console left out; with bindAll_ set, poll tries it again after
  // each detection.
  if (handle == kNoHandle) {
    console.leftOut = true;
    return;
  }
  console.binding = std::make_unique<ConsoleBinding>(driver_, handle);
  console.handle = handle;
  console.leftOut = false;
  // When Connect reports 0 in prior, this console becomes the one linkState judges.
  if (prior == 0)
    linkedAddress_ = console.address;
}

void ConsoleRoster::poll(Clock::time_point now) {
  auto* list = reinterpret_cast<PvDeviceList*>(list_.data());
  // Calls alternate: the first starts a detection, later ones return until detectMs_ has passed,
  // the next ends it, and the call after that starts a new one.
  if (!detecting_) {
    std::int32_t none = 0;
    std::memcpy(list_.data(), &none, sizeof none);
    driver_.StartDetect();
    detecting_ = true;
    detectStart_ = now;
    return;
  }
  auto listened = std::chrono::duration_cast<std::chrono::milliseconds>(now - detectStart_);
  if (listened.count() < detectMs_)
    return;
  // Past "long enough" (10) at once: the time has been waited here.
  driver_.ContinueDetect(kHostTag, list, 11);
  detecting_ = false;
  std::int32_t count = 0;
  std::memcpy(&count, list_.data(), sizeof count);
  // detectionFull_ follows the reported count, even though the loop below reads no more than
  // kListRoom records.
  if (count >= kDriverConsoleLimit)
    detectionFull_ = true;
  for (int i = 0; i < count && i < kListRoom; ++i)
    hear(*pvDeviceRecord(list, i), now);
  // A console refused while the table was full is tried again once a place
  // may have come free.
  for (RosterConsole& console : consoles_) {
    if (console.leftOut && bindAll_)
      bind(console);
  }
}

void ConsoleRoster::sample(Clock::time_point now) {
  for (RosterConsole& console : consoles_) {
    if (console.bound())
      samplePorts(driver_, console.handle, console.ports, now);
  }
}

std::vector<std::string> ConsoleRoster::leftOut() const {
  std::vector<std::string> names;
  for (const RosterConsole& console : consoles_) {
    if (console.leftOut)
      names.push_back(console.address);
  }
  return names;
}

void ConsoleRoster::refreshLink() {
  linkRemotes_ =
      hasLink_ ? platform::ownTcpConnections(kConsoleSoftwarePort) : std::vector<platform::Ipv4>{};
}

// Only the linked console gets open or closed; other consoles show -, and without link support
// every console shows none. The remotes are those from the last refreshLink call.
std::string ConsoleRoster::linkState(const RosterConsole& console) const {
  if (!hasLink_)
    return "none";
  if (console.address != linkedAddress_)
    return "-";
  return linkLeadsTo(linkRemotes_, console.ipv4) ? "open" : "closed";
}

}  // namespace pv::hostsim
