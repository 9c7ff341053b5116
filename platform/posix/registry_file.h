#pragma once
// The registry file of the POSIX platform layer as data: parsing and writing
// the text of a registry export. Internal to platform/posix/registry.cpp,
// visible for its tests and fuzz target.
#include <string>
#include <vector>

namespace pv::platform::registry_file {

// One line of a key: a string value, or any other line (a value of another
// type, with its continuation lines) kept verbatim.
struct Entry {
  bool isString = false;
  bool hasName = false;          // false for lines that name no value
  std::string name;              // value name; empty for the default value "@"
  std::string value;             // string values only, unescaped
  std::vector<std::string> raw;  // other lines, verbatim
};

struct Key {
  std::string name;  // the text between the brackets, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\X
  std::vector<Entry> entries;
};

struct Document {
  std::vector<Key> keys;
};

inline constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// Parses the bytes of a registry file. An empty text is an empty registry.
// False when the text does not start with the header line: such a file is not
// a registry file and must not be rewritten.
bool parse(const std::string& text, Document& document);

// The text of the document, with CR LF line ends.
std::string format(const Document& document);

Key* findKey(Document& document, const std::string& keyName);
const Entry* findValue(const Document& document, const std::string& keyName,
                       const std::string& valueName);

// True when the key, or a key below it, exists.
bool keyExists(const Document& document, const std::string& keyName);

// Adds the key when missing and returns it.
Key& ensureKey(Document& document, const std::string& keyName);

// Sets a string value, replacing any value of the same name, whatever its type.
void setString(Key& key, const std::string& valueName, const std::string& value);

// Whether a key path or value name can be stored (no line breaks, no NUL).
bool storableText(const std::string& text);

}  // namespace pv::platform::registry_file
