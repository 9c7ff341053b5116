#pragma once
// Every limit and time-out of the drivers, each with the reason for its value.
// Constants only, in the lowest layer, so that every layer can use them.
//
// The limits on what the drivers take in from outside (files a user, a tool or
// a damaged disk hands them, bytes a peer sends) each lie far above what a
// real file or peer needs and far below what a 32-bit host can spare: its
// 2 GiB of address space also hold the host's own data. The time-outs bound
// how long the host's thread can be held by a peer or a thread that does not
// answer; a healthy one answers in milliseconds.
#include <cstddef>
#include <cstdint>

namespace pv::options {

// A device file (a zip archive of four small CSV tables, a few kilobytes to a
// few hundred) is refused before it is read when it is larger than this.
inline constexpr std::size_t kMaxDeviceFileBytes = std::size_t{16} << 20;

// What one device file may unpack to, all its entries together. The entries
// are held in memory beside the archive until they are written, so a device
// file costs at most this plus kMaxDeviceFileBytes. An archive that declares
// more is refused before anything is inflated.
inline constexpr std::uint64_t kMaxUnpackedDeviceBytes = std::uint64_t{32} << 20;

// Entries of one device file: as many as a zip archive without zip64 can name
// (the unpacked size above is what bounds the memory).
inline constexpr std::size_t kMaxDeviceFileEntries = 65535;

// A table file is held whole in memory and once more as one string per line,
// and a line costs some 24 to 32 bytes of string beside its text: a file of
// nothing but line ends would grow some thirty-fold. So both its bytes and its
// lines are limited. Real tables hold a few hundred to a few tens of thousands
// of rows of about a hundred bytes.
inline constexpr std::size_t kMaxTableFileBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxTableLines = 250000;

// A branding bitmap file: room for a 2560 x 1600 picture at 32 bits. The
// loader holds the file and two copies of the picture at once.
inline constexpr std::size_t kMaxBitmapFileBytes = std::size_t{16} << 20;

// Before each send and before closing, the console link drops what the
// console software sent. One drain stops after this many bytes or this many
// milliseconds, whichever comes first, so a peer that never stops sending
// cannot hold the host's thread.
inline constexpr std::size_t kMaxDrainBytes = std::size_t{1} << 20;
inline constexpr int kMaxDrainMs = 100;

// The registry file of the POSIX platform layer holds a few keys; a larger
// file is not read.
inline constexpr std::size_t kMaxRegistryFileBytes = std::size_t{64} << 20;

// A whole rewrite of a file goes to a temporary file beside it, named after
// the process and a counter; a name an earlier process of the same number
// left behind is skipped. This many names are tried before the rewrite fails,
// so that a folder full of leftovers cannot hold the host's thread.
inline constexpr int kTemporaryNameTries = 100;

// A copy-data message on POSIX: larger frames are refused, not allocated.
inline constexpr std::uint32_t kMaxCopyDataBytes = std::uint32_t{16} << 20;

// ---- time-outs ----

// The console connection: an open waits this long at each of its two
// addresses, a send this long for the peer to take the bytes.
inline constexpr int kConsoleConnectMs = 1500;
inline constexpr int kConsoleSendMs = 1000;

// A copy-data message: how long the sender waits for the window to take and
// answer it (a window whose program hangs is given up at once on Windows),
// and how long a window of the POSIX layer waits for the frame of a
// connection it has accepted.
inline constexpr int kCopyDataSendMs = 3000;
inline constexpr int kCopyDataFrameMs = 3000;

// A window that let a copy-data message time out is not waited on again for
// this long: every message sent to it meanwhile is given up at once, so a
// console software that hangs costs the host one time-out per window, not
// one per message (a patch download sends two, every selection one). Then it
// is tried again, in case its program has come back.
inline constexpr int kUnansweredWindowPauseMs = 10000;

// The receiver thread: how long a new one is awaited until it runs its body,
// and a stopped one until it has left its loop (woken again every poll), and
// how long a normal release waits for the thread's own end. Bounds for faults
// only: a healthy receiver takes microseconds.
inline constexpr int kReceiverStartMs = 2000;
inline constexpr int kReceiverStopMs = 2000;
inline constexpr int kReceiverStopPollMs = 2;
inline constexpr int kReceiverJoinMs = 2000;

// The tools' waits are cut into slices this long, so Ctrl-C (a flag, see
// stop_request.h) ends them promptly, however long the whole wait.
inline constexpr int kStopPollMs = 100;

// host-sim watch --record looks at the driver's port counts this often, so
// it sees every frame of a console sending 44 a second on each port (one
// every 23 ms) with room to spare; a look is a few calls per port.
inline constexpr int kRecordLookMs = 2;

// Windows ends a process whose console window is closed once its handler
// returns (and at the latest after some 5 s): the handler holds the process
// this long for the tool to disconnect and print its last lines.
inline constexpr int kConsoleCloseWaitMs = 2000;

}  // namespace pv::options
