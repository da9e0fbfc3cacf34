// Reflection probes without a GPU, on the recording null device: the
// component (its box, validation, textures, setters and its stored form
// through files of the build writer, with the older forms written as
// structures of their layout), the sampling and ranking on hand-built
// contexts and on probes registered with the manager, and the manager's
// scheduling driven frame by frame by a small harness that counts the
// manager updates that run jobs.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace reflection_probe_tests
{
// Probes on game objects, the manager's settings in their slots (time,
// quality with realtime probes on, render settings with one bounce), and a
// frame driver that advances the frame count and runs one manager update.
class ReflectionProbeTest : public CameraTestBase
{
protected:
    // The order matters: the capabilities are saved before they are changed, the render texture
    // services start once the capabilities are in place, and the settings objects exist before
    // their slots point at them. TearDown undoes the steps and checks that no job or lent renderer
    // is left over.
    void SetUp() override
    {
        CameraTestBase::SetUp();
        ASSERT_NE(nullptr, GetReflectionProbesPtr());
        m_Probes = &GetReflectionProbes();
        // Probe textures and cube renders as a device with mip-mapped render
        // textures of every format makes them; the capture renders through
        // temporary buffers, found by their surfaces.
        GraphicsCaps& caps = GetGraphicsCaps();
        // A full copy, so a test may change any capability, as the HDR test does, and TearDown
        // still puts back what the process had.
        m_SavedCaps = caps;
        caps.hasRenderTextureMips = true;
        caps.supportsRenderTextures = true;
        caps.supportsRenderToCubemap = true;
        for (bool& format : caps.supportsRenderTextureFormat)
            format = true;
        RenderTextureMap::Initialize();
        // Remembers who made the buffer manager: one that was already there belongs to somebody
        // else, and TearDown must leave it running.
        m_MadeBufferManager = GetRenderBufferManagerPtr() == nullptr;
        if (m_MadeBufferManager)
            InitRenderBufferManager();
        ASSERT_EQ(0u, m_Probes->GetActiveProbes().size()) << "no probe of another test is left registered";
        m_Time = ProduceForTests<TimeManager>();
        m_Quality = ProduceForTests<QualitySettings>();
        m_Render = ProduceForTests<RenderSettings>();
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kTimeManager, m_Time));
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kQualitySettings, m_Quality));
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kRenderSettings, m_Render));
        // With realtime probes off the manager keeps its jobs queued, so the scheduling tests need
        // this on; JobsWaitWhileRealtimeProbesAreOffInTheQualitySettings turns it off itself.
        m_Quality->SetRealtimeReflectionProbes(true);
        // One bounce makes a full refresh render its six faces once. The test of repeated bounces
        // sets other counts.
        m_Render->SetReflectionBounces(1);
        // The clock starts at frame 100, and Frame() advances the count before it updates, so the
        // first driven frame is 101.
        m_Time->SetClocks(0, 0, 0, m_Frame);
    }
    // The probes go first, because the checks below expect that destroying them has dropped their
    // jobs and freed their renderers. Only then can the pool be emptied, which in turn has to
    // happen while the render texture services still run.
    void TearDown() override
    {
        for (GameObject* gameObject : m_Objects)
            DestroyObjectHighLevel(gameObject);
        m_Objects.clear();
        EXPECT_EQ(0, m_Probes->GetPendingJobCount()) << "removed probes leave no jobs";
        for (ProbeRenderer* renderer : m_Probes->GetRendererPool())
            EXPECT_TRUE(renderer->IsFree()) << "removed probes hold no renderer";
        m_Probes->CleanupRendererPool(true);
        m_Probes->SetDefaultTexture(PPtr<Texture>(), 1.0f);
        // The slots are given up before the three settings objects are destroyed further down;
        // otherwise the manager context would for a while point at destroyed objects.
        m_Slots.clear();
        RenderTexture::SetActive(nullptr);
        GetRenderManager().SetCurrentCamera(nullptr);
        if (m_MadeBufferManager)
            CleanupRenderBufferManager();
        RenderTextureMap::Cleanup();
        // Restored after the render textures are cleaned up, so that they are released under the
        // same capabilities they were made with.
        GetGraphicsCaps() = m_SavedCaps;
        for (Object* object : { static_cast<Object*>(m_Time), static_cast<Object*>(m_Quality), static_cast<Object*>(m_Render) })
            DestroySingleObject(object);
        CameraTestBase::TearDown();
    }
    ReflectionProbe& MakeProbe(const Vector3f& position = Vector3f(0, 0, 0), const char* name = "Probe")
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "ReflectionProbe", nullptr);
        // Recorded so that TearDown destroys it. A test that destroys its probe earlier has to go
        // through DestroyProbe, which takes the object off this list.
        m_Objects.push_back(&gameObject);
        gameObject.GetComponentTransform().SetPosition(position);
        return *gameObject.QueryComponent<ReflectionProbe>();
    }
    // Gives a realtime probe that is fully set up. Becoming one queues a full refresh of its own,
    // so a test that counts jobs first calls Frame() once to let that refresh run.
    ReflectionProbe& MakeRealtimeProbe(ReflectionProbe::RefreshMode refresh, ReflectionProbe::TimeSlicingMode slicing, const char* name = "Probe")
    {
        ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0), name);
        probe.SetRefreshMode(refresh);
        probe.SetTimeSlicingMode(slicing);
        probe.SetResolution(16);
        // The mode comes last, so that the refresh it causes already sees the refresh mode, the
        // slicing and the small resolution.
        probe.SetMode(ReflectionProbe::kModeRealtime);
        return probe;
    }
    void DestroyProbe(ReflectionProbe& probe)
    {
        GameObject* gameObject = probe.GetGameObjectPtr();
        // Taken off the list before it is destroyed, or TearDown would destroy the same object a
        // second time.
        m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), gameObject), m_Objects.end());
        DestroyObjectHighLevel(gameObject);
    }
    // One frame: the next frame count, then the manager's update; counts
    // the updates that ran a job.
    bool Frame()
    {
        m_Time->SetClocks(0, 0, 0, ++m_Frame);
        // Read before the update, because the update both runs jobs and may queue new ones, as it
        // does for probes that refresh every frame.
        const int before = m_Probes->GetPendingJobCount();
        const bool presented = m_Probes->Update();
        // Comparing the counts alone is not enough: an update that runs one job and queues another
        // ends with the same number. Jobs waiting beforehand therefore count too, and a changed
        // number covers jobs queued within the update itself.
        if (before > 0 || m_Probes->GetPendingJobCount() != before)
            m_JobUpdates++;
        return presented;
    }

    ReflectionProbes* m_Probes = nullptr;
    GraphicsCaps m_SavedCaps;
    bool m_MadeBufferManager = false;
    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    RenderSettings* m_Render = nullptr;
    // Each scope holds one settings object in its manager slot; clearing the vector gives the
    // slots back.
    std::vector<std::unique_ptr<ManagerSlotScope> > m_Slots;
    // The frame count last given to the time manager. Render IDs are frame counts, so tests
    // compare them with this value.
    int m_Frame = 100;
    // Tests set this to 0 after the set-up refresh has run, so that it counts only the updates
    // they are about.
    int m_JobUpdates = 0;
};

// Makes the built-in textures, which stay for the rest of the process
// (the golden test of the built-in textures needs a process where they are
// not made yet): its tests run in a process of their own.
class ReflectionProbeBlackCubeFreshProcessTest : public ReflectionProbeTest
{
protected:
    // The assertion matters for the tests built on this: they compare a probe's texture with the
    // black cube, and two null pointers would compare equal.
    void SetUp() override
    {
        ReflectionProbeTest::SetUp();
        builtintex::GenerateBuiltinTextures();
        ASSERT_NE(nullptr, builtintex::GetBlackCube());
    }
};

// --- the component

TEST_F(ReflectionProbeTest, TheBoxFollowsThePositionOnlyWithHalfTheSizeAsExtents)
{
    // The negative x size gives a positive extent, since |-4| / 2 = 2. The centre is the position
    // plus the offset: (1 + 0.5, 2 + 0, 3 - 1) = (1.5, 2, 2).
    ReflectionProbe& probe = MakeProbe(Vector3f(1, 2, 3));
    probe.SetBoxSize(Vector3f(-4, 2, 6));
    probe.SetBoxOffset(Vector3f(0.5f, 0, -1));
    Transform& transform = probe.GetGameObject().GetComponentTransform();
    Quaternionf turned;
    LookRotationToQuaternion(Vector3f(1, 0, 1), Vector3f(0, 1, 0), &turned);
    // The first pass checks the untouched transform and then turns and scales it at its end, so
    // the second pass expects the same numbers although rotation and scale have changed.
    for (int step = 0; step < 2; ++step)
    {
        SCOPED_TRACE(step == 0 ? "plain" : "rotated and scaled");
        EXPECT_EQ(Vector3f(2, 1, 3), probe.GetGlobalExtents());
        EXPECT_EQ(Vector3f(1.5f, 2, 2), probe.GetGlobalCenter());
        EXPECT_EQ(AABB(Vector3f(1.5f, 2, 2), Vector3f(2, 1, 3)), probe.GetGlobalAABB());
        transform.SetRotation(turned);
        transform.SetLocalScale(Vector3f(3, -2, 0.5f));
    }
}

