// The lightmap settings: the class in place of its stub, the manager slot,
// the reference-counted render snapshot copied on write, the probe context
// built from the lightmap and render settings, and the merge of additively
// loaded scenes' lightmaps with their renderers' indices.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Testing/LogCapture.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Testing/EngineTestSupport.h"

namespace lightmap_settings_tests
{
// Puts a newly produced settings object into the manager slot for the length of a test and
// restores the previous occupant afterwards.
class LightmapSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        m_Saved = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
        Object* made = Object::Produce(157, 0, kMemBaseObject, kCreateObjectDefault);
        // These checks stop the set-up before the cast below if the factory yields nothing or an
        // object of another class.
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(LightmapSettings::GetClassIDStatic(), made->GetClassID());
        m_Settings = static_cast<LightmapSettings*>(made);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Settings);
    }
    void TearDown() override
    {
        // The slot is restored before the object is destroyed, so the context does not point at a
        // dead manager.
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Saved);
        // Null when the test has destroyed the object itself, as the snapshot lifetime test does.
        if (m_Settings != nullptr)
            DestroySingleObject(m_Settings);
    }
    LightmapSettings* m_Settings = nullptr;
    Object* m_Saved = nullptr;
};

// The count is read first and compared relatively, so the test does not depend on how many
// references exist at the start.
TEST_F(LightmapSettingsTest, TheActiveSceneSettingsSitInSlot25AndShareOneDefaultSnapshot)
{
    EXPECT_EQ(m_Settings, GetLightmapSettingsPtr());
    EXPECT_EQ(m_Settings, &GetLightmapSettings());
    const SharedLightmapSettingsData& shared = m_Settings->GetSharedData();
    const int references = shared.GetRefCount();
    SharedLightmapSettingsData* acquired = m_Settings->AcquireSharedData();
    // Acquiring returns the same object rather than a copy, which is why the added reference shows
    // through shared as well.
    EXPECT_EQ(&shared, acquired);
    EXPECT_EQ(references + 1, shared.GetRefCount());
    EXPECT_TRUE(acquired->lightmaps.empty());
    EXPECT_EQ(kLightmapsModeCombinedDirectional, acquired->lightmapsMode);
    EXPECT_EQ(Lightmaps::kGIWorkflowIterative, acquired->giWorkflowMode);
    // Any index finds the empty record.
    EXPECT_EQ(TextureID(), acquired->GetLightmapData(0).lightmap);
    acquired->Release();
    EXPECT_EQ(references, shared.GetRefCount());
}

// Destroying the manager drops only its own reference, so the acquired snapshot has to stay
// readable with a count of 1.
TEST_F(LightmapSettingsTest, TheSnapshotOutlivesItsManagerWhileAFrameHoldsIt)
{
    SharedLightmapSettingsData* acquired = m_Settings->AcquireSharedData();
    // Done by hand, in the same order as TearDown, because the manager goes away in the middle of
    // the test.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Saved);
    DestroySingleObject(m_Settings);
    // Keeps TearDown from destroying the object a second time.
    m_Settings = nullptr;
    EXPECT_EQ(1, acquired->GetRefCount());
    EXPECT_TRUE(acquired->lightmaps.empty());
    acquired->Release();
}

