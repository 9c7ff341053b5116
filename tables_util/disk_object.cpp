/*
 * Implements CDiskObject's folder operations on backslash path texts through the platform file
 * calls. Each public operation clears errorText first and turns its path into an absolute folder
 * text ending in "\" with QualifyFolderPath. On failure it stores the system's message and the
 * path through SetSystemError and returns 0. Removal is layered: RemoveFolderTree collects the
 * subfolders with ListSubfoldersDeep and removes them deepest first with RemoveFolder, which
 * empties each one with EmptyFolder before removing it. A path that is a link is deleted itself at
 * each entry point.
 */
#include "tables_util/disk_object.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/files.h"

namespace pv {
namespace {

constexpr char kInternalError[] = "CDiskObject internal error";
constexpr char kAllFiles[] = "*.*";

// A path text cut into drive ("c:"), folder part (up to and including the
// last "\") and the rest (file name and extension).
struct PathParts {
  std::string drive;
  std::string folder;
  std::string rest;
};

// "c:\a\b.txt" splits into "c:", "\a\" and "b.txt"; "c:b.txt" into "c:", "" and "b.txt"; a text
// without ":" in second place has no drive.
PathParts splitPath(const std::string& path) {
  PathParts parts;
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  std::size_t lastSeparator = path.find_last_of('\\');
  if (lastSeparator != std::string::npos && lastSeparator >= start) {
    parts.folder = path.substr(start, lastSeparator + 1 - start);
    parts.rest = path.substr(lastSeparator + 1);
  } else {
    parts.rest = path.substr(start);
  }
  return parts;
}

void useBackslashes(std::string& path) {
  std::replace(path.begin(), path.end(), '/', '\\');
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder text and a relative part with one "\" between them (a root
// folder such as "c:\" or "\" already ends in one).
std::string joinFolder(const std::string& folder, const std::string& relative) {
  if (!folder.empty() && folder.back() == '\\')
    return folder + relative;
  return folder + "\\" + relative;
}

// The folder one level up, as changing to ".." would reach; a root stays.
std::string parentFolder(std::string folder) {
  // "c:\a\b\" gives "c:\a", and "c:\a" gives "c:\" (the separator is put back after a bare drive);
  // a lone "\" stays "\".
  while (folder.size() > 1 && folder.back() == '\\')
    folder.pop_back();
  std::size_t cut = folder.find_last_of('\\');
  if (cut == std::string::npos)
    return folder;
  folder.erase(cut);
  bool driveOnly = folder.size() == 2 && folder[1] == ':';
  if (folder.empty() || driveOnly)
    folder += '\\';
  return folder;
}

std::string driveOf(const std::string& folder) {
  return folder.size() >= 2 && folder[1] == ':' ? folder.substr(0, 2) : std::string();
}

std::vector<std::string> folderNames(const std::string& folderPart) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < folderPart.size()) {
    std::size_t end = folderPart.find('\\', start);
    if (end == std::string::npos)
      end = folderPart.size();
    if (end > start)
      names.push_back(folderPart.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string trimmed(const std::string& text) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), isSpace);
  auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

void CDiskObject::SetSystemError(int code, std::string detail) {
  // The system text is trimmed so the one space added before the detail is the only separator
  // between them.
  errorText = trimmed(platform::systemErrorText(code));
  if (!detail.empty())
    errorText += " " + detail;
}

void CDiskObject::SetInternalError() {
  errorText = kInternalError;
}

void CDiskObject::MakeAbsolutePath(std::string& path) {
  useBackslashes(path);
  PathParts parts = splitPath(path);
  // A path with a drive is left as given, including a drive-relative one such as "c:x".
  if (!parts.drive.empty())
    return;
  std::string current;
  // When the current folder cannot be read, the path stays relative and no error text is set.
  if (platform::currentFolder(current) != 0)
    return;
  // Leading ".." steps are resolved in the text, so the current folder of
  // the process (shared with the host's other threads) is never changed.
  if (parts.folder.size() > 2 && startsWith(parts.folder, "..\\")) {
    std::string folder = parts.folder;
    while (folder.size() > 2 && startsWith(folder, "..\\")) {
      current = parentFolder(current);
      folder.erase(0, 3);
    }
    path = joinFolder(current, folder + parts.rest);
  } else if (startsWith(parts.folder, "\\")) {
    // A rooted path without a drive takes the current folder's drive; when the current folder has
    // no drive letter, driveOf gives "" and the path is left rooted.
    path = driveOf(current) + path;
  } else {
    path = joinFolder(current, path);
  }
}

void CDiskObject::QualifyFolderPath(std::string& path) {
  useBackslashes(path);
  if (!path.empty() && path.back() != '\\')
    path += '\\';
  // The separator is appended before this test, so UNC paths also come out ending in "\".
  if (path.size() > 1 && startsWith(path, "\\\\"))
    return;
  MakeAbsolutePath(path);
}

int CDiskObject::CreateFolderPath(std::string path) {
  errorText.clear();
  if (path.empty()) {
    SetInternalError();
    return 0;
  }
  QualifyFolderPath(path);
  PathParts parts = splitPath(path);
  std::string built = parts.drive;
  std::string folder = parts.folder;
  // For "\\server\share\a\" the server goes into the starting text as "\\server" and is never
  // tested or created; "share" and "a" become the levels, tested as "\\server\share" and then
  // "\\server\share\a".
  if (folder.size() > 2 && startsWith(folder, "\\\\")) {
    folder.erase(0, 2);
    std::size_t afterServer = folder.find('\\');
    if (afterServer != std::string::npos) {
      built = "\\\\" + folder.substr(0, afterServer);
      folder.erase(0, afterServer + 1);
    }
  }
  std::vector<std::string> levels = folderNames(folder);
  if (!parts.rest.empty())
    levels.push_back(parts.rest);
  // A path with no folder names, such as "c:\", cannot be created level by level, so it succeeds
  // only if it already exists.
  if (levels.empty() && !platform::isFolder(path)) {
    SetSystemError(ENOENT, path);
    return 0;
  }
  // Each level is tested with a file-status call and created when missing.
  for (const std::string& name : levels) {
    built += "\\" + name;
    // Existing levels are skipped, so a path that already exists returns 1 without changes; the
    // first level that cannot be created ends the call with that level in the error text.
    if (platform::isFolder(built))
      continue;
    int code = platform::createFolder(built);
    if (code != 0) {
      SetSystemError(code, built);
      return 0;
    }
  }
  return 1;
}

int CDiskObject::ListFiles(std::string folder, std::vector<std::string>& list, int fullPaths) {
  return ListFilesMatching(kAllFiles, std::move(folder), list, fullPaths);
}

int CDiskObject::ListFilesMatching(std::string pattern, std::string folder,
                                   std::vector<std::string>& list, int fullPaths) {
  errorText.clear();
  QualifyFolderPath(folder);
  std::vector<platform::FolderEntry> entries;
  int code = platform::listFolder(folder, pattern, entries);
  if (code != 0) {
    SetSystemError(code, folder + pattern);
    return 0;
  }
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::folder)
      continue;
    std::string name = fullPaths != 0 ? folder + entry.name : entry.name;
    // Each name goes before the first listed entry that compares greater, so equal names land
    // after the existing ones; the list stays ascending only if it was ascending on entry.
    auto greater = std::find_if(list.begin(), list.end(),
                                [&](const std::string& listed) { return listed > name; });
    list.insert(greater, std::move(name));
  }
  return 1;
}

