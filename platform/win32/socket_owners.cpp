// Socket owners on Windows, from the socket tables with their owning
// processes (IP helper) and the process list (tool help).
#include "platform/socket_owners.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include "platform/win32/wide_text.h"

namespace pv::platform {
namespace {

// A table that the system fills, grown until it fits.
template <typename Fill>
std::vector<unsigned char> socketTable(Fill fill) {
  // Starts at 16 KiB; on ERROR_INSUFFICIENT_BUFFER the call reports the needed size in `size`. At
  // most four tries; any other error, or still too small after the fourth, gives an empty vector,
  // which callers treat as no rows.
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    DWORD result = fill(table.data(), &size);
    if (result == NO_ERROR)
      return table;
    if (result != ERROR_INSUFFICIENT_BUFFER)
      break;
    // The extra 4096 bytes leave room should the table grow before the next call.
    table.resize(size + 4096);
  }
  return {};
}

// Takes a fresh process snapshot per call and searches it for the id; empty when the snapshot
// fails or no process has that id.
std::string programName(DWORD processId) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return "";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::string name;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == processId) {
      name = utf8FromWide(entry.szExeFile);
      break;
    }
  }
  ::CloseHandle(snapshot);
  return name;
}

}  // namespace

std::vector<PortHolder> udpPortHolders(std::uint16_t port) {
  std::vector<PortHolder> holders;
  auto table = socketTable([](void* data, DWORD* size) {
    return ::GetExtendedUdpTable(data, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  });
  if (table.empty())
    return holders;
  const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDPROW_OWNER_PID& row = rows->table[i];
    // The port sits in network byte order in the low 16 bits; e.g. 5000 (0x1388) reads as 0x8813
    // on a little-endian host, and ntohs turns it back to 5000.
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port)
      holders.push_back({static_cast<long>(row.dwOwningPid), programName(row.dwOwningPid)});
  }
  return holders;
}

// Only IPv4 connections of this process that are established; addresses stay in network byte
// order, as makeAddress in sockets.cpp stores an Ipv4 directly.
std::vector<Ipv4> ownTcpConnections(std::uint16_t remotePort) {
  std::vector<Ipv4> remotes;
  auto table = socketTable([](void* data, DWORD* size) {
    return ::GetExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  });
  if (table.empty())
    return remotes;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  DWORD self = ::GetCurrentProcessId();
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (row.dwOwningPid == self && row.dwState == MIB_TCP_STATE_ESTAB &&
        ::ntohs(static_cast<u_short>(row.dwRemotePort)) == remotePort)
      remotes.push_back(row.dwRemoteAddr);
  }
  return remotes;
}

// The command a user can run to list UDP sockets with their owning process ids.
const char* udpPortListCommand() {
  return "netstat -ano -p udp";
}

}  // namespace pv::platform