TEST_F(ReflectionProbeTest, ValidationClampsTheClipRangeResolutionAndNegativeValues)
{
    struct Case { float nearClip, farClip; int resolution; float negative; float wantNear, wantFar; int wantResolution; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first row has the far plane before the near one: it is moved to 0.3 + 0.00001. In the
    // second, near 0 rises to 0.01 and resolution 1 to 2. In the third, near is NaN and becomes
    // 0.01, and far follows as 0.01 + 0.00001.
    const Case cases[] = {
        { 0.3f, 0.2f, 128, 1.0f, 0.3f, 0.30001f, 128 },
        { 0.0f, 50.0f, 1, -2.0f, 0.01f, 50.0f, 2 },
        { nan, nan, -7, nan, 0.01f, 0.01001f, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "near " << c.nearClip << " far " << c.farClip);
        ReflectionProbe& probe = MakeProbe();
        probe.SetNearClip(c.nearClip);
        probe.SetFarClip(c.farClip);
        probe.SetResolution(c.resolution);
        probe.SetShadowDistance(c.negative);
        probe.SetIntensityMultiplier(c.negative);
        probe.SetBlendDistance(c.negative);
        // NaN < 0 is false, so the NaN row stores importance 4 and expects it back unchanged; only
        // the row with -2 stores -3 and expects 0.
        probe.SetImportance(int16_t(c.negative < 0 ? -3 : 4));
        probe.CheckConsistency();
        EXPECT_FLOAT_EQ(c.wantNear, probe.GetNearClip());
        EXPECT_FLOAT_EQ(c.wantFar, probe.GetFarClip());
        EXPECT_EQ(c.wantResolution, probe.GetResolution());
        // NaN >= 0 is false as well, so both a negative value and NaN are expected to end as 0.
        const float kept = c.negative >= 0 ? c.negative : 0.0f;
        EXPECT_EQ(kept, probe.GetShadowDistance());
        EXPECT_EQ(kept, probe.GetIntensityMultiplier());
        EXPECT_EQ(kept, probe.GetBlendDistance());
        EXPECT_EQ(c.negative < 0 ? 0 : 4, probe.GetImportance());
    }
}

TEST_F(ReflectionProbeBlackCubeFreshProcessTest, TheTextureFollowsTheModeAndARealtimeProbeWithoutAResultSamplesTheBlackCube)
{
    ReflectionProbe& probe = MakeProbe();
    RenderTexture* baked = ProduceForTests<RenderTexture>();
    RenderTexture* custom = ProduceForTests<RenderTexture>();
    // Both textures are set from the start, so that a change of mode alone decides which one
    // GetTexture returns: the baked one first, then the custom one, then the realtime result.
    probe.SetBakedTexture(PPtr<Texture>(baked->GetInstanceID()));
    probe.SetCustomBakedTexture(PPtr<Texture>(custom->GetInstanceID()));
    Texture* black = builtintex::GetBlackCube();
    ASSERT_NE(nullptr, black);
    EXPECT_EQ(baked, probe.GetTexture());
    probe.SetMode(ReflectionProbe::kModeCustom);
    EXPECT_EQ(custom, probe.GetTexture());
    probe.SetMode(ReflectionProbe::kModeRealtime);
    EXPECT_EQ(black, probe.GetTexture()) << "no result yet";
    // Gives the probe slot 0, so that the later check of cubeInfos[0] really looks at this probe.
    m_Probes->UpdateSampleData();
    ASSERT_EQ(0, probe.GetSlotIndex());

    // Even without a renderer the probe gets a realtime texture and records the current frame as
    // the one it finished in, which gives the steps below a result to clear or destroy.
    probe.UseRendererResult(nullptr);
    ASSERT_NE(nullptr, probe.GetRealtimeTexture());
    EXPECT_EQ(probe.GetRealtimeTexture(), probe.GetTexture());
    EXPECT_EQ(m_Frame, probe.GetFinishedFrame());
    probe.ClearRenderTextures();
    EXPECT_EQ(nullptr, probe.GetRealtimeTexture());
    EXPECT_EQ(black, probe.GetTexture()) << "cleared";
    // A result destroyed from elsewhere (an unload of engine objects) is
    // neither sampled nor destroyed again.
    probe.UseRendererResult(nullptr);
    // The probe still refers to the texture when it is destroyed here. GetTexture has to notice
    // that it is gone, and the ClearRenderTextures call after it has to cope with a result that no
    // longer exists.
    DestroySingleObject(probe.GetRealtimeTexture());
    EXPECT_EQ(black, probe.GetTexture());
    probe.ClearRenderTextures();
    // No UpdateSampleData call stands between the last change and this check, so the context entry
    // must have been brought up to date by the probe's own calls.
    EXPECT_EQ(int32_t(black->GetTextureID().m_ID), m_Probes->GetContext().cubeInfos[0].textureID) << "the entry follows";

    LogCapture log;
    // A value outside the enumeration yields no texture at all, not the black cube, and is
    // reported in the log.
    probe.SetMode(ReflectionProbe::Mode(7));
    EXPECT_EQ(nullptr, probe.GetTexture());
    EXPECT_NE(std::string::npos, log.Text().find("Unknown probe mode: 7")) << log.Text();
    // The fixture destroys only the game objects and settings it made, so textures a test produces
    // are destroyed by the test.
    DestroySingleObject(baked);
    DestroySingleObject(custom);
}

TEST_F(ReflectionProbeTest, SettersWriteOnlyChangesAndOnlyModeChangesOfAnAutoRefreshingProbeSchedule)
{
    // Each setter is tried with the value already held and then with a new one. Leaving the
    // every-frame refresh schedules nothing; coming back to it queues one full refresh of all six
    // faces.
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshEveryFrame, ReflectionProbe::kTimeSlicingAllFacesAtOnce);
    // Lets the refresh that MakeRealtimeProbe caused run, so that the immediate queue is empty
    // when the counting starts.
    Frame();
    ASSERT_EQ(0, m_Probes->GetImmediateJobs().size()) << "the refresh of the set-up ran";
    probe.SetMode(ReflectionProbe::kModeRealtime);
    probe.SetRefreshMode(ReflectionProbe::kRefreshEveryFrame);
    EXPECT_EQ(0u, m_Probes->GetImmediateJobs().size()) << "the current modes schedule nothing";
    probe.SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
    EXPECT_EQ(0u, m_Probes->GetImmediateJobs().size()) << "no longer refreshing itself";
    probe.SetRefreshMode(ReflectionProbe::kRefreshEveryFrame);
    ASSERT_EQ(1u, m_Probes->GetImmediateJobs().size());
    EXPECT_EQ(int(ReflectionProbeJob::kFullRefresh), m_Probes->GetImmediateJobs()[0].type);
    EXPECT_EQ(int(ReflectionProbe::kAllFacesMask), m_Probes->GetImmediateJobs()[0].argument);
}

TEST_F(ReflectionProbeTest, AnUnsupportedHDRFormatTurnsHDROffWithAWarning)
{
    ReflectionProbe& probe = MakeProbe();
    probe.SetMode(ReflectionProbe::kModeRealtime);
    GraphicsCaps& caps = GetGraphicsCaps();
    const int format = GetGfxDevice().GetDefaultHDRRTFormat();
    // Kept for the line at the end, which puts the format's support back within the test.
    const bool supported = caps.supportsRenderTextureFormat[format];
    for (bool hdrSupported : { true, false })
    {
        caps.supportsRenderTextureFormat[format] = hdrSupported;
        // HDR is switched on again for each pass, since the pass without support is expected to
        // switch it off.
        probe.SetHDR(true);
        // A new capture for each pass, so that a warning can only come from the load being
        // checked.
        LogCapture log;
        probe.AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(hdrSupported, probe.GetHDR());
        // Compares two truth values: the warning has to be there exactly when the format is
        // unsupported, so the supported pass also proves that no needless warning is logged.
        EXPECT_EQ(!hdrSupported, log.Text().find("HDR Render Texture not supported, disabling HDR on reflection probe.") != std::string::npos)
            << log.Text();
    }
    caps.supportsRenderTextureFormat[format] = supported;
}

