#pragma once

// Which sanitizer a unit is compiled under, whichever compiler builds it:
// GCC says so with __SANITIZE_*__, clang through __has_feature.
//   KORVI_ADDRESS_SANITIZER  AddressSanitizer (with or without UBSan)
//   KORVI_THREAD_SANITIZER   ThreadSanitizer
#if defined(__SANITIZE_ADDRESS__)
#define KORVI_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KORVI_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(KORVI_ADDRESS_SANITIZER)
#define KORVI_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(KORVI_THREAD_SANITIZER)
#define KORVI_THREAD_SANITIZER 1
#endif
#endif
