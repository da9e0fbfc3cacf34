#pragma once
// ReflectionProbes: the engine-wide manager of reflection probes (one, from
// InitializeClass to CleanupClass; GetReflectionProbes()). It keeps the
// enabled probes, the per-frame sampling context, the default reflection,
// the hidden capture camera and a pool of ProbeRenderers lent to probes
// while they render.
//
// Realtime renders run as small jobs so that one probe's update can spread
// over frames: a queue (first in, first out, one job per Update) and an
// immediate array (all of it run at the next Update). Jobs never schedule
// jobs: while one runs, scheduling is refused with the recursion message.
// Main thread only.
#include <cstdint>
#include <deque>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbeSampling.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Texture;
class RenderTexture;
class ProbeRenderer;
class KorviScene;

struct ReflectionProbeJob
{
    enum JobType { kRenderFaces = 0, kBlurFaces = 1, kBlurRemainingAndPresent = 2, kFullRefresh = 3 };
    ReflectionProbe* probe;
    // Bit i: cube face i.
    int32_t argument;
    int32_t type;
    bool Run() const;
};

class ReflectionProbes
{
public:
    ReflectionProbes();
    ~ReflectionProbes();

    static void InitializeClass();
    static void CleanupClass();
    static void DidChangeActiveScene(KorviScene* previous, KorviScene* next);

    // --- registration
    void AddProbe(PPtr<ReflectionProbe> probe);
    void RemoveProbe(PPtr<ReflectionProbe> probe);
    bool IsActiveProbe(const ReflectionProbe* probe) const;
    const dynamic_array<ReflectionProbe*>& GetActiveProbes() const { return m_ActiveProbes; }
    int RealtimeReflectionProbeCount() const;
    int GetPendingJobCount() const { return int(m_ImmediateJobs.size() + m_JobQueue.size()); }
    const std::deque<ReflectionProbeJob, stl_allocator<ReflectionProbeJob> >& GetJobQueue() const { return m_JobQueue; }
    const dynamic_array<ReflectionProbeJob>& GetImmediateJobs() const { return m_ImmediateJobs; }

    static bool IsRealtimeReflectionEnabled();
    static bool IsSmoothnessSupported();
    static int GetMinBakedCubemapResolution() { return 16; }
    static int GetMaxBakedCubemapResolution() { return 2048; }

    // --- default reflection
    void SetDefaultTexture(PPtr<Texture> texture, float intensity);
    // The default texture, or the built-in black cube with usedBlack set.
    Texture* GetDefaultTexture(bool* usedBlack) const;
    Vector4f CalculateHDRDecodeValuesForDefaultTexture(Texture* texture) const;

    // --- scheduling and the frame update
    void Schedule(ReflectionProbeJob::JobType type, ReflectionProbe* probe, int argument);
    void ScheduleAutomaticRefresh();
    void RefreshAllRealtimeProbes();
    // Once per frame, before the cameras that sample reflections: refreshes,
    // the sampling data, then the due jobs; true when a probe was presented.
    bool Update();
    bool UpdateRealtimeReflectionProbesTimesliced();

    void RenderProbeFaces(ReflectionProbe* probe, int faceMask);
    void BlurProbeFaces(ReflectionProbe* probe, int faceMask);
    void BlurMipmapLevel(ReflectionProbe* probe, int level);
    void BlurMipmapLevelsFrom(ReflectionProbe* probe, int level);
    void PresentProbe(ReflectionProbe* probe);

    // --- sampling data
    void UpdateSampleData();
    void UpdateProbe(ReflectionProbe& probe, int slot);
    ReflectionSample GenerateDefaultSample() const;
    void ForceProbeToUseTexture(ReflectionProbe& probe, Texture* texture);
    void ClearAllRuntimeReflectionSampleData();
    const ReflectionProbesContext& GetContext() const { return m_Context; }
    // The script ranking of the probes around bounds (usage 0 leaves result as it was).
    void GetClosestProbes(const AABB& bounds, const Transform* anchor, int usage, dynamic_array<ReflectionProbeBlendInfo>& result) const;

    // --- render textures, renderers and the camera
    // A new render texture for the probe (owned by the caller; destroy with
    // DestroySingleObject), created on the device at once.
    static RenderTexture* AllocateRenderTexture(const ReflectionProbe& probe, bool mipmaps);
    static Hash128 CalculateRendererKey(const ReflectionProbe& probe);
    ProbeRenderer* AcquireRenderer(const ReflectionProbe* probe);
    void ReleaseRenderer(ProbeRenderer* renderer);
    void CleanupRendererPool(bool destroyTextures);
    const dynamic_array<ProbeRenderer*>& GetRendererPool() const { return m_RendererPool; }
    Camera* GetCamera();

    // The scene's bounce count (1 without render settings).
    static int GetReflectionBounces();

private:
    void RemoveJobsOf(const ReflectionProbe* probe);

    PPtr<Texture> m_DefaultTexture;
    float m_DefaultIntensity;
    PPtr<Camera> m_Camera;
    dynamic_array<ReflectionProbe*> m_ActiveProbes;
    int m_RealtimeEnabledCache;
    bool m_SchedulingAllowed;
    dynamic_array<ProbeRenderer*> m_RendererPool;
    dynamic_array<ReflectionProbeJob> m_ImmediateJobs;
    std::deque<ReflectionProbeJob, stl_allocator<ReflectionProbeJob> > m_JobQueue;
    ReflectionProbesContext m_Context;
};

// The manager; null outside InitializeClass..CleanupClass.
ReflectionProbes* GetReflectionProbesPtr();
ReflectionProbes& GetReflectionProbes();