TEST_F(LightmapSettingsTest, TheProbeContextTakesTheFinalAmbientProbeAndNoBakedProbes)
{
    RenderSettings* render = static_cast<RenderSettings*>(Object::Produce(RenderSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    render->Reset();
    render->SetAmbientMode(kAmbientFlat);
    // Three different channel values, so that the resulting probe is not uniform across the
    // colours.
    render->SetAmbientSkyColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    LightProbeContext context;
    context.Init(*m_Settings, *render);
    EXPECT_EQ(0, std::memcmp(render->GetFinalAmbientProbe().sh, context.ambientProbe.sh, sizeof(context.ambientProbe.sh)));
    // Without this the comparison above would also pass if both probes were all zero.
    EXPECT_NE(0.0f, context.ambientProbe.sh[0]);
    // The new settings have no probe asset, so Init takes the branch that hands over nothing but
    // the ambient probe.
    EXPECT_EQ(nullptr, context.lightProbes);
    EXPECT_FALSE(context.HasProbeData());
    DestroySingleObject(render);
}
}  // namespace lightmap_settings_tests

// --- merging the lightmaps of additively loaded scenes


namespace lightmap_merge_tests
{
// The active scene's settings in slot 25, and loaded scenes made of a
// settings object and renderers with given static and realtime indices,
// handed to the scene hooks in a load queue as the loader does.
class LightmapMergeTest : public RendererTestBase
{
protected:
    // The active settings start with 1 lightmap, so the first additive scene's static indices move
    // by 1.
    void SetUp() override
    {
        RendererTestBase::SetUp();
        m_Saved = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
        m_Active = MakeSettings(1);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Active);
    }
    void TearDown() override
    {
        // Undone in order: the slot first, then the settings, and last the textures their
        // lightmaps refer to.
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Saved);
        for (LightmapSettings* settings : m_Settings)
            DestroySingleObject(settings);
        for (Texture2D* texture : m_Textures)
            DestroySingleObject(texture);
        RendererTestBase::TearDown();
    }
    // Settings with count lightmaps, each with its own colour texture.
    LightmapSettings* MakeSettings(int count, int mode = kLightmapsModeCombinedDirectional)
    {
        LightmapSettings* settings = static_cast<LightmapSettings*>(Object::Produce(157, 0, kMemBaseObject, kCreateObjectDefault));
        settings->Reset();
        m_Settings.push_back(settings);
        LightmapSettings::LightmapDataVector lightmaps;
        for (int i = 0; i < count; ++i)
        {
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Textures.push_back(texture);
            LightmapData data;
            // Only the colour lightmap is set; the directional one stays empty and takes the black
            // texture in the snapshot.
            data.m_Lightmap = texture;
            lightmaps.push_back(data);
        }
        // SetLightmaps drops the scene ranges, so settings made here belong to no scene until a
        // hook or a handle assigns them.
        settings->SetLightmaps(lightmaps);
        settings->SetLightmapsMode(mode);
        return settings;
    }
    // Takes the indices as stored in the scene, before any merge. By default the realtime index is
    // the none marker, which offsets leave alone.
    TestRenderer& MakeLightmapped(int staticIndex, int realtimeIndex = kLightmapIndexNone)
    {
        TestRenderer& renderer = MakeRenderer(Vector3f(0, 0, 0));
        renderer.SetLightmapIndexInt(staticIndex, kStaticLightmap);
        renderer.SetLightmapIndexInt(realtimeIndex, kDynamicLightmap);
        return renderer;
    }
    // Runs the scene-awakened hook as the loader does for an additive load.
    void LoadAdditive(int handle, LightmapSettings& loaded, const std::vector<TestRenderer*>& renderers, int mode = 1)
    {
        AwakeFromLoadQueue queue(kMemTempAlloc);
        // The merge looks for the settings in the managers queue and for the renderers in the
        // component queue, so both have to be added before the hook runs.
        queue.Add(loaded);
        for (TestRenderer* renderer : renderers)
            queue.Add(*renderer);
        LightmapSettings::OnSceneAwakened(handle, queue, mode);
    }
    // The none marker reads back as -1 here, which is the value the tests compare with.
    static int StaticIndex(const TestRenderer& renderer) { return renderer.GetLightmapIndexInt(kStaticLightmap); }

    LightmapSettings* m_Active = nullptr;
    Object* m_Saved = nullptr;
    std::vector<LightmapSettings*> m_Settings;
    std::vector<Texture2D*> m_Textures;
};

// The merge tests call the hooks directly and would pass without any registration, so this checks
// what InitializeClass registered.
TEST_F(LightmapMergeTest, TheSceneHooksSitOnTheSceneArrays)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    EXPECT_TRUE(SceneCallbacks::Get().afterSceneAwake.IsRegistered(&LightmapSettings::OnSceneAwakened));
    EXPECT_TRUE(callbacks.didUnloadScene.IsRegistered(&LightmapSettings::OnSceneUnloaded));
    EXPECT_TRUE(SceneCallbacks::Get().activeSceneChanged.IsRegistered(&LightmapSettings::OnActiveSceneChanged));
}

