// Socket owners on POSIX, from /proc: the socket tables name each socket's
// inode, and a process's descriptors link to "socket:[inode]".
#include "platform/socket_owners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pv::platform {
namespace {

constexpr char kEstablished[] = "01";

struct TableRow {
  std::uint32_t localAddress = 0;
  unsigned localPort = 0;
  std::uint32_t remoteAddress = 0;
  unsigned remotePort = 0;
  std::string state;
  std::string inode;
};

// "0200007F:044C": the address as the kernel holds it (network order read as
// a number, which is how Ipv4 is kept too) and the port in hex.
bool parseEndpoint(const std::string& text, std::uint32_t& address, unsigned& port) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  address = static_cast<std::uint32_t>(std::strtoul(text.substr(0, colon).c_str(), nullptr, 16));
  port = static_cast<unsigned>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16));
  return true;
}

// The rows of /proc/net/udp, /proc/net/tcp and the like (IPv6 tables give
// their ports; their addresses do not fit and stay 0).
std::vector<TableRow> readTable(const char* path) {
  std::vector<TableRow> rows;
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);  // the column names
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    TableRow row;
    if (!parseEndpoint(local, row.localAddress, row.localPort) ||
        !parseEndpoint(remote, row.remoteAddress, row.remotePort))
      continue;
    if (local.size() > 13)  // an IPv6 address
      row.localAddress = row.remoteAddress = 0;
    row.state = state;
    row.inode = inode;
    rows.push_back(row);
  }
  return rows;
}

// Whether a descriptor folder (/proc/PID/fd) holds a link to the socket.
bool holdsSocket(const std::string& fdFolder, const std::string& link) {
  DIR* folder = ::opendir(fdFolder.c_str());
  if (!folder)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(folder)) {
    char target[64] = {};
    std::string path = fdFolder + "/" + entry->d_name;
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length > 0 && link == std::string(target, static_cast<std::size_t>(length))) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

std::string programName(const std::string& processId) {
  std::ifstream file("/proc/" + processId + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

void addHolders(const std::string& inode, std::vector<PortHolder>& holders) {
  std::string link = "socket:[" + inode + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (holdsSocket("/proc/" + name + "/fd", link))
      holders.push_back({std::atol(name.c_str()), programName(name)});
  }
  ::closedir(proc);
}

}  // namespace

std::vector<PortHolder> udpPortHolders(std::uint16_t port) {
  std::vector<PortHolder> holders;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    for (const TableRow& row : readTable(table)) {
      if (row.localPort == port && row.inode != "0")
        addHolders(row.inode, holders);
    }
  }
  return holders;
}

std::vector<Ipv4> ownTcpConnections(std::uint16_t remotePort) {
  std::vector<Ipv4> remotes;
  for (const TableRow& row : readTable("/proc/net/tcp")) {
    if (row.remotePort == remotePort && row.state == kEstablished &&
        holdsSocket("/proc/self/fd", "socket:[" + row.inode + "]"))
      remotes.push_back(row.remoteAddress);
  }
  return remotes;
}

const char* udpPortListCommand() {
  return "ss -ulpn";
}

}  // namespace pv::platform
