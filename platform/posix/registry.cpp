// The registry on POSIX: one text file, $PVHALCYN_ROOT/registry.reg, in the
// format of a registry export. Every read parses the file afresh and every
// write rewrites it whole through a temporary file and a rename, so the file
// on disk is always either the old or the new text, never a partial one.
#include <atomic>
#include <cerrno>
#include <new>

#include "platform/host_paths.h"
#include "platform/options.h"
#include "platform/posix/descriptor_io.h"
#include "platform/posix/registry_file.h"
#include "platform/registry.h"
#include "platform/text_case.h"

namespace pv::platform {

namespace registry_file {
namespace {

constexpr const char* kLineEnd = "\r\n";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string trimTrailingBlanks(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && isBlank(line[end - 1]))
    --end;
  return line.substr(0, end);
}

void skipBlanks(const std::string& line, std::size_t& pos) {
  while (pos < line.size() && isBlank(line[pos]))
    ++pos;
}

// Reads a quoted text starting at line[pos] == '"'. Only \\ and \" are
// escapes; any other backslash is taken literally, so hand-written paths with
// single backslashes still read as meant.
bool parseQuoted(const std::string& line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"')
    return false;
  ++pos;
  std::string text;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      text += line[pos + 1];
      pos += 2;
    } else if (c == '"') {
      ++pos;
      out = std::move(text);
      return true;
    } else {
      text += c;
      ++pos;
    }
  }
  return false;
}

// Reads the value name and the "=" of a value line: "name"= or @=.
bool parseNamePart(const std::string& line, std::size_t& pos, std::string& name) {
  pos = 0;
  if (!line.empty() && line[0] == '@') {
    name.clear();
    pos = 1;
  } else if (!parseQuoted(line, pos, name)) {
    return false;
  }
  skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=')
    return false;
  ++pos;
  skipBlanks(line, pos);
  return true;
}

bool parseStringLine(const std::string& line, Entry& entry) {
  std::size_t pos = 0;
  std::string name;
  std::string value;
  if (!parseNamePart(line, pos, name))
    return false;
  if (!parseQuoted(line, pos, value))
    return false;
  skipBlanks(line, pos);
  if (pos != line.size())
    return false;
  entry.isString = true;
  entry.hasName = true;
  entry.name = std::move(name);
  entry.value = std::move(value);
  return true;
}

Entry rawEntry(const std::string& line) {
  Entry entry;
  std::size_t pos = 0;
  entry.hasName = parseNamePart(line, pos, entry.name);
  if (!entry.hasName)
    entry.name.clear();
  entry.raw.push_back(line);
  return entry;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    start = 3;  // a UTF-8 byte-order mark
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool isKeyLine(const std::string& trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool endsWithContinuation(const std::string& line) {
  std::string trimmed = trimTrailingBlanks(line);
  return !trimmed.empty() && trimmed.back() == '\\';
}

}  // namespace

bool storableText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool parse(const std::string& text, Document& document) {
  document.keys.clear();
  std::vector<std::string> lines = splitLines(text);
  if (lines.empty())
    return text.size() <= 3;  // empty, or only a byte-order mark
  if (trimTrailingBlanks(lines[0]) != kHeader)
    return false;

  Key* current = nullptr;
  bool continuation = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string trimmed = trimTrailingBlanks(line);
    if (trimmed.empty()) {  // an empty line ends a key, and any continuation
      continuation = false;
      continue;
    }
    if (continuation && current && !current->entries.empty()) {
      current->entries.back().raw.push_back(line);
      continuation = endsWithContinuation(line);
      continue;
    }
    continuation = false;
    if (isKeyLine(trimmed)) {
      current = &ensureKey(document, trimmed.substr(1, trimmed.size() - 2));
      continue;
    }
    if (!current)
      continue;  // stray text before the first key carries nothing
    Entry entry;
    if (!parseStringLine(line, entry)) {
      entry = rawEntry(line);
      continuation = endsWithContinuation(line);
    }
    current->entries.push_back(std::move(entry));
  }
  return true;
}

std::string format(const Document& document) {
  std::string text = std::string(kHeader) + kLineEnd + kLineEnd;
  for (const Key& key : document.keys) {
    text += "[" + key.name + "]" + kLineEnd;
    for (std::size_t i = 0; i < key.entries.size(); ++i) {
      const Entry& entry = key.entries[i];
      if (entry.isString) {
        text += (entry.name.empty() ? std::string("@") : quoted(entry.name)) + "=" +
                quoted(entry.value) + kLineEnd;
        continue;
      }
      for (const std::string& line : entry.raw)
        text += line + kLineEnd;
      // A line left open by a trailing backslash would swallow the next value.
      bool open = !entry.raw.empty() && endsWithContinuation(entry.raw.back());
      if (open && i + 1 < key.entries.size())
        text += kLineEnd;
    }
    text += kLineEnd;
  }
  return text;
}

Key* findKey(Document& document, const std::string& keyName) {
  for (Key& key : document.keys) {
    if (sameIgnoringCase(key.name, keyName))
      return &key;
  }
  return nullptr;
}

const Entry* findValue(const Document& document, const std::string& keyName,
                       const std::string& valueName) {
  const Entry* found = nullptr;  // the last one wins, as on import
  for (const Key& key : document.keys) {
    if (!sameIgnoringCase(key.name, keyName))
      continue;
    for (const Entry& entry : key.entries) {
      if (entry.hasName && sameIgnoringCase(entry.name, valueName))
        found = &entry;
    }
  }
  return found;
}

