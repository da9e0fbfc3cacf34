// LOD groups on game objects with renderers in the renderer scene: the LOD
// masks and indices they write into their renderers' nodes, registration
// while enabled, disabled and deactivated, renderers claimed by two groups,
// forced levels, bounds, world scale, transform changes, the stored forms
// (the current one and the first, whose LODs carried the fade mode) and a
// camera's culling through the global manager.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
    // Time in seconds as the manager sees it during a LODGroupTest: SetUp sets it to 100, and it
    // moves only when a test adds to it, so the age of idle camera data does not depend on how
    // fast the tests run.
    double s_LODGroupNow = 0.0;
    double LODGroupTestClock() { return s_LODGroupNow; }

    class LODGroupTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            LODGroupManager& manager = GetLODGroupManager();
            // The count includes the placeholder entry 0 that disabled groups point at, so a
            // manager without groups reports 1, not 0.
            ASSERT_EQ(manager.GetLODGroupCount(), 1u) << "a test before left LOD groups registered";
            m_Bias = manager.GetLODBias();
            m_MaximumLOD = manager.GetMaximumLOD();
            // Cameras that outlive a test (a reflection probe manager's
            // capture camera) may hold LOD data already.
            m_CameraCount = manager.GetCameraCount();
            // Bias and maximum LOD belong to the global manager. They are saved above and pinned
            // here because the switch distances the tests expect hold for a bias of 1 with no
            // level held back; TearDown puts the saved values back.
            manager.SetLODBias(1.0f);
            manager.SetMaximumLOD(0);
            s_LODGroupNow = 100.0;
            LODGroupManager::SetClockForTests(&LODGroupTestClock);
        }
        void TearDown() override
        {
            // Groups go before the base class tears down and before the entry count is checked. A
            // test that destroys a group itself must first take it out of m_Groups, or it would be
            // destroyed twice.
            for (LODGroup* group : m_Groups)
                DestroyObjectHighLevel(group->GetGameObjectPtr());
            m_Groups.clear();
            RendererTestBase::TearDown();
            LODGroupManager& manager = GetLODGroupManager();
            EXPECT_EQ(manager.GetLODGroupCount(), 1u) << "destroyed groups leave no entries";
            // Idle ones are dropped on the test clock: never more than before.
            EXPECT_LE(manager.GetCameraCount(), m_CameraCount) << "destroyed cameras leave no data";
            manager.SetLODBias(m_Bias);
            manager.SetMaximumLOD(m_MaximumLOD);
            LODGroupManager::SetClockForTests(nullptr);
        }
        void RegisterMessageHandlers() override { LODGroup::InitializeClass(); }

        // Creates a game object with a new, enabled group and records it for TearDown. The game
        // object owns the component, so the reference ends with it.
        LODGroup& MakeGroup(const Vector3f& position, const char* name = "Group")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "LODGroup", nullptr);
            gameObject.GetComponentTransform().SetPosition(position);
            LODGroup* group = gameObject.QueryComponent<LODGroup>();
            m_Groups.push_back(group);
            return *group;
        }
        // Builds an LOD array from pairs of screen height and renderers, finest first. An empty
        // renderer list gives an LOD that shows nothing, and the fade width keeps its default, so
        // tests that need one set it on the result.
        static LODGroup::LODArray LODs(const std::vector<std::pair<float, std::vector<Renderer*>>>& levels)
        {
            LODGroup::LODArray lods(kMemTempAlloc);
            for (const auto& level : levels)
            {
                LODGroup::LOD lod;
                lod.screenRelativeHeight = level.first;
                for (Renderer* renderer : level.second)
                {
                    LODGroup::LODRenderer entry;
                    entry.renderer = renderer;
                    lod.renderers.push_back(entry);
                }
                lods.push_back(lod);
            }
            return lods;
        }
        // Looks the node up through the current scene handle on every call, so a renderer that
        // left and re-entered the scene is still found. The renderer must be in the scene at that
        // moment.
        static const SceneNode& Node(const Renderer& renderer)
        {
            return GetRendererScene().GetRendererNode(renderer.GetSceneHandle());
        }
        // Culls with the camera and returns the scene indices of the dynamic renderers that
        // passed. The clock moves on by 0.1 first, so successive culls happen at different times,
        // and the list is copied because the results end with this function.
        std::vector<uint32_t> VisibleDynamic(Camera& camera)
        {
            s_LODGroupNow += 0.1;
            CullResults results;
            camera.Cull(results);
            EXPECT_TRUE(results.isValid);
            const IndexList& list = results.sceneCullingOutput.visible[kDynamicRenderers];
            return std::vector<uint32_t>(list.indices, list.indices + list.size);
        }

        std::vector<LODGroup*> m_Groups;
        float m_Bias = 1.0f;
        int m_MaximumLOD = 0;
        size_t m_CameraCount = 0;
    };
}

