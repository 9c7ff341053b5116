// Parses arbitrary bytes as the registry file. Whatever parses must write out
// as text that parses to the same text again, with every string value still
// found under its key, and a value set afterwards must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/registry_file.h"

namespace rf = pv::platform::registry_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  rf::Document document;
  if (!rf::parse(text, document))
    return 0;

  std::string written = rf::format(document);
  rf::Document again;
  if (!rf::parse(written, again) || rf::format(again) != written)
    std::abort();

  for (const rf::Key& key : again.keys) {
    for (const rf::Entry& entry : key.entries) {
      if (entry.hasName && !rf::findValue(again, key.name, entry.name))
        std::abort();
    }
  }

  if (!again.keys.empty() && rf::storableText(again.keys.front().name)) {
    std::string keyName = again.keys.front().name;
    rf::setString(rf::ensureKey(again, keyName), "Fuzz\\\"Value", "a\\\"b");
    rf::Document reread;
    if (!rf::parse(rf::format(again), reread))
      std::abort();
    const rf::Entry* entry = rf::findValue(reread, keyName, "fuzz\\\"value");
    if (!entry || !entry->isString || entry->value != "a\\\"b")
      std::abort();
  }
  return 0;
}
