#pragma once
// The background thread that receives DMX.
namespace pv::platform {

struct Thread;

// Starts `body(argument)` on a new thread. Null on failure.
Thread* threadStart(void (*body)(void*), void* argument);

// Waits until a thread that has been told to stop has ended, then frees the
// thread object; true when it ended. POSIX joins: no instruction of the
// library runs after this returns true. Windows waits at most `timeoutMs`:
// under the loader lock (a library's unload) an ending thread cannot finish,
// so only 0 makes sense there. On false the thread object is kept.
bool threadJoin(Thread* thread, int timeoutMs);

// At a library's unload, for a thread that has been told to stop: waits at
// most `timeoutMs` until the thread can run no more code of this library, then
// frees the thread object; true then. `bodyLeft` tells that the thread has
// left its body (it calls nothing of the library any more). POSIX joins it.
// Windows cannot await a thread's end under the loader lock, so it looks
// where the thread stands: a thread past its body that stands outside this
// module's code never comes back into it. A thread that has not left its body
// is never confirmed there.
bool threadJoinAtUnload(Thread* thread, bool bodyLeft, int timeoutMs);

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
