/*
 * Checks how allocations are charged to roots: counted records that gather the bytes and
 * references of the blocks made while they are current on a thread's root stack. The placement new
 * with an area and a name makes its object a root and leaves it pushed, so a matching
 * pop_allocation_root has to follow before code that expects the earlier root. Blocks then come
 * from malloc_internal, get_root_reference tells which root a block belongs to, and GetBytes and
 * GetRefCount are compared with exact sums. A root lives as long as something references it, so
 * tests that read one after its blocks are gone take a reference first. The last tests cover the
 * ignored labels and the text of the leak report.
 */
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // A minimal root owner; sizeof(Owner) is the base figure in the byte sums below.
    struct Owner { int value = 0; };
}

// Follows one root's byte total through its whole life. With a 4-byte Owner it reads 4, then 1004
// with the child, 3004 after the realloc, 3014 and 3004 as the loose block joins and leaves, 4
// once the child is freed and 0 after the owner goes.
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
    // Same size as the child on purpose: were the temporary label charged to the root, the total
    // below would be 2000 over sizeof(Owner) instead of 1000.
    void* temp = malloc_internal(1000, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(get_root_reference(child, kMemString), root);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 1000);
    // The same total, reached from the owner's address instead of the root.
    EXPECT_EQ(profiler->GetRelatedMemorySize(owner), sizeof(Owner) + 1000);
    pop_allocation_root();
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);

    // Outside the scope nothing attaches; AutoScopeRoot re-enters it.
    void* loose = malloc_internal(10, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(get_root_reference(loose, kMemString), nullptr);
    {
        AutoScopeRoot scope(owner);
        EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
        // The old 1000 bytes have to leave the root as the new 3000 enter it; counting only the
        // new block would give 4000.
        child = realloc_internal(child, 3000, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_EQ(get_root_reference(child, kMemString), root);
        EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3000);
        {
            AutoScopeRoot same(owner); // already current: nothing pushed
        }
        // The inner scope pushed nothing, so its end must pop nothing either; an unconditional pop
        // would have removed the outer scope's entry by now.
        EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
    }
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);

    // Ownership moves with transfer_ownership.
    transfer_ownership(loose, kMemString, root);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3010);
    // A null root detaches the block, which takes its 10 bytes off the old root while the block
    // itself stays allocated.
    transfer_ownership(loose, kMemString, nullptr);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + 3000);

    free_alloc_internal(child, kMemString);
    free_alloc_internal(loose, kMemString);
    free_alloc_internal(temp, kMemTempAlloc);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner));
    // The owner's block holds the last reference by now. Without this extra one the delete would
    // free the root, and the two checks after it would read freed memory.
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
    // Taken once this thread's own stack and root exist, so that a difference at the end can only
    // come from what the worker leaves behind.
    const size_t profilerBytes = Manager().GetAllocator(kMemMemoryProfiler)->GetAllocatedMemorySize();
    std::thread worker([&] {
        Manager().ThreadInitialize(0x4000);
        // The main thread still has its root pushed at this point, and the worker must not see it.
        EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);
        EXPECT_EQ(push_allocation_root(nullptr, nullptr, false), 0); // no stack yet, nothing to push
        EXPECT_EQ(push_allocation_root(owner, nullptr, false), 1);
        void* p = malloc_internal(100, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_EQ(get_root_reference(p, kMemString), root);
        // With true as the third argument a null root takes an entry as well, where the same call
        // with false returned 0 above. The empty entry hides the owner's root, so q attaches to
        // nothing although the root is still on the stack beneath.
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
    // The worker ended with two entries still pushed; an equal figure shows that its cleanup gave
    // the stack's memory back.
    EXPECT_EQ(Manager().GetAllocator(kMemMemoryProfiler)->GetAllocatedMemorySize(), profilerBytes);
    KORVI_DELETE(owner, kMemDefault);
}

TEST_F(ActiveMemoryManager, WithoutAProfilerRootsAndCountersDoNothing)
{
    MemoryProfiler::StaticDestroy();
    // Even the forced push, which takes an entry while a profiler runs, returns 0 here, so callers
    // have nothing to pop.
    EXPECT_EQ(push_allocation_root(nullptr, nullptr, true), 0);
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    EXPECT_EQ(get_root_reference(owner, kMemDefault), nullptr);
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);
    KORVI_DELETE(owner, kMemDefault);
    // Started again only after the owner is gone, so its block is made and freed in the same
    // state, and the singleton is back in place when the test ends.
    MemoryProfiler::StaticInitialize();
}