TEST_F(LODGroupTest, ListedRenderersCarryTheGroupIndexAndTheirLODBits)
{
    TestRenderer& shared = MakeRenderer(Vector3f::zero);
    TestRenderer& middle = MakeRenderer(Vector3f::zero);
    TestRenderer& outside = MakeRenderer(Vector3f::zero);
    LODGroup& group = MakeGroup(Vector3f::zero);
    // The mask has one bit per LOD that lists the renderer: LODs 0 and 2 give 1 + 4 = 0b101, LOD 1
    // alone gives 0b010.
    ASSERT_TRUE(group.SetLODArray(LODs({ { 0.6f, { &shared } }, { 0.3f, { &middle } }, { 0.1f, { &shared } } })));
    // Index 0 is the placeholder, so a group that is really registered has an index above it.
    ASSERT_GT(group.GetLODGroupManagerIndex(), 0);

    struct Case { const char* what; Renderer* renderer; uint32_t mask; uint16_t index; Renderer* groupLink; };
    const Case cases[] = {
        { "in LODs 0 and 2", &shared, 0b101, uint16_t(group.GetLODGroupManagerIndex()), nullptr },
        { "in LOD 1", &middle, 0b010, uint16_t(group.GetLODGroupManagerIndex()), nullptr },
        { "listed nowhere", &outside, 0, 0, nullptr },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Node(*c.renderer).lodIndexMask, c.mask) << c.what;
        EXPECT_EQ(Node(*c.renderer).lodGroupIndex, c.index) << c.what;
        EXPECT_EQ(Node(*c.renderer).lodDataIndex, 0) << c.what;
        // A non-zero mask and a link to the group go together; the unlisted renderer has neither.
        EXPECT_EQ(c.renderer->GetLODGroup(), c.mask != 0 ? &group : nullptr) << c.what;
    }
    EXPECT_EQ(group.GetCachedRendererCount(), 2u) << "a renderer in two LODs is cached once";

    // A renderer leaving and re-entering the scene takes its LOD data back from the group.
    shared.SetEnabled(false);
    shared.SetEnabled(true);
    Renderer::UpdateAllRenderersInternal(true);
    EXPECT_EQ(Node(shared).lodIndexMask, 0b101u);

    // A destroyed renderer leaves the group's cache.
    Destroy(middle);
    // Only the shared renderer is left of the two counted above.
    EXPECT_EQ(group.GetCachedRendererCount(), 1u);
}

TEST_F(LODGroupTest, ARendererStaysWithTheFirstGroupThatClaimedIt)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero, 0, "Rock");
    LODGroup& first = MakeGroup(Vector3f::zero, "Near");
    LODGroup& second = MakeGroup(Vector3f::zero, "Far");
    // This call makes the claim. The log capture starts after it, so the warning checked below can
    // only come from the second group's call.
    ASSERT_TRUE(first.SetLODArray(LODs({ { 0.5f, { &renderer } } })));
    LogCapture log;
    // A renderer that is already claimed does not make the call fail: the array is accepted, a
    // warning names the new group first and the owner second, and the renderer is passed over.
    ASSERT_TRUE(second.SetLODArray(LODs({ { 0.5f, { &renderer } } })));
    EXPECT_NE(log.Text().find("Renderer 'Rock' is registered with more than one LODGroup ('Far' and 'Near')."), std::string::npos) << log.Text();
    EXPECT_EQ(renderer.GetLODGroup(), &first);
    EXPECT_EQ(Node(renderer).lodGroupIndex, first.GetLODGroupManagerIndex());
    // The passed-over renderer stays out of the second group's cache, although its LOD array lists
    // it.
    EXPECT_EQ(second.GetCachedRendererCount(), 0u);
}