// --- the stored form

class ReflectionProbeStoredFormTest : public ObjectStoredFormTest
{
protected:
    ReflectionProbe& MakeLoose() { return Make<ReflectionProbe>(); }
    ReflectionProbe& ReadBack(const SerializedFileImage& image) { return ObjectStoredFormTest::ReadBack<ReflectionProbe>(image); }

public:
    // Runs the probe's own transfer into a memory buffer, without file header or type tree. Two
    // probes with the same stored fields give the same bytes, which lets the tests compare them
    // with memcmp.
    static dynamic_array<uint8_t> Bytes(ReflectionProbe& probe)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        probe.VirtualRedirectTransfer(writer);
        // The writer works through a cache, so the bytes are complete only after this call;
        // returning earlier could lose the tail.
        cache.CompleteWriting();
        return bytes;
    }
};

namespace
{
    // Sets values that can be told apart in the stored bytes, so that a skipped or swapped field
    // shows. The neighbouring switches differ (HDR off, box projection on), and the importance is
    // negative, so losing its sign would show as well.
    void FillDistinct(ReflectionProbe& probe)
    {
        probe.SetType(ReflectionProbe::kTypeCard);
        probe.SetMode(ReflectionProbe::kModeCustom);
        probe.SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
        probe.SetTimeSlicingMode(ReflectionProbe::kTimeSlicingIndividualFaces);
        probe.SetResolution(256);
        probe.SetImportance(-2);
        probe.SetBoxSize(Vector3f(1, 2, 3));
        probe.SetBoxOffset(Vector3f(-1, 0.5f, 4));
        probe.SetNearClip(0.5f);
        probe.SetFarClip(70.0f);
        probe.SetShadowDistance(12.0f);
        probe.SetClearFlags(2);
        probe.SetBackgroundColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
        probe.SetCullingMask(0x00F0F00Fu);
        probe.SetIntensityMultiplier(1.5f);
        probe.SetBlendDistance(0.25f);
        probe.SetHDR(false);
        probe.SetBoxProjection(true);
        probe.SetUseOcclusionCulling(false);
    }
}

TEST_F(ReflectionProbeStoredFormTest, VersionTwoRoundTripsByteExactThroughBothReadersInItsStoredOrder)
{
    ReflectionProbe& source = MakeLoose();
    FillDistinct(source);
    const dynamic_array<uint8_t> expected = Bytes(source);
    // After the behaviour's reference and switch: six ints, two vectors,
    // three floats, the clear flags, a colour, the mask, two floats, four
    // bools, the int16 importance, padding to 4, then the two references.
    const size_t behaviour = 12 + 4;
    // 16 + 24 + 24 + 12 + 4 + 16 + 4 + 8 + 4 = 112. The two importance bytes are then padded to 4
    // and followed by two 12-byte references, which makes 140 bytes in all.
    const size_t importanceAt = behaviour + 6 * 4 + 6 * 4 + 3 * 4 + 4 + 16 + 4 + 2 * 4 + 4;
    ASSERT_EQ(importanceAt + 4 + 2 * 12, expected.size());
    int16_t importance = 0;
    memcpy(&importance, expected.data() + importanceAt, 2);
    EXPECT_EQ(-2, importance);
    // The four bools fill the 4 bytes before the importance, one byte each, so they start at 108
    // and box projection follows at 109.
    EXPECT_EQ(0, expected[importanceAt - 4]) << "m_HDR off";
    EXPECT_EQ(1, expected[importanceAt - 3]) << "then box projection on";
    // Without type trees the data is read straight in the current layout; with them the fields are
    // matched by the stored tree. Both ways have to arrive at the same probe.
    for (bool trees : { false, true })
    {
        SCOPED_TRACE(trees ? "safe reader" : "streamed reader");
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        ReflectionProbe& read = ReadBack(writer.Build());
        EXPECT_EQ(ReflectionProbe::kTypeCard, read.GetType());
        EXPECT_EQ(-2, read.GetImportance());
        EXPECT_EQ(0x00F0F00Fu, read.GetCullingMask());
        EXPECT_EQ(1.5f, read.GetIntensityMultiplier());
        // Writing the probe that was read and comparing all bytes also covers the fields that are
        // not checked one by one above.
        const dynamic_array<uint8_t> again = Bytes(read);
        ASSERT_EQ(expected.size(), again.size());
        EXPECT_EQ(0, memcmp(expected.data(), again.data(), expected.size()));
    }
}

namespace
{
    struct OldBitField
    {
        uint32_t m_Bits;
        static const char* GetTypeString() { return "BitField"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            // The version stored with the mask is what tells the reader to apply its conversion;
            // the bits themselves are written as they are.
            transfer.Transfer(m_Bits, "m_Bits");
        }
    };

    // The first stored version: the same fields, a version-1 mask.
    struct ProbeV1
    {
        uint32_t mask = 0;
        float intensity = 1.0f;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            PPtr<Object> gameObject;
            transfer.Transfer(gameObject, "m_GameObject");
            uint8_t enabled = 1;
            transfer.Transfer(enabled, "m_Enabled");
            // The switch is a single byte; the padding brings the mode to a multiple of 4, as in
            // the behaviour part of the current form.
            transfer.Align();
            // Realtime instead of a fresh probe's baked mode, so that the test can see that the
            // mode was really read from the old data.
            int32_t mode = ReflectionProbe::kModeRealtime;
            transfer.Transfer(mode, "m_Mode");
            OldBitField bits{ mask };
            transfer.Transfer(bits, "m_CullingMask");
            transfer.Transfer(intensity, "m_IntensityMultiplier");
        }
    };
}

TEST_F(ReflectionProbeStoredFormTest, VersionOneIntensitiesBecomeGammaAndLayerFiveMasksGainTheUpperLayers)
{
    struct Case { float intensity, wantIntensity; uint32_t mask, wantMask; };
    // Intensities go from linear to gamma: 0.002 * 12.92 = 0.02584, 1.055 * 0.5^(1 / 2.4) - 0.055
    // = 0.735357, and above 1 the curve is 2^(1 / 2.2) = 1.370351. A negative one becomes 0. A
    // mask with bit 5 gains bits 16 to 31, so 0x21 becomes 0xFFFF0021, while a mask with only bit
    // 4 stays.
    const Case cases[] = {
        { 0.5f, 0.7353570f, 1u << 5, (1u << 5) | 0xFFFF0000u },
        { 2.0f, 1.3703510f, 1u << 4, 1u << 4 },
        { 1.0f, 1.0f, 0x21u, 0xFFFF0021u },
        { 0.002f, 0.02584f, 0u, 0u },
        { -1.0f, 0.0f, 0xFFFFFFFFu, 0xFFFFFFFFu },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << " mask " << c.mask);
        ProbeV1 old;
        old.intensity = c.intensity;
        old.mask = c.mask;
        SerializedFileWriter writer;
        // Stored under the probe's class ID and type name, so that reading creates a real
        // ReflectionProbe and fills it from the old structure.
        writer.AddValue(1, ReflectionProbe::GetClassIDStatic(), old, "ReflectionProbe");
        ReflectionProbe& read = ReadBack(writer.Build());
        EXPECT_NEAR(c.wantIntensity, read.GetIntensityMultiplier(), 1e-5f);
        EXPECT_EQ(c.wantMask, read.GetCullingMask());
        EXPECT_EQ(ReflectionProbe::kModeRealtime, read.GetMode());
        EXPECT_EQ(128, read.GetResolution()) << "fields the old form lacks keep their defaults";
    }
}

