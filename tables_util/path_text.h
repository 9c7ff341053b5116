#pragma once
// Path text functions: cleaning, joining and testing Windows-style path texts
// ("C:\dir\file.csv", "\" as separator) in place. They work on the text only;
// the file system is touched by PathExists alone.
#include <string>

namespace pv {

// The bits of CleanPath. However they are combined, their effects apply in
// the order RemoveArgs, IconLocation, Trim, Unquote, TrimAfterUnquote,
// ExpandEnv, Canonicalize, StripLongPrefix, Prettify.
struct CleanFlags {
  static constexpr unsigned Trim = 0x01;
  static constexpr unsigned Unquote = 0x02;
  static constexpr unsigned TrimAfterUnquote = 0x04;  // only together with Unquote
  static constexpr unsigned Canonicalize = 0x08;
  static constexpr unsigned StripLongPrefix = 0x10;
  static constexpr unsigned Prettify = 0x40;
  static constexpr unsigned RemoveArgs = 0x80;
  static constexpr unsigned IconLocation = 0x100;
  static constexpr unsigned ExpandEnv = 0x200;
  // Trim, Unquote, TrimAfterUnquote, ExpandEnv, Canonicalize, StripLongPrefix.
  static constexpr unsigned Standard = 0x21F;
};

// Removes leading white space when the text starts with white space, and
// trailing white space when it ends with it.
std::string& TrimSpaces(std::string& text);

// The drive letter for "A" to "Z" and "a" to "z" (upper case), 0 otherwise.
char DriveLetterOf(char c);

// Removes a double quote at both ends. A lone double quote is both ends.
std::string& Unquote(std::string& text);

// Resolves "." and ".." steps when the text holds a backslash followed by a
// dot.
std::string& CanonicalizePath(std::string& text);

// Turns "\\?\C:\x" into "C:\x" and "\\?\UNC\server\share" into
// "\\server\share".
std::string& StripLongPathPrefix(std::string& text);

std::string& CleanPath(std::string& text, unsigned flags);
std::string CleanedPathCopy(const std::string& text);  // with CleanFlags::Standard
std::string CleanedPathCopyWith(const std::string& text, unsigned flags);

// Appends "\" unless the text ends with one. An empty text stays empty, so
// that a missing folder never turns into the root folder.
std::string& EnsureTrailingBackslash(std::string& text);

// Joins `part` with exactly one backslash between; a null or empty part only
// ensures the trailing backslash. An empty text becomes the part.
std::string& AppendPathPart(std::string& text, const char* part);
std::string& AppendPathPart(std::string& text, const std::string& part);

// The file name of the path without its extension ("C:\d\Spot 1.dhf" gives
// "Spot 1").
std::string FileTitleOf(const std::string& path);

// Replaces %NAME% with the value of the environment variable NAME; unknown
// names are left as they are.
std::string& ExpandEnvironment(std::string& text);

// True when the file or folder exists.
bool PathExists(const std::string& text);

// The steps of the clean flags that stand for single platform path functions.
std::string& RemovePathArgs(std::string& text);      // RemoveArgs
std::string& RemoveIconLocation(std::string& text);  // IconLocation
std::string& MakePathPretty(std::string& text);      // Prettify
std::string::size_type FileNameStart(const std::string& path);
std::string::size_type ExtensionStart(const std::string& path);

}  // namespace pv
