#pragma once
// A port's 1000 DMX levels, written by the receiver thread and read by the
// host's thread at the same time without a lock. The bytes are held in
// machine words accessed atomically (release on store, acquire on load), so a
// reader sees each word either before or after a datagram's store, never torn
// within a word, and the sharing is well defined. A frame read by the host may
// still mix levels of two datagrams, as the host expects.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pv {

static_assert(std::endian::native == std::endian::little);

class LevelBuffer {
 public:
  static constexpr int kLevels = 1000;

  LevelBuffer() {
    for (auto& w : words_)
      w.store(0, std::memory_order_relaxed);
  }

  // The bytes themselves, for a host that reads levels without copying.
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words_); }

  unsigned char load(int position) const {
    Word w = words_[position / kWordBytes].load(std::memory_order_acquire);
    return static_cast<unsigned char>(w >> (8 * (position % kWordBytes)));
  }

  // Copies levels [first, first + count) to `out`; the range lies within the buffer.
  void loadRange(int first, unsigned char* out, int count) const {
    int word = first / kWordBytes;
    int offset = first % kWordBytes;
    if (offset != 0) {  // the head, up to the first word boundary
      int take = kWordBytes - offset < count ? kWordBytes - offset : count;
      Word w = words_[word++].load(std::memory_order_acquire);
      std::memcpy(out, reinterpret_cast<const unsigned char*>(&w) + offset,
                  static_cast<std::size_t>(take));
      out += take;
      count -= take;
    }
    for (; count >= kWordBytes; count -= kWordBytes, out += kWordBytes) {
      Word w = words_[word++].load(std::memory_order_acquire);
      std::memcpy(out, &w, kWordBytes);
    }
    if (count > 0) {  // the tail
      Word w = words_[word].load(std::memory_order_acquire);
      std::memcpy(out, &w, static_cast<std::size_t>(count));
    }
  }

  // Stores levels [0, count) from `levels`; levels beyond keep their values.
  // Only the receiver thread stores, so the merge of a partial last word
  // cannot lose a concurrent store.
  void storeFromStart(const unsigned char* levels, int count) {
    int whole = count / kWordBytes;
    for (int i = 0; i < whole; ++i) {
      Word w;
      std::memcpy(&w, levels + static_cast<std::size_t>(i) * kWordBytes, kWordBytes);
      words_[i].store(w, std::memory_order_release);
    }
    int rest = count % kWordBytes;
    if (rest > 0) {
      Word w = words_[whole].load(std::memory_order_relaxed);
      std::memcpy(&w, levels + static_cast<std::size_t>(whole) * kWordBytes,
                  static_cast<std::size_t>(rest));
      words_[whole].store(w, std::memory_order_release);
    }
  }

 private:
  // Pointer-sized words are lock-free on every target, 32-bit ones included.
  using Word = std::uintptr_t;
  static constexpr int kWordBytes = sizeof(Word);
  static_assert(kLevels % kWordBytes == 0);
  static_assert(std::atomic<Word>::is_always_lock_free);

  std::atomic<Word> words_[kLevels / kWordBytes];
};

static_assert(sizeof(LevelBuffer) == LevelBuffer::kLevels);

}  // namespace pv
