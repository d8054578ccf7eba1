// A pthread mutex that clang's thread-safety analysis can follow: the
// fields a lock guards are declared VEXT_GUARDED_BY it, and the functions
// that expect it held VEXT_REQUIRES it. pthread's own, not the standard
// library's: that would bring in libstdc++, which alone doubles the
// program's resident memory. Other compilers see plain functions.
#ifndef VEXT_WALK_MUTEX_H_
#define VEXT_WALK_MUTEX_H_

#include <pthread.h>

#if defined(__clang__)
#define VEXT_THREAD_SAFETY(attribute) __attribute__((attribute))
#else
#define VEXT_THREAD_SAFETY(attribute)
#endif

#define VEXT_GUARDED_BY(lock) VEXT_THREAD_SAFETY(guarded_by(lock))
#define VEXT_REQUIRES(lock) VEXT_THREAD_SAFETY(requires_capability(lock))

struct VEXT_THREAD_SAFETY(capability("mutex")) mutex {
  pthread_mutex_t handle = PTHREAD_MUTEX_INITIALIZER;
};

// The analysis cannot look into pthread: these state what the calls do.
inline void lock_mutex(mutex* m) VEXT_THREAD_SAFETY(acquire_capability(m))
    VEXT_THREAD_SAFETY(no_thread_safety_analysis) {
  pthread_mutex_lock(&m->handle);
}

inline void unlock_mutex(mutex* m) VEXT_THREAD_SAFETY(release_capability(m))
    VEXT_THREAD_SAFETY(no_thread_safety_analysis) {
  pthread_mutex_unlock(&m->handle);
}

// Waits on `condition`, releasing `m` meanwhile; holds it again on return.
inline void wait_condition(pthread_cond_t* condition, mutex* m) VEXT_REQUIRES(m) {
  pthread_cond_wait(condition, &m->handle);
}

inline void destroy_mutex(mutex* m) { pthread_mutex_destroy(&m->handle); }

#endif  // VEXT_WALK_MUTEX_H_
