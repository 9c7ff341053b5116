#pragma once
// The interactive terminal (POSIX) or console (Windows) a tool may draw on
// and read single keys from.
namespace pv::platform {

// Whether standard output is a terminal or console, not a file or a pipe.
bool outputIsInteractive();

// Lets the output take the VT escape sequences that move the cursor and
// clear lines (Windows: virtual-terminal processing, put back by
// endEscapeSequences). False when it cannot: the caller then prints plain
// lines.
bool startEscapeSequences();
void endEscapeSequences();

enum class KeyCode { none, character, left, right, up, down, pageUp, pageDown };

struct KeyPress {
  KeyCode code = KeyCode::none;
  char character = 0;  // for KeyCode::character
};

// Reads keys one at a time, without echo or line editing, for its lifetime,
// when input is an interactive terminal or console and (POSIX) the process
// runs in the foreground; puts the input mode back on destruction.
class KeyInput {
 public:
  KeyInput();
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // Waits at most `ms` for a key; none when none came or keys are not read.
  KeyPress next(int ms);

 private:
  struct Saved;
  Saved* saved_ = nullptr;  // null when keys are not read
};

}  // namespace pv::platform
