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

// The folder text cleaned and joined with `name` by one backslash.
std::string joinedPath(const std::string& folder, const std::string& name);

// The folder text, one backslash and the file name, joined as plain text.
std::string plainJoin(const std::string& folder, const std::string& fileName);

}  // namespace pv
