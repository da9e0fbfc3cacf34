/*
 * Keeps the registered reflection probes, the textures they render into and the arrays that
 * shading samples them from. Update drives each frame: it schedules automatic refreshes, rebuilds
 * the sampling context, then runs all immediate jobs and one queued job. A job renders cube faces
 * into a pooled renderer, blurs the mip levels and presents the result, which writes the probe's
 * new texture into its context slot. Slots tie probes to the context, so UpdateSampleData must
 * number them before jobs use them. While jobs run, a flag refuses new scheduling and makes probe
 * removal blank immediate entries instead of erasing them.
 */
#include "Runtime/Camera/ReflectionProbes.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kReflectionProbesUpdateMarker("ReflectionProbes.Update");
    // Engine objects the player makes for itself: hidden, never saved.
    const int kReflectionProbeObjectHideFlags = 61;
    // Compared with GetActiveColorSpace() when deciding on sRGB conversion, both for the texture
    // and for its pool key, so the two decisions must stay alike.
    const int kReflectionProbeLinearColorSpace = 1;
    // Owned here: created by InitializeClass, deleted and nulled by CleanupClass.
    ReflectionProbes* s_ReflectionProbes = nullptr;

    // Box extents of the default reflection, which has no bounds of its own.
    const Vector3f kReflectionProbeInfiniteExtents(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::infinity());

    // Callers pass a fallback of the same kind as the missing texture: the black cube for cube
    // probes and the default reflection, the plain black texture for cards.
    TextureID ReflectionTextureIDOf(Texture* texture, TextureID fallback)
    {
        return texture != nullptr ? texture->GetTextureID() : fallback;
    }
}

int ReflectionProbes::GetReflectionBounces()
{
    // Each bounce is one full render, blur and present pass in kFullRefresh, and the value 1 also
    // makes RenderProbeFaces hide all probes during the capture.
    const RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetReflectionBounces() : 1;
}

ReflectionProbes* GetReflectionProbesPtr()
{
    return s_ReflectionProbes;
}

ReflectionProbes& GetReflectionProbes()
{
    // Dereferences without a check, so it may be called only between InitializeClass and
    // CleanupClass; use GetReflectionProbesPtr where the manager may be absent.
    return *s_ReflectionProbes;
}

