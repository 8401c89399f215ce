#pragma once
// Lock rules the compiler checks: under clang (-Wthread-safety) these name which lock guards a member
// and which locks a function takes, needs or must not hold; other compilers see nothing. The types
// that carry them are in core/Mutex.h (the standard library's mutexes carry none).

#if defined(__clang__)
#define KESTRANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KESTRANE_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) KESTRANE_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY KESTRANE_THREAD_ATTRIBUTE(scoped_lockable)

// A member read or written only with the lock held; a pointer member whose target is.
#define GUARDED_BY(x) KESTRANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KESTRANE_THREAD_ATTRIBUTE(pt_guarded_by(x))

// Locks that must be taken before (after) this one.
#define ACQUIRED_BEFORE(...) KESTRANE_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KESTRANE_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

// The caller holds the lock (exclusively / at least shared).
#define REQUIRES(...) KESTRANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KESTRANE_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))

// The function takes (lets go of) the lock and returns with it held (released).
#define ACQUIRE(...) KESTRANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KESTRANE_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KESTRANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KESTRANE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KESTRANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// The caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) KESTRANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// The function checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) KESTRANE_THREAD_ATTRIBUTE(assert_capability(x))

// The function returns a reference to this lock.
#define RETURN_CAPABILITY(x) KESTRANE_THREAD_ATTRIBUTE(lock_returned(x))

// Outside the rules: for code whose locking the analysis cannot follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS KESTRANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)
