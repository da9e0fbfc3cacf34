// System headers of the shared precompiled header that not every target
// has: the SIMD intrinsics of the machine built for, and the hash table
// kit where it is installed. (No engine header: a unit that forgets one of
// those still fails to compile.)
#pragma once
#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#if __has_include(<sparsehash/dense_hash_map>)
#include <sparsehash/dense_hash_map>
#endif
