// The occlusion module over tomes from the kit's builder: loading and its
// warning, gate states and "Invalid portal index", the merge of several
// query jobs, the portal query's code-5 fallback, and the box, sphere and
// light tests against a query's occlusion buffer. The scene is two cells
// joined by one gate: cell 0 is z in [0, 10], cell 1 is z in [-10, 0], and
// the camera stands in cell 0 looking down -z through the gate.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "External/Umbra/TomeBuilder.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Umbra/UmbraModule.h"

namespace
{
    // Must match the module's warning text: the corrupt-tome test looks for this string in the
    // captured console output.
    const char* const kWarning = "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";

    Umbra::Vector3 KitPoint(float x, float y, float z) { return { { x, y, z } }; }

    // Returns the builder rather than the bytes, so that SetUp can build a good tome from it and
    // the rejection test can build the same scene with a chosen corruption.
    Umbra::TomeBuilder TwoCells()
    {
        Umbra::TomeBuilder builder;
        builder.AddObject(0, KitPoint(-5, -5, 0), KitPoint(5, 5, 0.2f));   // the wall
        builder.AddObject(1, KitPoint(-1, -1, -6), KitPoint(1, 1, -4));    // hidden behind it
        builder.AddObject(2, KitPoint(-1, -1, 3), KitPoint(1, 1, 4));      // in front of it
        builder.AddCluster(KitPoint(-10, -10, 0), KitPoint(10, 10, 10));
        builder.AddCluster(KitPoint(-10, -10, -10), KitPoint(10, 10, 0));
        // The opening is 2 by 2 units around the origin, in the plane z = 0 that both cells share;
        // the last two arguments are the cells it joins. The tests address this gate as index 0.
        builder.AddGate(3, KitPoint(-1, -1, -0.01f), KitPoint(1, 1, 0.01f), 0, 1);
        return builder;
    }

    class UmbraModuleTest : public testing::Test
    {
    protected:
        // Saves the published module and data provider, then puts a fresh module and a freshly
        // loaded tome in place, so a test does not depend on what ran before it.
        void SetUp() override
        {
            // Another test may have left a fake or nothing published.
            m_Previous = GetIUmbra();
            m_PreviousProvider = GetSceneOcclusionDataProvider();
            // InitializeUmbraModule keeps a module that is already published, so without this step
            // the test would run against the earlier one.
            SetIUmbra(nullptr);
            InitializeUmbraModule();
            m_Umbra = GetIUmbra();
            ASSERT_NE(m_Umbra, nullptr);
            m_Bytes = TwoCells().Build();
            m_Tome = m_Umbra->LoadUmbraTome(m_Bytes.data(), m_Bytes.size());
            ASSERT_NE(m_Tome, nullptr);
            // A clear bit is a closed gate, so a test starts with cell 1 hidden until it calls
            // SetGateOpen(true).
            memset(m_Gates, 0, sizeof(m_Gates));
        }
        // Undoes SetUp in reverse: the visibilities made for the tome go first, then the tome,
        // then the saved pointers return. m_Tome may be null here, because two tests release it
        // themselves.
        void TearDown() override
        {
            // The flag is true because NewVisibility passes no index array. The merge test passes
            // its own array and therefore frees that visibility itself with false.
            for (Umbra::Visibility* visibility : m_Visibilities)
                m_Umbra->FreeVisibility(visibility, true, kMemTempJobAlloc);
            m_Umbra->CleanupUmbraTomeData(m_Tome);
            SetIUmbra(m_Previous);
            SetSceneOcclusionDataFunction(m_PreviousProvider);
        }
        // The null argument means no index array of the caller's is used. The result is recorded
        // for TearDown, so a test must not free it without also removing it from m_Visibilities.
        Umbra::Visibility* NewVisibility()
        {
            m_Visibilities.push_back(m_Umbra->AllocateVisibility(m_Tome, nullptr, kMemTempJobAlloc));
            return m_Visibilities.back();
        }
        // The parameters hold pointers to m_Tome and m_Gates, not copies. A gate changed after
        // this call is therefore seen by the next query that uses the same parameters, which the
        // closed and open gate test relies on.
        SceneCullingParameters CameraAt(const Vector3f& position)
        {
            SceneCullingParameters parameters;
            const Umbra::Matrix4x4 clip = Umbra::MakeTestCameraMatrix(KitPoint(position.x, position.y, position.z));
            memcpy(parameters.worldToClipMatrix.m_Data, clip.m, sizeof(clip.m));
            parameters.position = position;
            parameters.umbraTome = m_Tome;
            parameters.umbraGateState = m_Gates;
            return parameters;
        }
        // Copies the indices out in the order the query wrote them, so the comparisons check order
        // as well as content.
        static std::vector<uint32_t> Objects(const Umbra::Visibility* visibility)
        {
            const Umbra::IndexList& list = *visibility->getOutputObjects();
            return std::vector<uint32_t>(list.getPtr(), list.getPtr() + list.getSize());
        }
        void SetGateOpen(bool open) { m_Umbra->SetOcclusionPortalEnabled(m_Tome, m_Gates, 0, open); }

