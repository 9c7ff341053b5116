#pragma once
// The background thread that receives DMX.
namespace pv::platform {

struct Thread;

// Starts `body(argument)` on a new thread. Null on failure.
Thread* threadStart(void (*body)(void*), void* argument);

// Called once the thread has signalled that it left its loop: releases the
// thread object. On POSIX it joins, so that no instruction of the library runs
// after this returns; on Windows it must not wait (this may run under the
// loader lock), so it only closes the handle.
void threadRelease(Thread* thread);

// Gives the processor to another thread while spinning on a flag.
void threadYield();

}  // namespace pv::platform
