#pragma once
// Line output for tools whose output scripts and tests read while they run:
// every line is flushed at once.
#include <string>

namespace pv::tools {

void printLine(const std::string& line);
void printError(const std::string& line);

// The one line of an error: "TOOL: WHAT; see --help". Nothing more follows.
void printFailure(const std::string& tool, const std::string& what);

// The operating system's reason for the last failed call, as text.
std::string systemReason();

// "TOOL VERSION", for --version: the version text of the version resources
// (the project version, and the commit where the build knew it).
std::string versionLine(const std::string& tool);

}  // namespace pv::tools
