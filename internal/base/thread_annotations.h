#pragma once

// Lock annotations in the style of Abseil's: under Clang they let
// -Wthread-safety check them; under g++ they cost nothing and still say,
// next to each member, which lock guards it.

#if defined(__clang__)
#define RADIO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RADIO_THREAD_ANNOTATION(x)
#endif

// The member is read and written only with the named lock held.
#define GUARDED_BY(x) RADIO_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is guarded by the named lock.
#define PT_GUARDED_BY(x) RADIO_THREAD_ANNOTATION(pt_guarded_by(x))
// This lock is taken only after (or before) the named ones.
#define ACQUIRED_AFTER(...) RADIO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) RADIO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The function must be called with (or without) the named lock held.
#define REQUIRES(...) RADIO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) RADIO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
