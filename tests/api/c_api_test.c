/* A host written in C99 against pvdriver/host_api.h: loads each driver by
 * path, finds every entry point by name through the pointer types of the
 * header, calls each one and checks the answers that never change, then
 * unloads the library and checks that it left the process.
 *
 * PvHalcyn writes into $PVHALCYN_ROOT, which with_temp_root.sh sets to a
 * folder of its own; without it the program refuses to run. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pvdriver/host_api.h"

static int failures = 0;

static void check(int holds, const char* library, const char* what) {
  if (!holds) {
    ++failures;
    fprintf(stderr, "FAILED %s: %s\n", library, what);
  }
}

typedef struct Driver {
  void* handle;
#define DRIVER_MEMBER(result, name, parameters) Pv##name##Fn name;
  PV_COMMON_ENTRY_POINTS(DRIVER_MEMBER)
  PV_HALCYN_ENTRY_POINTS(DRIVER_MEMBER)
  PV_EXTENSION_ENTRY_POINTS(DRIVER_MEMBER)
#undef DRIVER_MEMBER
} Driver;

/* ISO C has no conversion from an object pointer to a function pointer;
 * POSIX guarantees that dlsym's result holds one, so its bytes are copied. */
static int lookUp(void* handle, const char* name, void* pointer, size_t size) {
  void* symbol = dlsym(handle, name);
  memcpy(pointer, &symbol, size);
  return symbol != NULL;
}

#define COUNT_ONE(result, name, parameters) +1
enum { kHalcynOnly = 0 PV_HALCYN_ENTRY_POINTS(COUNT_ONE) };
#undef COUNT_ONE

/* How many of PvHalcyn's own entry points the library has, or -1 when it
 * cannot be loaded or lacks a common one. */
static int load(Driver* driver, const char* path, const char* library) {
  int failuresBefore = failures;
  int halcynFound = 0;
  memset(driver, 0, sizeof *driver);
  driver->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!driver->handle) {
    check(0, library, dlerror());
    return -1;
  }
