/*
 * Checks the array through its public interface: how capacity grows, when wrapped memory turns
 * into owned memory, and whether elements survive shifting, self-insertion and reallocation. Most
 * cases compare exact capacities, so they pin the growth policy as well as the contents. The death
 * tests at the end are compiled only when the index checks are.
 */
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Utilities/dynamic_array.h"

TEST(DynamicArray, PushBackDoublesCapacityFromOne)
{
    dynamic_array<int> a;
    size_t seen[5];
    for (int i = 0; i < 5; ++i)
    {
        a.push_back(i);
        // Recorded after each push, as the capacity shows a growth only at the push that caused
        // it: the fourth element still fits in 4, the fifth needs 8.
        seen[i] = a.capacity();
    }
    const size_t expected[5] = { 1, 2, 4, 4, 8 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i], expected[i]) << "after element " << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], i);
}

TEST(DynamicArray, ReserveAndResizeGrowAsAsked)
{
    dynamic_array<int> a(kMemTempAlloc);
    a.reserve(5);
    EXPECT_EQ(a.capacity(), 5u);
    a.reserve(3);
    EXPECT_EQ(a.capacity(), 5u);
    a.resize_initialized(6, 7, true);   // below twice the capacity: doubles
    EXPECT_EQ(a.capacity(), 10u);
    a.resize_initialized(25, 9, true);  // beyond twice: exactly the count
    EXPECT_EQ(a.capacity(), 25u);
    // Without doubling the room becomes 26; with it, it would be 50.
    a.resize_initialized(26, 1, false);
    EXPECT_EQ(a.capacity(), 26u);
    ASSERT_EQ(a.size(), 26u);
    // Each resize fills only the elements it adds: 0 to 5 hold 7, 6 to 24 hold 9, and 25 holds 1.
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[5], 7);
    EXPECT_EQ(a[6], 9);
    EXPECT_EQ(a[24], 9);
    EXPECT_EQ(a[25], 1);
    // Shrinking drops elements but keeps the room.
    a.resize_uninitialized(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.capacity(), 26u);
}

TEST(DynamicArray, ExternalMemoryIsCopiedOnGrowthAndNeverFreed)
{
    // Stack memory: freeing or reallocating it would be caught by the sanitizer.
    int external[3] = { 10, 20, 30 };
    {
        dynamic_array<int> a(kMemDefault);
        a.push_back(1); // owned memory first: assign_external must free it
        a.assign_external(external, external + 3);
        EXPECT_FALSE(a.owns_data());
        EXPECT_EQ(a.size(), 3u);
        EXPECT_EQ(a.capacity(), 3u);
        EXPECT_EQ(a.data(), external);

        // A wrapped range is full by definition, size 3 and capacity 3, so this push grows to 3 *
        // 2 = 6. Growing copies the elements into owned memory and stores a capacity without the
        // external flag.
        a.push_back(40);
        EXPECT_TRUE(a.owns_data());
        EXPECT_NE(a.data(), external);
        EXPECT_EQ(a.capacity(), 6u);
        ASSERT_EQ(a.size(), 4u);
        EXPECT_EQ(a[0], 10);
        EXPECT_EQ(a[2], 30);
        EXPECT_EQ(a[3], 40);
        // Writes to the owned copy; the checks after the scope show that the stack array kept its
        // 10.
        a[0] = -1;
    }
    EXPECT_EQ(external[0], 10);
    EXPECT_EQ(external[2], 30);

    {
        dynamic_array<int> b(kMemDefault);
        b.assign_external(external, external + 3);
        b.reserve(10);
        EXPECT_TRUE(b.owns_data());
        EXPECT_EQ(b.capacity(), 10u);
        EXPECT_EQ(b[1], 20);
    }
    {
        // Cleared or destroyed while wrapping: nothing is freed.
        dynamic_array<int> c(kMemDefault);
        c.assign_external(external, external + 2);
        c.clear();
        EXPECT_EQ(c.data(), nullptr);
        EXPECT_EQ(c.capacity(), 0u);
        // Left wrapped on purpose, so that the destructor meets external memory.
        c.assign_external(external, external + 2);
    }
}

TEST(DynamicArray, ExternalFlagIsTheTopBitOfSizeT)
{
    EXPECT_EQ(dynamic_array<int>::kExternalMemoryFlag, size_t(1) << (sizeof(size_t) * 8 - 1));
    // A large external range keeps its full length as capacity.
    static char block[1 << 16];
    dynamic_array<char> a(kMemDefault);
    a.assign_external(block, block + sizeof(block));
    EXPECT_EQ(a.capacity(), sizeof(block));
}

