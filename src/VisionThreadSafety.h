// clang's thread-safety attributes, so that clang (-Wthread-safety) checks
// that every field a lock guards is used only while that lock is held. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define VISION_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VISION_THREAD_ANNOTATION(x)
#endif

#define VISION_CAPABILITY(name) VISION_THREAD_ANNOTATION(capability(name))
#define VISION_SCOPED_CAPABILITY VISION_THREAD_ANNOTATION(scoped_lockable)
#define VISION_GUARDED_BY(lock) VISION_THREAD_ANNOTATION(guarded_by(lock))
#define VISION_PT_GUARDED_BY(lock) VISION_THREAD_ANNOTATION(pt_guarded_by(lock))
#define VISION_REQUIRES(...) VISION_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VISION_EXCLUDES(...) VISION_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VISION_ACQUIRE(...) VISION_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VISION_RELEASE(...) VISION_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VISION_RETURN_CAPABILITY(x) VISION_THREAD_ANNOTATION(lock_returned(x))