#define LOOK_UP_COMMON(result, name, parameters) \
  check(lookUp(driver->handle, #name, &driver->name, sizeof driver->name), library, #name);
#define LOOK_UP_HALCYN(result, name, parameters) \
  halcynFound += lookUp(driver->handle, #name, &driver->name, sizeof driver->name);
  PV_COMMON_ENTRY_POINTS(LOOK_UP_COMMON)
  PV_EXTENSION_ENTRY_POINTS(LOOK_UP_COMMON)
  PV_HALCYN_ENTRY_POINTS(LOOK_UP_HALCYN)
#undef LOOK_UP_COMMON
#undef LOOK_UP_HALCYN
  return failures == failuresBefore ? halcynFound : -1;
}

static int callbackCalls = 0;

static int PV_CALL configCallback(int context, void* callback) {
  (void)callback;
  ++callbackCalls;
  return context + 1;
}

static PvDeviceDescriptor consoleRecord(const char* driverName) {
  PvDeviceDescriptor record;
  const unsigned char address[4] = {127, 0, 0, 2};
  memset(&record, 0, sizeof record);
  strncpy(record.driverName, driverName, sizeof record.driverName - 1);
  memcpy(record.address, address, sizeof address);
  return record;
}

static void callCommon(const Driver* d, const char* library, int full) {
  /* The list ends with room for the records a detection may append. */
  static union {
    PvDeviceList list;
    unsigned char bytes[sizeof(PvDeviceList) + sizeof(PvDeviceDescriptor) * PV_DETECT_RECORD_ROOM];
  } detected;
  PvDeviceDescriptor stranger = consoleRecord("Another Driver");
  PvDeviceDescriptor console = consoleRecord(PV_DRIVER_NAME);
  const unsigned char note[3] = {0x90, 60, 100};
  unsigned char levels[8];
  unsigned char* buffer = levels;
  int first = 0, second = 0, prior = -1, handle;
  PvPortStatistics statistics;

  check(d->GetNumPorts() == (full ? 16 : 6), library, "GetNumPorts");
  check(d->GetDriverCaps() == (full ? 809 : 41), library, "GetDriverCaps");
  check(d->GetDevCaps() == (full ? 777 : 9), library, "GetDevCaps");
  d->GetVersionInfo(&first, &second);
  check(first == 200 && second == 200, library, "GetVersionInfo");
  check(d->GetNumSpots() == 0 && d->GetPortCaps() == 0, library, "GetNumSpots, GetPortCaps");
  check(d->GetSpot() == -1 && d->GetSpotBuffer() == -1, library, "GetSpot, GetSpotBuffer");
  callbackCalls = 0;
  check(d->SetConfigCallback(41, configCallback) == (full ? 42 : 0) &&
            callbackCalls == (full ? 1 : 0),
        library, "SetConfigCallback");

  detected.list.count = 0;
  check(d->StartDetect() == 0, library, "StartDetect");
  check(d->ContinueDetect(7, &detected.list, 10) == 0, library, "ContinueDetect, progress 10");
  check(d->ContinueDetect(7, &detected.list, 11) == 1, library, "ContinueDetect, progress 11");
  check(detected.list.count >= 0 && detected.list.count <= PV_DETECT_RECORD_ROOM, library,
        "ContinueDetect's record count");

  check(d->Connect(&stranger, NULL) == PV_NO_HANDLE, library, "Connect with another driver name");
  handle = d->Connect(&console, &prior);
  check(handle == 0 && prior == 0, library, "Connect");
  check(d->GetNumChannels(handle, 0) == 0, library, "GetNumChannels before any level");
  check(d->GetPortBuffer(handle, 0, &buffer) == 0 && buffer == NULL, library,
        "GetPortBuffer before any level");
  check(d->GetChannel(handle, 0, 0) == 0, library, "GetChannel before any level");
  check(d->GetChannels(handle, 0, 0, levels, 8) == 0, library, "GetChannels before any level");
  check(d->SendMIDI(handle, 0, 3, note) > 3, library, "SendMIDI");
  statistics.size = sizeof statistics;
  check(d->GetPortStatistics(handle, full ? 15 : 5, &statistics) == 1 &&
            statistics.size == sizeof statistics && statistics.stored == 0 &&
            statistics.msSinceStored == PV_NEVER_STORED,
        library, "GetPortStatistics before any datagram");
  check(d->GetPortStatistics(handle, full ? 16 : 6, &statistics) == 0, library,
        "GetPortStatistics beyond the last port");
  d->Disconnect(handle);
  check(d->SendMIDI(handle, 0, 3, note) == 0, library, "SendMIDI after Disconnect");
}

static void callHalcyn(const Driver* d) {
  const char* library = "PvHalcyn";
  PvDeviceDescriptor console = consoleRecord(PV_DRIVER_NAME);
  const PvBlindAFChannelItem level = {3, 255, 0};
  const PvBlindAFPart focusPart = {1, 12, 0, 11, 1};
  const PvBlindAFSelectionItem selected = {"", 12, 1, 0};
  const PvPatchPart patchPart = {12, 0, 11, 1};
  const char* text = NULL;
  PvBitmapHandle bitmap = NULL;
  int colour = 0;
  int handle = d->Connect(&console, NULL);

  check(d->StartBlindAF(handle) == 0, library, "StartBlindAF");
  check(d->SetBlindAFChannelData(handle, 0, 1, &level) == 0, library, "SetBlindAFChannelData");
  check(d->SendSpot(handle, 0, 12) == 0, library, "SendSpot");
  check(d->SendStartChannel(handle, 0, 11) == 0, library, "SendStartChannel");
  check(d->FinishBlindAF(handle) == 0, library, "FinishBlindAF");
  check(d->ClearBlindAF() == 0, library, "ClearBlindAF");
  d->SendBlindAFSelection(handle, 1, &selected, &focusPart);
  d->Disconnect(handle);

  check(d->GetBrandingString(1, &text) == 1 && text && strcmp(text, "DVN") == 0, library,
        "GetBrandingString, type 1");
  /* No bitmap file in the fresh root: success with no bitmap, and the colour. */
  check(d->GetBrandingBitmap(2, &bitmap, &colour) == 1 && colour == 0x00FFFFFF, library,
        "GetBrandingBitmap, type 2");
  free(bitmap);

  /* No library folder is set: the download shows its boxes (logged) and ends. */
  d->StartPatch(0);
  d->SendPatch("", 12, 1, &patchPart);
  d->FinishPatch(0);
  d->ClearPatch();
}

static void unload(Driver* driver, const char* path, const char* library) {
  void* still;
  check(dlclose(driver->handle) == 0, library, "dlclose");
  still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  check(still == NULL, library, "unmapped after dlclose");
  if (still)
    dlclose(still);
}

int main(void) {
  Driver driver;
  int found;
  const char* root = getenv("PVHALCYN_ROOT");
  if (!root || !*root) {
    fprintf(stderr, "PVHALCYN_ROOT must name a folder for PvHalcyn's files\n");
    return 2;
  }

  found = load(&driver, PV_HALCYN_LIB, "PvHalcyn");
  if (found >= 0) {
    callCommon(&driver, "PvHalcyn", 1);
    check(found == kHalcynOnly, "PvHalcyn", "all of its own entry points found");
    if (found == kHalcynOnly)
      callHalcyn(&driver);
    unload(&driver, PV_HALCYN_LIB, "PvHalcyn");
  }

  found = load(&driver, PV_DORVATINE_LIB, "pvdorvatine");
  if (found >= 0) {
    check(found == 0, "pvdorvatine", "none of PvHalcyn's own entry points");
    callCommon(&driver, "pvdorvatine", 0);
    unload(&driver, PV_DORVATINE_LIB, "pvdorvatine");
  }

  if (failures)
    fprintf(stderr, "%d check(s) failed\n", failures);
  else
    printf("both drivers answer every entry point from C\n");
  return failures ? 1 : 0;
}