        IUmbra* m_Previous = nullptr;
        GetSceneOcclusionDataFunction m_PreviousProvider = nullptr;
        IUmbra* m_Umbra = nullptr;
        std::vector<uint8_t> m_Bytes;
        const Umbra::Tome* m_Tome = nullptr;
        // Gate 0 is bit 0 of the first byte, as the portal state test checks.
        alignas(16) uint8_t m_Gates[16];
        // Visibilities that TearDown still has to free.
        std::vector<Umbra::Visibility*> m_Visibilities;
    };
}

TEST_F(UmbraModuleTest, TheModuleIsPublishedOnceAndWithdrawnAtCleanup)
{
    InitializeUmbraModule();
    EXPECT_EQ(GetIUmbra(), m_Umbra) << "a second initialise keeps the first";
    // The tome is released through the module that loaded it, before that module goes away. The
    // null pointer then keeps TearDown from releasing it a second time.
    m_Umbra->CleanupUmbraTomeData(m_Tome);
    m_Tome = nullptr;
    CleanupUmbraModule();
    EXPECT_EQ(GetIUmbra(), nullptr);
    InitializeUmbraModule();
    // The old pointer is stale after the cleanup, and TearDown still calls through m_Umbra.
    m_Umbra = GetIUmbra();
    EXPECT_NE(m_Umbra, nullptr);
    // The module published before this test is gone; the new one stands in.
    if (m_Previous != nullptr)
        m_Previous = m_Umbra;
}

// The module's allocation is a root of its own while it is built; with the
// memory profiler on, the thread's current root afterwards is the one before
// (left open, every later allocation of the thread would count as the
// module's).
TEST_F(UmbraModuleTest, BuildingTheModuleLeavesTheThreadsAllocationRootAsItWas)
{
    // The profiler has to exist before the module is rebuilt, or the build would have no
    // allocation root to open and the comparison would prove nothing.
    MemoryProfiler::StaticInitialize();
    ASSERT_NE(MemoryProfiler::s_MemoryProfiler, nullptr);
    m_Umbra->CleanupUmbraTomeData(m_Tome);
    m_Tome = nullptr;
    CleanupUmbraModule();
    // Read after the cleanup and right before the build, so that only InitializeUmbraModule lies
    // between the two readings.
    AllocationRootReference* const before = get_current_allocation_root_reference_internal();
    InitializeUmbraModule();
    EXPECT_EQ(get_current_allocation_root_reference_internal(), before);
    m_Umbra = GetIUmbra();
    ASSERT_NE(m_Umbra, nullptr);
    if (m_Previous != nullptr)
        m_Previous = m_Umbra;
}

TEST_F(UmbraModuleTest, ALoadedTomeIsItsStoredBytes)
{
    // The size is asserted first because memcmp below reads that many bytes from the tome.
    ASSERT_EQ(m_Umbra->GetTomeSize(m_Tome), int(m_Bytes.size()));
    EXPECT_EQ(memcmp(m_Tome, m_Bytes.data(), m_Bytes.size()), 0);
    EXPECT_EQ(m_Umbra->GetUmbraObjectCount(m_Tome), 3);
    // Object index 2 gives back the id 2 that TwoCells passed to AddObject.
    EXPECT_EQ(m_Umbra->GetObjectUserID(m_Tome, 2), 2);
}

