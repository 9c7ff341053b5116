#include "platform/temporary_names.h"

#include "platform/files.h"

namespace pv::platform {
namespace {

constexpr char kTemporaryMark[] = ".tmp.";
// Ten digits hold every 32-bit process id and counter.
constexpr std::size_t kMostDigits = 10;

// Reads a decimal number without sign or leading zero from `at`, up to `end`
// or the next dot; moves `at` past it.
std::optional<unsigned long long> decimalAt(const std::string& text, std::size_t& at) {
  std::size_t start = at;
  unsigned long long value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < kMostDigits) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  bool digits = at > start && text[start] != '0';
  bool ended = at == text.size() || text[at] == '.';
  if (!digits || !ended)
    return std::nullopt;
  return value;
}

}  // namespace

std::string temporaryFileName(const std::string& fileName, unsigned long process, unsigned number) {
  return fileName + kTemporaryMark + std::to_string(process) + "." + std::to_string(number);
}

std::optional<unsigned long> temporaryFileProcess(const std::string& candidate,
                                                  const std::string& fileName) {
  const std::string mark = kTemporaryMark;
  std::size_t at = fileName.size();
  if (fileName.empty() || candidate.size() <= at + mark.size() ||
      !sameFileName(candidate.substr(0, at), fileName) ||
      candidate.compare(at, mark.size(), mark) != 0)
    return std::nullopt;
  at += mark.size();
  std::optional<unsigned long long> process = decimalAt(candidate, at);
  if (!process || at == candidate.size() || *process > 0xFFFFFFFFull)
    return std::nullopt;
  ++at;  // the dot between the two numbers
  std::optional<unsigned long long> number = decimalAt(candidate, at);
  if (!number || at != candidate.size())
    return std::nullopt;
  return static_cast<unsigned long>(*process);
}

}  // namespace pv::platform
