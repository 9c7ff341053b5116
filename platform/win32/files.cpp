// Files and folders on Windows, through the A functions. Path texts are
// native already; error codes are GetLastError() values.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

namespace pv::platform {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// "x\" and "x" name the same entry; a drive root ("c:\") and a lone
// separator keep theirs.
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && isSeparator(path.back()) && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

EntryKind kindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return EntryKind::other;
  return EntryKind::file;
}

int lastError() {
  return static_cast<int>(::GetLastError());
}

}  // namespace

EntryKind entryKind(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(withoutTrailingSeparators(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return EntryKind::missing;
  return kindOfAttributes(attributes);
}

bool isFolder(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  // A link to a folder counts only while its target is a folder: opening
  // follows the link, as using the folder would.
  HANDLE opened =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information{};
  bool folder = ::GetFileInformationByHandle(opened, &information) &&
                (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(opened);
  return folder;
}

bool isLink(const std::string& path) {
  return entryKind(path) == EntryKind::link;
}

int createFolder(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) ? 0 : lastError();
}

int removeFolder(const std::string& path) {
  return ::RemoveDirectoryA(path.c_str()) ? 0 : lastError();
}

int deleteFile(const std::string& path) {
  std::string native = withoutTrailingSeparators(path);
  DWORD attributes = ::GetFileAttributesA(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lastError();
  // A link to a folder is itself removed as a folder, which never touches
  // what it points to.
  bool folderLink =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  BOOL deleted = folderLink ? ::RemoveDirectoryA(native.c_str()) : ::DeleteFileA(native.c_str());
  return deleted ? 0 : lastError();
}

int listFolder(const std::string& folder, const std::string& pattern,
               std::vector<FolderEntry>& entries) {
  std::string search = folder;
  if (!search.empty() && !isSeparator(search.back()))
    search += '\\';
  search += pattern;
  WIN32_FIND_DATAA found{};
  HANDLE finder = ::FindFirstFileA(search.c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE) {
    int code = lastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES)
      return code;
    // Nothing matches, but only a folder that exists can say so.
    if (!isFolder(folder))
      return ERROR_PATH_NOT_FOUND;
    entries.clear();
    return 0;
  }
  std::vector<FolderEntry> listed;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..")
      listed.push_back({name, kindOfAttributes(found.dwFileAttributes)});
  } while (::FindNextFileA(finder, &found));
  int code = lastError();
  ::FindClose(finder);
  if (code != ERROR_NO_MORE_FILES)
    return code;
  std::sort(listed.begin(), listed.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  entries = std::move(listed);
  return 0;
}

int currentFolder(std::string& folder) {
  DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
  if (needed == 0)
    return lastError();
  std::string text(needed, '\0');
  DWORD length = ::GetCurrentDirectoryA(needed, text.data());
  if (length == 0 || length >= needed)
    return length == 0 ? lastError() : ERROR_INSUFFICIENT_BUFFER;
  text.resize(length);
  folder = std::move(text);
  return 0;
}

std::string systemErrorText(int code) {
  char* buffer = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || !buffer)
    return "Error " + std::to_string(code);
  std::string text(buffer, length);
  ::LocalFree(buffer);
  // The system's texts end in a line break, which the callers do not want.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  // The size is known before anything is read; what has none (a pipe) is held
  // to the limit while it is read.
  LARGE_INTEGER size{};
  bool sized = ::GetFileSizeEx(file, &size) && size.QuadPart >= 0;
  if (sized && static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    ::CloseHandle(file);
    return ERROR_FILE_TOO_LARGE;
  }
  std::string bytes;
  if (sized)
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[4096];
  int code = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      code = lastError();
      break;
    }
    if (got == 0)
      break;
    if (got > maxBytes - bytes.size()) {
      code = ERROR_FILE_TOO_LARGE;  // it grew while being read
      break;
    }
    bytes.append(buffer, got);
  }
  ::CloseHandle(file);
  if (code == 0)
    contents = std::move(bytes);
  return code;
}

int writeWholeFile(const std::string& path, const std::string& contents) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  std::size_t written = 0;
  int code = 0;
  while (written < contents.size()) {
    std::size_t left = contents.size() - written;
    DWORD chunk = left > 1u << 20 ? 1u << 20 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!::WriteFile(file, contents.data() + written, chunk, &put, nullptr) || put == 0) {
      code = lastError();
      break;
    }
    written += put;
  }
  if (!::CloseHandle(file) && code == 0)
    code = lastError();
  return code;
}

}  // namespace pv::platform
