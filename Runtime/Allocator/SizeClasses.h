#pragma once
// Block sizes of the default heap's pools: 32, 48 and 64 bytes, then four
// classes per power of two (80, 96, 112, 128, 160, ...) up to kMaxClassSize,
// so a block wastes at most a quarter of its size. A size here is the whole
// block: header, the caller's bytes and any red zone.
#include <cstddef>
#include <cstdint>

namespace SizeClasses
{
    constexpr size_t kMinClassSize = 32;
    constexpr size_t kMaxClassSize = 8192;
    constexpr int kCount = 31;

    constexpr int HighestBit(size_t value) { return static_cast<int>(sizeof(unsigned long long) * 8 - 1) - __builtin_clzll(value); }

    // The smallest class whose blocks hold need bytes, computed; need <= kMaxClassSize.
    constexpr int ComputeIndexFor(size_t need)
    {
        if (need <= 64)
            return need <= kMinClassSize ? 0 : static_cast<int>((need + 15) / 16) - 2;
        const size_t n = need - 1;
        const int e = HighestBit(n);
        return 3 + (e - 6) * 4 + static_cast<int>((n >> (e - 2)) & 3);
    }

    // The class of every need, by 16-byte steps, in a table: it takes a few
    // instructions fewer than the computation on the allocation path.
    struct Table
    {
        uint8_t index[kMaxClassSize / 16 + 1];
        constexpr Table() : index()
        {
            for (size_t i = 0; i <= kMaxClassSize / 16; ++i)
                index[i] = static_cast<uint8_t>(ComputeIndexFor(i == 0 ? 1 : i * 16));
        }
    };
    inline constexpr Table kTable;

    // The smallest class whose blocks hold need bytes; need <= kMaxClassSize.
    inline unsigned IndexFor(size_t need) { return kTable.index[(need + 15) >> 4]; }

    constexpr size_t SizeOf(int index)
    {
        return index < 3 ? kMinClassSize + 16 * static_cast<size_t>(index)
                         : (size_t(1) << (6 + (index - 3) / 4)) + ((index - 3) % 4 + 1) * (size_t(1) << (4 + (index - 3) / 4));
    }

    static_assert(SizeOf(0) == 32 && SizeOf(2) == 64 && SizeOf(3) == 80 && SizeOf(6) == 128 && SizeOf(7) == 160,
                  "classes step by 16 to 64 bytes, then by a quarter of the power of two");
    static_assert(SizeOf(kCount - 1) == kMaxClassSize, "the last class is the largest pooled block");
}
