/*
 * Drives the running memory manager through the labelled allocate, reallocate and free calls and
 * checks which allocator ends up owning each block, what is counted and what is printed. The
 * fixture starts the manager when it is not active and nothing here stops it after a test, so
 * tests share one manager and compare counts with values read beforehand. Two blocks made before
 * main are checked by the first test and given back by the second. Cases that need a manager not
 * yet started, or that stop it, run again in a process of their own. The cross-thread cases pass
 * blocks between an owner thread and the test's thread in fixed stages.
 */
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Testing/TestRuntime.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    // Made during static initialisation, before any start-up: served by the fallback heap.
    void* s_EarlyDefaultBlock = malloc_internal(200, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    // Static initialisers run in every process that loads this program, so the process started for
    // a before-start-up test has its own pair of these blocks.
    void* s_EarlyTempBlock = malloc_internal(64, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);

    // Steps two threads through a test in turn: each waits for the stage it
    // needs and moves the stage on when its part is done.
    struct StageGate
    {
        // Guards stage. Results a thread writes before Advance are visible to the thread that
        // returns from WaitFor, so the tests can pass plain variables across without atomics.
        std::mutex mutex;
        std::condition_variable changed;
        int stage = 0;
        // Blocks until the stage is at least the wanted one. The predicate is checked under the
        // lock before sleeping, so an Advance that came first is not missed, and a spurious
        // wake-up goes back to sleep. With stage already 2, WaitFor(1) returns at once.
        void WaitFor(int wanted)
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stage >= wanted; });
        }
        // Raises the stage by one; it never goes down, which is why a gate serves one run and each
        // case makes a new one.
        void Advance()
        {
            { std::lock_guard<std::mutex> lock(mutex); ++stage; }
            // The lock is dropped before the wake-up, so a woken thread can take the mutex without
            // waiting for this one.
            changed.notify_all();
        }
    };

    // An allocator that never has memory, to reach the out-of-memory path.
    class EmptyAllocator : public BaseAllocator
    {
    public:
        // The remaining methods answer as an allocator that owns nothing: no address is contained
        // and sizes are zero, in step with Allocate never having handed out a block.
        EmptyAllocator() : BaseAllocator("ALLOC_EMPTY") {}
        void* Allocate(size_t, int) override { return nullptr; }
        // Null without touching the old block, which by the usual contract of a reallocation stays
        // with the caller.
        void* Reallocate(void*, size_t, int) override { return nullptr; }
        void Deallocate(void*) override {}
        bool Contains(const void*) const override { return false; }
        size_t GetPtrSize(const void*) const override { return 0; }
        AllocationRootReference** GetProfilerHeader(const void*) const override { return nullptr; }
        size_t GetRequestedPtrSize(const void*) const override { return 0; }
    };
}

TEST(MemoryManagerBeforeStartUp, FallbackHeapServesEveryLabel)
{
    // In the ordinary test process this branch runs the same test in a fresh process, takes its
    // exit code as the result and returns. The checks below therefore run only where nothing has
    // started the manager.
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    ASSERT_FALSE(GetMemoryManager().IsActive());
    ASSERT_NE(s_EarlyDefaultBlock, nullptr);
    BaseAllocator* fallback = GetMemoryManager().GetFallbackAllocator();
    EXPECT_TRUE(fallback->Contains(s_EarlyDefaultBlock));
    EXPECT_STREQ(fallback->GetName(), "ALLOC_FALLBACK");
    // Temporary, job, string and object labels have allocators of their own or share one after
    // start-up; before it they must all land in the fallback heap, with the requested alignment of
    // 32 still kept.
    for (MemLabelId label : {kMemTempAlloc, kMemTempJobAlloc, kMemString, kMemBaseObject})
    {
        void* p = malloc_internal(100, 32, label, kAllocateOptionNone, __FILE__, __LINE__);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsAligned(p, 32));
        EXPECT_EQ(GetMemoryManager().GetAllocatorContainingPtr(p), fallback);
        free_alloc_internal(p, label);
    }
}

TEST_F(ActiveMemoryManager, FallbackBlocksAreFreedUnderTheirLabelAfterStartUp)
{
    // Both early blocks must still be alive here, so this test is the one that frees them.
    BaseAllocator* fallback = Manager().GetFallbackAllocator();
    const size_t before = fallback->GetNumberOfAllocations();
    ASSERT_TRUE(fallback->Contains(s_EarlyDefaultBlock));
    // Without this check the test would prove little: the label has to lead to another allocator
    // by now, so that the free below must find the owner by address and not by label.
    EXPECT_NE(Manager().GetAllocator(kMemDefault), fallback);
    free_alloc_internal(s_EarlyDefaultBlock, kMemDefault);
    EXPECT_EQ(fallback->GetNumberOfAllocations(), before - 1);

    // A temporary-label block from before start-up goes back to the fallback heap too.
    const int temps = Manager().GetLowLevelTempAllocationCount();
    // The early temporary block is one of those counted, so the count is at least 1, and freeing
    // that block has to lower it by exactly one.
    ASSERT_GT(temps, 0);
    free_alloc_internal(s_EarlyTempBlock, kMemTempAlloc);
    EXPECT_EQ(fallback->GetNumberOfAllocations(), before - 2);
    EXPECT_EQ(Manager().GetLowLevelTempAllocationCount(), temps - 1);
    // Cleared so that nothing later can free or read the two blocks again.
    s_EarlyDefaultBlock = s_EarlyTempBlock = nullptr;
}

