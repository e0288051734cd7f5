#pragma once
// Clang's thread-safety attributes, which -Wthread-safety checks: the instrumented build turns
// it on and fails on what it finds, so a member read without its lock fails there. Other
// compilers see nothing.
//
// - GUARDED_BY(mu) on a member: read or written only with mu held (shared holds may read).
//   PT_GUARDED_BY(mu): the same for what a pointer member points to.
// - REQUIRES(mu) on a function: called only with mu held; the function may then use what mu
//   guards. REQUIRES_SHARED(mu): a shared hold is enough.
// - EXCLUDES(mu): called only without mu held, because the function takes it itself.
// - A lambda run with the lock held (a wait's predicate) says so as a function does:
//   [&]() REQUIRES(mutex_) { return !queue_.empty(); }.
// - NO_THREAD_SAFETY_ANALYSIS: a function the analysis cannot follow; say why beside it.
//
// The lock types that carry these attributes are in infra/mutex.h and infra/shared_mutex.h;
// std::mutex has none.

#if defined(__clang__)
#define CORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define CORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) CORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY CORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) CORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) CORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CORVANE_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORVANE_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) CORVANE_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) CORVANE_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) CORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) CORVANE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) CORVANE_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) CORVANE_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) CORVANE_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)
