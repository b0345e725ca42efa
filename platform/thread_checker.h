#pragma once
// What a ThreadSanitizer build of VELK tells the checker about Qt, whose
// code is not instrumented: the threads Qt starts for itself, and the calls
// into Qt whose shared state Qt guards with locks of its own. In any other
// build everything here is empty.
//
// Qt's threads (its thread pool, which spreads raster fills and image
// conversions over several threads, the X11 event reader, the D-Bus
// connection) run none of VELK's code and hand work back under Qt's futex
// locks, which the checker cannot see; Debian's Qt has no symbols for its
// internal functions, so no suppression line can name them. From its start
// signal to its end, such a thread's memory accesses are left out. VELK's own
// workers are std::threads (platform/threads.h) and stay fully checked; a
// QThread that VELK started would be left out too, which is one more reason
// to start none.

// While one lives, the calling thread's memory accesses are left out of the
// checker: for one call into Qt that changes state Qt guards with its own
// lock (the GUI thread's posted-event list). Nothing of VELK's may be read or
// written meanwhile.
class QtGuardedCall {
public:
    QtGuardedCall();
    ~QtGuardedCall();
    QtGuardedCall(const QtGuardedCall&) = delete;
    QtGuardedCall& operator=(const QtGuardedCall&) = delete;
};

// True in a ThreadSanitizer build.
bool thread_checker_built_in();
