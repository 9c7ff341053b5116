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

int threadStart(void (*body)(void*), void* argument, Thread*& thread) {
  thread = new (std::nothrow) Thread{nullptr, body, argument};
  if (!thread)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::uintptr_t started = ::_beginthreadex(nullptr, 0, trampoline, thread, 0, nullptr);
  if (started == 0) {
    DWORD error = ::GetLastError();
    delete thread;
    thread = nullptr;
    return error != 0 ? static_cast<int>(error) : ERROR_NOT_ENOUGH_MEMORY;
  }
  thread->handle = reinterpret_cast<HANDLE>(started);
  return 0;
}

// A thread's end needs the loader lock, so under it (DllMain) a living
// thread never confirms its end within any wait: callers pass 0 there.
int threadJoin(Thread* thread, int timeoutMs) {
  if (!thread)
    return 0;
  DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  DWORD waited = ::WaitForSingleObject(thread->handle, wait);
  if (waited == WAIT_FAILED)
    return static_cast<int>(::GetLastError());
  if (waited != WAIT_OBJECT_0)
    return WAIT_TIMEOUT;
  ::CloseHandle(thread->handle);
  delete thread;
  return 0;
}

namespace {

// Where this module's code lies in memory.
bool moduleRange(std::uintptr_t& begin, std::uintptr_t& end) {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&trampoline), &self))
    return false;
  auto base = reinterpret_cast<const unsigned char*>(self);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  begin = reinterpret_cast<std::uintptr_t>(base);
  end = begin + nt->OptionalHeader.SizeOfImage;
  return true;
}

// Whether the thread, stopped for a moment, stands outside this module.
bool standsOutsideModule(HANDLE handle) {
  std::uintptr_t begin = 0, end = 0;
  if (!moduleRange(begin, end) || ::SuspendThread(handle) == static_cast<DWORD>(-1))
    return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  bool read = ::GetThreadContext(handle, &context) != 0;
  ::ResumeThread(handle);
#if defined(_WIN64)
  std::uintptr_t at = static_cast<std::uintptr_t>(context.Rip);
#else
  std::uintptr_t at = static_cast<std::uintptr_t>(context.Eip);
#endif
  return read && (at < begin || at >= end);
}

}  // namespace

// Past its body, a thread only returns through the trampoline into the C
// runtime, which ends it: once it stands outside this module it has no frame
// of ours left. Its end then waits for the loader lock, which the unload
// holds, and after the unload it finds this module gone.
int threadJoinAtUnload(Thread* thread, bool bodyLeft, int timeoutMs) {
  if (!thread)
    return 0;
  for (int waited = 0;; ++waited) {
    bool ended = ::WaitForSingleObject(thread->handle, 0) == WAIT_OBJECT_0;
    if (ended || (bodyLeft && standsOutsideModule(thread->handle))) {
      ::CloseHandle(thread->handle);
      delete thread;
      return 0;
    }
    if (waited >= timeoutMs)
      return WAIT_TIMEOUT;
    ::Sleep(1);
  }
}

// The thread may still run a few instructions of this module, or not have
// started its body yet: pinning keeps the module mapped for the life of the
// process, so an unload can never unmap code under it.
void threadAbandon(Thread* thread) {
  if (!thread)
    return;
  HMODULE self = nullptr;
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&trampoline), &self);
  ::CloseHandle(thread->handle);
  thread->handle = nullptr;
}

void threadYield() {
  if (!::SwitchToThread())
    ::Sleep(0);
}

void threadSleep(int milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace pv::platform
