// The object memory profile and the memory snapshot over a reference walk
// the test gives (a small graph of engine objects): entry counts, reasons,
// the hand-written word stream of one object, and the snapshot's sections
// in their order.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Profiler/ProfilerStats.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Filled by Make, copied into the walk by GivenWalk and destroyed by TearDown. It lives
    // outside the fixture because the walk hook is a plain function pointer and cannot reach a
    // fixture's members.
    std::vector<Object*> s_Objects;
    void GivenWalk(ObjectReferences& out, int)
    {
        out.objects = s_Objects;
        for (const char* name : {"ManagedStaticReferences", "Managers", "Selection", "Scene Object",
                                 "HideAndDontSave, Manager or AssetBundle", "Asset has been edited and not yet saved to disk"})
            out.groupNames.push_back(name);
        // The first object is referenced by the "Managers" group.
        out.referenceCounts.assign(out.objects.size() + out.groupNames.size(), 0);
        // Objects come first, so with 1 object the "Managers" group, second of the six, has its
        // count at index 1 + 1 = 2.
        out.referenceCounts[out.objects.size() + 1] = 1;
        // The single reference names entry 0, so a test needs at least one object before it takes
        // a snapshot.
        out.references = {0};
    }

    class MemorySnapshotsTest : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            Thread::SetMainThreadID();
            StartObjectSystemForTests();
        }
        void SetUp() override { SetObjectReferenceWalk(&GivenWalk); }
        void TearDown() override
        {
            // The collector's walk is put back before the objects go, so the hook no longer leads
            // to destroyed ones.
            SetObjectReferenceWalk(nullptr);
            for (Object* object : s_Objects)
                DestroySingleObject(object);
            s_Objects.clear();
        }
        template<class T>
        T* Make()
        {
            // The cast holds because the class ID asked for is T's own. Adding the object to the
            // list hands it to TearDown, so a test must not destroy it itself.
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            s_Objects.push_back(object);
            return object;
        }
    };

    // Reads the value lowest byte first and moves the cursor on by 4. A stream that is too short
    // makes at() throw, which fails the test.
    uint32_t U32(const std::vector<uint8_t>& bytes, size_t& at)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
        at += 4;
        return value;
    }
}

TEST_F(MemorySnapshotsTest, ReasonsFollowPersistenceHideFlagsKindAndWrapper)
{
    GameObject* gameObject = Make<GameObject>();
    Texture2D* texture = Make<Texture2D>();
    EXPECT_EQ(GetLoadedObjectReason(gameObject), 0);
    EXPECT_EQ(GetLoadedObjectReason(texture), 5);
    texture->SetIsPersistent(true);
    EXPECT_EQ(GetLoadedObjectReason(texture), 8);
    // The object is still persistent here, so this shows that the hide flag is tested before the 8
    // and 9 cases.
    texture->SetHideFlags(32);
    EXPECT_EQ(GetLoadedObjectReason(texture), 2);
}

TEST_F(MemorySnapshotsTest, AnObjectProfileHasEveryObjectGroupRootAndThreeTotals)
{
    Texture2D* texture = Make<Texture2D>();
    texture->SetName("Checker");
    // Gathered the same way as in the profile, so the expected count follows however many roots
    // there are.
    std::vector<MemoryProfiler::RootAllocationInfo> roots;
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->GetRootAllocationInfos(roots);
    std::vector<int32_t> words;
    ObjectMemoryProfiler::TakeMemorySnapshot(words, 0);
    // 1, 2, the flat reference list.
    ASSERT_GE(words.size(), 6u);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], 1);
    // An index into the entries, not a count: entry 0 is the texture.
    EXPECT_EQ(words[3], 0);
    EXPECT_EQ(static_cast<size_t>(words[4]), 1 + 6 + roots.size() + 3);
    // The texture's entry, word for word.
    std::vector<int32_t> expected = {texture->GetInstanceID(), static_cast<int32_t>(texture->GetRuntimeMemorySize()), 0, 5};
    WriteString(expected, "Checker");
    WriteString(expected, "Texture2D");
    ASSERT_GE(words.size(), 5 + expected.size());
    EXPECT_EQ(std::vector<int32_t>(words.begin() + 5, words.begin() + 5 + expected.size()), expected);
    // The "Managers" group: 0, 0, one reference, 10, its name, "".
    size_t at = 5 + expected.size();
    // The texture's entry ends at 5 + 9 = 14, with 4 words, 2 for the name and 3 for the class
    // name; adding 11 lands on 25.
    at += 4 + 6 + 1;  // the first group: four words, "ManagedStaticReferences" (6 words) and "" (1)
    EXPECT_EQ(words[at], 0);
    EXPECT_EQ(words[at + 2], 1);
    EXPECT_EQ(words[at + 3], 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(&words[at + 4]), "Managers");
    EXPECT_EQ(static_cast<uint32_t>(words.back()), 0xAFAFAFAFu);
    // The three totals close the list, named in the class-name place.
    std::string tail(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    for (const char* total : {"System.ExecutableAndDlls", "ManagedHeap.UsedSize", "ManagedHeap.ReservedUnusedSize"})
        EXPECT_NE(tail.find(total), std::string::npos) << total;
}

TEST_F(MemorySnapshotsTest, ASnapshotHasItsEightTagsInOrderWithEmptyManagedSections)
{
    Make<Texture2D>();
    Make<GameObject>();
    std::vector<uint8_t> bytes;
    MemorySnapshots::CaptureMemorySnapshot(bytes);
    size_t at = 0;
    EXPECT_EQ(U32(bytes, at), 0xFABCED01u);
    EXPECT_EQ(U32(bytes, at), 3u);
    for (uint32_t tag : {0x9111DAAAu, 0x147358AAu, 0x4891AEFDu, 0x3456132Cu})
    {
        EXPECT_EQ(U32(bytes, at), tag);
        EXPECT_EQ(U32(bytes, at), 0u);
    }
    EXPECT_EQ(U32(bytes, at), 0x78514753u);
    const uint32_t types = U32(bytes, at);
    EXPECT_GT(types, 10u);
    // Below the lowest ID, so a type with ID 0 passes; a strict rise also rules out duplicates.
    int previous = -1;
    for (uint32_t t = 0; t < types; ++t)
    {
        const int id = static_cast<int>(U32(bytes, at));
        EXPECT_GT(id, previous);
        previous = id;
        U32(bytes, at);
        at += strlen(reinterpret_cast<const char*>(&bytes.at(at))) + 1;
    }
    EXPECT_EQ(U32(bytes, at), 0x6173FAFEu);
    ASSERT_EQ(U32(bytes, at), 2u);
    for (int o = 0; o < 2; ++o)
    {
        at += strlen(reinterpret_cast<const char*>(&bytes.at(at))) + 1;
        EXPECT_EQ(U32(bytes, at), static_cast<uint32_t>(s_Objects[o]->GetInstanceID()));
        // Skips size, class ID, hide flags and flags, 4 bytes each, and the 8-byte address: 24
        // bytes.
        at += 4 * 4 + 8;
        EXPECT_EQ(U32(bytes, at), 0xFFFFFFFFu);
        const uint32_t references = U32(bytes, at);
        at += 4 * references;
    }
    EXPECT_EQ(U32(bytes, at), 0x0183EFACu);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(U32(bytes, at), 0u);
    EXPECT_EQ(U32(bytes, at), 0x865EEAAFu);
    // Ending exactly at the size shows that nothing follows the end tag.
    EXPECT_EQ(at, bytes.size());
}