// Writes the seeds of fuzz/ReflectionProbeFuzzer: mode byte 0 (the probe's
// own tree) or 0x80 (a stored tree first: the current one, or the first
// version's), then the object's bytes.
TEST_F(ReflectionProbeStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    // The name's DISABLED_ prefix keeps this out of normal runs. The folder comes from the
    // environment and must already hold the subfolder for the seeds, since fopen makes no
    // directories.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    ReflectionProbe& plain = MakeLoose();
    ReflectionProbe& filled = MakeLoose();
    FillDistinct(filled);
    const auto write = [&](const std::string& name, uint8_t mode, const dynamic_array<uint8_t>& tree, const dynamic_array<uint8_t>& bytes) {
        FILE* file = fopen((std::string(folder) + "/ReflectionProbeFuzzer_seeds/" + name).c_str(), "wb");
        // A failed assertion in a lambda leaves only the lambda, so the remaining seeds are still
        // tried and the test is marked as failed.
        ASSERT_NE(nullptr, file);
        fwrite(&mode, 1, 1, file);
        // The seeds with mode 0 have no tree, so their object bytes follow the mode byte directly.
        if (!tree.empty())
            fwrite(tree.data(), 1, tree.size(), file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    };
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    write("v2-default", 0, none, Bytes(plain));
    write("v2-filled", 0, none, Bytes(filled));
    for (int version : { 1, 2 })
    {
        TypeTree tree(kMemTempAlloc);
        dynamic_array<uint8_t> objectBytes(kMemTempAlloc);
        if (version == 2)
        {
            // The proxy transfer records only the layout of the fields in the tree; the values are
            // written separately by Bytes.
            ProxyTransfer proxy(tree, 0, nullptr, 0);
            filled.VirtualRedirectTransfer(proxy);
            objectBytes = Bytes(filled);
        }
        else
        {
            ProbeV1 old;
            old.intensity = 0.5f;
            old.mask = 1u << 5;
            // For the old form there is no probe to ask, so the bytes and the tree are both taken
            // from the ProbeV1 structure.
            WriteValueAndTree(old, "ReflectionProbe", 0, objectBytes, tree);
        }
        dynamic_array<uint8_t> blob(kMemTempAlloc);
        tree.BlobWrite(blob, false);
        write("v" + std::to_string(version) + "-tree", 0x80, blob, objectBytes);
    }
}

// --- sampling on hand-built contexts

namespace
{
    // A cube probe entry with its box, importance and texture identifier.
    void AddCube(ReflectionProbesContext& context, const Vector3f& centre, const Vector3f& extents, int importance, int texture,
                 bool boxProjection = false)
    {
        // The box and the cube info are pushed together, because sampling uses one index for both
        // arrays; a lone push would shift each later probe.
        context.boxes.push_back(AABB(centre, extents));
        ReflectionProbesContext::ReflectionProbeCubeInfo info;
        info.textureID = texture;
        info.hdrDecode = Vector4f(float(texture), 1, 0, 0);
        info.position = centre;
        info.boxProjection = boxProjection ? 1.0f : 0.0f;
        info.importance = importance;
        context.cubeInfos.push_back(info);
    }

    ReflectionProbesContext MakeContext()
    {
        ReflectionProbesContext context(kMemTempAlloc);
        // Texture 99 is used by none of the probes in these tests, so an entry that shows it can
        // only have come from the default sample.
        for (ReflectionProbeSampleData& entry : context.defaultSample.probes)
        {
            entry.texture = TextureID(99);
            entry.boxMin = Vector3f(-1e30f, -1e30f, -1e30f);
            entry.boxMax = Vector3f(1e30f, 1e30f, 1e30f);
        }
        return context;
    }

    // Slot -1 means that there is no anchor, so the probes are ranked by their boxes; a test
    // passes another slot to name the probe directly.
    ReflectionSample Sample(const ReflectionProbesContext& context, const AABB& box, int usage, int anchorSlot = -1, int anchorImportance = -1)
    {
        ReflectionSample sample;
        SampleReflectionProbes(context, box, anchorSlot, anchorImportance, usage, &sample);
        return sample;
    }

    bool Equal(const ReflectionSample& a, const ReflectionSample& b)
    {
        // Compares the raw bytes, so the sample has to be a true copy of the default and not
        // merely one with similar values.
        return memcmp(&a, &b, sizeof(a)) == 0;
    }
}

TEST(ReflectionProbeSampling, WithoutCubeProbesEverySampleIsTheDefaultOneEvenWithCardProbes)
{
    ReflectionProbesContext context = MakeContext();
    // Plane and quad entries belong to card probes. Sampling looks only at boxes, which is still
    // empty here, so it returns at its first test.
    context.planes.push_back({ Vector3f(0, 0, 0), Vector3f(0, 0, 1) });
    context.quads.push_back({ Vector3f(1, 0, 0), Vector3f(0, 1, 0), 5, Vector4f(1, 1, 0, 0) });
    for (int usage : { 1, 2, 3 })
        EXPECT_TRUE(Equal(context.defaultSample, Sample(context, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), usage))) << usage;
    // Now there is a box, but it spans 49 to 51 along x while the object ends at 1. No candidate
    // is found, which reaches the default sample by another path than the empty context.
    AddCube(context, Vector3f(50, 0, 0), Vector3f(1, 1, 1), 1, 7);
    EXPECT_TRUE(Equal(context.defaultSample, Sample(context, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 1))) << "no probe box touches the object";
}

TEST(ReflectionProbeSampling, AnAnchoredProbeIsUsedAloneWithBlendOneOutsideItsBox)
{
    ReflectionProbesContext context = MakeContext();
    // This probe covers the whole object and is the more important one, so ranking would choose
    // it. Only the anchor can make texture 8 come first.
    AddCube(context, Vector3f(0, 0, 0), Vector3f(1, 1, 1), 5, 7);
    AddCube(context, Vector3f(100, 0, 0), Vector3f(1, 1, 1), 1, 8);
    for (int usage : { 1, 2, 3 })
    {
        const ReflectionSample sample = Sample(context, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), usage, 1, 1);
        EXPECT_EQ(1.0f, sample.blend) << usage;
        EXPECT_EQ(TextureID(8), sample.probes[0].texture);
        EXPECT_EQ(TextureID(99), sample.probes[1].texture) << "the second entry is the default's";
    }
    // The context has the slots 0 and 1, so slot 2 is one past the end and has to be refused
    // before it is used as an index.
    const ReflectionSample stale = Sample(context, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 1, 2, 1);
    EXPECT_TRUE(Equal(context.defaultSample, stale)) << "a slot the frame's copy lacks samples nothing";
}

