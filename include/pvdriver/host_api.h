/*
 * The host interface of the PvHalcyn and pvdorvatine driver libraries: the
 * records the host and a driver exchange, the constants the host needs, and
 * the entry points, which the host finds by their plain names and calls with
 * the C calling convention. Compiles as C99 and as C++.
 *
 * The entry points are listed once, in PV_COMMON_ENTRY_POINTS (the 18 every
 * driver exports), PV_HALCYN_ENTRY_POINTS (the 13 only PvHalcyn exports) and
 * PV_EXTENSION_ENTRY_POINTS (additions both drivers export and a host may use
 * or ignore; a host should look them up optionally, since older builds lack
 * them).
 * The declarations and the function pointer types below are generated from
 * those lists, and so is the C++ loader in host_api_loader.hpp; the libraries
 * compile their definitions against the same declarations.
 */
#ifndef PVDRIVER_HOST_API_H
#define PVDRIVER_HOST_API_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- calling convention and linkage ------------------------------------ */

/* The 32-bit host calls with cdecl whatever its compiler's default is. */
#if defined(_WIN32) && !defined(_WIN64)
#define PV_CALL __cdecl
#else
#define PV_CALL
#endif

/* Only the library's own build exports the names on ELF, where everything
 * else is hidden; Windows exports through the libraries' .def files. */
#if defined(PV_BUILDING_DRIVER) && defined(__ELF__)
#define PV_VISIBILITY __attribute__((visibility("default")))
#else
#define PV_VISIBILITY
#endif

#ifdef __cplusplus
#define PV_API extern "C" PV_VISIBILITY
#else
#define PV_API extern PV_VISIBILITY
#endif

/* A layout check at compile time; C99 has no static assertion, so a negative
 * array size stands in for it there. */
#if defined(__cplusplus)
#define PV_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PV_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define PV_STATIC_ASSERT(condition, name) typedef char pv_static_assert_##name[(condition) ? 1 : -1]
#endif

/* ---- constants --------------------------------------------------------- */

/* The driver name of every record a detection produces; Connect refuses a
 * record with another name. 18 characters, 19 bytes with the NUL. */
#define PV_DRIVER_NAME "Dorvatine Ethernet"
/* Connect's result when it binds nothing; its upper 16 bits are always 0. */
#define PV_NO_HANDLE 0xFFFF
/* The console a handle names: a driver reads only the low 16 bits of every
 * handle it is given, and Connect returns nothing above them. PV_NO_HANDLE
 * there names none. */
static inline int pvHandleIndex(int handle) {
  return (int)((unsigned)handle & 0xFFFFu);
}
/* The records a DeviceList must have room for beyond those it already holds
 * when the host passes it to the ContinueDetect that ends a detection. */
#define PV_DETECT_RECORD_ROOM 20

/* ---- records ----------------------------------------------------------- */

/* The detection's records are byte-exact and packed; their multi-byte fields
 * are unaligned. */
#pragma pack(push, 1)
typedef struct PvDeviceDescriptor {
  uint16_t hostTag;
  char driverName[33];
  char deviceLabel[33];
  char addressText[37];
  uint8_t address[4]; /* IPv4, network order */
  uint8_t hostReserved[249];
} PvDeviceDescriptor;

typedef struct PvDeviceList {
  int32_t count;
  /* `count` PvDeviceDescriptor records follow directly. */
} PvDeviceList;

/* One DMX part of a patched item: four signed 32-bit fields, no padding. */
typedef struct PvPatchPart {
  int32_t CtrlChan; /* console control channel; the fixture number of a dimmer channel */
  int32_t PortNum;  /* DMX port, from 0 */
  int32_t DMXChan;  /* first DMX channel of the part within the port, from 0 */
  int32_t NumChans; /* logged and forwarded only */
} PvPatchPart;
#pragma pack(pop)

