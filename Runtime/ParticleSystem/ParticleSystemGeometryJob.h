#pragma once
// The particle geometry jobs: after a camera's culling, each visible particle
// renderer whose geometry is not current gets one job that writes its
// particles into the device's dynamic vertex buffer. All billboard-style
// renderers of the pass share one chunk (4 vertices of 52 bytes per
// particle), all mesh-particle renderers another (the meshes' vertices and
// 16-bit indices, in chunks of at most 65534 vertices). Where the device
// cannot draw quads, billboards are drawn as indexed triangles from one
// shared index list of up to 16384 quads, written by an index-only job first
// in the chunk.
//
// A job holds a reference on its system's particle storage (which keeps the
// eight modules it reads alive) and on the shared data of each mesh it
// reads, and copies everything else, the de-stripped index lists included:
// it never points into main-thread objects. Main thread only, apart from the
// jobs themselves.
#include <cstdint>
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Camera;

struct ParticleSystemGeometryJob
{
    enum Kind { kBillboard = 0, kMesh = 1, kQuadIndices = 2 };

    // The device's header first: the job function gets its address.
    GeometryJobData header;
    Kind kind = kBillboard;
    uint32_t count = 0;
    ParticleSystemTempData tempData;
    ParticleSystemTempMeshData meshData;
    ParticleSystemParticlesTempData particlesTemp;
    ParticleSystemRendererData rendererData;
    ParticleSystemParticles* particles = nullptr;
    ParticleSystemNonIncrementalModules modules;
    // The job's copies of the renderer's de-stripped index lists.
    dynamic_array<uint16_t> indexCopies[ParticleSystemTempMeshData::kMaxMeshes];

    ParticleSystemGeometryJob();

    // Schedules the jobs of the visible particle renderers of one camera pass.
    static void ScheduleJobs(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix);
    // The job body the device runs; frees the job.
    static void RenderJob(GeometryJobData* header);
    // Gives back the job's storage and mesh references; the last storage
    // reference deletes the modules and the storage.
    void ReleaseReferences();

    // Main-thread camera data of a renderer for one camera.
    static void PrepareForRender(const ParticleSystemRendererData& data, const ParticleSystem& system, const Camera& camera,
                                 const Matrix4x4f& cullingMatrix, ParticleSystemTempData& out);
    // Job-side preparation: sort, per-draw arrays, tiles, axes, normals, rotation.
    static void PrepareForRenderThreaded(const ParticleSystemNonIncrementalModules& modules, ParticleSystemParticlesTempData& perDraw,
                                         ParticleSystemParticles& particles, ParticleSystemTempData& temp,
                                         const ParticleSystemRendererData& data);
    // Mesh data, references and chunk boundaries of a mesh-mode renderer.
    static void PrepareForMeshRender(const ParticleSystemRenderer& renderer, const ParticleSystemParticles& particles,
                                     ParticleSystemTempMeshData& out, dynamic_array<uint16_t>* indexCopies);
    // Drops the shared mesh data references of prepared mesh data.
    static void ReleaseMeshData(ParticleSystemTempMeshData& meshData);

    // Writes count particles starting at first as quads, their colours and
    // sizes as the storage holds them (no per-draw modules).
    static void WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                                const ParticleSystemParticles& particles, size_t first, size_t count, ParticleVertex* out);

    // Keeps the screen-size clamp's limits finite (an infinite or NaN limit
    // would turn every size into NaN).
    static void MakeMinMaxPlaneValuesFinite(ParticleSystemTempData& temp);
};