TEST_F(UmbraModuleTest, RejectedBytesWarnAndLoadNothing)
{
    // Runs from kCorruptMagic up to, but not including, kCorruptionCount. The capture is created
    // anew in each round, so a warning from one corruption cannot satisfy the check for the next.
    for (int c = Umbra::kCorruptMagic; c < Umbra::kCorruptionCount; ++c)
    {
        SCOPED_TRACE(c);
        const std::vector<uint8_t> bytes = TwoCells().Build(Umbra::TomeCorruption(c));
        ConsoleCapture console;
        EXPECT_EQ(m_Umbra->LoadUmbraTome(bytes.data(), bytes.size()), nullptr);
        EXPECT_TRUE(console.Contains(kWarning)) << console.Text();
    }
    // A null pointer with a size and a valid pointer with size 0 both count as no data: the result
    // is null, but the rebake warning must stay out of the console.
    ConsoleCapture console;
    EXPECT_EQ(m_Umbra->LoadUmbraTome(nullptr, 10), nullptr);
    EXPECT_EQ(m_Umbra->LoadUmbraTome(m_Bytes.data(), 0), nullptr);
    EXPECT_FALSE(console.Contains(kWarning)) << "no data is not old data";
    // Releasing a null tome has to be accepted, since TearDown does it after the tests that clear
    // m_Tome.
    m_Umbra->CleanupUmbraTomeData(nullptr);
}

TEST_F(UmbraModuleTest, PortalStatesChangeOneBitAndRefuseIndicesOutsideTheGates)
{
    SetGateOpen(true);
    EXPECT_EQ(m_Gates[0], 0x01);
    // The tome has one gate, so 1 is the first index past the end. The calls ask to close while
    // gate 0 is open, so an index wrongly applied to gate 0 would clear the bit checked below.
    for (int gate : { 1, -1, 100 })
    {
        ConsoleCapture console;
        m_Umbra->SetOcclusionPortalEnabled(m_Tome, m_Gates, gate, false);
        EXPECT_TRUE(console.Contains("Invalid portal index")) << gate;
    }
    EXPECT_EQ(m_Gates[0], 0x01) << "refused indices change nothing";
    SetGateOpen(false);
    EXPECT_EQ(m_Gates[0], 0x00);
    // With no tome there are no gates to check the index against, so even index 0 must leave the
    // state alone.
    m_Umbra->SetOcclusionPortalEnabled(nullptr, m_Gates, 0, true);
    EXPECT_EQ(m_Gates[0], 0x00);
}

TEST_F(UmbraModuleTest, ThePortalQueryHidesWhatIsBehindAClosedGate)
{
    const SceneCullingParameters parameters = CameraAt(Vector3f(0, 0, 8));
    Umbra::Visibility* visibility = NewVisibility();
    // False means the query gave a usable result and no fallback is needed. Object 1 is missing
    // because it lies wholly in cell 1, behind the closed gate.
    EXPECT_FALSE(m_Umbra->QueryPortalVisibility(visibility, parameters, 0, 0, 1));
    EXPECT_EQ(Objects(visibility), (std::vector<uint32_t>{ 0, 2 }));

    // From z = 8 the near corner of object 1 at x = 1, z = -4 is seen through z = 0 at x = 8 / 12,
    // about 0.67, which is inside the gate's half width of 1. The second query reuses the
    // visibility, so its list must replace the first result and not add to it.
    SetGateOpen(true);
    EXPECT_FALSE(m_Umbra->QueryPortalVisibility(visibility, parameters, 0, 0, 1));
    EXPECT_EQ(Objects(visibility), (std::vector<uint32_t>{ 0, 1, 2 }));
}

TEST_F(UmbraModuleTest, ACameraInNoCellGivesTheFallbackSignal)
{
    // The cells end at z = 10, so a camera at z = 50 is in neither and the query returns true.
    EXPECT_TRUE(m_Umbra->QueryPortalVisibility(NewVisibility(), CameraAt(Vector3f(0, 0, 50)), 0, 0, 1));
}

