#pragma once
// Zip archives for the tests of the zip reader and of the patch download,
// written by Python's zip writer (see zip_tool.py) so that the driver's reader
// is checked against another implementation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pvtest {

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs zip_tool.py with the command and its arguments; true on success.
inline bool zipTool(const std::string& command, const std::vector<std::string>& arguments) {
  std::string line = shellQuoted(PV_PYTHON3) + " " + shellQuoted(PV_ZIP_TOOL) + " " + command;
  for (const std::string& argument : arguments)
    line += " " + shellQuoted(argument);
  return std::system(line.c_str()) == 0;
}

}  // namespace pvtest
