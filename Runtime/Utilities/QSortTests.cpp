// The introsort against std::sort on inputs shaped to reach each of its
// paths: short ranges (insertion sort only), random, presorted, reversed and
// all-equal ranges, few distinct keys, and ranges forced onto heapsort.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#include "Runtime/Utilities/QSort.h"

namespace qsort_tests
{
    // A key with a payload, so that a sort that drops or duplicates
    // elements shows even where the keys come out in order.
    struct Item
    {
        int key;
        int id;
    };
    struct ByKey
    {
        bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
    };

    enum Shape { kRandom, kSorted, kReversed, kAllEqual, kFewKeys, kOrganPipe };

    std::vector<Item> Make(Shape shape, int count, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<Item> items(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            int key = 0;
            switch (shape)
            {
                case kRandom: key = int(random() % 100000); break;
                case kSorted: key = i; break;
                case kReversed: key = count - i; break;
                case kAllEqual: key = 7; break;
                case kFewKeys: key = int(random() % 3); break;
                case kOrganPipe: key = i < count / 2 ? i : count - i; break;
            }
            items[size_t(i)] = Item{ key, i };
        }
        return items;
    }

    // Sorted by key, and a permutation of the input.
    void ExpectSortedPermutation(const std::vector<Item>& input, const std::vector<Item>& output)
    {
        ASSERT_EQ(input.size(), output.size());
        for (size_t i = 1; i < output.size(); ++i)
            ASSERT_LE(output[i - 1].key, output[i].key) << "at " << i;
        std::vector<int> inIds, outIds;
        for (const Item& item : input)
            inIds.push_back(item.id);
        for (const Item& item : output)
            outIds.push_back(item.id);
        std::sort(inIds.begin(), inIds.end());
        std::sort(outIds.begin(), outIds.end());
        EXPECT_EQ(inIds, outIds);
        // Each id keeps its key.
        std::vector<Item> byId = output;
        std::sort(byId.begin(), byId.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
        std::vector<Item> inById = input;
        std::sort(inById.begin(), inById.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
        for (size_t i = 0; i < byId.size(); ++i)
            ASSERT_EQ(inById[i].key, byId[i].key);
    }

TEST(QSort, SortsEveryShapeAndLengthIntoAPermutationInKeyOrder)
{
    const Shape shapes[] = { kRandom, kSorted, kReversed, kAllEqual, kFewKeys, kOrganPipe };
    const int counts[] = { 0, 1, 2, 3, 15, 16, 17, 18, 33, 100, 1000, 20000 };
    for (Shape shape : shapes)
        for (int count : counts)
        {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " count " << count);
            const std::vector<Item> input = Make(shape, count, uint32_t(count * 31 + shape));
            std::vector<Item> output = input;
            qsort_internal::QSort(output.begin(), output.end(), ByKey());
            ExpectSortedPermutation(input, output);
        }
}

TEST(QSort, HeapsortTakesOverWhenTheDepthLimitIsSpent)
{
    // Depth 0 sends the whole range to heapsort, depth 1 one level deeper:
    // both must sort as well as the unlimited form.
    for (int depth : { 0, 1, 2 })
        for (int count : { 17, 64, 1001 })
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " count " << count);
            const std::vector<Item> input = Make(kRandom, count, uint32_t(depth * 7 + count));
            std::vector<Item> output = input;
            ByKey less;
            qsort_internal::IntroSort(output.begin(), output.end(), depth, less);
            ExpectSortedPermutation(input, output);
        }
}

TEST(QSort, SortsRawPointerRangesAndAgreesWithStdSortOnKeys)
{
    std::mt19937 random(12345);
    std::vector<uint32_t> values(5000);
    for (uint32_t& v : values)
        v = random();
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    qsort_internal::QSort(values.data(), values.data() + values.size(), [](uint32_t a, uint32_t b) { return a < b; });
    EXPECT_EQ(expected, values);
}
}  // namespace qsort_tests
