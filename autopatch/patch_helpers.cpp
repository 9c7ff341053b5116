/*
 * Helpers for the patch download: printf-style text filling, OK-only message boxes, leading-digit
 * numbers read from table cells, and Windows-style path joining. cellNumber parses the result of
 * cellText, so quoted or padded cells compare like bare ones.
 */
#include "autopatch/patch_helpers.h"

#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/message_box.h"
#include "tables_util/path_text.h"

namespace pv {

std::string fillText(const char* format, const std::string& argument) {
  // A null buffer of size 0 makes snprintf return only the needed length; a negative result means
  // a bad format, which is then returned as written.
  int length = std::snprintf(nullptr, 0, format, argument.c_str());
  if (length < 0)
    return format;
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, argument.c_str());
  // The length excludes the terminator, so the trailing zero byte is dropped.
  return std::string(text.data(), static_cast<std::size_t>(length));
}

void showMessage(const std::string& text) {
  platform::messageBoxShow(nullptr, text.c_str());
}

void showApplicationMessage(const std::string& text) {
  platform::messageBoxShow(kApplicationTitle, text.c_str());
}

std::int32_t leadingNumber(const std::string& text) {
  constexpr std::int64_t kLargest = 0x7FFFFFFF;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      break;
    number = number * 10 + (c - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow: "99999999999" returns
    // 2147483647 at its tenth digit.
    if (number > kLargest)
      return static_cast<std::int32_t>(kLargest);
  }
  return static_cast<std::int32_t>(number);
}

std::string cellText(const std::string& cell) {
  std::string text = cell;
  // Quotes go first, wherever they are, so "\" 26 \"" trims to "26".
  std::erase(text, '"');
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t first = 0;
  while (first < text.size() && blank(text[first]))
    ++first;
  std::size_t end = text.size();
  while (end > first && blank(text[end - 1]))
    --end;
  return text.substr(first, end - first);
}

std::int32_t cellNumber(const std::string& cell) {
  return leadingNumber(cellText(cell));
}

std::string withSystemReason(const std::string& text, int code, const std::string& path) {
  return text + "\n" + platform::systemErrorText(code) + " " + path;
}

std::string joinedPath(const std::string& folder, const std::string& name) {
  std::string path = CleanedPathCopy(folder);
  AppendPathPart(path, name);
  return path;
}

std::string plainJoin(const std::string& folder, const std::string& fileName) {
  // Unlike joinedPath, the folder is not cleaned.
  return folder + "\\" + fileName;
}

}  // namespace pv
