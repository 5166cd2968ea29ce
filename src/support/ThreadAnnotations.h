// Lock annotations for clang's -Wthread-safety: a member marked GUARDED_BY(mutex_) may only be
// touched with mutex_ held, a function marked EXCLUSIVE_LOCKS_REQUIRED(mutex_) only called with
// it held. Other compilers see nothing. The annotations only apply to capability types such as
// tdm::Mutex (support/Mutex.h); std::mutex carries none.
#ifndef TIDEMARK_SUPPORT_THREADANNOTATIONS_H_
#define TIDEMARK_SUPPORT_THREADANNOTATIONS_H_

#if defined(__clang__)
#define TDM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TDM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TDM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TDM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TDM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TDM_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TDM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TDM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) TDM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) TDM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TDM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TDM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TDM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TDM_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TDM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TDM_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // TIDEMARK_SUPPORT_THREADANNOTATIONS_H_