TEST(DynamicArray, EraseInsertAndAssign)
{
    dynamic_array<int> a(kMemDefault);
    const int values[] = { 1, 2, 3, 4, 5 };
    a.assign(values, values + 5);
    a.erase(a.begin() + 1);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 1); EXPECT_EQ(a[1], 3); EXPECT_EQ(a[3], 5);
    // The erase left 4 elements in room for 5, so this insert shifts the tail in place without
    // growing.
    a.insert(a.begin() + 1, 9);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1], 9); EXPECT_EQ(a[2], 3);
    // Inserting part of itself.
    a.insert(a.begin(), a.begin() + 3, a.end());
    // The array was 1, 9, 3, 4, 5 and the inserted part is 4, 5. Seven elements exceed the room of
    // 5, so the storage moves during the insert; the values survive because insert copies the
    // range first.
    const int expected[] = { 4, 5, 1, 9, 3, 4, 5 };
    ASSERT_EQ(a.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(a[i], expected[i]) << i;
    // Assigning part of itself.
    a.assign(a.begin() + 2, a.begin() + 4);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], 1); EXPECT_EQ(a[1], 9);
    // The assign swapped in storage with room for exactly 2, so this push has to grow while its
    // argument still refers to the old block.
    a.push_back(a[0]); // an element of itself while growing
    EXPECT_EQ(a.back(), 1);
}

TEST(DynamicArray, ElementsWithOwnStateSurviveGrowth)
{
    // Strings keep pointers into themselves: growth must move them properly.
    dynamic_array<std::string> a(kMemDefault);
    // Every third string is long; 40 pushes grow the array seven times, from 1 to 64.
    for (int i = 0; i < 40; ++i)
        a.push_back(std::string(i % 3 ? "short" : "a long string that needs the heap") + std::to_string(i));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(a[i], std::string(i % 3 ? "short" : "a long string that needs the heap") + std::to_string(i));
    a.erase(a.begin());
    a.insert(a.begin() + 3, std::string("x"));
    EXPECT_EQ(a[3], "x");
    dynamic_array<std::string> b(a);
    EXPECT_EQ(b.size(), a.size());
    EXPECT_EQ(b[38], a[38]);
    dynamic_array<std::string> c(std::move(b));
    EXPECT_EQ(c[0], a[0]);
    // The move constructor resets its source to an empty array, so reading b here is well defined.
    EXPECT_TRUE(b.empty());
}

TEST(DynamicArray, AlignmentIsKept)
{
    // 64 is far above the natural alignment of char, so it must come from the template argument.
    // The pushes below repeat the check after reallocations.
    dynamic_array<char, 64> a(kMemDefault);
    a.push_back('x');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
    for (int i = 0; i < 100; ++i)
        a.push_back('y');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
}

#if !defined(NDEBUG)
// Debug builds stop at an access outside the array instead of reading or
// writing past it.
TEST(DynamicArrayDeathTest, AccessOutsideTheArrayAbortsInDebugBuilds)
{
    // This style runs the death test in a freshly started process instead of continuing in a bare
    // fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case { const char* what; void (*access)(); };
    // For back and pop_back on an empty array the index m_size - 1 wraps to the largest size_t,
    // which the same bounds check catches.
    const Case cases[] = {
        {"index at the size", [] { dynamic_array<int> a(kMemDefault); a.push_back(1); a[1] = 2; }},
        {"index far past the size", [] { dynamic_array<int> a(kMemDefault); a.reserve(8); a[5] = 2; }},
        {"const index of an empty array", [] { const dynamic_array<int> a(kMemDefault); volatile int x = a[0]; (void)x; }},
        {"front of an empty array", [] { dynamic_array<int> a(kMemDefault); a.front() = 1; }},
        {"back of an empty array", [] { dynamic_array<int> a(kMemDefault); a.back() = 1; }},
        {"pop_back of an empty array", [] { dynamic_array<int> a(kMemDefault); a.pop_back(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.access(), "");
    }
    // Inside the array nothing stops.
    dynamic_array<int> a(kMemDefault);
    a.push_back(4);
    a.push_back(5);
    EXPECT_EQ(a[1] + a.front() + a.back(), 14);
    a.pop_back();
    EXPECT_EQ(a.size(), 1u);
}
#endif
