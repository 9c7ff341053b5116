/*
 * Windows file and console helpers for the tools, each taking paths as UTF-8 and converting them
 * to wide text for the wide calls, so names outside the ANSI code page work. Arguments are re-read
 * as wide text from the process command line rather than taken from the narrow argv. useUtf8Output
 * switches the console to UTF-8 and registers an exit-time restore of the earlier code page. Files
 * are read whole under a byte cap, or opened as C streams whose failure code comes from the
 * system.
 */
#include "platform/tool_files.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace pv::platform {
namespace {

// Zero means nothing to restore; it is set only after a successful switch.
UINT savedOutputCodePage = 0;

void restoreOutputCodePage() {
  if (savedOutputCodePage != 0)
    ::SetConsoleOutputCP(savedOutputCodePage);
}

// The C runtime opens through CreateFileW, which leaves the system's code; a
// refusal of the runtime's own (no stream left) has none.
int openStream(const std::string& utf8Path, const wchar_t* mode, std::FILE*& file) {
  ::SetLastError(0);
  file = ::_wfopen(wideFromUtf8(utf8Path).c_str(), mode);
  if (file)
    return 0;
  // Cleared beforehand, so a leftover code from an earlier call cannot be reported; zero here maps
  // to ERROR_OPEN_FAILED.
  DWORD code = ::GetLastError();
  return code != 0 ? static_cast<int>(code) : ERROR_OPEN_FAILED;
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  // Both branches skip the program name; the fallback returns argv unconverted, and argc of 0
  // gives an empty list.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide)
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void useUtf8Output() {
  UINT current = ::GetConsoleOutputCP();
  // Nothing is saved or registered when there is no code page, it is already UTF-8, or the switch
  // fails, so a repeated call registers no second restore.
  if (current == 0 || current == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
    return;
  savedOutputCodePage = current;
  std::atexit(restoreOutputCodePage);
}

// Any open failure, access denied included, counts as missing; FILE_FLAG_BACKUP_SEMANTICS lets
// folders open; pipes and devices come out as other.
PathKind pathKind(const std::string& utf8Path) {
  // Opening follows links, as using the path would.
  HANDLE opened = ::CreateFileW(wideFromUtf8(utf8Path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return PathKind::missing;
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = ::GetFileInformationByHandle(opened, &info) != 0;
  DWORD type = ::GetFileType(opened);
  ::CloseHandle(opened);
  if (!known || type != FILE_TYPE_DISK)
    return PathKind::other;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::file;
}

// Reads 4 KiB at a time until ReadFile returns zero bytes; contents is replaced only when the
// whole read succeeds.
int readToolFile(const std::string& utf8Path, std::string& contents, std::size_t maxBytes) {
  HANDLE file = ::CreateFileW(wideFromUtf8(utf8Path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return static_cast<int>(::GetLastError());
  std::string bytes;
  char buffer[4096];
  int code = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      code = static_cast<int>(::GetLastError());
      break;
    }
    if (got == 0)
      break;
    // Written as a subtraction so it cannot overflow; bytes.size() never exceeds maxBytes. With
    // maxBytes 10000 and 8192 held, a further 4096 exceeds 1808 and fails, while a file of exactly
    // 10000 bytes passes.
    if (got > maxBytes - bytes.size()) {
      code = ERROR_FILE_TOO_LARGE;
      break;
    }
    bytes.append(buffer, got);
  }
  ::CloseHandle(file);
  if (code == 0)
    contents.swap(bytes);
  return code;
}

// Append mode, creating the file when missing.
int openToolLog(const std::string& utf8Path, std::FILE*& file) {
  return openStream(utf8Path, L"a", file);
}

int openToolFile(const std::string& utf8Path, FileAccess access, std::FILE*& file) {
  // Binary, so no newline translation; "wb" truncates an existing file.
  return openStream(utf8Path, access == FileAccess::read ? L"rb" : L"wb", file);
}

std::string absoluteToolPath(const std::string& utf8Path) {
  std::wstring wide = wideFromUtf8(utf8Path);
  // A failed size query returns the input unchanged; the query counts the terminator, which the
  // second call's length leaves out, so resize drops it.
  DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return utf8Path;
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  full.resize(length);
  return utf8FromWide(full.c_str());
}

}  // namespace pv::platform
