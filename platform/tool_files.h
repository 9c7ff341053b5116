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

// The calls that can fail return 0 or the system's error code (errno on
// POSIX, GetLastError() on Windows) and give their results through
// out-parameters.

// Reads the whole file. A file larger than `maxBytes` is refused (EFBIG,
// ERROR_FILE_TOO_LARGE).
int readToolFile(const std::string& utf8Path, std::string& contents, std::size_t maxBytes);

// Opens the file for appending text, creating it when missing; `file` is null
// on failure.
int openToolLog(const std::string& utf8Path, std::FILE*& file);

// Opens the file as bytes, to read or to write anew (created, or emptied);
// `file` is null on failure.
enum class FileAccess { read, write };
int openToolFile(const std::string& utf8Path, FileAccess access, std::FILE*& file);

// The absolute form of the path, for messages: what the tool tried.
std::string absoluteToolPath(const std::string& utf8Path);

}  // namespace pv::platform