int CDiskObject::EmptyFolder(std::string path) {
  errorText.clear();
  // An empty text would name the current folder; emptying that by accident
  // is not something a caller can mean.
  if (path.empty()) {
    SetInternalError();
    return 0;
  }
  QualifyFolderPath(path);
  // Listing a link would list, and then empty, the folder it points to.
  if (platform::isLink(path))
    return RemoveLinkItself(path);
  std::vector<std::string> names;
  // Names are listed without the folder so they can be joined to path, which ends in "\"; deleting
  // stops at the first failure, and the files before it are already gone.
  if (!ListFiles(path, names, 0))
    return 0;
  for (const std::string& name : names) {
    int code = platform::deleteFile(path + name);
    if (code != 0) {
      SetSystemError(code, path + name);
      return 0;
    }
  }
  return 1;
}

int CDiskObject::RemoveLinkItself(const std::string& path) {
  int code = platform::deleteFile(path);
  if (code != 0) {
    SetSystemError(code, path);
    return 0;
  }
  return 1;
}

int CDiskObject::RemoveFolder(std::string path) {
  errorText.clear();
  if (path.empty()) {
    SetInternalError();
    return 0;
  }
  QualifyFolderPath(path);
  if (platform::isLink(path))
    return RemoveLinkItself(path);
  if (!EmptyFolder(path))
    return 0;
  // EmptyFolder leaves subfolders in place; RemoveFolderTree removes those before calling this for
  // the folder.
  int code = platform::removeFolder(path);
  if (code != 0) {
    SetSystemError(code, path);
    return 0;
  }
  return 1;
}

int CDiskObject::ListSubfoldersDeep(std::string folder, std::vector<std::string>& list) {
  errorText.clear();
  QualifyFolderPath(folder);
  std::vector<platform::FolderEntry> entries;
  int code = platform::listFolder(folder, kAllFiles, entries);
  if (code != 0) {
    SetSystemError(code, folder + kAllFiles);
    return 0;
  }
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::folder)
      continue;
    std::string subfolder = folder + entry.name + "\\";
    list.push_back(subfolder);
    // The list is built in pre-order, each folder before what lies below it; on a failure the
    // entries appended so far stay in the list and the failing inner call has set the error text.
    if (!ListSubfoldersDeep(subfolder, list))
      return 0;
  }
  return 1;
}

int CDiskObject::RemoveFolderTree(std::string path) {
  errorText.clear();
  if (path.empty()) {
    SetInternalError();
    return 0;
  }
  QualifyFolderPath(path);
  if (platform::isLink(path))
    return RemoveLinkItself(path);
  std::vector<std::string> subfolders;
  if (!ListSubfoldersDeep(path, subfolders))
    return 0;
  // Walking the pre-order list backwards removes each subfolder after every folder below it: "a\",
  // "a\b\", "c\" are removed as "c\", "a\b\", "a\".
  for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder) {
    if (!RemoveFolder(*subfolder))
      return 0;
  }
  return RemoveFolder(path);
}

}  // namespace pv