TEST(ReflectionProbeSampling, TheBlendFactorFollowsImportanceContainmentAndUsage)
{
    const AABB object(Vector3f(0, 0, 0), Vector3f(1, 1, 1));  // volume 8
    struct Case
    {
        const char* what;
        Vector3f centre0, extents0; int importance0;
        Vector3f centre1, extents1; int importance1;
        bool second;
        int usage;
        int firstTexture;
        float blend;
    };
    // For the overlapping pair, the object spans -1 to 1: the first box covers x from -1 to 0, a
    // volume of 4, and the second from 0.5 to 1, a volume of 2, hence 4 / 6. The lone probe covers
    // 1 * 1 * 2 = 2 of 8, which only usage 2 turns into 0.25.
    const Case cases[] = {
        // A half-unit box inside a two-unit box, equal importance: the inner
        // volume over the object's.
        // Equal importance and (within the tolerance) equal volumes: the
        // nearer first box lies inside the second, so the factor is its
        // volume over the object's (neither 1 - 2/8 nor 2/(2+2)).
        { "first inside second", Vector3f(0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 1), 1, Vector3f(1, 1, 0), Vector3f(1, 1, 1), 1, true, 1, 1, 2.0f / 8.0f },
        { "second inside first", Vector3f(0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 1), 1, Vector3f(0.6f, 0.5f, 0), Vector3f(0.4f, 0.5f, 1), 1, true, 1, 1,
          1.0f - 1.6f / 8.0f },
        // The more important probe ranks first although it covers less.
        { "more important", Vector3f(0, 0, 0), Vector3f(2, 2, 2), 1, Vector3f(1, 0, 0), Vector3f(1, 1, 1), 3, true, 1, 2, 4.0f / 8.0f },
        { "overlapping equals", Vector3f(-1, 0, 0), Vector3f(1, 1, 1), 1, Vector3f(1.5f, 0, 0), Vector3f(1, 1, 1), 1, true, 1, 1, 4.0f / 6.0f },
        { "one candidate, blend", Vector3f(1, 1, 0), Vector3f(1, 1, 5), 1, Vector3f(), Vector3f(), 0, false, 1, 1, 1.0f },
        { "one candidate, with the default", Vector3f(1, 1, 0), Vector3f(1, 1, 5), 1, Vector3f(), Vector3f(), 0, false, 2, 1, 0.25f },
        { "one candidate, simple", Vector3f(1, 1, 0), Vector3f(1, 1, 5), 1, Vector3f(), Vector3f(), 0, false, 3, 1, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ReflectionProbesContext context = MakeContext();
        AddCube(context, c.centre0, c.extents0, c.importance0, 1);
        // Without this entry the context has one box, so sampling finds a single candidate and
        // fills the second entry from the default.
        if (c.second)
            AddCube(context, c.centre1, c.extents1, c.importance1, 2);
        const ReflectionSample sample = Sample(context, object, c.usage);
        // Checked before the factor, because the factor belongs to whichever probe ranks first; a
        // right number for the wrong probe would mean nothing.
        EXPECT_EQ(TextureID(uint32_t(c.firstTexture)), sample.probes[0].texture);
        EXPECT_NEAR(c.blend, sample.blend, 1e-5f);
        if (!c.second)
        {
            EXPECT_TRUE(memcmp(&context.defaultSample.probes[1], &sample.probes[1], sizeof(sample.probes[1])) == 0) << "the second entry is the default's";
        }
    }
}

TEST(ReflectionProbeSampling, VolumesWithinTheToleranceTieAndTheNearerCentreWins)
{
    // Both boxes cover the whole object (volume 8); the second is nearer.
    const AABB object(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    struct Case { float shrink; int first; };
    // Shrinking the nearer box along x by s changes its volume by 8·s/2;
    // a difference whose square is at most 0.00001 (about 0.0032) is a tie.
    const Case cases[] = { { 0.0f, 2 }, { 0.0007f, 2 }, { 0.002f, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "shrink " << c.shrink);
        ReflectionProbesContext context = MakeContext();
        AddCube(context, Vector3f(2, 0, 0), Vector3f(3, 3, 3), 1, 1);
        // The lower x face lies at (0.1 + s / 2) - (1.1 - s / 2) = -1 + s and the upper one stays
        // at 1.2. Only the lower side cuts into the object, which leaves (2 - s) * 2 * 2 = 8 - 4s.
        AddCube(context, Vector3f(0.1f + c.shrink * 0.5f, 0, 0), Vector3f(1.1f - c.shrink * 0.5f, 3, 3), 1, 2);
        const ReflectionSample sample = Sample(context, object, 1);
        EXPECT_EQ(TextureID(uint32_t(c.first)), sample.probes[0].texture);
    }
}

TEST(ReflectionProbeSampling, BoxProjectedEntriesGrowToContainTheSampleBox)
{
    ReflectionProbesContext context = MakeContext();
    // Two equal boxes that differ in box projection; the importances 2 and 1 fix which entry is
    // which.
    AddCube(context, Vector3f(0, 0, 0), Vector3f(1, 1, 1), 2, 1, true);
    AddCube(context, Vector3f(0, 0, 0), Vector3f(1, 1, 1), 1, 2, false);
    // The object reaches from (0, -3, -0.5) to (2, 3, 0.5). Against a box from -1 to 1, it pushes
    // out the upper x face and both y faces, while the z faces already contain it.
    const AABB object(Vector3f(1, 0, 0), Vector3f(1, 3, 0.5f));
    const ReflectionSample sample = Sample(context, object, 1);
    EXPECT_EQ(Vector3f(-1, -3, -1), sample.probes[0].boxMin);
    EXPECT_EQ(Vector3f(2, 3, 1), sample.probes[0].boxMax);
    EXPECT_EQ(1.0f, sample.probes[0].position.w);
    EXPECT_EQ(Vector3f(-1, -1, -1), sample.probes[1].boxMin) << "without box projection the box stays";
    EXPECT_EQ(Vector3f(1, 1, 1), sample.probes[1].boxMax);
}

TEST(ReflectionProbeSampling, IntersectionVolumesAreAtLeastTheMinimumOrMinusOne)
{
    struct Case { AABB a, b; float volume; };
    // In order: an overlap of 1 * 2 * 2, a shared face of width 0 that is raised to the minimum, a
    // gap of 1, and a NaN centre, which makes the bounds of that axis NaN.
    const Case cases[] = {
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)), 4.0f },
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(2, 0, 0), Vector3f(1, 1, 1)), kReflectionProbeMinVolume },  // touching
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(3, 0, 0), Vector3f(1, 1, 1)), -1.0f },
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(std::nanf(""), 0, 0), Vector3f(1, 1, 1)), -1.0f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.volume, CalculateIntersectionVolume(c.a, c.b));
}

// --- sampling through the manager

TEST_F(ReflectionProbeTest, TheManagerNumbersCubeAndCardProbesApartAndAnchorsFindTheirProbe)
{
    ReflectionProbe& cube0 = MakeProbe(Vector3f(0, 0, 0), "Cube0");
    ReflectionProbe& card = MakeProbe(Vector3f(5, 0, 0), "Card");
    card.SetType(ReflectionProbe::kTypeCard);
    ReflectionProbe& odd = MakeProbe(Vector3f(9, 0, 0), "Odd");
    // A type that is neither cube nor card, placed between the cubes to show that it uses up no
    // number: the next cube still gets slot 1.
    odd.SetType(5);
    ReflectionProbe& cube1 = MakeProbe(Vector3f(30, 0, 0), "Cube1");
    cube1.SetImportance(3);
    // Slots are handed out here, so the checks of slots, context arrays and anchors below depend
    // on this call.
    m_Probes->UpdateSampleData();
    EXPECT_EQ(0, cube0.GetSlotIndex());
    EXPECT_EQ(0, card.GetSlotIndex());
    EXPECT_EQ(-1, odd.GetSlotIndex()) << "a probe of no known type has no entries";
    EXPECT_EQ(1, cube1.GetSlotIndex());
    const ReflectionProbesContext& context = m_Probes->GetContext();
    ASSERT_EQ(2u, context.boxes.size());
    ASSERT_EQ(1u, context.planes.size());
    EXPECT_EQ(cube1.GetGlobalAABB(), context.boxes[1]);
    EXPECT_EQ(3, context.cubeInfos[1].importance);

    // Far from all the probes, so that a probe can be found only through its anchor and not
    // through its box.
    const AABB bounds(Vector3f(100, 0, 0), Vector3f(1, 2, 3));
    struct Case { const Transform* anchor; ReflectionProbe* probe; AABB sampleBox; int slot, importance; };
    // The cube's anchor keeps the bounds as they are. The card's anchor yields no probe, since its
    // slot counts among the cards, but it still moves the box to the card's position with the
    // extents of the bounds.
    const Case cases[] = {
        { nullptr, nullptr, bounds, -1, -1 },
        { &cube1.GetGameObject().GetComponentTransform(), &cube1, bounds, 1, 3 },
        { &card.GetGameObject().GetComponentTransform(), nullptr, AABB(Vector3f(5, 0, 0), Vector3f(1, 2, 3)), -1, -1 },
    };
    for (const Case& c : cases)
    {
        AABB sampleBox;
        // Starting from 7 shows that both outputs are written in each case, including those that
        // report -1.
        int16_t slot = 7, importance = 7;
        EXPECT_EQ(c.probe, FindReflectionProbeFromAnchor(c.anchor, bounds, sampleBox, slot, importance));
        EXPECT_EQ(c.sampleBox, sampleBox);
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.importance, importance);
    }
}

TEST_F(ReflectionProbeTest, TheScriptRankingWeighsTheFirstTwoAndLeavesTheListAloneForUsageOff)
{
    ReflectionProbe& low = MakeProbe(Vector3f(0, 0, 0), "Low");
    ReflectionProbe& high = MakeProbe(Vector3f(0, 0, 0), "High");
    high.SetImportance(4);
    // The box has extents of 0.5 and lies within the object, so it covers 1 of the object's volume
    // of 8. Being the more important probe, it weighs 1 / 8 and the next one gets the remaining 7
    // / 8.
    high.SetBoxSize(Vector3f(1, 1, 1));
    ReflectionProbe& far = MakeProbe(Vector3f(0, 0, 0), "Far");
    far.SetBoxOffset(Vector3f(5.5f, 0, 0));
    const AABB object(Vector3f(0, 0, 0), Vector3f(1, 1, 1));

    dynamic_array<ReflectionProbeBlendInfo> result(kMemTempAlloc);
    // An entry that no ranking would produce. It has to survive usage off, and it has to be gone
    // after the next call, which expects exactly three entries.
    result.push_back({ nullptr, 42.0f });
    m_Probes->GetClosestProbes(object, nullptr, kReflectionProbeUsageOff, result);
    ASSERT_EQ(1u, result.size());
    EXPECT_EQ(42.0f, result[0].weight);

    m_Probes->GetClosestProbes(object, nullptr, kReflectionProbeUsageBlend, result);
    ASSERT_EQ(3u, result.size());
    EXPECT_EQ(&high, result[0].probe);
    EXPECT_EQ(&low, result[1].probe);
    EXPECT_EQ(&far, result[2].probe) << "the smaller intersection ranks last";
    EXPECT_FLOAT_EQ(1.0f / 8.0f, result[0].weight);
    EXPECT_FLOAT_EQ(7.0f / 8.0f, result[1].weight);
    // The weights are shared between the first two only; later probes are listed in order with
    // weight 0.
    EXPECT_EQ(0.0f, result[2].weight);

    m_Probes->GetClosestProbes(object, nullptr, kReflectionProbeUsageSimple, result);
    EXPECT_EQ(1.0f, result[0].weight);
    EXPECT_EQ(0.0f, result[1].weight);

    // An anchor's probe counts only once it has a slot, so the slots are assigned before the
    // anchored ranking.
    m_Probes->UpdateSampleData();
    m_Probes->GetClosestProbes(object, &far.GetGameObject().GetComponentTransform(), kReflectionProbeUsageBlend, result);
    ASSERT_EQ(1u, result.size());
    EXPECT_EQ(&far, result[0].probe);
    EXPECT_EQ(1.0f, result[0].weight);
}