TEST_F(UmbraModuleTest, MergingJobsKeepsEachIndexOnceAtItsFirstPlace)
{
    SetGateOpen(true);
    // The filler value shows which entries have not been written.
    std::vector<uint32_t> statics(3, 0xFFFFFFFFu);
    CullingOutput output;
    output.visible[kStaticRenderers] = IndexList(statics.data(), 0, 3);
    // This visibility writes straight into statics, so its pushBack(2) below lands in statics[0]
    // while output still has size 0. The other two keep lists of their own.
    m_Visibilities.push_back(m_Umbra->AllocateVisibility(m_Tome, statics.data(), kMemTempJobAlloc));
    Umbra::Visibility* first = m_Visibilities.back();
    Umbra::Visibility* second = NewVisibility();
    Umbra::Visibility* third = NewVisibility();
    // Hand-made job results with a repeat across jobs.
    first->getOutputObjects()->pushBack(2);
    second->getOutputObjects()->pushBack(0);
    second->getOutputObjects()->pushBack(2);
    third->getOutputObjects()->pushBack(1);
    third->getOutputObjects()->pushBack(0);

    // One visibility: only the size is taken over.
    Umbra::Visibility* const one[] = { first };
    m_Umbra->RemoveDuplicatesFromMultipleIndexLists(output, m_Tome, one, 1);
    EXPECT_EQ(output.visible[kStaticRenderers].size, 1);
    EXPECT_EQ(statics, (std::vector<uint32_t>{ 2, 0xFFFFFFFFu, 0xFFFFFFFFu }));

    // The merge keeps 2 from the first list, adds 0 from the second and skips its 2, then adds 1
    // from the third and skips its 0, which gives 2, 0, 1. The first visibility's own list grows
    // to 3 with it.
    Umbra::Visibility* const all[] = { first, second, third };
    m_Umbra->RemoveDuplicatesFromMultipleIndexLists(output, m_Tome, all, 3);
    ASSERT_EQ(output.visible[kStaticRenderers].size, 3);
    EXPECT_EQ(statics, (std::vector<uint32_t>{ 2, 0, 1 }));
    EXPECT_EQ(first->getOutputObjects()->getSize(), 3);
    // Taken out of the list before it is freed, or TearDown would free it again. The flag is false
    // because the index array belongs to the statics vector.
    m_Visibilities.erase(m_Visibilities.begin());
    m_Umbra->FreeVisibility(first, false, kMemTempJobAlloc);
}

