#pragma once
// Small helpers shared by the patch download's parts.
#include <cstdint>
#include <string>

namespace pv {

// The caption of the framework's application message box.
inline constexpr char kApplicationTitle[] = "PvHalcyn";

// `format` (one "%s") filled with `argument`, printf-style.
std::string fillText(const char* format, const std::string& argument);

// Shows a message box with the default caption and only an OK button.
void showMessage(const std::string& text);
// Shows the application's message box: its title as caption, only OK.
void showApplicationMessage(const std::string& text);

// The number formed by the decimal digits at the start of `text`; 0 when it
// does not start with a digit; the largest 32-bit number when it is larger.
std::int32_t leadingNumber(const std::string& text);

// A cell as the download's look-ups compare it: without any double quote and
// without the white space around it. A cell written "26" (with its quotes),
// or as " 26" by a program that separates with ", ", holds 26 like any other.
std::string cellText(const std::string& cell);
// The number a cell holds: the leading digits of its cellText().
std::int32_t cellNumber(const std::string& cell);

// The text of a message about a write that failed, with the operating
// system's reason appended on a line of its own: its text, a space and the
// path that could not be written, as the folder messages give it.
std::string withSystemReason(const std::string& text, int code, const std::string& path);

// The folder text cleaned and joined with `name` by one backslash.
std::string joinedPath(const std::string& folder, const std::string& name);

// The folder text, one backslash and the file name, joined as plain text.
std::string plainJoin(const std::string& folder, const std::string& fileName);

}  // namespace pv
