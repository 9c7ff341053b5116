#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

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

void threadRelease(Thread* thread) {
  if (!thread)
    return;
  pthread_join(thread->id, nullptr);
  delete thread;
}

void threadYield() {
  sched_yield();
}

}  // namespace pv::platform