TEST_F(UmbraModuleTest, TheCombinerDropsIndicesPastItsMaximum)
{
    uint32_t items[6] = { 1, 0, 0, 0, 0, 0 };
    // The maximum is 4 and items already holds one entry, the 1. Of the six added, 3 and 0 are
    // new, 1 and the second 3 are repeats, and 4 and 1000000 are not below the maximum, so the
    // count ends at 3.
    IndexListCombiner combiner(4, items, 1);
    const uint32_t more[] = { 3, 1, 4, 1000000, 0, 3 };
    combiner.Add(more, 6);
    ASSERT_EQ(combiner.GetCount(), 3);
    EXPECT_EQ(items[1], 3u);
    EXPECT_EQ(items[2], 0u);

    uint32_t none[2] = { 0, 0 };
    // With a maximum of 0 no index is below it, so nothing is accepted.
    IndexListCombiner empty(0, none, 0);
    empty.Add(more, 6);
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST_F(UmbraModuleTest, TheCombinerNeverFillsMoreThanItsMaximumEvenWhenTheFirstListRepeatsAnIndex)
{
    // Room for 4 entries and a guard; the first list names 2 twice, so 4
    // distinct later indices would otherwise run one past the room.
    uint32_t items[5] = { 2, 2, 0, 0, 0xABCDu };
    IndexListCombiner combiner(4, items, 2);
    const uint32_t more[] = { 0, 1, 3 };
    // The count starts at 2, repeat included. 0 and 1 take the last two places, and 3 is dropped
    // although it is new and below the maximum, which leaves the guard in items[4] untouched.
    combiner.Add(more, 3);
    EXPECT_EQ(combiner.GetCount(), 4);
    EXPECT_EQ(items[2], 0u);
    EXPECT_EQ(items[3], 1u);
    EXPECT_EQ(items[4], 0xABCDu);
}

TEST_F(UmbraModuleTest, DynamicBoxesAndSpheresAreTestedAgainstTheQuerysBuffer)
{
    Umbra::Visibility* visibility = NewVisibility();
    // The gates are still zero, so the buffer comes from a query with the gate closed, and what
    // lies at negative z counts as hidden.
    m_Umbra->QueryPortalVisibility(visibility, CameraAt(Vector3f(0, 0, 8)), 0, 0, 1);
    const Umbra::OcclusionBuffer* buffer = m_Umbra->GetUmbraVisibilityOutputBuffer(visibility);

    const AABB boxes[] = { AABB(Vector3f(0, 0, -5), Vector3f(0.5f, 0.5f, 0.5f)), AABB(Vector3f(0, 0, 5), Vector3f(0.5f, 0.5f, 0.5f)),
                           AABB(Vector3f(0, 0, 2), Vector3f(0.5f, 0.5f, 0.5f)) };
    // The entries are indices into boxes. Box 0 at z = -5 is removed and the rest close up in
    // their old order, so 2, 0, 1 becomes 2, 1.
    uint32_t indices[3] = { 2, 0, 1 };
    IndexList list(indices, 3, 3);
    m_Umbra->CullDynamicObjectsUmbra(boxes, buffer, list);
    ASSERT_EQ(list.size, 2);
    EXPECT_EQ(indices[0], 2u);
    EXPECT_EQ(indices[1], 1u);
    IndexList empty(indices, 0, 3);
    m_Umbra->CullDynamicObjectsUmbra(boxes, buffer, empty);
    EXPECT_EQ(empty.size, 0);

    const Vector4f spheres[] = { Vector4f(0, 0, -5, 0.5f), Vector4f(0, 0, 5, 0.5f) };
    // Sphere 0 is hidden and sphere 1 visible, and 0x80 is the bit under test. With clear set, a
    // hidden sphere loses the bit (0x81 to 0x01); without it, the bit stays. The other bits are
    // kept, an empty range changes nothing, and entries outside the range are not touched, as the
    // last case shows for sphere 1.
    const struct { int begin, end; bool clear; uint8_t before[2]; uint8_t after[2]; } cases[] = {
        { 0, 2, true, { 0x81, 0x01 }, { 0x01, 0x81 } },
        { 0, 2, false, { 0x81, 0x01 }, { 0x81, 0x81 } },
        { 1, 1, true, { 0x81, 0x01 }, { 0x81, 0x01 } },
        { 0, 1, true, { 0x80, 0x00 }, { 0x00, 0x00 } },
    };
    for (const auto& c : cases)
    {
        uint8_t results[2] = { c.before[0], c.before[1] };
        m_Umbra->CullBoundingSpheresUmbra(spheres, buffer, c.begin, c.end, results, 0x80, c.clear);
        EXPECT_EQ(results[0], c.after[0]) << c.begin << ".." << c.end << " clear " << c.clear;
        EXPECT_EQ(results[1], c.after[1]) << c.begin << ".." << c.end << " clear " << c.clear;
    }
}

TEST_F(UmbraModuleTest, LocalLightsKeepShadowedSurvivorsFirstThenTheOthers)
{
    std::vector<uint32_t> statics(3);
    CullingOutput output;
    output.visible[kStaticRenderers] = IndexList(statics.data(), 0, 3);
    output.umbraVisibility = NewVisibility();
    output.useOcclusionCulling = true;
    SceneCullingParameters parameters = CameraAt(Vector3f(0, 0, 8));
    parameters.cullingOutput = &output;
    // The query must come before the light test, which reaches this visibility through
    // parameters.cullingOutput.
    m_Umbra->QueryPortalVisibility(output.umbraVisibility, parameters, 0, 0, 1);

    // Lights 1 and 3 are behind the closed gate.
    const Vector4f spheres[] = { Vector4f(0, 0, 5, 1), Vector4f(0, 0, -5, 1), Vector4f(1, 0, 6, 1), Vector4f(0, 0, -6, 1), Vector4f(0, 1, 4, 1) };
    const uint8_t shadows[] = { 0, 1, 1, 0, 1 };
    // The range below starts at entry 1, so the 99 is a guard in front of it. Lights 0, 2 and 4
    // survive; 2 and 4 cast shadows and come first in their old order, then 0.
    uint32_t visible[6] = { 99, 0, 1, 2, 3, 4 };
    UmbraLocalLightCullData data;
    data.parameters = &parameters;
    data.lightSpheres = spheres;
    data.lightCount = 5;
    data.castsShadows = shadows;
    data.visibleLights = visible;
    BlockRange range = { 1, 5, 5 };
    m_Umbra->OcclusionCullLocalLights(&data, range);
    ASSERT_EQ(range.rangeSize, 3);
    EXPECT_EQ(visible[0], 99u) << "outside the range";
    EXPECT_EQ(visible[1], 2u);
    EXPECT_EQ(visible[2], 4u);
    EXPECT_EQ(visible[3], 0u);

    // Both lights are behind the gate, so the range must shrink to nothing.
    uint32_t hidden[2] = { 1, 3 };
    data.visibleLights = hidden;
    BlockRange nothing = { 0, 2, 2 };
    m_Umbra->OcclusionCullLocalLights(&data, nothing);
    EXPECT_EQ(nothing.rangeSize, 0);

    // Without occlusion for the camera, the range is left as it is.
    output.useOcclusionCulling = false;
    // Holds the same two hidden lights, so a size still at 2 shows that the test was skipped and
    // not that the lights passed it.
    BlockRange untouched = { 0, 2, 2 };
    m_Umbra->OcclusionCullLocalLights(&data, untouched);
    EXPECT_EQ(untouched.rangeSize, 2);
}