// A stored file may list any object where a renderer belongs; read as a
// renderer it would be written through.
TEST_F(LODGroupTest, AListedObjectThatIsNoRendererIsSkipped)
{
    TestRenderer& renderer = MakeRenderer(Vector3f(2, 0, 0));
    LODGroup& group = MakeGroup(Vector3f::zero);
    LODGroup::LODArray lods = LODs({ { 0.6f, { &renderer } }, { 0.3f, {} } });
    LODGroup::LODRenderer notARenderer;
    // Built from the transform's instance ID, since a typed pointer could not name a component
    // that is no renderer. This is the state a stored file can produce.
    notARenderer.renderer = PPtr<Renderer>(group.GetGameObject().GetComponentTransform().GetInstanceID());
    lods[0].renderers.push_back(notARenderer);
    // LOD 1 had no renderers, so this entry is its only one. It lets the test check the billboard
    // question on a last LOD without any real renderer.
    lods[1].renderers.push_back(notARenderer);
    ASSERT_TRUE(group.SetLODArray(lods));

    EXPECT_EQ(group.GetCachedRendererCount(), 1u);
    // Bit 0 alone: the foreign entries in both LODs add nothing to the real renderer's mask.
    EXPECT_EQ(Node(renderer).lodIndexMask, 0b01u);
    EXPECT_FALSE(group.HasBillboardTail()) << "a last LOD of one non-renderer";
    MinMaxAABB box;
    GetLODGroupAABBUnawaken(box, group);
    // The renderer sits at x = 2 with a half-size of 0.5 and the group at the origin, so the local
    // box runs from 1.5 to 2.5. The transform's own position at 0 would have pulled the minimum
    // down.
    EXPECT_NEAR(box.GetMin().x, 1.5f, 1e-5f) << "only the renderer's box";
    EXPECT_NEAR(box.GetMax().x, 2.5f, 1e-5f);
}

TEST_F(LODGroupTest, DisablingHidesTheRenderersAndDeactivatingReleasesThem)
{
    Camera& camera = MakeCamera();
    TestRenderer& renderer = MakeRenderer(Vector3f(0, 0, 10));
    LODGroup& group = MakeGroup(Vector3f(0, 0, 10));
    group.SetSize(10.0f);
    ASSERT_TRUE(group.SetLODArray(LODs({ { 0.5f, { &renderer } } })));
    // Visible lists hold scene indices, which are the renderers' handles. One handle serves for
    // the whole test because only the group is switched, not the renderer.
    const uint32_t handle = uint32_t(renderer.GetSceneHandle());
    EXPECT_EQ(VisibleDynamic(camera), std::vector<uint32_t>{ handle });

    // Disabling and deactivating differ. A disabled group keeps its renderers linked with their
    // masks but moves to entry 0, which selects no LOD, so they vanish. A deactivated group lets
    // go of them, and they draw as if they had no group.
    group.SetEnabled(false);
    EXPECT_EQ(group.GetLODGroupManagerIndex(), 0) << "the placeholder entry";
    EXPECT_EQ(renderer.GetLODGroup(), &group) << "still linked";
    EXPECT_EQ(Node(renderer).lodIndexMask, 1u);
    EXPECT_TRUE(VisibleDynamic(camera).empty()) << "entry 0 shows nothing";

    group.SetEnabled(true);
    EXPECT_GT(group.GetLODGroupManagerIndex(), 0);
    EXPECT_EQ(VisibleDynamic(camera), std::vector<uint32_t>{ handle });

    // Takes the group out of the manager altogether: the index becomes -1, not the placeholder 0,
    // and both LOD fields in the node return to zero.
    group.GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_EQ(group.GetLODGroupManagerIndex(), -1);
    EXPECT_EQ(renderer.GetLODGroup(), nullptr);
    EXPECT_EQ(Node(renderer).lodIndexMask, 0u) << "drawn like a renderer without a group";
    EXPECT_EQ(Node(renderer).lodGroupIndex, 0u);
}

