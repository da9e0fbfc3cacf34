// Weak pointers: the shared block outlives its target and every weak pointer,
// reads null once cleared, and the global count follows the blocks alive.
#include "Runtime/Utilities/WeakPtr.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
// Copying a Target would copy the raw block pointer without adding a reference, so both
// destructors would release the same one.
struct Target
{
    Target() : m_WeakData(KORVI_NEW(WeakPtr<Target>::SharedData, kMemDefault)(kMemDefault, this)) {}
    ~Target()
    {
        // Clear comes first because the release may free the block; weak pointers that remain then
        // read null, not a dangling address.
        m_WeakData->Clear();
        m_WeakData->ReleaseUnderOwnLabel();
    }
    WeakPtr<Target> GetWeakPtr() { return WeakPtr<Target>(m_WeakData); }
    WeakPtr<Target>::SharedData* m_WeakData;
};
}

TEST(WeakPtr, ReadsNullAfterTheTargetIsGoneAndFreesTheBlockLast)
{
    // The counter is shared by all blocks in the process, so the checks compare against a starting
    // value.
    const int32_t before = WeakPtrSharedData::s_GlobalCountBase.load();
    WeakPtr<Target> kept;
    {
        Target target;
        EXPECT_EQ(before + 1, WeakPtrSharedData::s_GlobalCountBase.load());
        EXPECT_EQ(kMemDefault.identifier, target.m_WeakData->GetMemLabel().identifier);
        WeakPtr<Target> a = target.GetWeakPtr();
        kept = a;
        EXPECT_EQ(&target, a.Get());
        EXPECT_EQ(&target, kept.Get());
        // One reference each for target, a and kept.
        EXPECT_EQ(3, target.m_WeakData->GetRefCount());
    }
    EXPECT_EQ(nullptr, kept.Get());
    EXPECT_EQ(before + 1, WeakPtrSharedData::s_GlobalCountBase.load());
    // Assigning an empty pointer drops the last reference, which frees the block.
    kept = WeakPtr<Target>();
    EXPECT_EQ(before, WeakPtrSharedData::s_GlobalCountBase.load());
    EXPECT_EQ(nullptr, WeakPtr<Target>().Get());
}

TEST(WeakPtr, CopiesOnManyThreadsKeepTheCountExact)
{
    const int32_t before = WeakPtrSharedData::s_GlobalCountBase.load();
    Target* target = new Target;
    WeakPtr<Target> shared = target->GetWeakPtr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; i++)
            {
                // The threads only read shared, whose own pointer is not atomic; each pass adds
                // one reference and drops it, 40000 pairs in total.
                WeakPtr<Target> copy = shared;
                (void)copy.Get();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Exact only after the joins: target's reference and shared's remain.
    EXPECT_EQ(2, target->m_WeakData->GetRefCount());
    delete target;
    EXPECT_EQ(nullptr, shared.Get());
    shared = WeakPtr<Target>();
    EXPECT_EQ(before, WeakPtrSharedData::s_GlobalCountBase.load());
}