TEST_F(ReflectionProbeBlackCubeFreshProcessTest, TheDefaultSampleCarriesTheDefaultTextureOrTheBlackCube)
{
    Texture* black = builtintex::GetBlackCube();
    m_Probes->UpdateSampleData();
    // A reference into the manager's context, not a copy; the checks on it are done before the
    // default texture is changed below.
    const ReflectionSample& plain = m_Probes->GetContext().defaultSample;
    EXPECT_EQ(black->GetTextureID(), plain.probes[0].texture);
    EXPECT_EQ(0.0f, plain.blend);
    // The default sample has no bounds of its own, so its box reaches to infinity on both sides.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), plain.probes[1].boxMax.x);
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), plain.probes[1].boxMin.z);

    RenderTexture* custom = ProduceForTests<RenderTexture>();
    m_Probes->SetDefaultTexture(PPtr<Texture>(custom->GetInstanceID()), 2.0f);
    // Starts as true, so that the check below proves that the call wrote false.
    bool usedBlack = true;
    EXPECT_EQ(custom, m_Probes->GetDefaultTexture(&usedBlack));
    EXPECT_FALSE(usedBlack);
    const ReflectionSample& set = m_Probes->GetContext().defaultSample;
    EXPECT_EQ(custom->GetTextureID(), set.probes[0].texture);
    // The intensity 2 has to be part of the decode values, and the second entry is checked because
    // both carry the default texture's values.
    EXPECT_EQ(CalculateReflectionDecodeValues(custom, 2.0f), set.probes[1].hdrDecode);
    // The manager lets go of the texture before it is destroyed on the next line.
    m_Probes->SetDefaultTexture(PPtr<Texture>(), 1.0f);
    DestroySingleObject(custom);
}

// --- scheduling

TEST_F(ReflectionProbeTest, OneFacePerFramePresentsOnTheEighthUpdateThatRunsJobs)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshEveryFrame, ReflectionProbe::kTimeSlicingIndividualFaces);
    // The enable's full refresh first, so that the count starts clean.
    Frame();
    ASSERT_EQ(0, m_Probes->GetPendingJobCount());
    m_JobUpdates = 0;
    // A render's ID is the frame count at which it was scheduled. This probe schedules itself in
    // the next update, so the ID is known in advance.
    const int firstFrame = m_Frame + 1;
    int presentedAt = 0;
    // The limit of 20 ends the loop when no presentation ever comes; presentedAt then stays 0 and
    // the comparison below fails.
    for (int i = 0; i < 20 && presentedAt == 0; ++i)
    {
        if (Frame())
            presentedAt = m_JobUpdates;
        if (presentedAt == 0)
        {
            // Asked after each update that has not presented, so a render reported as finished too
            // early, for instance after its last face, would be caught.
            EXPECT_FALSE(probe.IsFinishedRendering(firstFrame)) << "update " << m_JobUpdates;
        }
    }
    EXPECT_EQ(ReflectionProbe::GetTimeSlicedJobCountPerProbe(), presentedAt);
    EXPECT_EQ(firstFrame, probe.GetLastRenderID());
    EXPECT_TRUE(probe.IsFinishedRendering(firstFrame));
    EXPECT_FALSE(probe.IsRenderPending());
    EXPECT_FALSE(probe.IsProbeDirty());
    EXPECT_EQ(nullptr, probe.PeekCachedRenderer()) << "the renderer went back";
}

TEST_F(ReflectionProbeTest, TwoProbesOfAllFacesAtOnceShareTheQueueFirstScheduledFirst)
{
    ReflectionProbe& first = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce, "First");
    ReflectionProbe& second = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce, "Second");
    Frame();
    m_JobUpdates = 0;
    const int id0 = first.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), false);
    const int id1 = second.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), false);
    // Rendering all faces at once takes three jobs per probe, one of which runs per update.
    EXPECT_EQ(6, m_Probes->GetPendingJobCount());
    std::vector<int> presentations;
    for (int i = 0; i < 10; ++i)
        if (Frame())
            presentations.push_back(m_JobUpdates);
    // The numbers are updates that ran jobs: the first probe's three jobs end before the second's
    // begin. Had the two taken turns, the first would have presented later than 3.
    EXPECT_EQ((std::vector<int>{ 3, 6 }), presentations);
    EXPECT_TRUE(first.IsFinishedRendering(id0));
    EXPECT_TRUE(second.IsFinishedRendering(id1));
    EXPECT_LT(first.GetFinishedFrame(), second.GetFinishedFrame());
}

TEST_F(ReflectionProbeTest, APendingRenderKeepsItsIDUnlessForcedAndAForcedOneReturnsTheHeldRenderer)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce);
    Frame();
    const int id = probe.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), false);
    EXPECT_EQ(3, m_Probes->GetPendingJobCount());
    // Moves the clock without touching m_Frame. A new render would get the later frame count as
    // its ID, so getting the old one back shows that the pending render was kept.
    m_Time->SetClocks(0, 0, 0, m_Frame + 50);
    EXPECT_EQ(id, probe.ScheduleRender(ReflectionProbe::kTimeSlicingIndividualFaces, PPtr<RenderTexture>(), false));
    EXPECT_EQ(3, m_Probes->GetPendingJobCount()) << "nothing queued";

    Frame();  // renders the faces: the probe now holds a pooled renderer
    ProbeRenderer* held = probe.PeekCachedRenderer();
    ASSERT_NE(nullptr, held);
    EXPECT_FALSE(held->IsFree());
    const int forced = probe.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), true);
    // Frame() has since set the clock back to m_Frame, so the forced render carries that count as
    // its ID.
    EXPECT_EQ(m_Frame, forced);
    EXPECT_TRUE(held->IsFree()) << "the abandoned render's renderer is back in the pool";
    EXPECT_EQ(nullptr, probe.PeekCachedRenderer());
    for (int i = 0; i < 8; ++i)
        Frame();
    EXPECT_TRUE(probe.IsFinishedRendering(forced));
    // A single pooled renderer after two renders shows that the one handed back was lent again and
    // no second one was made.
    EXPECT_EQ(1u, m_Probes->GetRendererPool().size()) << "the pooled renderer is reused";
}

TEST_F(ReflectionProbeTest, FullRefreshesAreImmediateOncePerProbeAndRepeatPerBounce)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingNone);
    Frame();
    probe.ScheduleFullRefresh();
    probe.ScheduleFullRefresh();
    ASSERT_EQ(1u, m_Probes->GetImmediateJobs().size());
    EXPECT_TRUE(probe.IsRenderPending());
    // Each bounce renders the six faces (one camera render each) and presents.
    static int s_Renders;
    // The callback is a plain function pointer, which a lambda converts to only without captures;
    // that is why the counter is static.
    void (*count)(const Camera&) = [](const Camera&) { s_Renders++; };
    RenderCallbacks::Get().beforeCameraRender.Register(count);
    for (int bounces : { 1, 2, 5 })
    {
        SCOPED_TRACE(testing::Message() << bounces << " bounces");
        m_Render->SetReflectionBounces(bounces);
        m_Time->SetClocks(0, 0, 0, ++m_Frame);
        // Forced, because on the first pass the refresh queued above is still pending. The queue
        // must still hold a single job afterwards.
        const int id = probe.ScheduleRender(ReflectionProbe::kTimeSlicingNone, PPtr<RenderTexture>(), true);
        ASSERT_EQ(1u, m_Probes->GetImmediateJobs().size());
        // Reset after scheduling and just before the update, so that only this refresh is counted:
        // 6, 12 and 30 camera renders.
        s_Renders = 0;
        Frame();
        EXPECT_EQ(0, m_Probes->GetPendingJobCount()) << "the whole refresh ran in one update";
        EXPECT_EQ(6 * bounces, s_Renders);
        EXPECT_TRUE(probe.IsFinishedRendering(id));
        EXPECT_FALSE(probe.IsRenderPending());
    }
    // The callback would otherwise stay registered and run in the tests that follow.
    RenderCallbacks::Get().beforeCameraRender.Unregister(count);
}

