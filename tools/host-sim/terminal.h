#pragma once
// The terminal side of watch: whether output goes to a terminal, its keys
// read one at a time without echo while the monitor runs.
#include <optional>

namespace pv::hostsim {

enum class Key { None, Left, Right, Up, Down, PageUp, PageDown, NextConsole, Format, Quit };

bool outputIsTerminal();

// Puts the input terminal in non-canonical mode without echo for its
// lifetime, when keys are wanted, input is a terminal and the process runs in
// the foreground; restores it on destruction.
class KeyReader {
 public:
  explicit KeyReader(bool wanted);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Waits at most `ms` for a key; None when none came (or input is no terminal).
  Key next(int ms);

 private:
  bool active_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace pv::hostsim