PV_STATIC_ASSERT(sizeof(PvDeviceDescriptor) == 358, descriptor_size);
PV_STATIC_ASSERT(offsetof(PvDeviceDescriptor, driverName) == 2, descriptor_driver_name);
PV_STATIC_ASSERT(offsetof(PvDeviceDescriptor, deviceLabel) == 35, descriptor_device_label);
PV_STATIC_ASSERT(offsetof(PvDeviceDescriptor, addressText) == 68, descriptor_address_text);
PV_STATIC_ASSERT(offsetof(PvDeviceDescriptor, address) == 105, descriptor_address);
PV_STATIC_ASSERT(sizeof(PvDeviceList) == 4, device_list_size);
PV_STATIC_ASSERT(sizeof(PvPatchPart) == 16, patch_part_size);

/* Record `index` of a device list: the records follow the count directly. */
static inline PvDeviceDescriptor* pvDeviceRecord(PvDeviceList* list, int index) {
  unsigned char* records = (unsigned char*)list + sizeof(PvDeviceList);
  return (PvDeviceDescriptor*)(records + sizeof(PvDeviceDescriptor) * (size_t)index);
}

/* A record's address as one 32-bit value, in network order like the bytes;
 * the field is unaligned, so it is copied. */
static inline uint32_t pvDescriptorAddress(const PvDeviceDescriptor* record) {
  uint32_t address;
  memcpy(&address, record->address, 4);
  return address;
}
PV_STATIC_ASSERT(offsetof(PvPatchPart, CtrlChan) == 0 && offsetof(PvPatchPart, PortNum) == 4 &&
                     offsetof(PvPatchPart, DMXChan) == 8 && offsetof(PvPatchPart, NumChans) == 12,
                 patch_part_fields);

/* The auto-focus records keep the platform's natural C layout: on the 32-bit
 * host every field takes 4 bytes; a 64-bit host gets an 8-byte `Type` pointer
 * and 8-byte alignment, so a selection item takes 24 bytes there. */

/* One level of a blind auto-focus batch. */
typedef struct PvBlindAFChannelItem {
  uint16_t channelOffset;
  uint8_t level;
  uint8_t unused; /* never read */
} PvBlindAFChannelItem;

/* One selected fixture. */
typedef struct PvBlindAFSelectionItem {
  const char* Type; /* empty text: set type 0, any other text: set type 1 */
  int32_t Spot;     /* its low 16 bits are the spot number */
  int32_t NumParts; /* PvBlindAFPart records of this item in the parts array */
  int32_t Status;   /* the first item's value chooses the command */
} PvBlindAFSelectionItem;

/* One part of a selected fixture; logged only. */
typedef struct PvBlindAFPart {
  int32_t AF_ID;
  int32_t CtrlChan;
  int32_t PortNum;
  int32_t DMXChan;
  int32_t NumChans;
} PvBlindAFPart;

PV_STATIC_ASSERT(sizeof(PvBlindAFChannelItem) == 4, channel_item_size);
PV_STATIC_ASSERT(offsetof(PvBlindAFChannelItem, level) == 2, channel_item_level);
PV_STATIC_ASSERT(sizeof(PvBlindAFPart) == 20, af_part_size);
PV_STATIC_ASSERT(offsetof(PvBlindAFPart, NumChans) == 16, af_part_num_chans);
PV_STATIC_ASSERT(offsetof(PvBlindAFSelectionItem, Spot) == sizeof(const char*),
                 selection_item_spot);
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The 32-bit host's layout. */
PV_STATIC_ASSERT(sizeof(PvBlindAFSelectionItem) == 16, selection_item_size);
PV_STATIC_ASSERT(offsetof(PvBlindAFSelectionItem, Status) == 12, selection_item_status);
#else
/* A 64-bit host's natural layout: the item is padded to the pointer's alignment. */
PV_STATIC_ASSERT(sizeof(PvBlindAFSelectionItem) == 24, selection_item_size);
PV_STATIC_ASSERT(offsetof(PvBlindAFSelectionItem, Spot) == 8, selection_item_spot_64);
PV_STATIC_ASSERT(offsetof(PvBlindAFSelectionItem, Status) == 16, selection_item_status);
#endif

