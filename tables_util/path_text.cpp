/*
 * Cleans and takes apart Windows-style path texts on a POSIX host. CleanPath runs a fixed order of
 * steps chosen by flag bits: argument and icon-index removal, trimming, unquoting, environment
 * expansion, "." and ".." resolution, long-prefix stripping and lower-casing. Each step edits the
 * string in place and returns it, so calls can be chained. The steps work on text only; PathExists
 * is the one call that asks the file system, through the host's native form of the path.
 */
#include "tables_util/path_text.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host_paths.h"
#include "platform/text_case.h"

extern char** environ;

namespace pv {
namespace {

// White space of the local single-byte code page: bytes above 0x7F never are.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string> splitAtBackslash(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\\', start);
    // Every backslash ends a step, so empty steps survive: "a", "\", "\", "b", "\" gives "a", "",
    // "b", "", and canonicalForm keeps doubled separators as they are.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

// The part of a path that ".." never removes, and how many of the steps after
// it are fixed too (a UNC path keeps its server and share).
struct PathRoot {
  std::string prefix;
  std::size_t fixedSteps = 0;
  bool relative = false;  // ".." that cannot be resolved is then kept
};

PathRoot splitRoot(const std::string& text, std::string& rest) {
  PathRoot root;
  if (text.compare(0, 2, "\\\\") == 0) {
    root.prefix = "\\\\";
    // \\server\share, or \\?\UNC\server\share in the long form.
    bool longUnc = text.size() >= 8 && sameIgnoringCase(text.substr(2, 6), "?\\UNC\\");
    // "\\server\share\..\x" keeps "server" and "share" as fixed steps and the ".." above them is
    // dropped, giving "\\server\share\x"; the long form "\\?\UNC\server\share" splits into "?",
    // "UNC", "server", "share", hence four.
    root.fixedSteps = longUnc ? 4 : 2;
  } else if (text.size() >= 2 && text[1] == ':') {
    // "c:\" is a rooted prefix of three characters; "c:" alone is drive-relative, so a ".." right
    // after it cannot be resolved and is kept.
    root.prefix = text.substr(0, text.size() >= 3 && text[2] == '\\' ? 3 : 2);
    root.relative = root.prefix.size() == 2;
  } else if (!text.empty() && text[0] == '\\') {
    root.prefix = "\\";
  } else {
    root.relative = true;
  }
  rest = text.substr(root.prefix.size());
  return root;
}

std::string canonicalForm(const std::string& text) {
  std::string rest;
  PathRoot root = splitRoot(text, rest);
  std::vector<std::string> steps;
  for (const std::string& step : splitAtBackslash(rest)) {
    if (step == ".")
      continue;
    if (step == "..") {
      // A ".." never cancels another "..", so in a relative path "a\..\..\b" becomes "..\b": the
      // first ".." removes "a" and the second is kept.
      bool canRemove = steps.size() > root.fixedSteps && steps.back() != "..";
      if (canRemove) {
        steps.pop_back();
      } else if (root.relative) {
        steps.push_back(step);
      }
      continue;
    }
    steps.push_back(step);
  }
  std::string result = root.prefix;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0)
      result += '\\';
    result += steps[i];
  }
  return result;
}

// True for optional spaces, an optional sign, at least one digit and optional spaces, as in " -3";
// "" and "b.dll" are not indexes.
bool isIconIndex(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && isSpace(text[pos]))
    ++pos;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
    ++pos;
  std::size_t digits = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    ++pos;
  if (pos == digits)
    return false;
  while (pos < text.size() && isSpace(text[pos]))
    ++pos;
  return pos == text.size();
}