TEST_F(LODGroupTest, ACameraSeesTheLODItsDistancePicks)
{
    Camera& camera = MakeCamera();
    TestRenderer& fine = MakeRenderer(Vector3f(0, 0, 10));
    TestRenderer& coarse = MakeRenderer(Vector3f(0, 0, 10));
    LODGroup& group = MakeGroup(Vector3f(0, 0, 10));
    // Size 10 at fov 60: LOD 0 up to a distance of 14.4, LOD 1 up to 28.9.
    group.SetSize(10.0f);
    ASSERT_TRUE(group.SetLODArray(LODs({ { 0.6f, { &fine } }, { 0.3f, { &coarse } } })));
    struct Case { float cameraZ; std::vector<uint32_t> visible; };
    // The group is at z 10, so the distances are 10, 20, 40 and 10 again: finer LOD, coarser LOD,
    // beyond the last switch at 28.9, then back. The last case shows that a group culled once
    // comes back when the camera returns.
    const Case cases[] = {
        { 0.0f, { uint32_t(fine.GetSceneHandle()) } },
        { -10.0f, { uint32_t(coarse.GetSceneHandle()) } },
        { -30.0f, {} },
        { 0.0f, { uint32_t(fine.GetSceneHandle()) } },
    };
    for (const Case& c : cases)
    {
        camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, c.cameraZ));
        EXPECT_EQ(VisibleDynamic(camera), c.visible) << "camera at z " << c.cameraZ;
    }

    // Forcing a level overrides the distance; -1 ends it.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f::zero);
    // The camera is at a distance of 10, where LOD 0 would be picked, so seeing the coarse
    // renderer can only be the effect of the forced level.
    ForceLODLevel(group, 1);
    EXPECT_EQ(VisibleDynamic(camera), std::vector<uint32_t>{ uint32_t(coarse.GetSceneHandle()) });
    ForceLODLevel(group, -1);
    EXPECT_EQ(VisibleDynamic(camera), std::vector<uint32_t>{ uint32_t(fine.GetSceneHandle()) });

    // A smaller bias shortens every switch distance.
    GetLODGroupManager().SetLODBias(0.6f);
    // With a bias of 0.6 LOD 0 ends at 14.4 * 0.6 = 8.7 and LOD 1 at 17.3, so the unchanged
    // distance of 10 now falls into LOD 1.
    EXPECT_EQ(VisibleDynamic(camera), std::vector<uint32_t>{ uint32_t(coarse.GetSceneHandle()) });
}

TEST_F(LODGroupTest, ForcingALevelOutsideTheGroupWarnsAndChangesNothing)
{
    LODGroup& group = MakeGroup(Vector3f::zero);
    ASSERT_TRUE(group.SetLODArray(LODs({ { 0.6f, {} }, { 0.3f, {} }, { 0.1f, {} } })));
    const int index = group.GetLODGroupManagerIndex();
    struct Case { int level; bool warns; uint32_t mask; };
    // The order matters. Level 2 sets bit 2, and the refused levels after it must leave that 0b100
    // in place. Level 3 is the first one past the three LODs; 32 and 40 would also shift beyond a
    // 32-bit mask. A negative level, not just -1, clears the mask without a warning.
    const Case cases[] = { { 2, false, 0b100 }, { 3, true, 0b100 }, { 10, true, 0b100 }, { 32, true, 0b100 }, { 40, true, 0b100 },
                           { -1, false, 0 }, { -40, false, 0 } };
    for (const Case& c : cases)
    {
        // A fresh capture per case, so a warning from an earlier level does not count for a later
        // one.
        LogCapture log;
        ForceLODLevel(group, c.level);
        EXPECT_EQ(log.Text().find("SetLODs: Attempting to force a LOD outside the number available LODs") != std::string::npos, c.warns) << c.level;
        EXPECT_EQ(GetLODGroupManager().GetSelectionData(index).forceMask, c.mask) << c.level;
    }
}