TEST_F(ReflectionProbeTest, JobsWaitWhileRealtimeProbesAreOffInTheQualitySettings)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce);
    // Switched off before the first update, so that the refresh from the set-up is held back too
    // and is part of the count of 4 below.
    m_Quality->SetRealtimeReflectionProbes(false);
    Frame();
    const int id = probe.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), true);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Frame());
    EXPECT_EQ(4, m_Probes->GetPendingJobCount()) << "the enable's refresh and the three jobs stay queued";
    m_Quality->SetRealtimeReflectionProbes(true);
    // Three updates are enough for the four waiting jobs, since the immediate refresh does not
    // cost the queue a turn.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(0, m_Probes->GetPendingJobCount());
    EXPECT_TRUE(probe.IsFinishedRendering(id));
}

TEST_F(ReflectionProbeTest, SchedulingADisabledProbeWarnsAndQueuesNothing)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce);
    // Disabling also removes the refresh that the set-up had queued, which is why the count of
    // pending jobs below is 0.
    probe.SetEnabled(false);
    LogCapture log;
    const int id = probe.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), true);
    EXPECT_NE(std::string::npos, log.Text().find("Attempting to update a disabled Reflection Probe. Action will be ignored.")) << log.Text();
    EXPECT_EQ(0, m_Probes->GetPendingJobCount());
    for (int i = 0; i < 4; ++i)
        Frame();
    // The call still returned an ID; it must not be reported as finished, even after several
    // updates.
    EXPECT_FALSE(probe.IsFinishedRendering(id));
}

TEST_F(ReflectionProbeTest, ASmallResolutionIsRaisedWithAWarningNamingTheProbe)
{
    struct Case { int resolution, width; const char* warning; };
    // The size is held between 16 and 2048, so 8 becomes 16 and 4096 becomes 2048. 64 lies within
    // the range and must pass without a warning.
    const Case cases[] = {
        { 8, 16, "The minimum cubemap resolution is 16. The reflection probe 'Tiny' will use this resolution instead when baking the cubemap." },
        { 4096, 2048, "The maximum cubemap resolution is 2048. The reflection probe 'Tiny' will use this resolution instead when baking the cubemap." },
        { 64, 64, nullptr },
    };
    ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0), "Tiny");
    for (const Case& c : cases)
    {
        probe.SetResolution(c.resolution);
        // Made anew for each size, so that the last case does not find a warning left by an
        // earlier one.
        LogCapture log;
        RenderTexture* texture = ReflectionProbes::AllocateRenderTexture(probe, true);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.width, texture->GetWidth());
        EXPECT_EQ(c.width, texture->GetHeight());
        EXPECT_EQ(kTexDimCube, texture->GetDimension());
        EXPECT_TRUE(texture->GetMipMap());
        // The texture has mip levels, but they are not generated automatically by the device.
        EXPECT_FALSE(texture->GetGenerateMips());
        EXPECT_EQ(int(kTexFilterTrilinear), texture->GetSettings().m_FilterMode);
        EXPECT_EQ(61, texture->GetHideFlags());
        EXPECT_STREQ("Tiny", texture->GetName());
        if (c.warning != nullptr)
            EXPECT_NE(std::string::npos, log.Text().find(c.warning)) << log.Text();
        else
            EXPECT_EQ(std::string::npos, log.Text().find("cubemap resolution")) << log.Text();
        // The texture belongs to the caller, so each pass destroys its own.
        DestroySingleObject(texture);
    }
}

TEST_F(ReflectionProbeTest, AJobThatSchedulesIsRefusedAsRecursive)
{
    ReflectionProbe& probe = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce, "Mirror");
    Frame();
    // A render callback that asks for a refresh, as a script's might.
    static ReflectionProbe* s_Probe;
    // Static for the same reason as the probe pointer: the callback cannot capture anything. Both
    // are set again on entry, so that a repeated run starts afresh.
    static int s_Calls;
    s_Probe = &probe;
    s_Calls = 0;
    void (*reschedule)(const Camera&) = [](const Camera&) {
        s_Calls++;
        // Runs while the manager is in the middle of a job, which is the situation that has to be
        // refused.
        s_Probe->ScheduleFullRefresh();
    };
    RenderCallbacks::Get().beforeCameraRender.Register(reschedule);
    LogCapture log;
    probe.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), false);
    Frame();
    // Taken out before the last frames and before the probe is destroyed, since the callback would
    // go on using the static pointer.
    RenderCallbacks::Get().beforeCameraRender.Unregister(reschedule);
    // Without a render the callback would never have asked, and the empty queue checked below
    // would prove nothing.
    EXPECT_GT(s_Calls, 0) << "the capture camera rendered";
    EXPECT_NE(std::string::npos,
              log.Text().find("Reflection Probe 'Mirror' cannot schedule a refresh at this point. Recursive rendering has been detected."))
        << log.Text();
    EXPECT_EQ(0u, m_Probes->GetImmediateJobs().size());
    // Runs the two jobs that remain of the three; the refused request must not have disturbed
    // them.
    for (int i = 0; i < 2; ++i)
        Frame();
}

TEST_F(ReflectionProbeTest, RemovingAProbeDropsItsJobsAndReturnsItsRenderer)
{
    ReflectionProbe& stays = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingAllFacesAtOnce, "Stays");
    ReflectionProbe& goes = MakeRealtimeProbe(ReflectionProbe::kRefreshViaScripting, ReflectionProbe::kTimeSlicingIndividualFaces, "Goes");
    Frame();
    // Scheduled before the other probe, so that its first job is the one the next update takes
    // from the queue and it comes to hold a renderer.
    goes.ScheduleRender(ReflectionProbe::kTimeSlicingIndividualFaces, PPtr<RenderTexture>(), false);
    stays.ScheduleRender(ReflectionProbe::kTimeSlicingAllFacesAtOnce, PPtr<RenderTexture>(), false);
    goes.ScheduleFullRefresh();
    Frame();
    ProbeRenderer* held = goes.PeekCachedRenderer();
    ASSERT_NE(nullptr, held);
    // Before the update there were eight jobs for one probe, three for the other and one immediate
    // refresh. The update ran the refresh and one queued job, which leaves 3 + 7.
    EXPECT_EQ(3 + 7, m_Probes->GetPendingJobCount());
    DestroyProbe(goes);
    // The pointer is still good after the probe is gone, because the renderer belongs to the
    // manager's pool and is only lent.
    EXPECT_TRUE(held->IsFree());
    EXPECT_EQ(3, m_Probes->GetPendingJobCount());
    for (const ReflectionProbeJob& job : m_Probes->GetJobQueue())
        EXPECT_EQ(&stays, job.probe);
    // The surviving probe needs three updates for its three jobs; the removed ones must not have
    // left gaps that cost a turn.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(0, m_Probes->GetPendingJobCount());
}