// Follows three scenes with 1, 2 and 3 lightmaps through loading and unloading, checking the
// array, the ranges and the renderers' indices together.
TEST_F(LightmapMergeTest, AdditiveLoadsAppendTheirLightmapsAndOffsetTheirRenderers)
{
    AwakeFromLoadQueue firstScene(kMemTempAlloc);
    // Mode 2 is not additive, so the active settings' own lightmap becomes the range of scene 1:
    // first index 0, count 1.
    LightmapSettings::OnSceneAwakened(1, firstScene, 2);
    TestRenderer& first = MakeLightmapped(0);
    TestRenderer& second = MakeLightmapped(1);
    TestRenderer& none = MakeLightmapped(kLightmapIndexNone);
    // One lightmap is in place, so index 1 becomes 1 + 1 = 2.
    LoadAdditive(2, *MakeSettings(2), { &second });
    TestRenderer& third = MakeLightmapped(1);
    TestRenderer& notLightmapped = MakeLightmapped(kLightmapIndexNotLightmapped);
    // Now 3 lightmaps are in place: index 1 becomes 4, while the two markers pass through
    // unchanged.
    LoadAdditive(3, *MakeSettings(3), { &third, &notLightmapped, &none });

    ASSERT_EQ(6u, m_Active->GetLightmaps().size());
    EXPECT_EQ(6u, m_Active->GetSharedData().lightmaps.size());
    EXPECT_EQ(0, StaticIndex(first));
    EXPECT_EQ(2, StaticIndex(second));
    EXPECT_EQ(4, StaticIndex(third));
    EXPECT_EQ(-1, StaticIndex(none)) << "the marker is never offset";
    EXPECT_EQ(kLightmapIndexNotLightmapped, StaticIndex(notLightmapped));
    const dynamic_array<SceneRange>& ranges = m_Active->GetLightmapSceneRanges();
    ASSERT_EQ(3u, ranges.size());
    // Each row holds scene handle, first index and count; every range begins where the one before
    // it ends.
    const int expected[3][3] = { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 3, 3 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[i][0], ranges[i].sceneHandle) << i;
        EXPECT_EQ(expected[i][1], ranges[i].firstIndex) << i;
        EXPECT_EQ(expected[i][2], ranges[i].count) << i;
    }
    // Unloading the middle scene moves the later scene's renderers down by its count.
    LightmapSettings::OnSceneUnloaded(2);
    // The range with first index 1 and count 2 is gone, leaving 6 - 2 = 4 lightmaps. Indices from
    // 3 on drop by 2, so third goes from 4 to 2 and first stays at 0.
    EXPECT_EQ(4u, m_Active->GetLightmaps().size());
    EXPECT_EQ(0, StaticIndex(first));
    EXPECT_EQ(2, StaticIndex(third));
    EXPECT_EQ(-1, StaticIndex(none));
    EXPECT_EQ(3, m_Active->GetLightmapSceneRanges()[1].sceneHandle);
    // The range of scene 3 has closed the gap, moving from 3 to 1.
    EXPECT_EQ(1, m_Active->GetLightmapSceneRanges()[1].firstIndex);
    // Unloading the last moves nothing.
    EXPECT_EQ(-1, m_Active->RemoveLightmaps(3).firstIndex);
    EXPECT_EQ(1u, m_Active->GetLightmaps().size());
    // RemoveLightmaps never touches renderers; only the unload hook applies a remap to them.
    EXPECT_EQ(2, StaticIndex(third));
}

// A differing mode is reported but not adopted: the message names both modes and the active one
// stays.
TEST_F(LightmapMergeTest, TheActiveModeStaysWithAWarningNamingBothModes)
{
    struct Case { int active, loaded; const char* text; };
    const Case cases[] = {
        { kLightmapsModeCombinedDirectional, kLightmapsModeNonDirectional, "Current: Directional. Loaded: Non-Directional. Will use: Directional." },
        { kLightmapsModeNonDirectional, kLightmapsModeSeparateDirectional, "Current: Non-Directional. Loaded: Directional Specular. Will use: Non-Directional." },
    };
    int handle = 10;
    for (const Case& c : cases)
    {
        m_Active->SetLightmapsMode(c.active);
        // A new capture for each case, so a message from the case before cannot satisfy the
        // search.
        LogCapture log;
        // The single lightmap matters: without lightmaps or realtime systems the merge would not
        // compare the modes at all.
        LoadAdditive(handle++, *MakeSettings(1, c.loaded), {});
        EXPECT_NE(std::string::npos, log.Text().find(std::string("The loaded level has a different lightmaps mode than the current one. ") + c.text)) << log.Text();
        EXPECT_EQ(c.active, m_Active->GetLightmapsMode());
    }
    // The same mode, or a scene without lightmaps: no warning.
    LogCapture log;
    LoadAdditive(handle++, *MakeSettings(1, m_Active->GetLightmapsMode()), {});
    LoadAdditive(handle++, *MakeSettings(0, kLightmapsModeNonDirectional), {});
    EXPECT_EQ(std::string::npos, log.Text().find("different lightmaps mode")) << log.Text();
}