TEST_F(ActiveMemoryManager, StartUpRegistersTheAllocatorsInOrder)
{
    // Position in this list is the allocator index used in the routes below: kMemTexture, for
    // instance, has index 3 and so belongs to ALLOC_GFX.
    const char* names[] = {"ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "ALLOC_GAMEOBJECT", "ALLOC_GFX", "ALLOC_PROFILER", "ALLOC_TEMP_THREAD"};
    ASSERT_EQ(Manager().GetAllocatorCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(Manager().GetAllocatorName(i), names[i]);
    // Index 6 is one past the six registered allocators, and an index outside the list is named as
    // a custom one.
    EXPECT_STREQ(Manager().GetAllocatorName(6), "Custom");
    // Several labels share an allocator: strings, particles and the temporary overflow all use the
    // default heap at index 0, so counts read from that heap cover all of them.
    struct { MemLabelId label; int index; } routes[] = {
        {kMemDefault, 0}, {kMemString, 0}, {kMemTempOverflow, 0}, {kMemTempJobAlloc, 1}, {kMemBaseObject, 2},
        {kMemDynamicGeometry, 3}, {kMemBatchedGeometry, 3}, {kMemTexture, 3}, {kMemParticles, 0},
        {kMemProfiler, 4}, {kMemMemoryProfilerString, 4}, {kMemTempAlloc, 5}};
    for (const auto& r : routes)
        EXPECT_EQ(Manager().GetAllocatorIndex(Manager().GetAllocator(r.label)), r.index) << r.label.identifier;
    // The fallback heap is not in the registered list; it answers with the first index after it,
    // here 6.
    EXPECT_EQ(Manager().GetAllocatorIndex(Manager().GetFallbackAllocator()), Manager().GetAllocatorCount());
}

TEST_F(ActiveMemoryManager, AlignmentAndSizeAreRounded)
{
    // The served column is the alignment the block must have: at least 16, and rounded up to a
    // power of two. A request for 4 or 8 gives 16, 24 gives 32, while 64 and 4096 stay as they
    // are.
    struct { size_t size; size_t alignment; size_t served; } cases[] = {
        {0, 4, 16}, {1, 8, 16}, {100, 16, 16}, {100, 24, 32}, {3000, 64, 64}, {10, 4096, 4096}};
    for (MemLabelId label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemBaseObject, kMemTexture})
    {
        for (const auto& c : cases)
        {
            char* p = static_cast<char*>(malloc_internal(c.size, c.alignment, label, kAllocateOptionNone, __FILE__, __LINE__));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(IsAligned(p, c.served)) << label.identifier << " align " << c.alignment;
            // A request for 0 bytes still returns a real block, so one byte is written in that
            // case to show that the memory behind it can be used.
            memset(p, 0x5C, c.size ? c.size : 1); // at least one byte is usable
            free_alloc_internal(p, label);
        }
    }
}

TEST_F(ActiveMemoryManager, OversizedRequestsAreRefusedWithTheOverflowMessage)
{
    // Refused requests must not reach the allocator, so its number of blocks is compared before
    // and after all of them.
    BaseAllocator* def = Manager().GetAllocator(kMemDefault);
    const size_t countBefore = def->GetNumberOfAllocations();
    // The sizes fail for different reasons. SIZE_MAX - 8 plus 16 bytes of alignment would wrap
    // round to 7 and look like a tiny request; SIZE_MAX / 2 times 3 no longer fits size_t,
    // although each factor does. Asking for null on failure does not silence the message, as the
    // second case shows.
    struct { size_t size; size_t count; int options; } cases[] = {
        {0xFFFF0000u, 1, kAllocateOptionNone},                 // passes the stated 32-bit limit
        {0xFFFF0000u, 1, kAllocateOptionReturnNullIfOutOfMemory},
        {SIZE_MAX - 8, 1, kAllocateOptionNone},                 // would wrap size_t
        {size_t(0xFFFFFFFFu), 1, kAllocateOptionNone},
        {SIZE_MAX / 2, 3, kAllocateOptionNone},                 // count times size overflows
    };
    for (const auto& c : cases)
    {
        // A capture for each case, so that exactly one message per refused request can be counted.
        // GoogleTest allows one capture of standard output at a time, so each has to end before
        // the next begins.
        ConsoleCapture console;
        void* p = c.count == 1 ? malloc_internal(c.size, 16, kMemDefault, c.options, __FILE__, __LINE__)
                               : calloc_internal(c.count, c.size, 16, kMemDefault, c.options, __FILE__, __LINE__);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(CountOf(console.Text(), "Overflow in memory allocator."), 1) << console.Text();
    }
    {
        ConsoleCapture console;
        void* block = malloc_internal(64, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
        // A refused reallocation leaves the old block alive and owned by the caller, which is why
        // it is still freed below.
        EXPECT_EQ(realloc_internal(block, 0xFFFF0000u, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__), nullptr);
        EXPECT_EQ(CountOf(console.Text(), "Overflow in memory allocator."), 1);
        free_alloc_internal(block, kMemDefault);
    }
    {
        ConsoleCapture console;
        // (SIZE_MAX / 2 + 1) * 2 is exactly one more than size_t can hold and would wrap to 0, so
        // an unchecked product would pass as an empty request.
        EXPECT_EQ(MemoryManager::LowLevelCAllocate(SIZE_MAX / 2 + 1, 2), nullptr);
        EXPECT_EQ(CountOf(console.Text(), "Overflow in memory allocator."), 1);
    }
    EXPECT_EQ(def->GetNumberOfAllocations(), countBefore);
    // Just below the limit is a request the allocator sees (this machine may still refuse it).
    ConsoleCapture console;
    // 0xFFFFFFFF - 65536 - 16 is 0xFFFEFFEF, 17 bytes below the 0xFFFF0000 refused above. Whether
    // memory is found does not matter here, only that the overflow message stays away.
    void* nearLimit = Manager().Allocate(0xFFFFFFFFu - 65536 - 16, 16, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory);
    EXPECT_EQ(CountOf(console.Text(), "Overflow in memory allocator."), 0);
    // The pointer may be null at this point, so the free has to accept null.
    free_alloc_internal(nearLimit, kMemDefault);
}

TEST_F(ActiveMemoryManager, ExhaustedAllocatorReportsOutOfMemoryWithTheOverview)
{
    EmptyAllocator empty;
    // The manager keeps a pointer to this local object, so the label is removed before the object
    // goes out of scope.
    MemLabelId label = Manager().AddCustomAllocator(&empty);
    ASSERT_GE(label.identifier, kMemFirstCustomLabelId);
    {
        ConsoleCapture console;
        EXPECT_EQ(malloc_internal(1000, 16, label, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__), nullptr);
        // With the option to return null the caller has said it handles failure, so nothing at all
        // may be printed, not even the overview.
        EXPECT_EQ(console.Text(), "");
    }
    ConsoleCapture console;
    // A made-up file and line are passed so that the expected text does not change when this
    // source is edited.
    EXPECT_EQ(malloc_internal(1000, 16, label, kAllocateOptionNone, "Some/File.cpp", 77), nullptr);
    const std::string& text = console.Text();
    // Checks the whole start of the report as one string, so the order of its parts counts too:
    // the reason, the request, the place, then the overview beginning with the first registered
    // allocator.
    EXPECT_NE(text.find("Could not allocate memory: System out of memory!\n"
                        "Trying to allocate: 1000B with 16 alignment. MemoryLabel: Custom\n"
                        "Allocation happend at: Line:77 in Some/File.cpp\n"
                        "Memory overview\n\n[ ALLOC_DEFAULT ] used: "), std::string::npos) << text;
    EXPECT_NE(text.find("[ ALLOC_TEMP_THREAD ] used: "), std::string::npos);
    EXPECT_NE(text.find("B | peak: "), std::string::npos);
    Manager().RemoveCustomAllocator(label);
}

TEST_F(ActiveMemoryManager, LabelledNewWithoutMemoryGivesNullAndBuildsNothing)
{
    struct Built
    {
        // A function-local static, because a local class cannot have static data members.
        static int& Count() { static int count = 0; return count; }
        int value[64];
        // Writes to the object, so running the constructor on a null pointer would not go
        // unnoticed even without the counter.
        Built() { value[0] = 1; ++Count(); }
    };
    EmptyAllocator empty;
    const MemLabelId label = Manager().AddCustomAllocator(&empty);
    ASSERT_GE(label.identifier, kMemFirstCustomLabelId);
    const int before = Built::Count();
    {
        ConsoleCapture console;
        // C++ skips the constructor after a null result only when the chosen operator new is
        // declared non-throwing. This pins that down for the form taking label, alignment, file
        // and line; the block below does the same for the form with two more names.
        EXPECT_EQ(new (label, 16, "Some/File.cpp", 10) Built(), nullptr);
        EXPECT_NE(console.Text().find("Could not allocate memory: System out of memory!\n"), std::string::npos) << console.Text();
    }
    {
        ConsoleCapture console;
        EXPECT_EQ(new (label, 16, "Objects", "Built", "Some/File.cpp", 20) Built(), nullptr);
        EXPECT_NE(console.Text().find("Could not allocate memory: System out of memory!\n"), std::string::npos) << console.Text();
    }
    EXPECT_EQ(Built::Count(), before);
    Manager().RemoveCustomAllocator(label);
}

TEST_F(ActiveMemoryManager, CustomSlotsAreReusedAndRefusedWhenFull)
{
    // One heap serves behind many labels in this test: a slot only refers to an allocator, and the
    // same one may be added again.
    DynamicHeapAllocator heap(0x10000, 0, true, nullptr, "ALLOC_CUSTOM");
    MemLabelId first = Manager().AddCustomAllocator(&heap);
    ASSERT_GE(first.identifier, kMemFirstCustomLabelId);
    EXPECT_EQ(Manager().GetCustomAllocator(first), &heap);
    EXPECT_STREQ(GetMemcatName(first), "Custom");

    void* p = malloc_internal(500, 16, first, kAllocateOptionNone, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(heap.Contains(p));
    EXPECT_EQ(Manager().GetAllocatorContainingPtr(p), &heap);
    // A lower bound only, since the total also covers the blocks of the other allocators.
    EXPECT_GE(Manager().GetTotalAllocatedMemory(), heap.GetAllocatedMemorySize());
    free_alloc_internal(p, first);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);

    MemLabelId second = Manager().AddCustomAllocator(&heap);
    Manager().RemoveCustomAllocator(first);
    // A removed label leads to no allocator, not to the default heap.
    EXPECT_EQ(Manager().GetAllocator(first), nullptr);
    // The slot just given up is handed out again, so first is a valid label from here on and can
    // be listed in taken.
    EXPECT_EQ(Manager().AddCustomAllocator(&heap).identifier, first.identifier);

    // Starts with the two slots already held; the loop takes the rest until the manager answers
    // with the invalid label.
    std::vector<MemLabelId> taken = {first, second};
    for (;;)
    {
        ConsoleCapture console;
        MemLabelId label = Manager().AddCustomAllocator(&heap);
        if (label.identifier == kMemLabelInvalid.identifier)
        {
            EXPECT_NE(console.Text().find("all custom allocator slots are in use"), std::string::npos);
            break;
        }
        ASSERT_LT(label.identifier, kMemLabelIdEnd);
        taken.push_back(label);
        // Ends the loop with a failure if slots were handed out beyond the maximum, where it would
        // otherwise go on.
        ASSERT_LE(taken.size(), size_t(kMaxCustomAllocators));
    }
    EXPECT_EQ(taken.size(), size_t(kMaxCustomAllocators));
    for (const MemLabelId& label : taken)
        Manager().RemoveCustomAllocator(label);
    // Removing twice must not corrupt the free list.
    Manager().RemoveCustomAllocator(first);
    // If the second removal had linked the slot into the free list twice, two callers could be
    // given the same one; two new labels must therefore differ.
    MemLabelId a = Manager().AddCustomAllocator(&heap);
    MemLabelId b = Manager().AddCustomAllocator(&heap);
    EXPECT_NE(a.identifier, b.identifier);
    Manager().RemoveCustomAllocator(a);
    Manager().RemoveCustomAllocator(b);
}

TEST_F(ActiveMemoryManager, ReallocationAcrossAllocatorsCopiesTheSmallerSize)
{
    // Growing from 100 to 300 and shrinking from 300 to 100 both keep 100 bytes; equal sizes keep
    // all 5000. Reading past the smaller size would overrun one of the blocks.
    struct { size_t from; size_t to; } cases[] = {{100, 300}, {300, 100}, {5000, 5000}};
    for (const auto& c : cases)
    {
        unsigned char* p = static_cast<unsigned char*>(malloc_internal(c.from, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__));
        // Multiples of 7 cut to a byte: index 37 gives 259 - 256 = 3. The values repeat only after
        // 256 bytes, so a copy shifted by a few bytes is caught.
        for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7);
        // The label names another allocator than the one holding p, so the block cannot stay in
        // place: it is made anew, copied and the old one freed.
        unsigned char* q = static_cast<unsigned char*>(realloc_internal(p, c.to, 16, kMemBaseObject, kAllocateOptionNone, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        EXPECT_NE(q, p);
        EXPECT_TRUE(Manager().GetAllocator(kMemBaseObject)->Contains(q));
        // p is used as an address only; its memory went back to the default heap in the
        // reallocation.
        EXPECT_FALSE(Manager().GetAllocator(kMemDefault)->Contains(p));
        for (size_t i = 0; i < std::min(c.from, c.to); ++i)
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7));
        free_alloc_internal(q, kMemBaseObject);
    }
    // Within one allocator the block keeps its content across a change of alignment.
    char* p = static_cast<char*>(malloc_internal(50, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
    strcpy(p, "kept across the move");
    p = static_cast<char*>(realloc_internal(p, 4000, 64, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
    EXPECT_TRUE(IsAligned(p, 64));
    EXPECT_STREQ(p, "kept across the move");
    // A new size of 0 frees the block and gives null, so there is nothing left to free after this.
    EXPECT_EQ(realloc_internal(p, 0, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__), nullptr);
}

TEST_F(ActiveMemoryManager, FreeingUnderAnotherLabelStillFindsTheOwner)
{
    BaseAllocator* gameObjects = Manager().GetAllocator(kMemBaseObject);
    void* p = malloc_internal(128, 16, kMemBaseObject, kAllocateOptionNone, __FILE__, __LINE__);
    // Read while the block is alive, so the free has to bring it to one less.
    const size_t count = gameObjects->GetNumberOfAllocations();
    // The wrong label on purpose: textures belong to the graphics allocator, yet the count of the
    // game object allocator must drop.
    free_alloc_internal(p, kMemTexture);
    EXPECT_EQ(gameObjects->GetNumberOfAllocations(), count - 1);

    // Unlabelled frees: each allocator's blocks, and system memory while active.
    for (MemLabelId label : {kMemDefault, kMemTempJobAlloc, kMemTempAlloc, kMemGfxDevice})
    {
        void* q = malloc_internal(64, 16, label, kAllocateOptionNone, __FILE__, __LINE__);
        BaseAllocator* owner = Manager().GetAllocatorContainingPtr(q);
        ASSERT_NE(owner, nullptr) << label.identifier;
        free_internal(q);
    }
    // This block comes straight from the C library and lies in none of the manager's allocators,
    // so the free has to pass it on to the system.
    free_internal(malloc(40));
}

TEST_F(ActiveMemoryManager, GlobalNewAndDeleteUseTheNewDeleteLabel)
{
    // The count per label works only while a profiler exists; the fixture has made one.
    const int before = Manager().GetAllocCount(kMemNewDelete);
    // Two allocations: the vector object itself and its buffer of 1000 ints. That is the 2 added
    // to the count below.
    std::vector<int>* v = new std::vector<int>(1000, 3);
    EXPECT_TRUE(Manager().GetAllocator(kMemNewDelete)->Contains(v));
    EXPECT_TRUE(Manager().GetAllocator(kMemNewDelete)->Contains(v->data()));
    EXPECT_EQ(Manager().GetAllocCount(kMemNewDelete), before + 2);
    delete v;
    EXPECT_EQ(Manager().GetAllocCount(kMemNewDelete), before);
    // An alignment beyond the default one makes the compiler choose the aligned forms of new[] and
    // delete[], which have to be routed through the manager as well.
    struct alignas(128) Wide { char bytes[128]; };
    Wide* w = new Wide[3];
    EXPECT_TRUE(IsAligned(w, 128));
    delete[] w;
}

TEST_F(ActiveMemoryManager, LabelStatisticsExistOnlyWithAProfiler)
{
    ASSERT_NE(MemoryProfiler::s_MemoryProfiler, nullptr);
    const size_t bytes = Manager().GetAllocatedMemory(kMemFile);
    const int count = Manager().GetAllocCount(kMemFile);
    void* a = malloc_internal(3000, 16, kMemFile, kAllocateOptionNone, __FILE__, __LINE__);
    void* b = malloc_internal(1000, 16, kMemFile, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocatedMemory(kMemFile), bytes + 4000);
    EXPECT_EQ(Manager().GetAllocCount(kMemFile), count + 2);
    EXPECT_GE(Manager().GetLargestAlloc(kMemFile), 3000u);
    // The statistics follow the requested sizes: 3000 + 1000 is 4000, and after growing the first
    // block 5000 + 1000 is 6000. The number of blocks does not change.
    a = realloc_internal(a, 5000, 16, kMemFile, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocatedMemory(kMemFile), bytes + 6000);
    EXPECT_GE(Manager().GetLargestAlloc(kMemFile), 5000u);
    free_alloc_internal(a, kMemFile);
    free_alloc_internal(b, kMemFile);
    EXPECT_EQ(Manager().GetAllocatedMemory(kMemFile), bytes);
    EXPECT_EQ(Manager().GetAllocCount(kMemFile), count);

    // Temporary labels are never counted.
    void* t = malloc_internal(100, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocCount(kMemTempAlloc), 0);
    free_alloc_internal(t, kMemTempAlloc);

    // Everything counted in this test has been freed by now, so the figures stand at their
    // starting values; without a profiler they must stay there, although a block of 2000 bytes is
    // made.
    MemoryProfiler::StaticDestroy();
    void* c = malloc_internal(2000, 16, kMemFile, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocatedMemory(kMemFile), bytes);
    EXPECT_EQ(Manager().GetAllocCount(kMemFile), count);
    // Freed before a profiler exists again, so the new one does not meet the free of a block whose
    // allocation it did not count.
    free_alloc_internal(c, kMemFile);
    EXPECT_EQ(Manager().GetAllocCount(kMemFile), count);
    MemoryProfiler::StaticInitialize();
}

TEST_F(ActiveMemoryManager, AllocationLoggingPrintsAboveTheThreshold)
{
    // Sizes are compared with 1000: the block of 10 bytes leaves no line, the one of 2000 leaves a
    // line when made and another when freed.
    Manager().StartLoggingAllocations(1000);
    ConsoleCapture console;
    void* small = malloc_internal(10, 16, kMemFile, kAllocateOptionNone, "Small.cpp", 1);
    void* large = malloc_internal(2000, 16, kMemFile, kAllocateOptionNone, "Large.cpp", 2);
    free_alloc_internal(small, kMemFile);
    free_alloc_internal(large, kMemFile);
    // Logging is a setting of the shared manager and would go on into later tests.
    Manager().StopLoggingAllocations();
    const std::string& text = console.Text();
    EXPECT_EQ(text.find("Small.cpp"), std::string::npos);
    EXPECT_NE(text.find("Allocate (0x"), std::string::npos) << text;
    // A free is logged as a negative size. Both numbers end in the same column: eight spaces and
    // 2000 here, seven spaces and -2000 below.
    EXPECT_NE(text.find("):        2000\tTotal: "), std::string::npos) << text;
    EXPECT_NE(text.find(" in Large.cpp:2\n"), std::string::npos);
    EXPECT_NE(text.find("):       -2000\tTotal: "), std::string::npos) << text;
}

TEST_F(ActiveMemoryManager, TemporaryOverflowGoesToTheOverflowLabelAndTheStackRegrows)
{
    std::thread worker([&] {
        Manager().ThreadInitialize(0x10000);
        // One allocator object stands for the label on all threads; GetCurrentAllocator picks the
        // stack of the calling thread. The same expression on the main thread gives another stack.
        auto* tls = static_cast<TLSAllocator<StackAllocator>*>(Manager().GetAllocator(kMemTempAlloc));
        StackAllocator* stack = tls->GetCurrentAllocator();
        // A failed ASSERT returns from this lambda only, so the join below still takes place.
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->GetOverflowLabel().identifier, kMemTempOverflowId);
        ASSERT_EQ(stack->GetBlockSize(), 0x10000u);

        void* inside = malloc_internal(1000, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        // Ten bytes more than the whole stack, so it can never fit, whatever else is in use.
        char* big = static_cast<char*>(malloc_internal(0x10000 + 10, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        ASSERT_NE(big, nullptr);
        memset(big, 1, 0x10000 + 10);
        EXPECT_TRUE(Manager().GetAllocator(kMemTempOverflow)->Contains(big));
        EXPECT_TRUE(stack->IsOverflowAllocation(big));
        EXPECT_EQ(stack->GetShortFall(), 0x10000 + 10);

        // Not empty yet: maintenance keeps the block.
        Manager().ThreadTempAllocFrameMaintenance();
        EXPECT_EQ(stack->GetBlockSize(), 0x10000u);

        free_alloc_internal(big, kMemTempAlloc);
        free_alloc_internal(inside, kMemTempAlloc);
        // The shortfall is back to zero once the overflow block is freed, yet the next maintenance
        // still enlarges the stack: the need seen in between has to be remembered apart from it.
        EXPECT_EQ(stack->GetShortFall(), 0);
        Manager().ThreadTempAllocFrameMaintenance();
        // 64 KiB + the 64 KiB + 10 short fall, by doubling: 256 KiB.
        EXPECT_EQ(stack->GetBlockSize(), 0x40000u);
        // The size that overflowed before must now come from the stack itself.
        void* fits = malloc_internal(0x10000 + 10, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_FALSE(stack->IsOverflowAllocation(fits));
        EXPECT_TRUE(stack->Contains(fits));
        free_alloc_internal(fits, kMemTempAlloc);
        Manager().ThreadCleanup();
        // After the clean-up this thread has no stack, and tls must say so instead of returning
        // the old pointer.
        EXPECT_EQ(tls->GetCurrentAllocator(), nullptr);
        // Without a stack, temporary memory still works through the overflow label.
        void* p = malloc_internal(100, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        EXPECT_TRUE(Manager().GetAllocator(kMemTempOverflow)->Contains(p));
        free_alloc_internal(p, kMemTempAlloc);
    });
    worker.join();

    // The main thread's stack spills into the job allocator.
    auto* tls = static_cast<TLSAllocator<StackAllocator>*>(Manager().GetAllocator(kMemTempAlloc));
    ASSERT_NE(tls->GetCurrentAllocator(), nullptr);
    EXPECT_EQ(tls->GetCurrentAllocator()->GetOverflowLabel().identifier, kMemTempJobAllocId);
    // One byte more than the stack's size forces the spill without knowing how large the main
    // stack is.
    void* spill = malloc_internal(tls->GetCurrentAllocator()->GetBlockSize() + 1, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    ASSERT_NE(spill, nullptr);
    // The stack may claim the spilled block, but then only as an overflow allocation, not as part
    // of its own memory.
    EXPECT_FALSE(tls->GetCurrentAllocator()->Contains(spill) && !tls->GetCurrentAllocator()->IsOverflowAllocation(spill));
    free_alloc_internal(spill, kMemTempAlloc);
}

// A temporary block handed to another thread (a job's result) and freed
// there goes back to the stack that holds it, whatever thread frees it and
// with or without its label; the owner reuses the room.
TEST_F(ActiveMemoryManager, TemporaryBlockFreedOnAnotherThreadGoesBackToItsOwner)
{
    auto* tls = static_cast<TLSAllocator<StackAllocator>*>(Manager().GetAllocator(kMemTempAlloc));
    StackAllocator* mainStack = tls->GetCurrentAllocator();
    ASSERT_NE(mainStack, nullptr);
    // The main thread frees the blocks in two of the cases; this shows that its own stack is not
    // charged for them.
    const size_t mainCount = mainStack->GetNumberOfAllocations();

    struct Case { const char* freedBy; bool freeingThreadHasStack; bool labelled; };
    const Case cases[] = {
        {"a thread with its own stack, labelled", true, true},
        {"a thread with its own stack, unlabelled", true, false},
        {"a thread without a stack, labelled", false, true},
        {"a thread without a stack, unlabelled", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.freedBy);
        // Declared before the owner thread, like the variables below, because the thread uses them
        // by reference until it is joined.
        StageGate gate;
        auto waitFor = [&](int wanted) { gate.WaitFor(wanted); };
        auto advance = [&] { gate.Advance(); };
        void* blocks[3] = {};
        void* first = nullptr;
        void* again = nullptr;
        size_t countWhileHandedOut = 0, countAfter = 0;
        std::thread owner([&] {
            Manager().ThreadInitialize(0x10000);
            for (int i = 0; i < 3; ++i)
            {
                // Sizes 1, 100 and 200. The first is the lowest block in the stack, and its
                // address is compared later.
                blocks[i] = malloc_internal(i == 0 ? 1 : 100 * i, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
                memset(blocks[i], 0x5A, i == 0 ? 1 : 100 * i);
            }
            first = blocks[0];
            StackAllocator* stack = tls->GetCurrentAllocator();
            countWhileHandedOut = stack->GetNumberOfAllocations();
            advance(); // 1: handed out
            waitFor(2); // freed elsewhere
            // Has to run on the owner before the count is read: blocks freed by another thread are
            // expected to be settled by the time this returns, not necessarily at the moment of
            // the free.
            Manager().ThreadTempAllocFrameMaintenance();
            countAfter = stack->GetNumberOfAllocations();
            again = malloc_internal(16, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
            free_alloc_internal(again, kMemTempAlloc);
            Manager().ThreadCleanup();
        });
        // blocks is written by the owner, so it must not be read before stage 1.
        waitFor(1);
        auto release = [&] {
            // Released in the order they were made, the reverse of what suits a stack, so the room
            // is reclaimed even when the lowest block goes first.
            for (void* p : blocks)
            {
                if (c.labelled)
                    free_alloc_internal(p, kMemTempAlloc);
                else
                    free_internal(p);
            }
        };
        // The main thread has a stack of its own. A new std::thread that does not call
        // ThreadInitialize has none, which gives the other two cases.
        if (c.freeingThreadHasStack)
            release();
        else
            std::thread(release).join();
        advance();
        owner.join();
        EXPECT_EQ(countWhileHandedOut, 3u);
        EXPECT_EQ(countAfter, 0u);
        EXPECT_EQ(again, first); // the stack is empty again: back at its start
        EXPECT_EQ(mainStack->GetNumberOfAllocations(), mainCount);
    }
}

// A temporary block handed to another thread and grown there keeps its
// bytes: the new block is the growing thread's, and the old one goes back
// to the stack that holds it, which reuses the room.
TEST_F(ActiveMemoryManager, TemporaryBlockGrownOnAnotherThreadKeepsItsBytesAndGoesBackToItsOwner)
{
    auto* tls = static_cast<TLSAllocator<StackAllocator>*>(Manager().GetAllocator(kMemTempAlloc));
    struct Case { const char* grownBy; bool growingThreadHasStack; size_t newSize; };
    const Case cases[] = {
        {"a thread with its own stack, growing", true, 300},
        {"a thread with its own stack, shrinking", true, 40},
        {"a thread without a stack, growing", false, 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.grownBy);
        StageGate gate;
        auto waitFor = [&](int wanted) { gate.WaitFor(wanted); };
        auto advance = [&] { gate.Advance(); };
        const size_t oldSize = 100;
        unsigned char* block = nullptr;
        // Starts at 1, so the check for 0 at the end fails unless the owner really reached the
        // count.
        size_t countAfter = 1;
        std::thread owner([&] {
            Manager().ThreadInitialize(0x10000);
            block = static_cast<unsigned char*>(malloc_internal(oldSize, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
            for (size_t i = 0; i < oldSize; ++i)
                block[i] = static_cast<unsigned char>(i + 1);
            StackAllocator* stack = tls->GetCurrentAllocator();
            advance(); // 1: handed out
            waitFor(2); // grown and freed elsewhere
            Manager().ThreadTempAllocFrameMaintenance();
            countAfter = stack->GetNumberOfAllocations();
            Manager().ThreadCleanup();
        });
        waitFor(1);
        // Stays false when the reallocation gives null, so a failure shows up as lost bytes after
        // both threads have finished.
        bool kept = false;
        bool moved = false;
        auto grow = [&] {
            auto* grown = static_cast<unsigned char*>(realloc_internal(block, c.newSize, 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
            if (!grown)
                return;
            // Compares addresses only; the old block belongs to the allocator again by now.
            moved = grown != block;
            kept = true;
            // Checks 100 bytes when growing to 300 and 40 when shrinking. The values run from 1 to
            // 100, so memory that is merely zeroed does not pass.
            for (size_t i = 0; i < std::min(oldSize, c.newSize); ++i)
                kept = kept && grown[i] == static_cast<unsigned char>(i + 1);
            // Writes over the full new size, which would damage a neighbour if the block were
            // smaller than requested.
            memset(grown, 0x33, c.newSize);
            free_alloc_internal(grown, kMemTempAlloc);
        };
        if (c.growingThreadHasStack)
            grow();
        else
            std::thread(grow).join();
        advance();
        owner.join();
        EXPECT_TRUE(kept);
        EXPECT_TRUE(moved); // another thread's stack is never grown in place
        EXPECT_EQ(countAfter, 0u);
    }
}

TEST_F(ActiveMemoryManager, ManyThreadsAllocateAndFreeConcurrently)
{
    BaseAllocator* def = Manager().GetAllocator(kMemDefault);
    BaseAllocator* job = Manager().GetAllocator(kMemTempJobAlloc);
    // Read before the vector of threads has a buffer, so that the buffer has to be gone again for
    // the final comparison.
    const size_t defaultBefore = def->GetNumberOfAllocations();
    const MemLabelId labels[] = {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemBaseObject, kMemString, kMemTexture};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            // A stack of 16384 bytes, kept small on purpose: four of the largest blocks (4 * 4103
            // = 16412 bytes) no longer fit, so overflow blocks mix with ordinary ones.
            Manager().ThreadInitialize(0x4000);
            // A fixed seed for each thread: the sequence of requests is the same on every run, and
            // only the interleaving varies.
            std::mt19937 rng(t + 1);
            struct Live { unsigned char* p; size_t size; MemLabelId label; };
            std::vector<Live> live;
            // Matches the limit of 64 live blocks below, so the vector does not grow in the middle
            // of the run.
            live.reserve(64);
            for (int step = 0; step < 6000; ++step)
            {
                // An empty list forces an allocation, so the other branch can rely on at least one
                // live block; a full list forces a free.
                if (live.size() < 64 && (live.empty() || rng() % 2))
                {
                    MemLabelId label = labels[rng() % 6];
                    size_t size = 8 + rng() % 4096;
                    // Shifting 16 by 0, 1 or 2 asks for an alignment of 16, 32 or 64.
                    auto* p = static_cast<unsigned char*>(malloc_internal(size, size_t(16) << (rng() % 3), label, kAllocateOptionNone, __FILE__, __LINE__));
                    if (!p) { failures++; continue; }
                    memset(p, t, size);
                    live.push_back({p, size, label});
                }
                else
                {
                    // Temporary blocks are freed last-in first-out more often than not.
                    size_t i = rng() % 4 ? live.size() - 1 : rng() % live.size();
                    // Three times in four this is the newest block, otherwise a random one.
                    Live l = live[i];
                    // Looks at the first and last byte only, where an overlap with another
                    // thread's block shows first; each thread fills its blocks with its own
                    // number.
                    if (l.p[0] != static_cast<unsigned char>(t) || l.p[l.size - 1] != static_cast<unsigned char>(t))
                        failures++;
                    // Temporary blocks are left out of the random reallocation; the test above
                    // covers growing them across threads.
                    if (rng() % 5 == 0 && l.label.identifier != kMemTempAllocId)
                    {
                        size_t size = 8 + rng() % 4096;
                        auto* q = static_cast<unsigned char*>(realloc_internal(l.p, size, 16, l.label, kAllocateOptionNone, __FILE__, __LINE__));
                        if (!q) { failures++; continue; }
                        memset(q, t, size);
                        // The list entry is replaced in place, since the old pointer is no longer
                        // valid once the reallocation succeeds.
                        live[i] = {q, size, l.label};
                        continue;
                    }
                    if (rng() % 3 == 0)
                        free_internal(l.p);
                    else
                        free_alloc_internal(l.p, l.label);
                    // The last entry fills the gap, so removal needs no shifting; this also works
                    // when the block freed was itself the last.
                    live[i] = live.back();
                    live.pop_back();
                }
                if (step % 1000 == 0)
                    Manager().ThreadTempAllocFrameMaintenance();
                // Brings global new and delete into the mix: the string object and its 100
                // characters, too long for the small buffer inside, are separate blocks.
                if (step % 500 == 0)
                    delete new std::string(100, 'x');
            }
            for (auto& l : live)
                free_alloc_internal(l.p, l.label);
            // Comes after the last temporary block is freed, since this takes the thread's stack
            // away.
            Manager().ThreadCleanup();
        });
    }
    for (auto& t : threads)
        t.join();
    // Swapping with an empty vector frees the buffer, which clear() would keep; a block still held
    // could spoil the count below.
    std::vector<std::thread>().swap(threads);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(def->GetNumberOfAllocations(), defaultBefore);
    // Compared with zero, not with an earlier value, so no test before this one may leave a job
    // block alive.
    EXPECT_EQ(job->GetAllocatedMemorySize(), 0u);
    EXPECT_TRUE(ValidateAllocatorIntegrity(kMemDefault));
}

TEST_F(ActiveMemoryManager, ExternalGraphicsMemoryIsAccounted)
{
    // Sums are taken relative to this value because the total belongs to the process, not to one
    // test.
    const size_t before = MemoryManager::m_RegisteredGfxDriverMemory.load();
    // Only the addresses are used, as keys for the registered memory.
    int textureA = 0, textureB = 0;
    register_external_gfx_allocation(&textureA, 4096, 0, "Gfx.cpp", 10);
    // Registered under the related ID 77, which is how the profiler can report these 1024 bytes
    // separately.
    register_external_gfx_allocation(&textureB, 1024, 77, "Gfx.cpp", 11);
    EXPECT_EQ(MemoryManager::m_RegisteredGfxDriverMemory.load(), before + 5120);
    EXPECT_EQ(MemoryProfiler::s_MemoryProfiler->GetRelatedIDMemorySize(77), 1024u);
    {
        ConsoleCapture console;
        register_external_gfx_allocation(&textureA, 100, 0, "Other.cpp", 20);
        // The message names both calls, the one that registered the address first and the one that
        // repeats it.
        EXPECT_NE(console.Text().find("already registered @ Gfx.cpp:l10 size 4096; now calling from Other.cpp:l20 size 100?"), std::string::npos) << console.Text();
    }
    register_external_gfx_deallocation(&textureA, "Gfx.cpp", 30);
    register_external_gfx_deallocation(&textureB, "Gfx.cpp", 31);
    register_external_gfx_deallocation(&textureB, "Gfx.cpp", 32); // unknown now: nothing happens
    // 4096 + 1024 + 100 were added, and the two deallocations take off 4096 and 1024, which leaves
    // the 100 of the repeated registration. The deallocation of an unknown address changes
    // nothing.
    EXPECT_EQ(MemoryManager::m_RegisteredGfxDriverMemory.load(), before + 100);
    EXPECT_EQ(MemoryProfiler::s_MemoryProfiler->GetRelatedIDMemorySize(77), 0u);
}

TEST_F(ActiveMemoryManager, StaticDestroyFallsBackToTheFallbackHeap)
{
    // Blocks of the destroyed allocators cannot be freed afterwards, so this
    // runs in a process whose test objects came from the fallback heap.
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    // Made and freed while the manager runs, so this block does not outlive the allocator that
    // holds it.
    void* early = malloc_internal(64, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
    free_alloc_internal(early, kMemString);
    MemoryManager::StaticDestroy();
    EXPECT_FALSE(Manager().IsActive());
    // Stopping the manager takes the profiler the fixture started down with it.
    EXPECT_EQ(MemoryProfiler::s_MemoryProfiler, nullptr);
    EXPECT_EQ(Manager().GetAllocatorCount(), 0);
    BaseAllocator* fallback = Manager().GetFallbackAllocator();
    // With no allocators registered, every one of these labels leads to the fallback heap, as it
    // did before start-up.
    for (MemLabelId label : {kMemDefault, kMemTempAlloc, kMemBaseObject})
        EXPECT_EQ(Manager().GetAllocator(label), fallback);
    // Late allocations and frees still work.
    void* late = malloc_internal(100, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_TRUE(fallback->Contains(late));
    free_alloc_internal(late, kMemTempAlloc);
    // Grows a block from 10 to 5000 bytes with the manager stopped; old and new block both come
    // from the fallback heap.
    void* moved = realloc_internal(malloc_internal(10, 16, kMemDefault, 0, __FILE__, __LINE__), 5000, 16, kMemDefault, 0, __FILE__, __LINE__);
    EXPECT_TRUE(fallback->Contains(moved));
    // Freed without a label, so the owner has to be found by address in this state too.
    free_internal(moved);
}
