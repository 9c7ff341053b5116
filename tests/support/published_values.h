#pragma once
// What each driver tells the host: the values the host's device list and
// capability checks read. They are written out here, once for every test,
// instead of being taken from driver_core/driver_config.h: a slip in that one
// list of differences then fails the tests instead of agreeing with itself.
namespace pvtest {

struct PublishedValues {
  const char* library;
  int ports;  // DMX ports per console: UDP 4097 to 4097 + ports - 1
  int driverCaps;
  int devCaps;
  int versionMajor;
  int versionMinor;
};

inline constexpr PublishedValues kHalcynValues{"PvHalcyn", 16, 809, 777, 200, 200};
inline constexpr PublishedValues kDorvatineValues{"pvdorvatine", 6, 41, 9, 200, 200};

// The most ports either driver receives on.
inline constexpr int kMostPorts = kHalcynValues.ports;

}  // namespace pvtest
