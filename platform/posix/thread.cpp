/*
 * Threads over pthreads: threadStart allocates a Thread holding the body and its argument and
 * hands it to a trampoline that runs the body on the new thread. threadJoin frees the record after
 * a successful join, threadAbandon only detaches, and the time-outs passed to the join calls are
 * ignored.
 */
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

int threadStart(void (*body)(void*), void* argument, Thread*& thread) {
  thread = new (std::nothrow) Thread{{}, body, argument};
  if (!thread)
    return ENOMEM;
  // On failure the record is freed and the out handle is null, so no caller can join a thread that
  // never started.
  if (int error = pthread_create(&thread->id, nullptr, trampoline, thread)) {
    delete thread;
    thread = nullptr;
    return error;
  }
  return 0;
}

// Always joins: the library is unmapped right after an unload, and a thread
// that was told to stop ends promptly once woken.
int threadJoin(Thread* thread, int) {
  if (!thread)
    return 0;
  if (int error = pthread_join(thread->id, nullptr))
    return error;
  delete thread;
  return 0;
}

int threadJoinAtUnload(Thread* thread, bool, int timeoutMs) {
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
  // Splits the milliseconds into seconds and nanoseconds, e.g. 2500 gives 2 s and 500000000 ns;
  // nanosleep writes the time left back into wait, so a sleep interrupted by a signal resumes only
  // for the remainder.
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace pv::platform