TEST_F(ReflectionProbeTest, TheCaptureCameraTakesTheProbesSettingsAndCardsRenderOrthographicallyByTheirScale)
{
    ReflectionProbe& cube = MakeProbe(Vector3f(1, 2, 3), "Cube");
    cube.SetNearClip(0.5f);
    cube.SetFarClip(40.0f);
    cube.SetClearFlags(Camera::kClearSolidColor);
    // The channels are expected in steps of 1 / 255: 0.1 * 255 = 25.5 becomes 26, 0.5 * 255 =
    // 127.5 becomes 128, 1.2 is held at 1, and the alpha of 0 becomes 1.
    cube.SetBackgroundColor(ColorRGBAf(0.1f, 0.5f, 1.2f, 0.0f));
    cube.SetCullingMask(0x0F0Fu);
    cube.SetShadowDistance(12.0f);
    const float qualityShadowDistance = m_Quality->GetCurrent().shadowDistance;
    // If the quality level already used 12, the later check that its distance came back could not
    // fail.
    ASSERT_NE(12.0f, qualityShadowDistance);
    ReflectionProbe& card = MakeProbe(Vector3f(-2, 0, 5), "Card");
    card.SetType(ReflectionProbe::kTypeCard);
    card.SetNearClip(0.25f);
    Transform& cardTransform = card.GetGameObject().GetComponentTransform();
    // The x scale is below kReflectionProbeMinCardScale and counts as 0.01. With a y scale of 2
    // this gives an orthographic size of 2 and an aspect of 0.01 / 2 = 0.005.
    cardTransform.SetLocalScale(Vector3f(0.001f, 2, 1));
    Quaternionf turned;
    // Turns the card's z axis to world x, so the camera's shift along that axis can be told from a
    // shift along world z.
    LookRotationToQuaternion(Vector3f(1, 0, 0), Vector3f(0, 1, 0), &turned);
    cardTransform.SetRotation(turned);
    Frame();

    // A renderer made directly, outside the manager's pool, so the test can render at once without
    // scheduling and has to destroy the textures itself.
    ProbeRenderer renderer(ReflectionProbes::AllocateRenderTexture(cube, false), ReflectionProbes::AllocateRenderTexture(cube, false), true);
    renderer.Render(&cube, ReflectionProbe::kAllFacesMask, false);
    Camera* camera = m_Probes->GetCamera();
    ASSERT_NE(nullptr, camera);
    EXPECT_STREQ("Reflection Probes Camera", camera->GetGameObject().GetName());
    EXPECT_EQ(61, camera->GetGameObject().GetHideFlags());
    EXPECT_FALSE(camera->GetEnabled()) << "rendered only on request";
    EXPECT_EQ(Vector3f(1, 2, 3), camera->GetGameObject().GetComponentTransform().GetPosition());
    EXPECT_FALSE(camera->GetOrthographic());
    EXPECT_EQ(0.5f, camera->GetNear());
    EXPECT_EQ(40.0f, camera->GetFar());
    EXPECT_EQ(int(Camera::kClearSolidColor), camera->GetClearFlags());
    EXPECT_EQ(ColorRGBAf(26.0f / 255.0f, 128.0f / 255.0f, 1.0f, 1.0f), camera->GetBackgroundColor()) << "8-bit channels, opaque";
    EXPECT_EQ(0x0F0Fu, camera->GetCullingMask());
    EXPECT_FALSE(camera->GetOcclusionCulling());
    EXPECT_EQ(qualityShadowDistance, m_Quality->GetCurrent().shadowDistance) << "the quality level's shadow distance is back";

    RenderTexture* flat = ReflectionProbes::AllocateRenderTexture(card, false);
    EXPECT_EQ(kTexDim2D, flat->GetDimension());
    ProbeRenderer cardRenderer(flat, nullptr, true);
    cardRenderer.Render(&card, ReflectionProbe::kAllFacesMask, true);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_FLOAT_EQ(2.0f, camera->GetOrthographicSize());
    EXPECT_FLOAT_EQ(0.005f, camera->GetAspect()) << "the x scale counts as 0.01";
    EXPECT_EQ(flat, static_cast<RenderTexture*>(camera->GetTargetTexture()));
    const Vector3f position = camera->GetGameObject().GetComponentTransform().GetPosition();
    // The card stands at x = -2 and its near distance is 0.25, so the camera is expected at -1.75.
    EXPECT_NEAR(-2.0f + 0.25f, position.x, 1e-5f) << "the near distance along the card's z axis (turned to world x)";
    EXPECT_NEAR(5.0f, position.z, 1e-5f);
    // The camera lives on in the manager and still targets the card's texture; it is detached
    // before that texture is destroyed.
    camera->SetTargetTexture(PPtr<RenderTexture>());
    renderer.DestroyTextures();
    cardRenderer.DestroyTextures();
}

TEST_F(ReflectionProbeTest, RenderersArePooledByConfigurationAndFreeOnesGoWithTheirTextures)
{
    ReflectionProbe& a = MakeProbe(Vector3f(0, 0, 0), "A");
    ReflectionProbe& b = MakeProbe(Vector3f(0, 0, 0), "B");
    Frame();
    // Empties the pool, so that the count of three further down includes only the renderers made
    // here.
    m_Probes->CleanupRendererPool(true);
    // The same resolution and otherwise equal settings give both probes one key, so only the fact
    // that the first renderer is in use can force a second one.
    a.SetResolution(32);
    b.SetResolution(32);
    ProbeRenderer* first = a.GetCachedRenderer();
    ProbeRenderer* second = b.GetCachedRenderer();
    EXPECT_NE(first, second) << "one in use is never lent twice";
    EXPECT_EQ(first->GetKey(), second->GetKey());
    EXPECT_TRUE(first->OwnsTextures());
    ASSERT_NE(nullptr, first->GetFirstTexture());
    EXPECT_EQ(32, first->GetFirstTexture()->GetWidth());
    a.ReleaseCachedRenderer();
    b.ReleaseCachedRenderer();
    // Both renderers are free by now, so if the size were left out of the key, one of the two
    // would be lent here.
    b.SetResolution(64);
    ProbeRenderer* third = b.GetCachedRenderer();
    EXPECT_NE(first, third) << "a free renderer of another size is not lent";
    EXPECT_NE(second, third);
    EXPECT_NE(first->GetKey(), third->GetKey());
    b.ReleaseCachedRenderer();
    // The first two renderers both match and are free again; the one that comes first in the pool
    // is expected.
    EXPECT_EQ(first, a.GetCachedRenderer()) << "the first free one of the key";
    EXPECT_EQ(3u, m_Probes->GetRendererPool().size());
    // The IDs are read before the clean-up, because the second renderer and its texture are gone
    // afterwards and only an ID can still be looked up.
    const int kept = first->GetFirstTexture()->GetInstanceID();
    const int gone = second->GetFirstTexture()->GetInstanceID();
    DestroySingleObject(third->GetFirstTexture());  // from elsewhere: not destroyed twice
    m_Probes->CleanupRendererPool(true);
    // True empties the pool of free renderers but must spare the one that is lent, together with
    // its textures.
    ASSERT_EQ(1u, m_Probes->GetRendererPool().size()) << "only the renderer in use stays";
    EXPECT_EQ(first, m_Probes->GetRendererPool()[0]);
    EXPECT_NE(nullptr, InstanceIDToObject(kept));
    EXPECT_EQ(nullptr, InstanceIDToObject(gone));
    // Dropping the results gives the held renderer back, or it would stay
    // lent with its two textures for the rest of the run.
    a.ClearRenderTextures();
    EXPECT_TRUE(first->IsFree());
    EXPECT_EQ(nullptr, a.PeekCachedRenderer());
}
// The pool's key is the 128-bit SpookyHash chained over GPU index, type,
// resolution, HDR, colour space and sRGB (4, 4, 4, 1, 4 and 1 bytes, each
// call seeded with the hash so far): values of the algorithm's reference
// implementation for GPU 0, HDR on, sRGB off.
TEST_F(ReflectionProbeTest, ThePoolKeyIsTheChainedHashOfTheTextureSettings)
{
    struct Case
    {
        int type, resolution, colorSpace;
        uint64_t first, second;
    };
    // One pair of rows for each value of the active colour space; within a pair, type and
    // resolution differ, so the hash has to take in both.
    const Case cases[] = {
        { 0, 128, 0, 0x921152e77b45d7fdULL, 0xd19e58cfa497e1a3ULL },
        { 0, 128, -1, 0x51ad22400f5f3ecbULL, 0x05dbdc07aef1b53fULL },
        { 1, 64, 0, 0xc6acc423eb05f897ULL, 0x7521dddb1851a36cULL },
        { 1, 64, -1, 0xdf0af320b6542ca0ULL, 0x5db9804e7a7b8452ULL },
    };
    ReflectionProbe& probe = MakeProbe();
    // The table holds only for this GPU index and, as the next line checks, with HDR on; with
    // other settings the comparison would fail for no fault of the hash.
    ASSERT_EQ(0, GetGfxDevice().GetCurrentGPU());
    ASSERT_TRUE(probe.GetHDR());
    const int colorSpace = GetActiveColorSpace();
    int checked = 0;
    for (const Case& c : cases)
    {
        // The key takes in the active colour space, which this test does not change, so only the
        // rows that belong to it can be compared.
        if (c.colorSpace != colorSpace)
            continue;
        probe.SetType(c.type);
        probe.SetResolution(c.resolution);
        const Hash128 key = ReflectionProbes::CalculateRendererKey(probe);
        EXPECT_EQ(c.first, key.hashData.u64[0]) << c.type << " " << c.resolution;
        EXPECT_EQ(c.second, key.hashData.u64[1]) << c.type << " " << c.resolution;
        checked++;
    }
    // Two matching rows are required; under a colour space that the table lacks the loop would
    // skip each row and otherwise pass without checking anything.
    EXPECT_EQ(2, checked) << "colour space " << colorSpace;
    probe.SetType(0);
}
}  // namespace reflection_probe_tests
