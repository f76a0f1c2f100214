// Whether this test was built under AddressSanitizer, which makes a process several times slower
// and keeps freed memory aside: timing and memory bounds differ there.
#ifndef TESTING_SANITIZED_H
#define TESTING_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#endif
