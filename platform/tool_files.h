#pragma once
// What a tool is given on its command line: the arguments, and the files and
// folders they name, as UTF-8 texts. The drivers' own texts stay 8-bit in the
// local code page; the tools' paths may hold any character (Windows: through
// the wide calls, so a folder such as "C:\Пульт" works; POSIX: as given).
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace pv::platform {

// The program's arguments after its name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes a console show the tool's UTF-8 output as such (Windows: the
// console's output code page, put back at exit; POSIX: nothing to do).
void useUtf8Output();

enum class PathKind { missing, file, folder, other };

// What the path names, following links.
PathKind pathKind(const std::string& utf8Path);

// Reads the whole file; 0, or the system's error code. A file larger than
// `maxBytes` is refused (EFBIG, ERROR_FILE_TOO_LARGE).
int readToolFile(const std::string& utf8Path, std::string& contents, std::size_t maxBytes);

// Opens the file for appending text, creating it when missing; null when it
// cannot be opened.
std::FILE* openToolLog(const std::string& utf8Path);

// Opens the file as bytes, to read or to write anew (created, or emptied);
// null when it cannot be opened.
enum class FileAccess { read, write };
std::FILE* openToolFile(const std::string& utf8Path, FileAccess access);

// The absolute form of the path, for messages: what the tool tried.
std::string absoluteToolPath(const std::string& utf8Path);

}  // namespace pv::platform
