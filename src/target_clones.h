// Functions compiled once per instruction set and chosen at start-up by an ifunc resolver.
// Sanitizer builds keep one plain compilation: the resolvers run before the sanitizer's runtime
// is set up (under ThreadSanitizer every program crashed in them before main), and the plain
// compilation is the one the sanitizers are there to check.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KORVEL_NO_TARGET_CLONES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_NO_TARGET_CLONES 1
#endif

// For use inside [[...]]: the clones, or nothing.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORVEL_NO_TARGET_CLONES)
#define KORVEL_TARGET_CLONES(...) gnu::target_clones(__VA_ARGS__)
#else
#define KORVEL_TARGET_CLONES(...)
#endif
// The same for GCC alone, for clone lists that name x86-64 levels ("arch=x86-64-v4").
#if defined(__clang__)
#define KORVEL_GCC_TARGET_CLONES(...)
#else
#define KORVEL_GCC_TARGET_CLONES(...) KORVEL_TARGET_CLONES(__VA_ARGS__)
#endif
