// Whether this translation unit is built with a sanitizer that needs the
// runtime's own exit path or descriptors. GCC defines __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__; clang defines neither and answers __has_feature
// instead, so asking only one of them leaves the clang fuzz build blind.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PALVERO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PALVERO_SANITIZED_BUILD 1
#endif
#endif