/* What the receiver saw on one port of one bound console, read with the
 * extension GetPortStatistics. Versioned by size: the host sets `size` to
 * sizeof(PvPortStatistics) as it knows it; the driver fills the fields that
 * fit in both its own record and the host's, and sets `size` to the bytes it
 * filled. Fields are only ever appended. The counters start at 0 when the
 * console is bound and wrap around at 2^32. */
typedef struct PvPortStatistics {
  uint32_t size;
  uint32_t stored;        /* datagrams whose levels were stored */
  uint32_t refusedShort;  /* shorter than the 24-byte header */
  uint32_t refusedHeader; /* header byte 4 or 23 not zero */
  uint32_t refusedLong;   /* longer than the receive buffer (1024 bytes) */
  uint32_t msSinceStored; /* since the last stored datagram; PV_NEVER_STORED if none */
  int32_t channelCount;   /* as GetNumChannels answers */
  uint32_t portState;     /* PV_PORT_OPEN, or PV_PORT_BUSY: the port's UDP socket
                             could not be opened (another program holds it), so
                             nothing can arrive on it while the receiver runs */
} PvPortStatistics;
PV_STATIC_ASSERT(sizeof(PvPortStatistics) == 32, port_statistics_size);
#define PV_PORT_OPEN 0u
#define PV_PORT_BUSY 1u
/* The smallest record a driver accepts: `size` and `stored`. */
#define PV_PORT_STATISTICS_MIN_SIZE 8
#define PV_NEVER_STORED 0xFFFFFFFFu

/* The host's configuration callback; PvHalcyn calls it at once with the
 * context and the callback's own address, pvdorvatine never calls it. */
typedef int(PV_CALL* PvConfigCallback)(int context, void* callback);

/* A branding bitmap, owned by the host once handed over. Windows: an HBITMAP
 * compatible with the screen. POSIX: a copy of the packed device-independent
 * bitmap allocated with malloc, released with free. */
typedef void* PvBitmapHandle;

/* ---- entry points ------------------------------------------------------ */

/* X(result, name, parameters), parameters in parentheses. Every entry point
 * catches whatever goes wrong inside and returns its failure value:
 * StartDetect 0; ContinueDetect 0 (progress 10 or less) or 1; Connect
 * PV_NO_HANDLE; GetNumChannels, GetChannel, GetChannels 0; GetPortBuffer 0
 * with a null buffer stored; SendMIDI -1; SetConfigCallback 0. The four
 * GetNumSpots to GetSpotBuffer answer 0, 0, -1 and -1. */
#define PV_COMMON_ENTRY_POINTS(X)                                                                 \
  X(int, StartDetect, (void))                                                                     \
  X(int, ContinueDetect, (int hostTag, PvDeviceList* list, unsigned int detectProgress))          \
  X(int, Connect, (const PvDeviceDescriptor* descriptor, int* priorUseCount))                     \
  X(void, Disconnect, (int handle))                                                               \
  X(int, GetNumPorts, (void))                                                                     \
  X(int, GetPortBuffer, (int handle, int port, unsigned char** buffer))                           \
  X(int, GetNumChannels, (int handle, int port))                                                  \
  X(unsigned char, GetChannel, (int handle, int port, int channel))                               \
  X(int, GetChannels, (int handle, int port, int first, unsigned char* destination, int maximum)) \
  X(int, GetNumSpots, (void))                                                                     \
  X(int, GetPortCaps, (void))                                                                     \
  X(int, GetSpot, (void))                                                                         \
  X(int, GetSpotBuffer, (void))                                                                   \
  X(void, GetVersionInfo, (int* first, int* second))                                              \
  X(int, GetDriverCaps, (void))                                                                   \
  X(int, GetDevCaps, (void))                                                                      \
  X(int, SendMIDI, (int handle, int unused, int length, const unsigned char* message))            \
  X(int, SetConfigCallback, (int context, PvConfigCallback callback))

