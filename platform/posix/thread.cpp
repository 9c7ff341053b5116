#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace pv::platform {

struct Thread {
  pthread_t id;
  void (*body)(void*);
  void* argument;
};

namespace {
void* trampoline(void* raw) {
  auto* thread = static_cast<Thread*>(raw);
  thread->body(thread->argument);
  return nullptr;
}
}  // namespace

Thread* threadStart(void (*body)(void*), void* argument) {
  auto* thread = new (std::nothrow) Thread{{}, body, argument};
  if (!thread)
    return nullptr;
  if (pthread_create(&thread->id, nullptr, trampoline, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// Always joins: the library is unmapped right after an unload, and a thread
// that was told to stop ends promptly once woken.
bool threadJoin(Thread* thread, int) {
  if (!thread)
    return true;
  pthread_join(thread->id, nullptr);
  delete thread;
  return true;
}

bool threadJoinAtUnload(Thread* thread, bool, int timeoutMs) {
  return threadJoin(thread, timeoutMs);
}

void threadAbandon(Thread* thread) {
  if (thread)
    pthread_detach(thread->id);
}

void threadYield() {
  sched_yield();
}

void threadSleep(int milliseconds) {
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace pv::platform