TEST_F(LODGroupTest, MoreThanEightLODsAreRefused)
{
    LODGroup& group = MakeGroup(Vector3f::zero);
    LODGroup::LODArray nine(kMemTempAlloc);
    // One more than the limit, with entries left at their initial values; the count alone decides
    // the refusal.
    nine.resize_initialized(9);
    LogCapture log;
    EXPECT_FALSE(group.SetLODArray(nine));
    EXPECT_NE(log.Text().find("at most 8 LODs"), std::string::npos) << log.Text();
    EXPECT_EQ(group.GetLODCount(), 3) << "the new group's three LODs are kept";
    // Exactly at the limit the same array is accepted and replaces the three LODs.
    nine.resize_initialized(8);
    EXPECT_TRUE(group.SetLODArray(nine));
    EXPECT_EQ(group.GetLODCount(), 8);
}

TEST_F(LODGroupTest, BoundsAndWorldSizeFollowTheTransforms)
{
    LODGroup& empty = MakeGroup(Vector3f(5, 0, 0));
    empty.SetLocalReferencePoint(Vector3f(1, 2, 3));
    empty.SetSize(7.0f);
    // Without a renderer to measure, the call resets both values: the reference point to zero and
    // the size to 1, whatever was set before.
    CalculateLODGroupBoundingBox(empty);
    EXPECT_EQ(empty.GetLocalReferencePoint(), Vector3f::zero) << "no renderers";
    EXPECT_EQ(empty.GetSize(), 1.0f);

    // Renderer boxes of half-size 0.5 at x = 4 and x = 8, group at x = 5.
    TestRenderer& a = MakeRenderer(Vector3f(4, 0, 0));
    TestRenderer& b = MakeRenderer(Vector3f(8, 0, 0));
    LODGroup& group = MakeGroup(Vector3f(5, 0, 0));
    ASSERT_TRUE(group.SetLODArray(LODs({ { 0.6f, { &a } }, { 0.3f, { &b } } })));
    CalculateLODGroupBoundingBox(group);
    // The boxes span x from 3.5 to 8.5. Their centre 6 lies 1 from the group at 5, and the size is
    // the longest side, 8.5 - 3.5 = 5.
    EXPECT_NEAR(group.GetLocalReferencePoint().x, 1.0f, 1e-5f);
    EXPECT_NEAR(group.GetSize(), 5.0f, 1e-5f);
    EXPECT_GT(group.GetLODGroupManagerIndex(), 0) << "still registered after the setters";
    MinMaxAABB unawaken;
    GetLODGroupAABBUnawaken(unawaken, group);
    // The same box relative to the group: 3.5 - 5 = -1.5 and 8.5 - 5 = 3.5.
    EXPECT_NEAR(unawaken.GetMin().x, -1.5f, 1e-5f);
    EXPECT_NEAR(unawaken.GetMax().x, 3.5f, 1e-5f);

    struct Case { Vector3f scale; float worldScale; };
    // The world scale is the largest absolute component: (1, 3, -0.5) gives 3, and a mirrored -2
    // gives 2. The unit scale must come last, since the position check after the loop expects an
    // unscaled reference point.
    const Case cases[] = { { Vector3f(-2, -2, -2), 2.0f }, { Vector3f(1, 3, -0.5f), 3.0f }, { Vector3f(1, 1, 1), 1.0f } };
    for (const Case& c : cases)
    {
        group.GetGameObject().GetComponentTransform().SetLocalScale(c.scale);
        EXPECT_FLOAT_EQ(group.GetWorldSpaceScale(), c.worldScale);
        const LODGroupManager::LODSelectionData& entry = GetLODGroupManager().GetSelectionData(group.GetLODGroupManagerIndex());
        EXPECT_NEAR(entry.worldSize, 5.0f * c.worldScale, 1e-4f) << "a scale change recomputes the entry";
    }
    // The entry follows a move as well: the local reference point (1, 0, 0) plus the new position
    // gives (1, 10, 0).
    group.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 10, 0));
    EXPECT_EQ(GetLODGroupManager().GetSelectionData(group.GetLODGroupManagerIndex()).worldReferencePoint, Vector3f(1, 10, 0));
}

