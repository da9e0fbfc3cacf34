#pragma once
// Byte reversal of basic values for data of the other byte order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

inline uint16_t SwapEndianBytes16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t SwapEndianBytes32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t SwapEndianBytes64(uint64_t v) { return __builtin_bswap64(v); }

// Reverses the bytes of any value of 1, 2, 4 or 8 bytes in place.
template<class T>
inline void SwapEndianBytes(T& value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "a basic value");
    if constexpr (sizeof(T) == 2)
    {
        uint16_t bits; memcpy(&bits, &value, 2); bits = SwapEndianBytes16(bits); memcpy(&value, &bits, 2);
    }
    else if constexpr (sizeof(T) == 4)
    {
        uint32_t bits; memcpy(&bits, &value, 4); bits = SwapEndianBytes32(bits); memcpy(&value, &bits, 4);
    }
    else if constexpr (sizeof(T) == 8)
    {
        uint64_t bits; memcpy(&bits, &value, 8); bits = SwapEndianBytes64(bits); memcpy(&value, &bits, 8);
    }
}

// Reverses the bytes of count 4-byte words at data in place, in one pass:
// sixteen bytes at a time where the target has vector registers (the
// compiler leaves such a loop scalar without byte shuffles), the rest one
// by one. data needs no alignment.
inline void SwapEndianWords32(void* data, size_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t i = 0;
#if defined(__ARM_NEON)
    for (; i + 4 <= count; i += 4)
        vst1q_u8(bytes + 4 * i, vrev32q_u8(vld1q_u8(bytes + 4 * i)));
#elif defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
    {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i));
        // Bytes swapped inside each 16-bit half, then the halves swapped.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * i), v);
    }
#endif
    for (; i < count; i++)
    {
        uint32_t bits;
        memcpy(&bits, bytes + 4 * i, 4);
        bits = SwapEndianBytes32(bits);
        memcpy(bytes + 4 * i, &bits, 4);
    }
}

// SwapEndianBytes over count basic values in place.
template<class T>
inline void SwapEndianArray(T* values, size_t count)
{
    if constexpr (sizeof(T) == 4)
        SwapEndianWords32(values, count);
    else if constexpr (sizeof(T) > 1)
        for (size_t i = 0; i < count; i++)
            SwapEndianBytes(values[i]);
}
