/*
 * Exercises the sorted vector map, the labelled string class, the growable buffer and the STL
 * allocator, each in a test of its own with no shared state. Besides the stored values, the tests
 * pin down side effects callers rely on: when a lookup inserts, how far a buffer grows, and which
 * memory label an object carries.
 */
#include <gtest/gtest.h>
#include <list>
#include <map>
#include <string>
#include <vector>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Utilities/GrowableBuffer.h"
#include "Runtime/Utilities/vector_map.h"

TEST(VectorMap, SortedInsertLookupAndErase)
{
    vector_map<int, std::string> map;
    const int keys[] = { 5, 1, 9, 3, 7 };
    for (int k : keys)
        map[k] = std::to_string(k * 10);
    // Starts below the smallest key, so the strict comparison also rejects duplicate keys.
    int previous = -1;
    for (const auto& pair : map)
    {
        EXPECT_GT(pair.first, previous);
        previous = pair.first;
    }
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map[3], "30");
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map[4], "");      // inserted with a default value at its place
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.lower_bound(4)->first, 4);
    // Key 6 is absent, so the lower bound is the next larger key, 7.
    EXPECT_EQ(map.lower_bound(6)->first, 7);
    EXPECT_EQ(map.find(8), map.end());
    // Inserting an existing key reports false and keeps the old value, as the "50" below confirms.
    EXPECT_FALSE(map.insert(5, "dup").second);
    EXPECT_EQ(map[5], "50");
    EXPECT_EQ(map.erase(5), 1u);
    EXPECT_EQ(map.erase(5), 0u);
    EXPECT_EQ(map.count(5), 0u);

    vector_map<int, int> bulk;
    // The keys go in as 3, 1, 2, and sort() runs before the first lookup.
    bulk.push_unsorted(3, 30);
    bulk.push_unsorted(1, 10);
    bulk.push_unsorted(2, 20);
    bulk.sort();
    EXPECT_EQ(bulk.begin()->first, 1);
    EXPECT_EQ(bulk.find(2)->second, 20);
}

TEST(KorviStr, ConvertsWithPlainStrings)
{
    KorviStr a("from a C string");
    std::string plain = "from a plain string that is long enough for the heap";
    KorviStr b(plain);
    KorviStr c(b);
    std::string back = c;
    EXPECT_EQ(back, plain);
    EXPECT_EQ(a, "from a C string");
    a = plain;
    EXPECT_EQ(std::string(a), plain);
    KorviStr d = a.substr(5, 5);
    // Index 5 of "from a plain..." is the "a" after "from ", and five characters from there give
    // "a pla".
    EXPECT_EQ(d, "a pla");
    EXPECT_EQ(d.get_allocator().GetLabel().identifier, kMemStringId);
    TempString t("temporary");
    EXPECT_EQ(t.get_allocator().GetLabel().identifier, kMemTempAllocId);
}

TEST(GrowableBuffer, EnlargeAndCopy)
{
    GrowableBuffer buffer(256, 8192);
    EXPECT_EQ(buffer.GetCapacity(), 256u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 64, 0u);
    memset(buffer.GetData(), 'a', 200);
    buffer.SetUsed(200);
    // The second argument is the total size wanted: 300 exceeds the capacity of 256 by less than
    // the step of 8192, so the whole step is added.
    buffer.EnlargeBuffer(200, 300);       // grows by the step
    EXPECT_EQ(buffer.GetCapacity(), 256u + 8192u);
    // Here 30000 - 8448 = 21552 is more than the step, so the capacity becomes exactly 30000.
    buffer.EnlargeBuffer(8448, 30000);    // grows by the missing size
    EXPECT_EQ(buffer.GetCapacity(), 256u + 8192u + (30000u - 8448u));
    // The last byte written must survive both enlargements.
    EXPECT_EQ(buffer.GetData()[199], 'a');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 64, 0u);

    GrowableBuffer copy(buffer);
    EXPECT_EQ(copy.GetCapacity(), buffer.GetCapacity());
    EXPECT_EQ(copy.GetUsed(), 200u);
    EXPECT_NE(copy.GetData(), buffer.GetData());
    EXPECT_EQ(memcmp(copy.GetData(), buffer.GetData(), 200), 0);
}

TEST(StlAllocator, NodeContainersRebindUnderTheLabel)
{
    typedef stl_allocator<std::pair<const int, std::string>, kMemUtilityId, 16> MapAllocator;
    std::map<int, std::string, std::less<int>, MapAllocator> map;
    for (int i = 0; i < 100; ++i)
        map[i] = std::to_string(i);
    EXPECT_EQ(map.size(), 100u);
    EXPECT_EQ(map.get_allocator().GetLabel().identifier, kMemUtilityId);
    std::list<int, stl_allocator<int, kMemSerializationId, 32> > list(10, 7);
    for (const int& v : list)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&v) % 4, 0u);
    EXPECT_EQ(list.size(), 10u);
    stl_allocator<char, kMemSTLId, 16> a;
    // Containers convert an allocator to their node type in this way, and the two must compare
    // equal.
    stl_allocator<int, kMemSTLId, 16> b(a);
    EXPECT_TRUE(a == b);
}