TEST_F(ActiveMemoryManager, ExternalIdsAddUpAndAnUnknownIdIsReported)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    profiler->RegisterMemoryToID(5, 100);
    profiler->RegisterMemoryToID(5, 50);
    EXPECT_EQ(profiler->GetRelatedIDMemorySize(5), 150u);
    // One call may take back what several registered: 100 + 50 goes as a single 150. At zero the
    // ID is forgotten, which is why removing 1 more byte below is reported as an unknown ID.
    profiler->UnregisterMemoryToID(5, 150);
    EXPECT_EQ(profiler->GetRelatedIDMemorySize(5), 0u);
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
    // Counts the roots of the second and third rounds whose address was already seen in the first.
    // Which ones come back is not fixed, so the end asks only for more than none.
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
                // The new leaves its root current, so the child on the next line is charged to it;
                // the pop then closes it before the next owner is made, keeping one owner and one
                // child to each root.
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
            // A reused root must carry the new round's name: one still saying "First" in the
            // second round would have kept its former owner's data.
            EXPECT_STREQ(root->GetObjectName(), names[round]);
            // The first round's pointers serve later only as addresses to compare. They are not
            // dereferenced through this list, since the roots behind them have been given up by
            // then.
            if (round == 0)
                firstRoots.push_back(root);
            else if (std::find(firstRoots.begin(), firstRoots.end(), root) != firstRoots.end())
                reused++;
        }
        for (int i = 0; i < kOwners; i++)
        {
            // Freeing the child and then the owner here, on a thread that made neither, drops both
            // references of the root and so makes it available to the next round.
            free_alloc_internal(children[i], kMemString);
            KORVI_DELETE(owners[i], kMemDefault);
        }
    }
    EXPECT_GT(reused, 0u);
}

namespace
{
    // The root tests of the profiler's own suites, on a started memory manager.
    class MemoryProfilerRoots : public ActiveMemoryManager {};
}

TEST_F(MemoryProfilerRoots, ALabelIsAttributedToTheCurrentRootUnlessItIsTheProfilersOrTemporaryWithoutItsOwn)
{
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    AllocationRootReference* root = get_current_allocation_root_reference_internal();
    ASSERT_NE(root, nullptr);
    // The attributed flag says whether the 256 bytes must appear on the current root; the text
    // names the case when a check fails.
    struct Case { const char* what; MemLabelId label; bool attributed; };
    const Case cases[] = {
        {"a lasting label", kMemString, true},
        {"the memory profiler's own", kMemMemoryProfiler, false},
        {"temporary, no root of its own", kMemTempAlloc, false},
        {"temporary overflow, no root of its own", kMemTempOverflow, false},
    };
    for (const Case& c : cases)
    {
        const size_t before = root->GetBytes();
        void* p = malloc_internal(256, 16, c.label, kAllocateOptionNone, __FILE__, __LINE__);
        // Compares two truths, so it fails both when a lasting block is missed and when an
        // excluded one is charged. From a total of 4, kMemString must give 260 and the other three
        // labels must not.
        EXPECT_EQ(root->GetBytes() == before + 256, c.attributed) << c.what;
        free_alloc_internal(p, c.label);
        EXPECT_EQ(root->GetBytes(), before) << c.what;
    }
    pop_allocation_root();
    KORVI_DELETE(owner, kMemDefault);
}

namespace
{
    // An object whose constructor allocates, as module objects do.
    struct AllocatingOwner
    {
        void* child;
        // Allocates in the initialiser list, while the object is still being built, so the block
        // reaches the object's root only if that root is already current when the constructor
        // runs.
        explicit AllocatingOwner(size_t bytes) : child(malloc_internal(bytes, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__)) {}
        ~AllocatingOwner() { free_alloc_internal(child, kMemString); }
    };
}

