#pragma once
// Clang thread-safety annotations. Under clang with -Wthread-safety the
// compiler checks that members marked KVT_GUARDED_BY(lock) are touched only
// with that lock held, and that KVT_REQUIRES / KVT_EXCLUDES contracts hold.
// Other compilers see empty macros. Lock classes (TKVTCriticalSection's
// family in KVTCriticalSection.h) are declared KVT_CAPABILITY, since
// libstdc++'s mutexes carry no annotations.
#if defined(__clang__)
#define KVT_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define KVT_THREAD_ANNOTATION_(x)
#endif

#define KVT_CAPABILITY(name) KVT_THREAD_ANNOTATION_(capability(name))
#define KVT_SCOPED_CAPABILITY KVT_THREAD_ANNOTATION_(scoped_lockable)
#define KVT_GUARDED_BY(x) KVT_THREAD_ANNOTATION_(guarded_by(x))
#define KVT_PT_GUARDED_BY(x) KVT_THREAD_ANNOTATION_(pt_guarded_by(x))
#define KVT_ACQUIRED_BEFORE(...) KVT_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define KVT_ACQUIRED_AFTER(...) KVT_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define KVT_REQUIRES(...) KVT_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define KVT_REQUIRES_SHARED(...) KVT_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#define KVT_ACQUIRE(...) KVT_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define KVT_ACQUIRE_SHARED(...) KVT_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define KVT_RELEASE(...) KVT_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define KVT_RELEASE_SHARED(...) KVT_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define KVT_RELEASE_GENERIC(...) KVT_THREAD_ANNOTATION_(release_generic_capability(__VA_ARGS__))
#define KVT_TRY_ACQUIRE(...) KVT_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define KVT_EXCLUDES(...) KVT_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define KVT_ASSERT_CAPABILITY(x) KVT_THREAD_ANNOTATION_(assert_capability(x))
#define KVT_RETURN_CAPABILITY(x) KVT_THREAD_ANNOTATION_(lock_returned(x))
#define KVT_NO_THREAD_SAFETY_ANALYSIS KVT_THREAD_ANNOTATION_(no_thread_safety_analysis)