TEST_F(LODGroupTest, ANewGroupHasThreeLODsAndRemovalRenumbersTheLast)
{
    LODGroup& a = MakeGroup(Vector3f::zero);
    ASSERT_EQ(a.GetLODCount(), 3) << "a new component";
    const float heights[] = { 0.6f, 0.3f, 0.1f };
    for (int i = 0; i < 3; ++i)
    {
        // Compared exactly, because the heights are meant to be these very float values, not
        // results of a calculation.
        EXPECT_EQ(a.GetLOD(i).screenRelativeHeight, heights[i]);
        EXPECT_EQ(a.GetLOD(i).fadeTransitionWidth, 0.0f);
    }
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    LODGroup& b = MakeGroup(Vector3f::zero);
    ASSERT_TRUE(b.SetLODArray(LODs({ { 0.5f, { &renderer } } })));
    // Kept in a local because the group it comes from is gone when the index is compared.
    const int aIndex = a.GetLODGroupManagerIndex();
    ASSERT_GT(b.GetLODGroupManagerIndex(), aIndex);
    // The first element is the group destroyed on the next line. Left in the list, TearDown would
    // reach for a destroyed component.
    m_Groups.erase(m_Groups.begin());
    DestroyObjectHighLevel(a.GetGameObjectPtr());
    // Entries stay packed: the last one moves into the gap. The moved group must learn its new
    // index, and so must its renderers' nodes, or culling would look up the wrong entry.
    EXPECT_EQ(b.GetLODGroupManagerIndex(), aIndex);
    EXPECT_EQ(Node(renderer).lodGroupIndex, aIndex) << "the node follows the move";
}

namespace
{
    // Runs on the stored-form fixture, so these tests have neither the manual clock nor the
    // manager checks of LODGroupTest.
    class LODGroupStoredFormTest : public ObjectStoredFormTest
    {
    };

    // Writes a group in the first stored form so that the current reader can be tested on it.
    // Field names, types and order are the format and must not follow changes to LODGroup. The
    // defaults are values the tests read back, such as the size of 4 and the disabled state.
    struct LODGroupV1
    {
        DECLARE_SERIALIZE(LODGroup)
        Vector3f referencePoint = Vector3f(1, 2, 3);
        float size = 4.0f;
        int32_t fadeMode = 0;
        bool animate = true;
        // The old LOD element, which holds a fade mode next to its height and transition width.
        dynamic_array<LODGroup::LODStruct50> lods{ kMemTempAlloc };
        bool enabled = false;
    };

    // The order of the calls is the order of the stored data. Version 1 marks the data as the
    // first form, and the alignment after the bools pads them before the next field.
    template<class T>
    void LODGroupV1::Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(referencePoint, "m_LocalReferencePoint");
        transfer.Transfer(size, "m_Size");
        transfer.Transfer(fadeMode, "m_FadeMode");
        transfer.Transfer(animate, "m_AnimateCrossFading");
        transfer.Align();
        transfer.Transfer(lods, "m_LODs");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
    }
}