/* PvHalcyn's blind auto-focus. Results other than FinishBlindAF's carry no
 * status; all are 0. */
#define PV_AUTOFOCUS_ENTRY_POINTS(X)                                                               \
  X(int, StartBlindAF, (int hdl))                                                                  \
  X(int, SetBlindAFChannelData, (int hdl, int port, int count, const PvBlindAFChannelItem* items)) \
  X(int, SendSpot, (int hdl, int port, int spot))                                                  \
  X(int, SendStartChannel, (int hdl, int port, int startChannel))                                  \
  X(int, FinishBlindAF, (int hdl))                                                                 \
  X(int, ClearBlindAF, (void))                                                                     \
  X(void, SendBlindAFSelection,                                                                    \
    (int hdl, int count, const PvBlindAFSelectionItem* items, const PvBlindAFPart* parts))

/* PvHalcyn's branding. GetBrandingString, types 1 (tag) and 4 (support text):
 * stores a text that stays valid while the library is loaded and returns 1.
 * GetBrandingBitmap, types 2 (welcome) and 3 (mode bar): stores the bitmap
 * loaded from the host's folder (null when it cannot be loaded) and the
 * type's colour, and returns 1. Any other type: 0, the outputs untouched. */
#define PV_BRANDING_ENTRY_POINTS(X)                        \
  X(int, GetBrandingString, (int type, const char** text)) \
  X(int, GetBrandingBitmap, (int type, PvBitmapHandle* bitmap, int* colour))

/* PvHalcyn's patch download; none returns a value. */
#define PV_PATCH_ENTRY_POINTS(X)                                                           \
  X(void, StartPatch, (int hdl))                                                           \
  X(void, SendPatch, (const char* Type, int Spot, int NumParts, const PvPatchPart* parts)) \
  X(void, FinishPatch, (int hdl))                                                          \
  X(void, ClearPatch, (void))

#define PV_HALCYN_ENTRY_POINTS(X) \
  PV_AUTOFOCUS_ENTRY_POINTS(X)    \
  PV_BRANDING_ENTRY_POINTS(X)     \
  PV_PATCH_ENTRY_POINTS(X)

/* Extensions, in both drivers. GetPortStatistics: fills `record` (see
 * PvPortStatistics) for a bound handle and a port of the driver and returns
 * 1; returns 0 and leaves the record untouched for anything else (a handle not
 * bound, a port out of range, a null record, a size below
 * PV_PORT_STATISTICS_MIN_SIZE). Lock-free, like the polling entry points. */
#define PV_EXTENSION_ENTRY_POINTS(X) \
  X(int, GetPortStatistics, (int handle, int port, PvPortStatistics* record))

/* The declarations, and a pointer type per entry point: PvStartDetectFn and
 * so on, for hosts that look the names up at run time. */
/* NOLINTBEGIN(bugprone-macro-parentheses): a result type takes no parentheses. */
#define PV_DECLARE_ENTRY_POINT(result, name, parameters) \
  PV_API result PV_CALL name parameters;                 \
  typedef result(PV_CALL* Pv##name##Fn) parameters;
/* NOLINTEND(bugprone-macro-parentheses) */

PV_COMMON_ENTRY_POINTS(PV_DECLARE_ENTRY_POINT)
PV_HALCYN_ENTRY_POINTS(PV_DECLARE_ENTRY_POINT)
PV_EXTENSION_ENTRY_POINTS(PV_DECLARE_ENTRY_POINT)

#undef PV_DECLARE_ENTRY_POINT

#endif /* PVDRIVER_HOST_API_H */