// The value of an environment variable. Names compare without regard to case
// when no variable has exactly that name, as they do on Windows.
const char* environmentValue(const std::string& name) {
  // A name holding "=" cannot be a variable, and the empty name from "%%" yields null, so "%%" is
  // kept as written.
  if (name.empty() || name.find('=') != std::string::npos)
    return nullptr;
  if (const char* exact = std::getenv(name.c_str()))
    return exact;
  // When several variables differ only in case, the first in environment order is used.
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals &&
        sameIgnoringCase(std::string_view(*entry, static_cast<std::size_t>(equals - *entry)), name))
      return equals + 1;
  }
  return nullptr;
}

}  // namespace

std::string& TrimSpaces(std::string& text) {
  if (!text.empty() && isSpace(text.front())) {
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first]))
      ++first;
    text.erase(0, first);
  }
  if (!text.empty() && isSpace(text.back())) {
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1]))
      --end;
    text.erase(end);
  }
  return text;
}

char DriveLetterOf(char c) {
  if (c >= 'A' && c <= 'Z')
    return c;
  if (c >= 'a' && c <= 'z')
    return upperAscii(c);
  return 0;
}

std::string& Unquote(std::string& text) {
  // Only one outer pair is removed; a text that is a single quote character has the same first and
  // last character and becomes empty.
  if (!text.empty() && text.front() == '"' && text.back() == '"') {
    text.erase(0, 1);
    if (!text.empty())
      text.pop_back();
  }
  return text;
}

std::string& CanonicalizePath(std::string& text) {
  // The rebuild runs only when a step can start with a dot; "a\.git" is rebuilt too but comes out
  // unchanged, and "/" is not a separator here.
  if (!text.empty() && text.find("\\.") != std::string::npos)
    text = canonicalForm(text);
  return text;
}

std::string& StripLongPathPrefix(std::string& text) {
  // "\\?\c:\x" becomes "c:\x"; "\\?\UNC\server\share" loses "?\UNC\" and becomes "\\server\share";
  // any other long form is kept.
  if (text.size() <= 5 || text.compare(0, 4, "\\\\?\\") != 0)
    return text;
  if (DriveLetterOf(text[4]) != 0 && text[5] == ':') {
    text.erase(0, 4);
  } else if (text.size() > 7 && sameIgnoringCase(text.substr(4, 4), "UNC\\")) {
    text.erase(2, 6);
  }
  return text;
}

std::string& RemovePathArgs(std::string& text) {
  bool quoted = false;
  // The text is cut at the first space outside quotes: a quoted program path followed by " -x"
  // keeps only the quoted part, while an unquoted path with spaces is cut too, as "C:\Program
  // Files\a.exe" becomes "C:\Program".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"')
      quoted = !quoted;
    if (text[i] == ' ' && !quoted) {
      text.erase(i);
      break;
    }
  }
  return text;
}

std::string& RemoveIconLocation(std::string& text) {
  std::size_t comma = text.rfind(',');
  // Only the part after the last comma is tested: "shell32.dll,-21" becomes "shell32.dll",
  // "a,b.dll" stays.
  if (comma != std::string::npos && isIconIndex(text.substr(comma + 1)))
    text.erase(comma);
  return text;
}

std::string& MakePathPretty(std::string& text) {
  // Only text without any lower-case ASCII letter is lowered: "C:\WINDOWS" becomes "c:\windows",
  // "C:\Windows" is left as it is.
  for (char c : text) {
    if (c >= 'a' && c <= 'z')
      return text;  // not all upper case: left alone
  }
  return toLowerAscii(text);
}

// The order matters: arguments go while quotes still protect spaces, "a.dll , 2" loses its index
// before trimming gives "a.dll", trimming comes before unquoting so outer spaces do not hide the
// quotes, and expansion comes before resolution so ".." brought in by a variable is resolved.
std::string& CleanPath(std::string& text, unsigned flags) {
  if (flags & CleanFlags::RemoveArgs)
    RemovePathArgs(text);
  if (flags & CleanFlags::IconLocation)
    RemoveIconLocation(text);
  if (flags & CleanFlags::Trim)
    TrimSpaces(text);
  if (flags & CleanFlags::Unquote) {
    Unquote(text);
    if (flags & CleanFlags::TrimAfterUnquote)
      TrimSpaces(text);
  }
  if (flags & CleanFlags::ExpandEnv)
    ExpandEnvironment(text);
  if (flags & CleanFlags::Canonicalize)
    CanonicalizePath(text);
  if (flags & CleanFlags::StripLongPrefix)
    StripLongPathPrefix(text);
  if (flags & CleanFlags::Prettify)
    MakePathPretty(text);
  return text;
}

