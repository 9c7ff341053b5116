/*
 * Converts between UTF-8 strings and the UTF-16 text of the wide Windows calls, each by a size
 * query followed by a fill.
 */
#pragma once
// UTF-8 and the wide texts of the Windows calls, for the tools' own paths.
#include <windows.h>

#include <string>

namespace pv::platform {

inline std::wstring wideFromUtf8(const std::string& text) {
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Empty input or a failed size query gives an empty wide string.
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
  return wide;
}

inline std::string utf8FromWide(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
    return "";
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  // With -1 the size counts the terminating null, removed here; a size of 1 is the empty text.
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace pv::platform
