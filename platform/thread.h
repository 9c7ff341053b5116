#pragma once
// The background thread that receives DMX.
// Every function that can fail returns 0 or the system's error code (the
// pthread functions' code on POSIX, GetLastError() on Windows); results come
// through out-parameters. A thread not seen to end in time is WAIT_TIMEOUT on
// Windows.
namespace pv::platform {

struct Thread;

// Starts `body(argument)` on a new thread; `thread` is null on failure.
int threadStart(void (*body)(void*), void* argument, Thread*& thread);

// Waits until a thread that has been told to stop has ended, then frees the
// thread object; 0 when it ended. POSIX joins: no instruction of the library
// runs after this returns 0. Windows waits at most `timeoutMs`: under the
// loader lock (a library's unload) an ending thread cannot finish, so only 0
// makes sense there. On a failure the thread object is kept.
int threadJoin(Thread* thread, int timeoutMs);

// At a library's unload, for a thread that has been told to stop: waits at
// most `timeoutMs` until the thread can run no more code of this library, then
// frees the thread object; 0 then. `bodyLeft` tells that the thread has
// left its body (it calls nothing of the library any more). POSIX joins it.
// Windows cannot await a thread's end under the loader lock, so it looks
// where the thread stands: a thread past its body that stands outside this
// module's code never comes back into it. A thread that has not left its body
// is never confirmed there.
int threadJoinAtUnload(Thread* thread, bool bodyLeft, int timeoutMs);

// For a thread that could not be confirmed ended: lets it run on by itself and
// keeps the library's code mapped for it for the life of the process (Windows
// pins the module). The thread object is never freed, since a thread that has
// not started yet still reads it.
void threadAbandon(Thread* thread);

// Gives the processor to another thread while spinning on a flag.
void threadYield();

// Sleeps for about `milliseconds`.
void threadSleep(int milliseconds);

}  // namespace pv::platform