TEST_F(LODGroupStoredFormTest, TheCurrentFormRoundTripsThroughBothReaders)
{
    LODGroup* source = &Make<LODGroup>();
    source->SetLocalReferencePoint(Vector3f(1, 2, 3));
    source->SetSize(2.5f);
    source->SetFadeMode(LODGroup::kFadeModeSpeedTree);
    source->SetAnimateCrossFading(true);
    source->SetEnabled(false);
    LODGroup::LODArray lods(kMemTempAlloc);
    lods.resize_initialized(2);
    // Halves, quarters and eighths are exact in binary, so the values read back can be compared
    // without a tolerance.
    lods[0].screenRelativeHeight = 0.5f;
    lods[0].fadeTransitionWidth = 0.25f;
    lods[1].screenRelativeHeight = 0.125f;
    ASSERT_TRUE(source->SetLODArray(lods));
    // The same source goes through both readers and must give the same group from each.
    for (bool trees : { false, true })
    {
        const LODGroup& read = RoundTrip(*source, trees);
        EXPECT_EQ(read.GetLocalReferencePoint(), Vector3f(1, 2, 3));
        EXPECT_EQ(read.GetSize(), 2.5f);
        EXPECT_EQ(read.GetFadeMode(), LODGroup::kFadeModeSpeedTree);
        EXPECT_TRUE(read.GetAnimateCrossFading());
        EXPECT_FALSE(read.GetEnabled());
        ASSERT_EQ(read.GetLODCount(), 2);
        EXPECT_EQ(read.GetLOD(0).fadeTransitionWidth, 0.25f);
        EXPECT_EQ(read.GetLOD(1).screenRelativeHeight, 0.125f);
    }
}

TEST_F(LODGroupStoredFormTest, TheFirstFormTakesTheFadeModeFromItsFirstLOD)
{
    struct Case { int32_t storedMode; int32_t oldFirstMode; bool hasLODs; LODGroup::LODFadeMode read; };
    // The old per-LOD numbers run the other way round: there 1 reads as kFadeModeSpeedTree and 2
    // as kFadeModeCrossFade, while a stored group mode of 1 or 2 reads as cross fade or SpeedTree.
    // An old mode of 0 leaves the group's own mode alone.
    const Case cases[] = {
        { 0, 1, true, LODGroup::kFadeModeSpeedTree },
        { 0, 2, true, LODGroup::kFadeModeCrossFade },
        { 1, 0, true, LODGroup::kFadeModeCrossFade },   // unchanged
        { 2, 1, false, LODGroup::kFadeModeSpeedTree },  // no LODs: nothing changes
    };
    for (const Case& c : cases)
    {
        LODGroupV1 old;
        old.fadeMode = c.storedMode;
        if (c.hasLODs)
        {
            old.lods.resize_initialized(2);
            old.lods[0].screenRelativeHeight = 0.5f;
            old.lods[0].fadeMode = c.oldFirstMode;
            old.lods[0].fadeTransitionWidth = 0.75f;
            old.lods[1].screenRelativeHeight = 0.25f;
            // Gives the second LOD a different mode from the first (1 and 2 swap, 0 becomes 3), so
            // a reader that took the mode from the wrong LOD would fail.
            old.lods[1].fadeMode = 3 - c.oldFirstMode;
        }
        const LODGroup& read = ReadBack<LODGroup>(WriteValue(LODGroup::GetClassIDStatic(), old, "LODGroup"));
        EXPECT_EQ(read.GetFadeMode(), c.read) << c.storedMode << " " << c.oldFirstMode;
        // An empty stored array yields no LODs; the three of a new component do not fill in.
        ASSERT_EQ(read.GetLODCount(), c.hasLODs ? 2 : 0);
        if (c.hasLODs)
        {
            EXPECT_EQ(read.GetLOD(0).screenRelativeHeight, 0.5f);
            EXPECT_EQ(read.GetLOD(0).fadeTransitionWidth, 0.75f);
            EXPECT_EQ(read.GetLOD(1).screenRelativeHeight, 0.25f);
        }
        EXPECT_EQ(read.GetSize(), 4.0f);
        EXPECT_FALSE(read.GetEnabled());
    }
}

