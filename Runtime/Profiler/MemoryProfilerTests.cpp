#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include <algorithm>
#include <thread>
#include <vector>

namespace
{
    struct Owner { int value = 0; };
}

TEST_F(ActiveMemoryManager, RootsCollectTheAllocationsMadeWhileTheyArePushed)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    ASSERT_NE(profiler, nullptr);
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);

    // Made as a root and pushed as the thread's current root.
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    AllocationRootReference* root = get_root_reference(owner, kMemDefault);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
    EXPECT_STREQ(root->m_AreaName, "Area");
    EXPECT_EQ(root->GetBytes(), sizeof(Owner));

    void* child = malloc_internal(1000, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    void* temp = malloc_internal(1000, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(get_root_reference(child, kMemString), root);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 1000);
    EXPECT_EQ(profiler->GetRelatedMemorySize(owner), sizeof(Owner) + 1000);
    pop_allocation_root();
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);

    // Outside the scope nothing attaches; AutoScopeRoot re-enters it.
    void* loose = malloc_internal(10, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(get_root_reference(loose, kMemString), nullptr);
    {
        AutoScopeRoot scope(owner);
        EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
        child = realloc_internal(child, 3000, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_EQ(get_root_reference(child, kMemString), root);
        EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3000);
        {
            AutoScopeRoot same(owner); // already current: nothing pushed
        }
        EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
    }
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);

    // Ownership moves with transfer_ownership.
    transfer_ownership(loose, kMemString, root);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3010);
    transfer_ownership(loose, kMemString, nullptr);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3000);

    free_alloc_internal(child, kMemString);
    free_alloc_internal(loose, kMemString);
    free_alloc_internal(temp, kMemTempAlloc);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner));
    root->Retain();
    KORVI_DELETE(owner, kMemDefault);
    EXPECT_EQ(root->GetBytes(), 0u);
    EXPECT_EQ(root->GetRefCount(), 1);
    root->Release(); // the last reference frees the root
}

TEST_F(ActiveMemoryManager, RootStackIsPerThreadAndFreedAtThreadCleanup)
{
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    AllocationRootReference* root = get_current_allocation_root_reference_internal();
    ASSERT_NE(root, nullptr);
    const size_t profilerBytes = Manager().GetAllocator(kMemMemoryProfiler)->GetAllocatedMemorySize();
    std::thread worker([&] {
        Manager().ThreadInitialize(0x4000);
        EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);
        EXPECT_EQ(push_allocation_root(nullptr, nullptr, false), 0); // no stack yet, nothing to push
        EXPECT_EQ(push_allocation_root(owner, nullptr, false), 1);
        void* p = malloc_internal(100, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_EQ(get_root_reference(p, kMemString), root);
        EXPECT_EQ(push_allocation_root(nullptr, nullptr, true), 1); // a scope with no root
        void* q = malloc_internal(100, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_EQ(get_root_reference(q, kMemString), nullptr);
        free_alloc_internal(q, kMemString);
        free_alloc_internal(p, kMemString);
        // Left pushed on purpose: thread cleanup frees the stack.
        Manager().ThreadCleanup();
    });
    worker.join();
    EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
    pop_allocation_root();
    EXPECT_EQ(Manager().GetAllocator(kMemMemoryProfiler)->GetAllocatedMemorySize(), profilerBytes);
    KORVI_DELETE(owner, kMemDefault);
}

TEST_F(ActiveMemoryManager, WithoutAProfilerRootsAndCountersDoNothing)
{
    MemoryProfiler::StaticDestroy();
    EXPECT_EQ(push_allocation_root(nullptr, nullptr, true), 0);
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    EXPECT_EQ(get_root_reference(owner, kMemDefault), nullptr);
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);
    profiler_register_object(true);
    KORVI_DELETE(owner, kMemDefault);
    MemoryProfiler::StaticInitialize();
    EXPECT_EQ(MemoryProfiler::s_MemoryProfiler->GetPersistentObjectCount(), 0);
}

TEST_F(ActiveMemoryManager, ObjectCountersAndExternalIds)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    profiler_register_object(false);
    profiler_register_object(true);
    profiler_change_persistancy(12, false, true);
    EXPECT_EQ(profiler->GetDynamicObjectCount(), 0);
    EXPECT_EQ(profiler->GetPersistentObjectCount(), 2);
    profiler_unregister_object(true);
    profiler_unregister_object(true);
    EXPECT_EQ(profiler->GetPersistentObjectCount(), 0);

    profiler->RegisterMemoryToID(5, 100);
    profiler->RegisterMemoryToID(5, 50);
    EXPECT_EQ(profiler->GetMemoryForID(5), 150u);
    profiler->UnregisterMemoryToID(5, 150);
    ConsoleCapture console;
    profiler->UnregisterMemoryToID(5, 1);
    EXPECT_NE(console.Text().find("Id not found in map"), std::string::npos);
}

// A loading thread makes objects (each a root) that the main thread frees:
// their roots must come back for the next load's objects, each starting
// with only its own block and what was allocated under it.
TEST_F(ActiveMemoryManager, RootsFreedOnAnotherThreadAreUsedAgainWithOnlyTheirNewOwnersCounts)
{
    enum { kOwners = 300, kRounds = 3 };
    const char* names[kRounds] = {"First", "Second", "Third"};
    std::vector<AllocationRootReference*> firstRoots;
    firstRoots.reserve(kOwners);
    size_t reused = 0;
    for (int round = 0; round < kRounds; round++)
    {
        // Sized first: growing them under a pushed root would count towards it.
        std::vector<Owner*> owners;
        std::vector<void*> children;
        owners.reserve(kOwners);
        children.reserve(kOwners);
        std::thread loading([&] {
            Manager().ThreadInitialize(0x4000);
            for (int i = 0; i < kOwners; i++)
            {
                owners.push_back(new (kMemDefault, 16, "Area", names[round], __FILE__, __LINE__) Owner());
                children.push_back(malloc_internal(100, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
                pop_allocation_root();
            }
            Manager().ThreadCleanup();
        });
        loading.join();
        for (int i = 0; i < kOwners; i++)
        {
            AllocationRootReference* root = get_root_reference(owners[i], kMemDefault);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(get_root_reference(children[i], kMemString), root);
            EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 100);
            EXPECT_EQ(root->GetRefCount(), 2);  // the owner's block and its child
            EXPECT_STREQ(root->m_ObjectName, names[round]);
            if (round == 0)
                firstRoots.push_back(root);
            else if (std::find(firstRoots.begin(), firstRoots.end(), root) != firstRoots.end())
                reused++;
        }
        for (int i = 0; i < kOwners; i++)
        {
            free_alloc_internal(children[i], kMemString);
            KORVI_DELETE(owners[i], kMemDefault);
        }
    }
    EXPECT_GT(reused, 0u);
}
