#pragma once
// The entry points of a driver library loaded at run time, typed from the
// lists in host_api.h. Loading the library stays with the caller, so the same
// code serves dlopen and LoadLibrary alike: hand bindEntryPoints a lookup
// that returns a name's address (dlsym, GetProcAddress) and it fills one
// pointer per entry point, and says which names were not found.
#include <type_traits>
#include <vector>

#include "pvdriver/host_api.h"

namespace pvdriver {

// One pointer per entry point, named like it (StartDetect, SendPatch, ...),
// of its exact type; null until bound, and null when the library lacks it.
struct EntryPoints {
#define PV_LOADER_POINTER(result, name, parameters) Pv##name##Fn name = nullptr;
  PV_COMMON_ENTRY_POINTS(PV_LOADER_POINTER)
  PV_HALCYN_ENTRY_POINTS(PV_LOADER_POINTER)
  PV_EXTENSION_ENTRY_POINTS(PV_LOADER_POINTER)
#undef PV_LOADER_POINTER
};

// The names a lookup did not find: among the entry points every driver has,
// among those only PvHalcyn has (all of them for pvdorvatine), and among the
// extensions (a library built before them lacks them; a host carries on).
struct MissingEntryPoints {
  std::vector<const char*> common;
  std::vector<const char*> halcyn;
  std::vector<const char*> extensions;
};

// Fills every pointer of `points` with `lookup(name)`, a callable taking the
// entry point's name and returning its address as void*, or null.
template <typename Lookup>
MissingEntryPoints bindEntryPoints(EntryPoints& points, Lookup&& lookup) {
  MissingEntryPoints missing;
  auto bind = [&lookup](auto& pointer, const char* name, std::vector<const char*>& notFound) {
    void* address = lookup(name);
    // Object to function pointer: conditionally supported, and what every
    // platform with dlsym or GetProcAddress supports.
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(address);
    if (!address)
      notFound.push_back(name);
  };
#define PV_LOADER_BIND_COMMON(result, name, parameters) bind(points.name, #name, missing.common);
#define PV_LOADER_BIND_HALCYN(result, name, parameters) bind(points.name, #name, missing.halcyn);
#define PV_LOADER_BIND_EXTENSION(result, name, parameters) \
  bind(points.name, #name, missing.extensions);
  PV_COMMON_ENTRY_POINTS(PV_LOADER_BIND_COMMON)
  PV_HALCYN_ENTRY_POINTS(PV_LOADER_BIND_HALCYN)
  PV_EXTENSION_ENTRY_POINTS(PV_LOADER_BIND_EXTENSION)
#undef PV_LOADER_BIND_COMMON
#undef PV_LOADER_BIND_HALCYN
#undef PV_LOADER_BIND_EXTENSION
  return missing;
}

}  // namespace pvdriver