TEST_F(LODGroupTest, ExtractedNodesCarryTheirShareOfTheCrossFade)
{
    Camera& camera = MakeCamera();
    TestRenderer& fine = MakeRenderer(Vector3f(0, 0, 10));
    TestRenderer& coarse = MakeRenderer(Vector3f(0, 0, 10));
    TestRenderer& outside = MakeRenderer(Vector3f(0, 0, 10));
    LODGroup& group = MakeGroup(Vector3f(0, 0, 10));
    group.SetSize(10.0f);
    LODGroup::LODArray lods = LODs({ { 0.6f, { &fine } }, { 0.3f, { &coarse } } });
    // Set on the finer LOD, since its own width makes the band at its far end in which both LODs
    // are drawn.
    lods[0].fadeTransitionWidth = 0.5f;
    ASSERT_TRUE(group.SetLODArray(lods));
    group.SetFadeMode(LODGroup::kFadeModeCrossFade);
    // LOD 0 ends at 16.67 with a band of 4.167 before it: a measure of 15
    // (a distance of 15 / 1.1547) is 0.4 of the band from its end.
    const float distance = 15.0f / (2.0f * std::tan(30.0f * 3.1415927f / 180.0f));
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, 10 - distance));
    // Moves the clock by hand as VisibleDynamic does; that helper is no use here because the
    // extraction needs the cull results themselves.
    s_LODGroupNow += 0.1;
    CullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.isValid);
    RenderNodeQueue queue;
    ExtractRenderNodeQueue(results, kExtractionNone, queue);
    struct Case { const char* what; BaseRenderer* renderer; float fade; };
    // The two shares add up to 1: the finer LOD keeps 0.4 and the coarser one gets the other 0.6.
    // A renderer without a group carries 0.
    const Case cases[] = { { "the finer LOD", &fine, 0.4f }, { "the coarser LOD", &coarse, 0.6f }, { "no group", &outside, 0.0f } };
    for (const Case& c : cases)
    {
        bool found = false;
        for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        {
            if (queue.GetNode(i).renderer != c.renderer)
                continue;
            found = true;
            EXPECT_NEAR(queue.GetNode(i).lodFade, c.fade, 1e-3f) << c.what;
        }
        // Needed because the fade is checked only on nodes that match; a renderer missing from the
        // queue would otherwise pass unnoticed.
        EXPECT_TRUE(found) << c.what;
    }
}

// Writes the LOD group seeds of fuzz/DetailRenderersFuzzer (class 0 in mode
// bits 1-3): the current form for the streamed and the safe reader, and the
// first form with its own tree (run with --gtest_also_run_disabled_tests).
TEST_F(LODGroupStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    LODGroup& group = Make<LODGroup>();
    group.SetFadeMode(LODGroup::kFadeModeCrossFade);
    LODGroup::LODArray lods(kMemTempAlloc);
    lods.resize_initialized(3);
    const float heights[3] = { 0.6f, 0.3f, 0.1f };
    for (int i = 0; i < 3; ++i)
    {
        lods[size_t(i)].screenRelativeHeight = heights[i];
        lods[size_t(i)].fadeTransitionWidth = 0.25f;
    }
    ASSERT_TRUE(group.SetLODArray(lods));
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // All three mode bytes in this test leave bits 1-3 clear, which is class 0. The streamed and
    // the safe seed hold the same object bytes and differ only in bit 4.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "lodgroup-streamed", 0x00, none, StoredBytesForTests(group));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "lodgroup-safe", 0x10, none, StoredBytesForTests(group));

    LODGroupV1 old;
    // The old form is disabled by default, so an enabled seed has to say so.
    old.enabled = true;
    old.lods.resize_initialized(2);
    old.lods[0].screenRelativeHeight = 0.5f;
    // With the group's own mode still 0, this sends the reader through the conversion of the old
    // fade mode.
    old.lods[0].fadeMode = 1;
    old.lods[0].fadeTransitionWidth = 0.5f;
    old.lods[1].screenRelativeHeight = 0.2f;
    WriteFuzzSeedWithTreeForTests("DetailRenderersFuzzer", "lodgroup-v1-tree", 0x80, old, "LODGroup");
}
