#pragma once
// Folder creation, emptying and removal on Windows-style path texts ("\" or
// "/" separators, drive letters, "\\server\share" prefixes). Operations give
// nonzero on success and 0 on failure, with the message in ErrorText(): the
// operating system's text for the error, a space and the path concerned.
//
// Nothing here changes the process's current folder, and the removals and
// emptying never follow a symbolic link or junction, given or met inside the
// tree: a link is removed itself, never what it points to.
#include <string>
#include <vector>

namespace pv {

class CDiskObject {
 public:
  CDiskObject() = default;

  // Creates the folder and every missing parent.
  int CreateFolderPath(std::string path);
  // Deletes every file (and link) directly in the folder; subfolders stay.
  // A folder given as a link is not emptied: the link itself is removed.
  int EmptyFolder(std::string path);
  // EmptyFolder, then the folder itself.
  int RemoveFolder(std::string path);
  // The folder with all its subfolders and files, each folder after its subfolders.
  int RemoveFolderTree(std::string path);

  // Merges the names of the folder's files into `list`, in ascending byte
  // order; with fullPaths nonzero, folder text and name.
  int ListFiles(std::string folder, std::vector<std::string>& list, int fullPaths);
  int ListFilesMatching(std::string pattern, std::string folder, std::vector<std::string>& list,
                        int fullPaths);
  // Appends every real subfolder at any depth (links are not followed), each
  // before its own subfolders, as folder text ending in "\".
  int ListSubfoldersDeep(std::string folder, std::vector<std::string>& list);

  // "/" becomes "\", a "\" is appended, and a relative path is made absolute
  // (UNC paths stay as they are).
  void QualifyFolderPath(std::string& path);
  // A path without a drive is made absolute against the current folder.
  void MakeAbsolutePath(std::string& path);

  void SetSystemError(int code, std::string detail);
  void SetInternalError();

  const std::string& ErrorText() const { return errorText; }

 private:
  int RemoveLinkItself(const std::string& path);

  std::string errorText;
};

}  // namespace pv