std::string CleanedPathCopy(const std::string& text) {
  return CleanedPathCopyWith(text, CleanFlags::Standard);
}

std::string CleanedPathCopyWith(const std::string& text, unsigned flags) {
  std::string copy = text;
  CleanPath(copy, flags);
  return copy;
}

std::string& EnsureTrailingBackslash(std::string& text) {
  if (!text.empty() && text.back() != '\\')
    text += '\\';
  return text;
}

std::string& AppendPathPart(std::string& text, const char* part) {
  if (!part || !*part)
    return EnsureTrailingBackslash(text);
  // Leading backslashes of the part are dropped and those at the end of the text collapse into
  // one, so "c:\a\\" with "\b" gives "c:\a\b"; an empty text takes the part without a separator.
  while (*part == '\\')
    ++part;
  if (!text.empty()) {
    while (!text.empty() && text.back() == '\\')
      text.pop_back();
    text += '\\';
  }
  text += part;
  return text;
}

std::string& AppendPathPart(std::string& text, const std::string& part) {
  return AppendPathPart(text, part.c_str());
}

std::string::size_type FileNameStart(const std::string& path) {
  std::string::size_type start = 0;
  // The name starts after the last "\", "/" or ":" that is followed by something other than a
  // separator; the last character is never examined, so "c:\dir\file.txt" gives 7 and "c:\dir\"
  // gives 3.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    bool separator = isSeparator(path[i]) || path[i] == ':';
    if (separator && !isSeparator(path[i + 1]))
      start = i + 1;
  }
  return start;
}

std::string::size_type ExtensionStart(const std::string& path) {
  std::string::size_type extension = std::string::npos;
  // The last dot in the file name counts only if no space or separator follows it: "a.tar.gz"
  // starts at the second dot, "a.b c" has none, and then the length is returned.
  for (std::size_t i = FileNameStart(path); i < path.size(); ++i) {
    if (isSeparator(path[i]) || path[i] == ' ') {
      extension = std::string::npos;  // a dot before a space starts no extension
    } else if (path[i] == '.') {
      extension = i;
    }
  }
  return extension == std::string::npos ? path.size() : extension;
}

std::string FileTitleOf(const std::string& path) {
  std::string::size_type start = FileNameStart(path);
  // ExtensionStart is never before start, so "c:\d\x.txt" gives "x" and a name without an
  // extension is returned whole.
  return path.substr(start, ExtensionStart(path) - start);
}

std::string& ExpandEnvironment(std::string& text) {
  std::string expanded;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('%', pos);
    std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    // Text after an unmatched "%" is copied as it is, so "50%" stays "50%".
    if (close == std::string::npos) {
      expanded.append(text, pos, std::string::npos);
      break;
    }
    expanded.append(text, pos, open - pos);
    std::string name = text.substr(open + 1, close - open - 1);
    if (const char* value = environmentValue(name)) {
      expanded += value;
    } else {
      expanded.append(text, open, close - open + 1);  // unknown: kept as written
    }
    // Scanning resumes after the closing "%", which is never reused as an opening one: with A
    // unknown, "%A%B%" keeps "%A%" and then "B%" as written.
    pos = close + 1;
  }
  text = std::move(expanded);
  return text;
}

bool PathExists(const std::string& text) {
  if (text.empty())
    return false;
  struct stat info {};
  // Any failure of stat, not only a missing file, reports the path as absent.
  return ::stat(platform::nativePath(text).c_str(), &info) == 0;
}

}  // namespace pv