bool keyExists(const Document& document, const std::string& keyName) {
  for (const Key& key : document.keys) {
    if (sameIgnoringCase(key.name, keyName))
      return true;
    if (key.name.size() > keyName.size() && key.name[keyName.size()] == '\\' &&
        sameIgnoringCase(std::string_view(key.name).substr(0, keyName.size()), keyName)) {
      return true;
    }
  }
  return false;
}

Key& ensureKey(Document& document, const std::string& keyName) {
  if (Key* key = findKey(document, keyName))
    return *key;
  document.keys.push_back(Key{keyName, {}});
  return document.keys.back();
}

void setString(Key& key, const std::string& valueName, const std::string& value) {
  Entry entry;
  entry.isString = true;
  entry.hasName = true;
  entry.name = valueName;
  entry.value = value;
  bool placed = false;
  std::vector<Entry> kept;
  for (Entry& old : key.entries) {
    if (old.hasName && sameIgnoringCase(old.name, valueName)) {
      if (!placed) {  // keeps the value's place and the way its name is written
        entry.name = old.name;
        kept.push_back(entry);
      }
      placed = true;
    } else {
      kept.push_back(std::move(old));
    }
  }
  if (!placed) {
    kept.push_back(std::move(entry));
  }
  key.entries = std::move(kept);
}

}  // namespace registry_file

struct RegistryKey {
  std::string fullName;  // e.g. HKEY_LOCAL_MACHINE\SOFTWARE\X
};

namespace {

namespace rf = registry_file;

constexpr std::size_t kLargestFile = options::kMaxRegistryFileBytes;

std::string registryPath() {
  return pathInRoot("registry.reg");
}

std::string fullKeyName(RegistryRoot, const std::string& keyPath) {
  std::string name = "HKEY_LOCAL_MACHINE";
  if (!keyPath.empty())
    name += "\\" + keyPath;
  return name;
}

// The registry file's text; 0, ENOENT for a missing file, or the read's code.
int readRegistryFile(const std::string& path, std::string& text) {
  return readNativeFile(path, text, kLargestFile, FileKinds::regularOnly);
}

// The temporary files of registry writes that were killed before their rename
// go at the first read after the library loads, which is the load itself (it
// reads the folder settings); later writes remove them too.
std::atomic<bool> leftoversChecked{false};

// For reading: a missing, unreadable or foreign file is an empty registry.
rf::Document loadForReading() {
  if (!leftoversChecked.exchange(true))
    removeLeftoverTemporaries(registryPath());
  rf::Document document;
  std::string text;
  if (readRegistryFile(registryPath(), text) == 0 && !rf::parse(text, document)) {
    document.keys.clear();
  }
  return document;
}

// For writing: only a missing file starts empty. A file that exists but
// cannot be read or is not a registry file is left alone, since rewriting it
// would drop what it holds.
int loadForWriting(rf::Document& document) {
  std::string text;
  int error = readRegistryFile(registryPath(), text);
  if (error == ENOENT) {
    document.keys.clear();
    return 0;
  }
  if (error != 0)
    return error;
  return rf::parse(text, document) ? 0 : EINVAL;
}

// Writes the new text beside the file and renames it over the file.
int saveAtomically(const rf::Document& document) {
  return replaceNativeFile(registryPath(), rf::format(document));
}

// A new key object; `key` is null when there is no memory for it.
int newKey(const std::string& fullName, RegistryKey*& key) {
  key = new (std::nothrow) RegistryKey{fullName};
  return key ? 0 : ENOMEM;
}

}  // namespace

int registryOpenKey(RegistryRoot root, const char* keyPath, RegistryKey*& key) try {
  key = nullptr;
  if (!keyPath)
    return EINVAL;
  std::string name = fullKeyName(root, keyPath);
  bool isRoot = *keyPath == '\0';  // the root itself always exists
  if (!isRoot && !rf::keyExists(loadForReading(), name))
    return ENOENT;
  return newKey(name, key);
} catch (...) {
  return ENOMEM;  // what a parse or a copy can throw
}

int registryCreateKey(RegistryRoot root, const char* keyPath, RegistryKey*& key) try {
  key = nullptr;
  if (!keyPath || !rf::storableText(keyPath))
    return EINVAL;
  std::string name = fullKeyName(root, keyPath);
  rf::Document document;
  if (int error = loadForWriting(document))
    return error;
  if (!rf::findKey(document, name)) {
    rf::ensureKey(document, name);
    if (int error = saveAtomically(document))
      return error;
  }
  return newKey(name, key);
} catch (...) {
  return ENOMEM;
}

int registryReadValue(RegistryKey* key, const char* valueName, std::string& data) try {
  if (!key || !valueName)
    return EINVAL;
  rf::Document document = loadForReading();
  const rf::Entry* entry = rf::findValue(document, key->fullName, valueName);
  if (!entry || !entry->isString)
    return ENOENT;  // only string values are kept here
  data = entry->value;
  return 0;
} catch (...) {
  return ENOMEM;
}

int registryWriteString(RegistryKey* key, const char* valueName, const char* text) try {
  if (!key || !valueName || !text)
    return EINVAL;
  if (!rf::storableText(valueName) || !rf::storableText(text))
    return EINVAL;
  rf::Document document;
  if (int error = loadForWriting(document))
    return error;
  rf::setString(rf::ensureKey(document, key->fullName), valueName, text);
  return saveAtomically(document);
} catch (...) {
  return ENOMEM;
}

void registryCloseKey(RegistryKey* key) {
  delete key;
}

}  // namespace pv::platform