TEST_F(LightmapMergeTest, AnAppendPastTheLimitIsRefusedBeforeAnyIndexMoves)
{
    // 65530 in place: 2 more fit, 4 do not.
    LightmapSettings::LightmapDataVector many;
    // Entries without textures are enough here, since the limit counts slots and Rebuild gives
    // empty ones the black texture.
    many.resize_initialized(65530);
    m_Active->SetLightmaps(many);
    TestRenderer& fits = MakeLightmapped(1, 2);
    // 65530 + 2 = 65532 is within the limit of 65533, so the static index 1 becomes 65531.
    LoadAdditive(2, *MakeSettings(2), { &fits });
    EXPECT_EQ(65531, StaticIndex(fits));
    EXPECT_EQ(65532u, m_Active->GetLightmaps().size());

    TestRenderer& refused = MakeLightmapped(0);
    TestRenderer& marker = MakeLightmapped(kLightmapIndexNotLightmapped);
    LogCapture log;
    // 65532 + 4 = 65536 passes the limit, so the whole scene is refused rather than cut down to
    // the one slot left.
    LoadAdditive(3, *MakeSettings(4), { &refused, &marker });
    EXPECT_NE(std::string::npos, log.Text().find("Can't append 4 lightmaps, since that would exceed the 65533 lightmaps limit. ")) << log.Text();
    EXPECT_EQ(65532u, m_Active->GetLightmaps().size()) << "nothing appended";
    EXPECT_EQ(-1, StaticIndex(refused)) << "no index left pointing at slots a later scene fills";
    // Markers are returned before the refusal is looked at, so this one is not turned into none.
    EXPECT_EQ(kLightmapIndexNotLightmapped, StaticIndex(marker));
    // A later scene that fits takes the free slot; the refused renderer still draws nothing.
    LoadAdditive(4, *MakeSettings(1), {});
    // Fills the array to exactly the limit, which is still accepted.
    EXPECT_EQ(65533u, m_Active->GetLightmaps().size());
    EXPECT_EQ(-1, StaticIndex(refused));
}

// Here the append itself fits, 10 + 1 lightmaps, and only the renderer's own index is too large.
TEST_F(LightmapMergeTest, AnIndexWhoseSumPassesTheLastIndexBecomesNone)
{
    LightmapSettings::LightmapDataVector many;
    many.resize_initialized(10);
    m_Active->SetLightmaps(many);
    // 0xFFF8 lies below the last index 0xFFFD, so it counts as an index and not as a marker.
    TestRenderer& beyond = MakeLightmapped(0xFFF8);
    LogCapture log;
    LoadAdditive(2, *MakeSettings(1), { &beyond });
    EXPECT_EQ(-1, StaticIndex(beyond)) << "0xFFF8 + 10 would wrap in 16 bits";
    // The append succeeds and logs no refusal, so this text comes from the overflow message of the
    // merge.
    EXPECT_NE(std::string::npos, log.Text().find("lightmaps limit")) << log.Text();
}

