#pragma once

// LYX_ASAN is defined where the address sanitizer is built in: it replaces the allocator and
// handles the faults that some tests provoke themselves.
#if defined(__SANITIZE_ADDRESS__)
#define LYX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LYX_ASAN 1
#endif
#endif