// Needs a non-null probe and a living manager. The update loop checks the immediate entries for
// null first, and queued entries hold no null because Schedule rejects it and RemoveJobsOf erases
// them.
bool ReflectionProbeJob::Run() const
{
    ReflectionProbes& probes = GetReflectionProbes();
    switch (type)
    {
        case kRenderFaces:
            probes.RenderProbeFaces(probe, argument);
            break;
        // Blurs level 1 of all faces whatever the argument holds; only kRenderFaces reads the face
        // mask.
        case kBlurFaces:
            probes.BlurProbeFaces(probe, ReflectionProbe::kAllFacesMask);
            break;
        // Starts at level 2 because level 0 is the capture itself and level 1 belongs to
        // kBlurFaces, so that job has to come earlier in the queue.
        case kBlurRemainingAndPresent:
            probes.BlurMipmapLevelsFrom(probe, 2);
            probes.PresentProbe(probe);
            break;
        // Does the whole chain within one update. With 2 bounces, the first pass presents its
        // result into the sampling context, so the second capture can pick up reflections from the
        // first. A count of 0 runs no pass.
        case kFullRefresh:
        {
            const int bounces = ReflectionProbes::GetReflectionBounces();
            for (int bounce = 0; bounce < bounces; ++bounce)
            {
                probes.RenderProbeFaces(probe, ReflectionProbe::kAllFacesMask);
                probes.BlurProbeFaces(probe, ReflectionProbe::kAllFacesMask);
                probes.BlurMipmapLevelsFrom(probe, 2);
                probes.PresentProbe(probe);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

ReflectionProbes::ReflectionProbes()
    : m_DefaultIntensity(1.0f), m_ActiveProbes(kMemRenderer), m_RealtimeEnabledCache(-1), m_SchedulingAllowed(true),
      m_RendererPool(kMemRenderer), m_ImmediateJobs(kMemRenderer), m_Context(kMemRenderer)
{
    // Gives the context a usable default reflection before the first Update has built the sampling
    // data.
    m_Context.defaultSample = GenerateDefaultSample();
}

ReflectionProbes::~ReflectionProbes()
{
    // Probes still registered forget the renderers they hold; every pooled
    // renderer goes (the one lent too, or it would leak), its textures are
    // left to the object system, which may have destroyed them already.
    for (ReflectionProbe* probe : m_ActiveProbes)
        probe->ForgetCachedRenderer();
    for (ProbeRenderer* renderer : m_RendererPool)
        KORVI_DELETE(renderer, kMemRenderer);
    m_RendererPool.clear();
}

void ReflectionProbes::InitializeClass()
{
    // A repeated call returns here, so the scene callback is registered only once per manager.
    if (s_ReflectionProbes != nullptr)
        return;
    s_ReflectionProbes = KORVI_NEW(ReflectionProbes, kMemRenderer)();
    SceneCallbacks::Get().activeSceneChanged.Register(&ReflectionProbes::DidChangeActiveScene);
}

void ReflectionProbes::CleanupClass()
{
    // Unregistered before the manager is deleted, so that no scene change reaches it during
    // teardown.
    SceneCallbacks::Get().activeSceneChanged.Unregister(&ReflectionProbes::DidChangeActiveScene);
    KORVI_DELETE(s_ReflectionProbes, kMemRenderer);
    s_ReflectionProbes = nullptr;
}

void ReflectionProbes::DidChangeActiveScene(KorviScene*, KorviScene*)
{
    // Drops the idle renderers together with their textures; those lent to a probe that is still
    // rendering survive the scene change.
    if (s_ReflectionProbes != nullptr)
        s_ReflectionProbes->CleanupRendererPool(true);
}

// --- registration

void ReflectionProbes::AddProbe(PPtr<ReflectionProbe> probe)
{
    // A reference that resolves to null is ignored. There is no duplicate check, so a probe is to
    // be added once; RemoveProbe takes out a single entry.
    if (ReflectionProbe* p = probe)
        m_ActiveProbes.push_back(p);
}

void ReflectionProbes::RemoveProbe(PPtr<ReflectionProbe> reference)
{
    ReflectionProbe* probe = reference;
    if (probe == nullptr)
        return;
    // With slot -1, UpdateProbe and ForceProbeToUseTexture ignore the probe. Its old context entry
    // stays until the next UpdateSampleData rebuilds the arrays.
    probe->SetSlotIndex(-1);
    for (size_t i = 0; i < m_ActiveProbes.size(); ++i)
    {
        if (m_ActiveProbes[i] == probe)
        {
            // Fills the gap with the last probe, so the order changes: removing B from A, B, C, D
            // leaves A, D, C. The moved probe keeps its slot number, since slots index the context
            // arrays and not this one.
            m_ActiveProbes[i] = m_ActiveProbes.back();
            m_ActiveProbes.pop_back();
            break;
        }
    }
    RemoveJobsOf(probe);
    probe->CheckAndReleaseCachedRenderer();
}

void ReflectionProbes::RemoveJobsOf(const ReflectionProbe* probe)
{
    if (!m_SchedulingAllowed)
    {
        // The immediate jobs are being run: the removed probe's entries stay
        // in place, emptied, so the running loop neither skips nor revisits one.
        for (ReflectionProbeJob& job : m_ImmediateJobs)
            if (job.probe == probe)
                job.probe = nullptr;
    }
    else
        m_ImmediateJobs.erase(std::remove_if(m_ImmediateJobs.begin(), m_ImmediateJobs.end(),
                                             [probe](const ReflectionProbeJob& job) { return job.probe == probe; }),
                              m_ImmediateJobs.end());
    // The queue can be erased from even while jobs run, because the running queued job was copied
    // and popped before its Run.
    m_JobQueue.erase(std::remove_if(m_JobQueue.begin(), m_JobQueue.end(), [probe](const ReflectionProbeJob& job) { return job.probe == probe; }),
                     m_JobQueue.end());
}

bool ReflectionProbes::IsActiveProbe(const ReflectionProbe* probe) const
{
    // Compares pointers only and never reads through the argument.
    return std::find(m_ActiveProbes.begin(), m_ActiveProbes.end(), probe) != m_ActiveProbes.end();
}

int ReflectionProbes::RealtimeReflectionProbeCount() const
{
    int count = 0;
    for (const ReflectionProbe* probe : m_ActiveProbes)
        if (probe->GetMode() == ReflectionProbe::kModeRealtime)
            count++;
    return count;
}

bool ReflectionProbes::IsRealtimeReflectionEnabled()
{
    const QualitySettings* settings = GetQualitySettingsPtr();
    return settings != nullptr && settings->GetCurrent().realtimeReflectionProbes;
}

bool ReflectionProbes::IsSmoothnessSupported()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // An ES2-level device needs the extension for sampling a chosen mip level in the shader, since
    // the blurred levels are read that way. Elsewhere the shader level must be above 20: 25
    // passes, 20 does not. The answer also decides whether probe textures get mipmaps.
    if (caps.isES2Level)
        return caps.gles.hasShaderTextureLOD;
    return caps.shaderLevel > 20;
}

// --- default reflection

void ReflectionProbes::SetDefaultTexture(PPtr<Texture> texture, float intensity)
{
    m_DefaultTexture = texture;
    m_DefaultIntensity = intensity;
    // Rebuilds the context at once, so the new default is visible without waiting for the next
    // Update.
    UpdateSampleData();
}

Texture* ReflectionProbes::GetDefaultTexture(bool* usedBlack) const
{
    // Looked up by instance ID at each call, so a texture that was destroyed or is not set falls
    // through to the black cube instead of leaving a dangling pointer.
    if (Texture* texture = dynamic_pptr_cast<Texture*>(InstanceIDToObject(m_DefaultTexture.GetInstanceID())))
    {
        if (usedBlack != nullptr)
            *usedBlack = false;
        return texture;
    }
    if (usedBlack != nullptr)
        *usedBlack = true;
    return builtintex::GetBlackCube();
}

Vector4f ReflectionProbes::CalculateHDRDecodeValuesForDefaultTexture(Texture* texture) const
{
    return CalculateReflectionDecodeValues(texture, m_DefaultIntensity);
}

// --- scheduling

void ReflectionProbes::Schedule(ReflectionProbeJob::JobType type, ReflectionProbe* probe, int argument)
{
    // Unregistered probes are turned away because RemoveProbe is what purges jobs; a job for a
    // probe outside the array could outlive it.
    if (probe == nullptr || !IsActiveProbe(probe))
        return;
    // Set while the jobs run. Refusing here also keeps m_ImmediateJobs from growing under the loop
    // that walks it.
    if (!m_SchedulingAllowed)
    {
        KORVI_LOG_FORMATTED(kLogModeWarning, probe->GetInstanceID(),
                            "Reflection Probe '%s' cannot schedule a refresh at this point. Recursive rendering has been detected.", probe->GetName());
        return;
    }
    const ReflectionProbeJob job = { probe, argument, int32_t(type) };
    // The time-sliced stages go to the queue in call order and without a duplicate check, as the
    // same probe normally has several of them waiting.
    if (type != ReflectionProbeJob::kFullRefresh)
    {
        m_JobQueue.push_back(job);
        return;
    }
    // One full refresh per probe is enough for an update: asking three times before the next
    // Update still leaves one entry.
    const bool queued = std::any_of(m_ImmediateJobs.begin(), m_ImmediateJobs.end(),
                                    [probe](const ReflectionProbeJob& j) { return j.probe == probe && j.type == ReflectionProbeJob::kFullRefresh; });
    if (!queued)
        m_ImmediateJobs.push_back(job);
    probe->SetRenderPending(true);
}

void ReflectionProbes::ScheduleAutomaticRefresh()
{
    for (size_t i = 0; i < m_ActiveProbes.size(); ++i)
    {
        ReflectionProbe* probe = m_ActiveProbes[i];
        // Both conditions must hold: a probe set to refresh every frame but not in realtime mode
        // is left alone.
        if (probe->GetRefreshMode() == ReflectionProbe::kRefreshEveryFrame && probe->GetMode() == ReflectionProbe::kModeRealtime)
            probe->ScheduleRender(probe->GetTimeSlicingMode(), PPtr<RenderTexture>(), false);
    }
}

void ReflectionProbes::RefreshAllRealtimeProbes()
{
    // Asks every registered probe for an unsliced render, without looking at its mode or refresh
    // mode here.
    for (size_t i = 0; i < m_ActiveProbes.size(); ++i)
        m_ActiveProbes[i]->ScheduleRender(ReflectionProbe::kTimeSlicingNone, PPtr<RenderTexture>(), true);
}

bool ReflectionProbes::Update()
{
    PROFILER_AUTO(kReflectionProbesUpdateMarker, nullptr);
    GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    if (device != nullptr)
        device->BeginProfileEvent(kReflectionProbesUpdateMarker.name);
    // Comes first so that full refreshes scheduled now can run in this same Update. The sample
    // data follows before the jobs, since presenting a probe writes to the slot numbered there.
    ScheduleAutomaticRefresh();
    UpdateSampleData();
    const bool presented = UpdateRealtimeReflectionProbesTimesliced();
    if (device != nullptr)
        device->EndProfileEvent();
    return presented;
}

bool ReflectionProbes::UpdateRealtimeReflectionProbesTimesliced()
{
    const bool enabled = IsRealtimeReflectionEnabled();
    m_RealtimeEnabledCache = enabled ? 1 : 0;
    // Jobs already scheduled stay where they are and run once the quality setting is on again.
    if (!enabled)
        return false;
    bool presented = false;
    // From here to the end of the jobs, Schedule refuses work and RemoveJobsOf blanks immediate
    // entries. It must be set back before returning, or no probe could be scheduled again.
    m_SchedulingAllowed = false;
    // By index: a job may remove a probe, which empties its entries in place.
    for (size_t i = 0; i < m_ImmediateJobs.size(); ++i)
    {
        // Copied, so the job being run keeps its own values even if its array entry is blanked
        // meanwhile.
        const ReflectionProbeJob job = m_ImmediateJobs[i];
        if (job.probe != nullptr)
            job.Run();
    }
    // Emptied but not freed: a probe refreshed every frame would otherwise
    // allocate the array again in each update.
    m_ImmediateJobs.resize_uninitialized(0);
    // One queued job per update is what spreads the cost: three stages alone in the queue take
    // three updates.
    if (!m_JobQueue.empty())
    {
        const ReflectionProbeJob job = m_JobQueue.front();
        // Popped before running, so that a RemoveProbe from inside the job can erase the probe's
        // other entries without touching this one.
        m_JobQueue.pop_front();
        job.Run();
        presented = job.type == ReflectionProbeJob::kBlurRemainingAndPresent;
    }
    m_SchedulingAllowed = true;
    return presented;
}

void ReflectionProbes::RenderProbeFaces(ReflectionProbe* probe, int faceMask)
{
    // With one bounce the capture must see no probe reflections at all.
    const bool oneBounce = ReflectionProbes::GetReflectionBounces() == 1;
    // Overrides the context entries only, the captured probe's own included; the probes keep their
    // textures.
    if (oneBounce)
        for (ReflectionProbe* active : m_ActiveProbes)
            ForceProbeToUseTexture(*active, nullptr);
    if (ProbeRenderer* renderer = probe->GetCachedRenderer())
        renderer->Render(probe, faceMask, probe->GetUseOcclusionCulling());
    // Rebuilds all entries from the probes, which undoes the black override. With more bounces
    // nothing was overridden, so nothing needs restoring.
    if (oneBounce)
        UpdateSampleData();
}

// Fills mip level 1 only, for the faces in the mask. Does nothing when the probe has no renderer.
void ReflectionProbes::BlurProbeFaces(ReflectionProbe* probe, int faceMask)
{
    if (ProbeRenderer* renderer = probe->GetCachedRenderer())
        renderer->Convolve(true, faceMask, 1, 1, false);
}

void ReflectionProbes::BlurMipmapLevel(ReflectionProbe* probe, int level)
{
    if (ProbeRenderer* renderer = probe->GetCachedRenderer())
        renderer->Convolve(true, ReflectionProbe::kAllFacesMask, unsigned(level), unsigned(level), false);
}

// UINT_MAX leaves the upper end open, so all levels from the given one on are blurred, whatever
// the texture size.
void ReflectionProbes::BlurMipmapLevelsFrom(ReflectionProbe* probe, int level)
{
    if (ProbeRenderer* renderer = probe->GetCachedRenderer())
        renderer->Convolve(true, ReflectionProbe::kAllFacesMask, unsigned(level), UINT_MAX, true);
}

void ReflectionProbes::PresentProbe(ReflectionProbe* probe)
{
    // The order matters: the probe takes over the result first because UpdateProbe reads the
    // probe's texture, and the renderer goes back to the pool last, when nothing here needs it any
    // more.
    probe->UseRendererResult(probe->GetCachedRenderer());
    UpdateProbe(*probe, probe->GetSlotIndex());
    probe->ClearProbeDirty();
    probe->ReleaseCachedRenderer();
}

// --- sampling data

void ReflectionProbes::UpdateSampleData()
{
    const size_t count = m_ActiveProbes.size();
    // Rebuilt from nothing each time, so removed probes vanish and changed types get a slot of the
    // right kind.
    m_Context.Clear();
    m_Context.boxes.reserve(count);
    m_Context.cubeInfos.reserve(count);
    m_Context.planes.reserve(count);
    m_Context.quads.reserve(count);
    m_Context.defaultSample = GenerateDefaultSample();
    for (ReflectionProbe* probe : m_ActiveProbes)
    {
        // Cubes and cards are numbered separately, each kind indexing its own pair of parallel
        // arrays: boxes with cubeInfos, planes with quads. Active probes cube, card, cube get
        // slots 0, 0 and 1. Both arrays of a pair must grow together, as one slot addresses both.
        int slot = -1;
        if (probe->GetType() == ReflectionProbe::kTypeCube)
        {
            slot = int(m_Context.boxes.size());
            m_Context.boxes.push_back(AABB());
            m_Context.cubeInfos.push_back(ReflectionProbesContext::ReflectionProbeCubeInfo());
        }
        else if (probe->GetType() == ReflectionProbe::kTypeCard)
        {
            slot = int(m_Context.planes.size());
            m_Context.planes.push_back(ReflectionProbesContext::PlaneWithOrigin());
            m_Context.quads.push_back(ReflectionProbesContext::TexturedQuad());
        }
        // A probe of another type has no entries, so no slot either.
        probe->SetSlotIndex(slot);
        UpdateProbe(*probe, slot);
    }
}

void ReflectionProbes::UpdateProbe(ReflectionProbe& probe, int slot)
{
    // Reached for probes of neither kind and for probes that have not been numbered yet.
    if (slot == -1)
        return;
    probe.SetSlotIndex(slot);
    Texture* texture = probe.GetTexture();
    const Vector4f decode = CalculateReflectionDecodeValues(texture, probe.GetIntensityMultiplier());
    const Transform& transform = probe.GetGameObject().GetComponentTransform();
    // A slot of the other kind's numbering (the type changed since the
    // numbering) names no entry of this kind.
    if (probe.GetType() == ReflectionProbe::kTypeCube && size_t(slot) < m_Context.boxes.size())
    {
        m_Context.boxes[size_t(slot)] = probe.GetGlobalAABB();
        ReflectionProbesContext::ReflectionProbeCubeInfo& info = m_Context.cubeInfos[size_t(slot)];
        info.textureID = int32_t(ReflectionTextureIDOf(texture, builtintex::GetBlackCubeTextureID()).m_ID);
        info.hdrDecode = decode;
        info.position = transform.GetPosition();
        info.boxProjection = probe.GetBoxProjection() ? 1.0f : 0.0f;
        info.importance = probe.GetImportance();
    }
    else if (probe.GetType() == ReflectionProbe::kTypeCard && size_t(slot) < m_Context.planes.size())
    {
        // Taken without scale so that the normal keeps unit length; the scale enters through the
        // two axes below.
        const Matrix4x4f localToWorld = transform.GetLocalToWorldMatrixNoScale();
        const Vector3f scale = transform.GetWorldScaleLossy();
        // The lower limit keeps the divisions below from hitting zero on a flattened card.
        const float sx = std::max(scale.x, kReflectionProbeMinCardScale), sy = std::max(scale.y, kReflectionProbeMinCardScale);
        ReflectionProbesContext::PlaneWithOrigin& plane = m_Context.planes[size_t(slot)];
        plane.origin = transform.GetPosition();
        plane.normal = localToWorld.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
        ReflectionProbesContext::TexturedQuad& quad = m_Context.quads[size_t(slot)];
        // Dividing by the scale makes a dot product with the axis count in card sizes: on a card
        // of scale 4, a point 2 units along x from the origin gives 0.5.
        quad.xAxis = localToWorld.MultiplyVector3(Vector3f(1.0f, 0.0f, 0.0f)) / sx;
        quad.yAxis = localToWorld.MultiplyVector3(Vector3f(0.0f, 1.0f, 0.0f)) / sy;
        quad.textureID = int32_t(ReflectionTextureIDOf(texture, builtintex::GetBlackTextureID()).m_ID);
        quad.hdrDecode = decode;
    }
}

ReflectionSample ReflectionProbes::GenerateDefaultSample() const
{
    ReflectionSample sample;
    Texture* texture = GetDefaultTexture(nullptr);
    const TextureID id = ReflectionTextureIDOf(texture, builtintex::GetBlackCubeTextureID());
    const Vector4f decode = CalculateHDRDecodeValuesForDefaultTexture(texture);
    // All entries get the same default, so the sample is complete even where no probe applies.
    for (ReflectionProbeSampleData& entry : sample.probes)
    {
        entry.texture = id;
        entry.hdrDecode = decode;
        // An unbounded box contains every point, so the default reflection applies everywhere.
        entry.boxMin = -kReflectionProbeInfiniteExtents;
        entry.boxMax = kReflectionProbeInfiniteExtents;
        entry.position = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    }
    // Shows the first entry alone; as the entries are equal, no mixing is needed.
    sample.blend = 0.0f;
    return sample;
}

// Changes only the texture and its decode values in the context, not the probe, so the next
// UpdateProbe or UpdateSampleData for it undoes the change. A null texture selects the black one
// of the matching kind.
void ReflectionProbes::ForceProbeToUseTexture(ReflectionProbe& probe, Texture* texture)
{
    const int slot = probe.GetSlotIndex();
    if (slot == -1)
        return;
    const Vector4f decode = CalculateReflectionDecodeValues(texture, probe.GetIntensityMultiplier());
    if (probe.GetType() == ReflectionProbe::kTypeCube && size_t(slot) < m_Context.cubeInfos.size())
    {
        m_Context.cubeInfos[size_t(slot)].textureID = int32_t(ReflectionTextureIDOf(texture, builtintex::GetBlackCubeTextureID()).m_ID);
        m_Context.cubeInfos[size_t(slot)].hdrDecode = decode;
    }
    else if (probe.GetType() == ReflectionProbe::kTypeCard && size_t(slot) < m_Context.quads.size())
    {
        m_Context.quads[size_t(slot)].textureID = int32_t(ReflectionTextureIDOf(texture, builtintex::GetBlackTextureID()).m_ID);
        m_Context.quads[size_t(slot)].hdrDecode = decode;
    }
}

void ReflectionProbes::ClearAllRuntimeReflectionSampleData()
{
    // Rebuilt first so that each probe has a current slot to override. The black result lasts
    // until the next rebuild, which Update does each frame.
    UpdateSampleData();
    for (ReflectionProbe* probe : m_ActiveProbes)
        ForceProbeToUseTexture(*probe, nullptr);
}

void ReflectionProbes::GetClosestProbes(const AABB& bounds, const Transform* anchor, int usage, dynamic_array<ReflectionProbeBlendInfo>& result) const
{
    // Returns before the clear, so the caller's earlier content survives in this case only.
    if (usage == kReflectionProbeUsageOff)
        return;
    result.clear();
    AABB sampleBox;
    int16_t slot = -1, importance = -1;
    // An anchored probe wins outright: it is the sole result, at full weight, and overlap is not
    // looked at. Otherwise sampleBox is the box that the ranking below works with.
    if (ReflectionProbe* anchored = FindReflectionProbeFromAnchor(anchor, bounds, sampleBox, slot, importance))
    {
        result.push_back({ anchored, 1.0f });
        return;
    }
    // The weight holds the intersection volume until the ranking is done.
    for (ReflectionProbe* probe : m_ActiveProbes)
    {
        // Probes that do not overlap the box are left out. An overlap of 2 by 1 by 1 units enters
        // the list with a volume of 2.
        const float volume = CalculateIntersectionVolume(probe->GetGlobalAABB(), sampleBox);
        if (volume > 0.0f)
            result.push_back({ probe, volume });
    }
    CompareReflectionProbes compare;
    compare.sampleCentre = sampleBox.GetCenter();
    // Ranks by importance, overlap volume and centre, so the weights must still be volumes here.
    RankReflectionProbes(result.data(), result.size(), [&](const ReflectionProbeBlendInfo& a, const ReflectionProbeBlendInfo& b) {
        return compare(a.probe->GetImportance(), a.weight, a.probe->GetGlobalCenter(), b.probe->GetImportance(), b.weight, b.probe->GetGlobalCenter());
    });
    if (result.empty())
        return;
    float first = 1.0f;
    if (usage != kReflectionProbeUsageSimple)
    {
        const bool two = result.size() > 1;
        // Reads the volumes of the two leading probes, hence before the loop below overwrites
        // them. With a single probe, importance -1, an empty box and volume 0 take the second
        // one's place.
        first = CalculateProbeBlendFactor(result[0].probe->GetImportance(), two ? result[1].probe->GetImportance() : -1, result[0].probe->GetGlobalAABB(),
                                          two ? result[1].probe->GetGlobalAABB() : AABB(), result[0].weight, two ? result[1].weight : 0.0f, sampleBox,
                                          usage);
    }
    // Turns volumes into final weights. With three probes and a factor of 0.7 they become 0.7, 0.3
    // and 0; with simple usage they are 1, 0 and 0. Probes past the second stay listed for the
    // caller at weight 0.
    for (size_t i = 0; i < result.size(); ++i)
        result[i].weight = i == 0 ? first : (i == 1 && usage != kReflectionProbeUsageSimple ? 1.0f - first : 0.0f);
}

// --- render textures, renderers and the camera

RenderTexture* ReflectionProbes::AllocateRenderTexture(const ReflectionProbe& probe, bool mipmaps)
{
    RenderTexture* texture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->SetHideFlags(kReflectionProbeObjectHideFlags);
    texture->SetName(probe.GetName());
    // Clamped for the texture only; the probe keeps its own setting. A request for 8 gives 16 and
    // one for 4096 gives 2048, each with a warning.
    int resolution = probe.GetResolution();
    if (resolution < GetMinBakedCubemapResolution())
    {
        KORVI_LOG_FORMATTED(kLogModeWarning, probe.GetInstanceID(),
                            "The minimum cubemap resolution is %d. The reflection probe '%s' will use this resolution instead when baking the cubemap.",
                            GetMinBakedCubemapResolution(), probe.GetName());
        resolution = GetMinBakedCubemapResolution();
    }
    else if (resolution > GetMaxBakedCubemapResolution())
    {
        KORVI_LOG_FORMATTED(kLogModeWarning, probe.GetInstanceID(),
                            "The maximum cubemap resolution is %d. The reflection probe '%s' will use this resolution instead when baking the cubemap.",
                            GetMaxBakedCubemapResolution(), probe.GetName());
        resolution = GetMaxBakedCubemapResolution();
    }
    texture->SetWidth(resolution);
    texture->SetHeight(resolution);
    GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    // Without a graphics device there is nobody to ask for a format, so the generic default is
    // used.
    const RenderTextureFormat format = device == nullptr ? RenderTexture::kFormatDefault
                                       : probe.GetHDR()  ? device->GetDefaultHDRRTFormat()
                                                         : device->GetDefaultRTFormat();
    texture->SetColorFormat(format);
    texture->SetDepthFormat(0);
    texture->SetDimension(probe.GetType() == ReflectionProbe::kTypeCube ? TextureDimension(kTexDimCube) : TextureDimension(kTexDim2D));
    // Only low-range colours in linear colour space are stored as sRGB; HDR textures hold linear
    // values already.
    texture->SetSRGBReadWrite(GetActiveColorSpace() == kReflectionProbeLinearColorSpace && !probe.GetHDR());
    texture->SetMipMap(mipmaps);
    // The levels are written by the blur steps, and automatic generation would replace them with
    // plain downsampled copies.
    texture->SetGenerateMips(false);
    // Trilinear filtering blends between the blurred levels, which hides steps as smoothness
    // varies.
    if (mipmaps)
        texture->GetSettings().m_FilterMode = kTexFilterTrilinear;
    texture->GetSettings().m_Aniso = 0;
    texture->Create();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return texture;
}

Hash128 ReflectionProbes::CalculateRendererKey(const ReflectionProbe& probe)
{
    // Every value that shapes the two textures, each hashed with the hash
    // so far as its seeds: equal keys share renderers.
    const int32_t gpu = IsGfxDevice() ? GetGfxDevice().GetCurrentGPU() : 0;
    const int32_t type = probe.GetType();
    const int32_t resolution = probe.GetResolution();
    const uint8_t hdr = probe.GetHDR() ? 1 : 0;
    const int32_t colorSpace = GetActiveColorSpace();
    // Follows the same rule as SetSRGBReadWrite in AllocateRenderTexture. A setting added there
    // that changes the texture must be added to the key too, or a probe could be lent textures of
    // the wrong kind.
    const uint8_t srgb = colorSpace == kReflectionProbeLinearColorSpace && !probe.GetHDR() ? 1 : 0;
    Hash128 key;
    // The two halves of the key go in as seeds and come out as the new hash, so the order of the
    // calls is part of the key.
    const auto chain = [&key](const void* value, size_t size) { SpookyHash::Hash128(value, size, &key.hashData.u64[0], &key.hashData.u64[1]); };
    chain(&gpu, sizeof(gpu));
    chain(&type, sizeof(type));
    chain(&resolution, sizeof(resolution));
    chain(&hdr, sizeof(hdr));
    chain(&colorSpace, sizeof(colorSpace));
    chain(&srgb, sizeof(srgb));
    return key;
}

ProbeRenderer* ReflectionProbes::AcquireRenderer(const ReflectionProbe* probe)
{
    if (probe == nullptr)
        return nullptr;
    const Hash128 key = CalculateRendererKey(*probe);
    // Reuses an idle renderer with the same key. Failing that, the pool grows by one, and the new
    // renderer stays in it after its release until CleanupRendererPool. The pool owns it
    // throughout; the borrower only hands it back through ReleaseRenderer.
    for (ProbeRenderer* renderer : m_RendererPool)
    {
        if (renderer->IsFree() && renderer->GetKey() == key)
        {
            renderer->SetFree(false);
            return renderer;
        }
    }
    const bool mipmaps = IsSmoothnessSupported();
    RenderTexture* first = AllocateRenderTexture(*probe, mipmaps);
    RenderTexture* second = AllocateRenderTexture(*probe, mipmaps);
    ProbeRenderer* renderer = KORVI_NEW(ProbeRenderer, kMemRenderer)(first, second, true);
    renderer->SetKey(key);
    m_RendererPool.push_back(renderer);
    return renderer;
}

void ReflectionProbes::ReleaseRenderer(ProbeRenderer* renderer)
{
    // Only marks it as idle: the textures stay allocated for the next probe with the same key.
    if (renderer != nullptr)
        renderer->SetFree(true);
}

void ReflectionProbes::CleanupRendererPool(bool destroyTextures)
{
    // Compacts the pool in place: lent, idle, lent becomes lent, lent with kept at 2. As kept
    // never passes i, no entry is overwritten before it has been read.
    size_t kept = 0;
    for (size_t i = 0; i < m_RendererPool.size(); ++i)
    {
        ProbeRenderer* renderer = m_RendererPool[i];
        if (!renderer->IsFree())
        {
            m_RendererPool[kept++] = renderer;
            continue;
        }
        // Done before the delete, which is the last chance to reach the textures through the
        // renderer.
        if (destroyTextures)
            renderer->DestroyTextures();
        KORVI_DELETE(renderer, kMemRenderer);
    }
    m_RendererPool.resize_uninitialized(kept);
}

Camera* ReflectionProbes::GetCamera()
{
    // Created on first use and again if the hidden object has been destroyed since, because the
    // lookup then finds nothing.
    if (Camera* camera = dynamic_pptr_cast<Camera*>(InstanceIDToObject(m_Camera.GetInstanceID())))
        return camera;
    GameObject& gameObject = CreateGameObjectWithHideFlags("Reflection Probes Camera", true, kReflectionProbeObjectHideFlags, "Transform", "Camera", nullptr);
    Camera* camera = gameObject.QueryComponent<Camera>();
    m_Camera = PPtr<Camera>(camera);
    // Only ever rendered explicitly, never by the render manager.
    if (camera != nullptr)
        camera->SetEnabled(false);
    return camera;
}