// A module or manager object built as a named root: its constructor's
// allocations are the root's, and afterwards the thread's current root is
// the one before, so nothing later is counted as the object's.
TEST_F(MemoryProfilerRoots, AnObjectBuiltAsANamedRootOwnsItsConstructorsAllocationsAndClosesItsRoot)
{
    // Runs once with no root around the build and once inside another, since the root to restore
    // afterwards is null in the first case and the outer one in the second.
    for (const bool outer : {false, true})
    {
        Owner* around = outer ? new (kMemDefault, 16, "OuterArea", "Outer", __FILE__, __LINE__) Owner() : nullptr;
        AllocationRootReference* const before = get_current_allocation_root_reference_internal();
        // The trailing 300 goes to the constructor as its byte count. Unlike the plain placement
        // new, this call has already popped its root when it returns, so no pop follows for it;
        // only the outer owner needs one.
        AllocatingOwner* owner = NewAsNamedRoot<AllocatingOwner>(kMemDefault, "NamedArea", "Named", __FILE__, __LINE__, size_t(300));
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(get_current_allocation_root_reference_internal(), before) << "outer root " << outer;
        AllocationRootReference* root = get_root_reference(owner, kMemDefault);
        ASSERT_NE(root, nullptr);
        EXPECT_NE(root, before);
        EXPECT_STREQ(root->GetObjectName(), "Named");
        EXPECT_EQ(get_root_reference(owner->child, kMemString), root);
        EXPECT_EQ(root->GetBytes(), sizeof(AllocatingOwner) + 300);
        void* later = malloc_internal(64, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_NE(get_root_reference(later, kMemString), root) << "an allocation after the build is not the object's";
        free_alloc_internal(later, kMemString);
        KORVI_DELETE(owner, kMemDefault);
        if (around != nullptr)
        {
            pop_allocation_root();
            KORVI_DELETE(around, kMemDefault);
        }
    }
}

TEST_F(MemoryProfilerRoots, TheListingShowsALiveRootWithItsNamesUntilItsLastAllocationGoes)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    // Returns the first listed root with the given area name. The entry is copied out because the
    // vector ends with the call, and the area name must be unique to this test for the answer to
    // mean its own root.
    auto find = [profiler](const char* area) {
        std::vector<MemoryProfiler::RootAllocationInfo> infos;
        profiler->GetRootAllocationInfos(infos);
        for (const MemoryProfiler::RootAllocationInfo& info : infos)
            if (strcmp(info.areaName, area) == 0)
                return std::make_pair(true, info);
        return std::make_pair(false, MemoryProfiler::RootAllocationInfo{});
    };
    std::string name = "Owner Name";
    Owner* owner = new (kMemDefault, 16, "ListedArea", name.c_str(), __FILE__, __LINE__) Owner();
    void* child = malloc_internal(500, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    pop_allocation_root();
    name = "changed";  // the root keeps its own copy
    auto listed = find("ListedArea");
    ASSERT_TRUE(listed.first);
    EXPECT_STREQ(listed.second.objectName, "Owner Name");
    EXPECT_EQ(listed.second.accumulatedSize, sizeof(Owner) + 500);
    profiler->SetRootAllocationObjectName(owner, kMemDefault, "Renamed");
    EXPECT_STREQ(find("ListedArea").second.objectName, "Renamed");
    // The listing follows the references, not the owner: the owner's bytes go here, while the
    // child's 500 keep the root listed until they are freed too.
    KORVI_DELETE(owner, kMemDefault);
    // The child still holds the root.
    EXPECT_TRUE(find("ListedArea").first);
    free_alloc_internal(child, kMemString);
    EXPECT_FALSE(find("ListedArea").first);
}

// The thread counts the blocks it makes under its current root and adds
// them to the root at the pop: each step must still read exactly, past
// several batches of references, and the pop must leave the root what its
// blocks hold.
TEST_F(MemoryProfilerRoots, BlocksCountedOnTheThreadReadExactlyAcrossBatchesAndAfterThePop)
{
    // Three full batches and 5 more, so the last batch is only partly used at the pop and its
    // unused references must not stay on the root. A batch of 16, for example, would give 53
    // blocks.
    enum { kBlocks = 3 * AllocationRootReference::kLeaseBatch + 5 };
    // Sized first: growing it under the pushed root would count towards it.
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    AllocationRootReference* root = get_current_allocation_root_reference_internal();
    ASSERT_NE(root, nullptr);
    // The owner's block and the stack's entry.
    EXPECT_EQ(root->GetRefCount(), 2);
    for (int i = 0; i < kBlocks; ++i)
    {
        // Each block has its own size, 10, 11, 12 and so on, so that a block left out or charged
        // twice shows in the sum.
        blocks.push_back(malloc_internal(10 + i, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
        ASSERT_EQ(get_root_reference(blocks.back(), kMemString), root);
    }
    size_t childBytes = 0;
    for (int i = 0; i < kBlocks; ++i)
        childBytes += 10 + i;
    // One reference per block on top of the owner's block and the stack's entry.
    EXPECT_EQ(root->GetRefCount(), 2 + kBlocks);
    EXPECT_EQ(root->GetBytes(), sizeof(Owner) + childBytes);
    // Freed in two halves, one while the root is current and one after the pop.
    struct Step { const char* what; int from; int to; bool popFirst; };
    const Step steps[] = {{"freed under the current root", 0, kBlocks / 2, false}, {"freed after the pop", kBlocks / 2, kBlocks, true}};
    int live = kBlocks;
    // The stack entry's share of the reference count: 1 while the root is pushed, 0 after the pop.
    int stack = 1;
    for (const Step& step : steps)
    {
        if (step.popFirst)
        {
            pop_allocation_root();
            stack = 0;
            // The pop may take away the stack's own reference and nothing else: the owner's block
            // and the live blocks stay counted, and the bytes do not move.
            EXPECT_EQ(root->GetRefCount(), 1 + live) << step.what;
            EXPECT_EQ(root->GetBytes(), sizeof(Owner) + childBytes) << step.what;
        }
        for (int i = step.from; i < step.to; ++i)
        {
            free_alloc_internal(blocks[i], kMemString);
            childBytes -= 10 + i;
            --live;
        }
        EXPECT_EQ(root->GetRefCount(), 1 + stack + live) << step.what;
        EXPECT_EQ(root->GetBytes(), sizeof(Owner) + childBytes) << step.what;
    }
    root->Retain();
    KORVI_DELETE(owner, kMemDefault);
    EXPECT_EQ(root->GetRefCount(), 1);
    EXPECT_EQ(root->GetBytes(), 0u);
    root->Release();
}

// Another thread frees what this thread made under its current root, its
// owner's block too: the root's references the thread has not added yet
// must not let it go while the stack still holds it.
TEST_F(MemoryProfilerRoots, AnotherThreadFreeingTheCurrentRootsBlocksLeavesTheRootAliveUntilThePop)
{
    enum { kBlocks = 100 };
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    Owner* owner = new (kMemDefault, 16, "Area", "Owner", __FILE__, __LINE__) Owner();
    AllocationRootReference* root = get_current_allocation_root_reference_internal();
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < kBlocks; ++i)
        blocks.push_back(malloc_internal(64, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
    // The blocks list is filled before this thread starts and left alone until the join, so only
    // the root's counts are worked on from both threads at once.
    std::thread freeing([&] {
        Manager().ThreadInitialize(0x4000);
        for (void* block : blocks)
            free_alloc_internal(block, kMemString);
        KORVI_DELETE(owner, kMemDefault);
        Manager().ThreadCleanup();
    });
    // Meanwhile this thread keeps making and freeing blocks under the root.
    for (int i = 0; i < 1000; ++i)
        free_alloc_internal(malloc_internal(32, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__), kMemString);
    freeing.join();
    EXPECT_EQ(get_current_allocation_root_reference_internal(), root);
    EXPECT_EQ(root->GetRefCount(), 1);  // the stack's entry alone
    EXPECT_EQ(root->GetBytes(), 0u);
    // With its owner gone the root still takes new blocks for as long as it is current.
    void* late = malloc_internal(48, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(root->GetBytes(), 48u);
    // After the pop only the late block would hold the root, and freeing that block would end it;
    // this reference keeps the last count readable.
    root->Retain();
    pop_allocation_root();
    EXPECT_EQ(root->GetRefCount(), 2);  // the late block and this test's
    EXPECT_EQ(root->GetBytes(), 48u);
    free_alloc_internal(late, kMemString);
    EXPECT_EQ(root->GetRefCount(), 1);
    root->Release();
}

TEST_F(MemoryProfilerRoots, TheCreatingThreadsStackHoldsTwentyAndDoublesPastIt)
{
    // Starting at 20 and doubling when full, 45 entries pass both 20 and 40, so the stack grows
    // twice.
    enum { kDepth = 45 };
    std::vector<Owner*> owners;
    for (int i = 0; i < kDepth; ++i)
    {
        // The list is not sized first, unlike in the tests that check bytes: here only the
        // identity of the current root is compared, not its total.
        owners.push_back(new (kMemDefault, 16, "Deep", "Owner", __FILE__, __LINE__) Owner());
        EXPECT_EQ(get_current_allocation_root_reference_internal(), get_root_reference(owners.back(), kMemDefault)) << i;
    }
    // Unwinding checks the entries below the top as well: growth must have carried them over in
    // their order.
    for (int i = kDepth - 1; i >= 0; --i)
    {
        EXPECT_EQ(get_current_allocation_root_reference_internal(), get_root_reference(owners[i], kMemDefault)) << i;
        pop_allocation_root();
    }
    EXPECT_EQ(get_current_allocation_root_reference_internal(), nullptr);
    for (Owner* owner : owners)
        KORVI_DELETE(owner, kMemDefault);
    EXPECT_EQ(MemoryProfiler::RootReferenceStack::kCreatingThreadCapacity, 20);
    EXPECT_EQ(MemoryProfiler::RootReferenceStack::kOtherThreadCapacity, 10);
}

TEST(MemoryProfilerReport, TheIgnoredLabelsAreTheTemporaryLogAndProfilerOnes)
{
    std::vector<int> ignored;
    MemoryProfiler::GetIgnoredMemoryLabels(ignored);
    // Vectors compare element by element, so the order of the labels counts as well as their
    // values.
    EXPECT_EQ(ignored, (std::vector<int>{1, 2, 3, 7, 57, 58}));
}

TEST(MemoryProfilerReport, TheLeakLineListsEachLabelWithBytesAndNothingLeftIsZeroAndEmpty)
{
    EXPECT_EQ(MemoryProfiler::FormatAllocatedMemoryReport({}, 0),
              "##korvi-automation:{\"messageType\":\"MemoryLeaks\",\"allocatedMemory\":0,\"memoryLabels\":[]}");
    // The second size is above 2147483647, the largest signed 32-bit value, so a report that
    // narrowed its numbers to that type would not print it correctly.
    const MemoryProfiler::LabelAllocations labels = {{kMemDefaultId, 100}, {kMemStringId, 3000000000ull}};
    // The total is handed in beside the labels, here their sum of 3000000100. The label names come
    // from GetMemcatName, so the expected text follows them if they change.
    EXPECT_EQ(MemoryProfiler::FormatAllocatedMemoryReport(labels, 3000000100ull),
              "##korvi-automation:{\"messageType\":\"MemoryLeaks\",\"allocatedMemory\":3000000100,\"memoryLabels\":"
              "[{\"" + std::string(GetMemcatName(kMemDefault)) + "\":100},{\"" + GetMemcatName(kMemString) + "\":3000000000}]}");
}

TEST_F(MemoryProfilerRoots, LabelAllocationsLeaveTheIgnoredLabelsOut)
{
    void* kept = malloc_internal(4096, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    // Gives an ignored label live bytes, so that its absence from the list is due to the filter
    // and not to its being empty.
    void* ignoredBlock = malloc_internal(4096, 16, kMemProfiler, kAllocateOptionNone, __FILE__, __LINE__);
    std::vector<int> ignored;
    MemoryProfiler::GetIgnoredMemoryLabels(ignored);
    MemoryProfiler::LabelAllocations labels;
    const size_t total = MemoryProfiler::s_MemoryProfiler->GetMemLabelAllocations(labels, ignored);
    size_t sum = 0;
    bool sawString = false;
    for (const auto& label : labels)
    {
        EXPECT_EQ(std::find(ignored.begin(), ignored.end(), label.first), ignored.end()) << label.first;
        EXPECT_NE(label.second, 0u);
        // At least 4096 rather than exactly that, because other blocks with the same label may be
        // live on the running manager.
        sawString |= label.first == kMemStringId && label.second >= 4096;
        sum += label.second;
    }
    EXPECT_TRUE(sawString);
    // The returned total has to cover just the listed labels; if it included the ignored block it
    // would exceed the sum by at least 4096.
    EXPECT_EQ(sum, total);
    free_alloc_internal(kept, kMemString);
    free_alloc_internal(ignoredBlock, kMemProfiler);
}