TEST_F(LightmapMergeTest, SingleLoadsTakeTheSceneHandleAndProbesFollowTheLastLoadedScene)
{
    AwakeFromLoadQueue single(kMemTempAlloc);
    // The queue is empty: a single load only assigns the existing lightmaps to scene 7 and looks
    // for no loaded settings.
    LightmapSettings::OnSceneAwakened(7, single, 0);
    ASSERT_EQ(1u, m_Active->GetLightmapSceneRanges().size());
    EXPECT_EQ(7, m_Active->GetLightmapSceneRanges()[0].sceneHandle);
    // A loaded scene without lightmaps still hands over its probe asset.
    LightmapSettings* loaded = MakeSettings(0);
    // Any object can stand for the asset, because the merge hands over the reference without
    // resolving it to a probe class.
    loaded->SetLightProbes(m_Textures.front());
    TestRenderer& renderer = MakeLightmapped(0);
    LoadAdditive(8, *loaded, { &renderer });
    EXPECT_EQ(m_Textures.front()->GetInstanceID(), m_Active->GetLightProbesInstanceID());
    EXPECT_EQ(0, StaticIndex(renderer)) << "no lightmaps: no index moves";
    EXPECT_EQ(1u, m_Active->GetLightmaps().size());
}

// Follows one held snapshot through a change: it must keep its old values while the manager goes
// on with a copy.
TEST_F(LightmapMergeTest, MissingTexturesTakeTheBlackTextureAndTheSnapshotIsCopiedOnWrite)
{
    LightmapSettings::LightmapDataVector lightmaps(1, kMemTempAlloc);
    lightmaps[0].m_Lightmap = m_Textures.front();
    m_Active->SetLightmaps(lightmaps);
    // This second reference is what makes the next setter copy instead of writing in place.
    SharedLightmapSettingsData* held = m_Active->AcquireSharedData();
    EXPECT_EQ(m_Textures.front()->GetUnscaledTextureID(), held->lightmaps[0].lightmap);
    // The directional reference was never set, so its slot holds the black texture's ID.
    EXPECT_EQ(builtintex::GetBlackTextureID(), held->lightmaps[0].indirectLightmap);
    m_Active->SetGIWorkflowMode(Lightmaps::kGIWorkflowOnDemand);
    EXPECT_NE(held, &m_Active->GetSharedData()) << "a held snapshot is never changed";
    EXPECT_EQ(Lightmaps::kGIWorkflowIterative, held->giWorkflowMode);
    EXPECT_EQ(Lightmaps::kGIWorkflowOnDemand, m_Active->GetGIWorkflowMode());
    // The copy made for the mode change has carried the texture IDs along, without a Rebuild.
    EXPECT_EQ(1u, m_Active->GetSharedData().lightmaps.size());
    held->Release();
    const RealtimeLightmapIDData ids[2] = {};
    m_Active->SetDynamicGILightmapTextures(ids, 2);
    // The entries are blank; the test is about the count being taken over and, below, cleared
    // again.
    EXPECT_EQ(2u, m_Active->GetSharedData().realtimeLightmaps.size());
    m_Active->ClearLightmaps();
    EXPECT_TRUE(m_Active->GetSharedData().lightmaps.empty());
    // Clearing the lightmaps empties the realtime IDs too, through the call with null and 0.
    EXPECT_TRUE(m_Active->GetSharedData().realtimeLightmaps.empty());
}
// A stored reference is outside data: one naming an object of another class
// (here the settings object itself) is no lightmap, never used as a texture.
TEST_F(LightmapMergeTest, AReferenceToAnObjectOfAnotherClassReadsAsNoLightmap)
{
    LightmapSettings* other = MakeSettings(0);
    LightmapSettings::LightmapDataVector lightmaps(1, kMemTempAlloc);
    // Built from a bare instance ID, as a stored reference would be, so the type of the object is
    // not checked until it is resolved.
    lightmaps[0].m_Lightmap = PPtr<Texture2D>(other->GetInstanceID());
    lightmaps[0].m_IndirectLightmap = PPtr<Texture2D>(other->GetInstanceID());
    m_Active->SetLightmaps(lightmaps);
    const SharedLightmapSettingsData& shared = m_Active->GetSharedData();
    // The entry keeps its slot, so indices after such a lightmap would not shift.
    ASSERT_EQ(1u, shared.lightmaps.size());
    EXPECT_EQ(builtintex::GetBlackTextureID(), shared.lightmaps[0].lightmap);
    EXPECT_EQ(builtintex::GetBlackTextureID(), shared.lightmaps[0].indirectLightmap);
    // Drops the references before TearDown destroys the object they name.
    m_Active->ClearLightmaps();
}
}  // namespace lightmap_merge_tests
