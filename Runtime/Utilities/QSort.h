#pragma once
// An unstable in-place sort over random-access iterators (introsort):
// quicksort on the median of three, with heapsort taking over a range once
// the recursion gets deeper than twice the log of the length, so that no
// input makes it quadratic, and insertion sort for short ranges. The
// comparator is a strict weak order called as less(a, b). Allocates nothing;
// recursion only on the smaller side, so the stack stays logarithmic.
#include <cstddef>
#include <utility>

namespace qsort_internal
{
    enum { kInsertionSortThreshold = 16 };

    template<class It, class Less>
    void InsertionSort(It begin, It end, Less& less)
    {
        if (end - begin < 2)
            return;
        for (It i = begin + 1; i != end; ++i)
        {
            auto value = std::move(*i);
            It j = i;
            for (; j != begin && less(value, *(j - 1)); --j)
                *j = std::move(*(j - 1));
            *j = std::move(value);
        }
    }

    template<class It, class Less>
    void SiftDown(It begin, ptrdiff_t root, ptrdiff_t count, Less& less)
    {
        auto value = std::move(begin[root]);
        for (;;)
        {
            ptrdiff_t child = 2 * root + 1;
            if (child >= count)
                break;
            if (child + 1 < count && less(begin[child], begin[child + 1]))
                ++child;
            if (!less(value, begin[child]))
                break;
            begin[root] = std::move(begin[child]);
            root = child;
        }
        begin[root] = std::move(value);
    }

    template<class It, class Less>
    void HeapSort(It begin, It end, Less& less)
    {
        const ptrdiff_t count = end - begin;
        for (ptrdiff_t i = count / 2 - 1; i >= 0; --i)
            SiftDown(begin, i, count, less);
        for (ptrdiff_t last = count - 1; last > 0; --last)
        {
            std::swap(begin[0], begin[last]);
            SiftDown(begin, 0, last, less);
        }
    }

    // Puts the median of first, middle and last at first.
    template<class It, class Less>
    void MedianToFirst(It first, It middle, It last, Less& less)
    {
        if (less(*middle, *first))
            std::swap(*middle, *first);
        if (less(*last, *middle))
        {
            std::swap(*last, *middle);
            if (less(*middle, *first))
                std::swap(*middle, *first);
        }
        std::swap(*first, *middle);
    }

    // Sorts [begin, end) with at most depthLimit quicksort levels before a
    // range is handed to heapsort.
    template<class It, class Less>
    void IntroSort(It begin, It end, int depthLimit, Less& less)
    {
        while (end - begin > kInsertionSortThreshold)
        {
            if (depthLimit-- <= 0)
            {
                HeapSort(begin, end, less);
                return;
            }
            MedianToFirst(begin, begin + (end - begin) / 2, end - 1, less);
            // Hoare partition around the pivot at begin; equal keys stop
            // both scans, so runs of equal keys split evenly.
            It lo = begin + 1;
            It hi = end - 1;
            for (;;)
            {
                while (lo <= hi && less(*lo, *begin))
                    ++lo;
                while (lo <= hi && less(*begin, *hi))
                    --hi;
                if (lo >= hi)
                    break;
                std::swap(*lo, *hi);
                ++lo;
                --hi;
            }
            std::swap(*begin, *hi);
            // [begin, hi) <= pivot <= [hi + 1, end)
            if (hi - begin < end - (hi + 1))
            {
                IntroSort(begin, hi, depthLimit, less);
                begin = hi + 1;
            }
            else
            {
                IntroSort(hi + 1, end, depthLimit, less);
                end = hi;
            }
        }
        InsertionSort(begin, end, less);
    }

    inline int DepthLimitFor(ptrdiff_t count)
    {
        int log2 = 0;
        while (count > 1)
        {
            count >>= 1;
            ++log2;
        }
        return 2 * log2;
    }

    template<class It, class Less>
    void QSort(It begin, It end, Less less)
    {
        if (end - begin < 2)
            return;
        IntroSort(begin, end, DepthLimitFor(end - begin), less);
    }
}
