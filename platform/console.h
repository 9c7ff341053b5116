#pragma once
// The interactive terminal (POSIX) or console (Windows) a tool may draw on
// and read single keys from.
namespace pv::platform {

// Whether standard output is a terminal or console, not a file or a pipe.
bool outputIsInteractive();

// Lets the output take the VT escape sequences that move the cursor and
// clear lines (Windows: virtual-terminal processing, put back by
// endEscapeSequences). 0, or the system's error code (GetLastError(); POSIX
// terminals always take them): the caller then prints plain lines.
int startEscapeSequences();
void endEscapeSequences();

// The size of the window the output is shown in, in character cells; 0 and 0
// when it cannot be told (not a terminal or console).
struct ScreenSize {
  int rows = 0;
  int columns = 0;
};
ScreenSize screenSize();

// `redraw`: the screen must be drawn anew, whole: the window changed its size
// (POSIX SIGWINCH; Windows a buffer-size event), or the program runs again
// after a stop (POSIX SIGCONT, raw input already restored).
enum class KeyCode { none, character, left, right, up, down, pageUp, pageDown, redraw };

struct KeyPress {
  KeyCode code = KeyCode::none;
  char character = 0;  // for KeyCode::character
};

// Reads keys one at a time, without echo or line editing, for its lifetime,
// when input is an interactive terminal or console and (POSIX) the process
// runs in the foreground; puts the input mode back on destruction. POSIX: a
// stop (Ctrl-Z, SIGTSTP) puts the terminal's mode back and shows the cursor
// before the process stops, and the continue (SIGCONT, `fg`) takes raw input
// again when the process is in the foreground; one at a time.
class KeyInput {
 public:
  KeyInput();
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // Waits at most `ms` for a key; none when none came or keys are not read.
  KeyPress next(int ms);

  struct Saved;  // the modes to put back; the platform's own

 private:
  Saved* saved_ = nullptr;  // null when keys are not read
};

}  // namespace pv::platform
