// The receiver thread on Windows, started through the C runtime so that the
// runtime's per-thread data is set up and released with it.
#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <cstdint>
#include <new>

namespace pv::platform {

struct Thread {
  HANDLE handle;
  void (*body)(void*);
  void* argument;
};

namespace {
unsigned __stdcall trampoline(void* raw) {
  auto* thread = static_cast<Thread*>(raw);
  thread->body(thread->argument);
  return 0;
}
}  // namespace

Thread* threadStart(void (*body)(void*), void* argument) {
  auto* thread = new (std::nothrow) Thread{nullptr, body, argument};
  if (!thread)
    return nullptr;
  std::uintptr_t started = ::_beginthreadex(nullptr, 0, trampoline, thread, 0, nullptr);
  if (started == 0) {
    delete thread;
    return nullptr;
  }
  thread->handle = reinterpret_cast<HANDLE>(started);
  return thread;
}

// Never waits on the handle: this may run in DllMain under the loader lock,
// where the ending thread cannot finish its exit until the lock is free. The
// caller has already seen the thread leave its loop.
void threadRelease(Thread* thread) {
  if (!thread)
    return;
  ::CloseHandle(thread->handle);
  delete thread;
}

void threadYield() {
  if (!::SwitchToThread())
    ::Sleep(0);
}

}  // namespace pv::platform
