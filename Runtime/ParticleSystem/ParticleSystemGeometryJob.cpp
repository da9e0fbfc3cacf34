#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSort.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation gParticleScheduleMarker("ParticleSystem.ScheduleGeometryJobs");
    const ProfilerInformation gParticleGeometryJobMarker("ParticleSystem.GeometryJob");

    const float kHalfPi = 1.57079632679F;
    const float kInvSqrt2 = 0.70710677F;

    bool SameMatrixWords(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        return std::memcmp(&a, &b, sizeof(Matrix4x4f)) == 0;
    }

    struct BillboardJob
    {
        GeometryJobData header;
        ParticleSystemRendererData data;
        ParticleSystemTempData temp;
        ParticleSystemParticles* particles = nullptr;
        uint32_t count = 0;
    };

    struct IndexJob
    {
        GeometryJobData header;
        uint32_t quads = 0;
    };

    enum JobKind { kJobBillboard = 0, kJobQuadIndices = 1 };

    // One function runs every instruction of a call: the kind is the first
    // word of the job's own data.
    struct JobTag
    {
        JobKind kind;
        void* job;
    };

    void ReleaseParticles(ParticleSystemParticles* particles)
    {
        // The system keeps its own reference while it lives, and jobs run
        // before the scheduling returns: a job never holds the last one.
        particles->referenceCount.fetch_sub(1, std::memory_order_acq_rel);
    }

    void RunJob(GeometryJobData* header)
    {
        PROFILER_AUTO(gParticleGeometryJobMarker, nullptr);
        JobTag* tag = static_cast<JobTag*>(header->userData);
        if (tag->kind == kJobQuadIndices)
        {
            IndexJob* job = static_cast<IndexJob*>(tag->job);
            // Nothing is written into an area smaller than the list.
            if (header->indexData != nullptr && uint64_t(header->indexCount) >= uint64_t(job->quads) * 6)
                DynamicVBO::TranslateQuadIndexBufferToTriangleList(static_cast<uint16_t*>(header->indexData), nullptr, job->quads * 4);
            return;
        }
        BillboardJob* job = static_cast<BillboardJob*>(tag->job);
        if (header->vertexData != nullptr && uint64_t(header->vertexCount) >= uint64_t(job->count) * 4)
        {
            Sort(job->temp.simulationToCamera, *job->particles, job->data.sortMode);
            ParticleSystemGeometryJob::WriteBillboards(job->data, job->temp, *job->particles, 0, job->count,
                                                       static_cast<ParticleVertex*>(header->vertexData));
        }
        ReleaseParticles(job->particles);
        job->particles = nullptr;
    }

    ParticleSystem* SystemOf(ParticleSystemRenderer& renderer)
    {
        return renderer.GetGameObjectPtr() != nullptr ? renderer.GetGameObject().QueryComponent<ParticleSystem>() : nullptr;
    }

    Matrix4x4f SimulationToWorld(const ParticleSystem& system)
    {
        return system.GetReadOnlyState().moveWithTransform ? system.GetState().localToWorld : Matrix4x4f::identity;
    }
}

void ParticleSystemGeometryJob::MakeMinMaxPlaneValuesFinite(ParticleSystemTempData& temp)
{
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::min();
    auto finite = [&](float& v, float fallback) {
        if (!std::isfinite(v))
            v = std::isnan(v) ? fallback : (v > 0 ? big : -big);
    };
    finite(temp.orthoMin, 0.0F);
    finite(temp.orthoMax, big);
    finite(temp.perspMin, 0.0F);
    finite(temp.perspMax, -big);
    // A zero upper factor would cap every perspective particle to nothing.
    if (temp.perspMax == 0.0F && temp.orthoMax == 0.0F)
        temp.orthoMax = tiny;
}

void ParticleSystemGeometryJob::PrepareForRender(const ParticleSystemRendererData& data, const ParticleSystem& system, const Camera& camera,
                                                 ParticleSystemTempData& out)
{
    out.simulationToWorld = SimulationToWorld(system);
    out.cameraToWorld = camera.GetCameraToWorldMatrix();
    out.worldToCamera = camera.GetWorldToCameraMatrix();
    MultiplyMatrices3x4(out.worldToCamera, out.simulationToWorld, out.simulationToCamera);
    out.particleScale = system.GetState().particleScale;
    const Matrix4x4f& world = system.GetState().localToWorld;
    out.emitterRotation = world;
    out.emitterRotation.Get(0, 3) = out.emitterRotation.Get(1, 3) = out.emitterRotation.Get(2, 3) = 0.0F;
    // Depth along the camera's view axis (negative in front of the camera).
    for (int c = 0; c < 3; ++c)
        out.depthPlane[c] = out.simulationToCamera.Get(2, c);
    out.depthPlane[3] = out.simulationToCamera.Get(2, 3);
    if (camera.GetOrthographic())
    {
        const float viewHeight = 2.0F * camera.GetOrthographicSize();
        out.orthoMin = viewHeight * data.minParticleSize;
        out.orthoMax = viewHeight * data.maxParticleSize;
        out.perspMin = out.perspMax = 0.0F;
    }
    else
    {
        // The view's height at depth d is d times the far plane's height over
        // the far distance; depths in front are negative.
        const float far = camera.GetFar();
        const float farLength = 2.0F * far * std::tan(camera.GetFov() * 0.5F * 3.14159265F / 180.0F);
        out.orthoMin = out.orthoMax = 0.0F;
        out.perspMin = -farLength * data.minParticleSize / far;
        out.perspMax = -farLength * data.maxParticleSize / far;
    }
    MakeMinMaxPlaneValuesFinite(out);
    const float angle = data.normalDirection * kHalfPi;
    out.normalBend = out.cameraToWorld.MultiplyVector3(Vector3f(0.0F, 0.0F, 1.0F)) * std::sin(angle);
    out.normalCornerScale = std::cos(angle) * kInvSqrt2;
}

void ParticleSystemGeometryJob::WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                                                const ParticleSystemParticles& particles, size_t first, size_t count, ParticleVertex* out)
{
    const Matrix4x4f& orientation = data.renderAlignment == 1 ? Matrix4x4f::identity
                                  : data.renderAlignment == 2 ? temp.emitterRotation : temp.cameraToWorld;
    // The quad's vertical extent takes the scale's z (the system emits along z).
    const Vector3f scale(temp.particleScale.x, temp.particleScale.z, temp.particleScale.y);
    Vector3f axisX = orientation.MultiplyVector3(Vector3f(scale.x, 0.0F, 0.0F));
    Vector3f axisY = orientation.MultiplyVector3(Vector3f(0.0F, scale.y, 0.0F));
    Vector3f axisZ = orientation.MultiplyVector3(Vector3f(0.0F, 0.0F, scale.z));
    const bool uses3DSize = particles.uses3DSize;
    const bool hasRotation = !particles.rotation[2].empty();
    for (size_t n = 0; n < count; ++n)
    {
        const size_t i = first + n;
        const Vector3f local = particles.position.xyz(i);
        const Vector3f p = temp.simulationToWorld.MultiplyPoint3(local);
        const float sx = particles.size[0][i];
        const float sy = uses3DSize ? particles.size[1][i] : sx;
        const float m = std::max(sx, sy);
        const float depth = temp.depthPlane[0] * local.x + temp.depthPlane[1] * local.y + temp.depthPlane[2] * local.z + temp.depthPlane[3];
        const float lo = temp.orthoMin + depth * temp.perspMin;
        const float hi = temp.orthoMax + depth * temp.perspMax;
        float half = lo < 0.0F ? 0.0F : std::max(m, lo) * 0.5F;
        if (hi >= 0.0F)
            half = std::min(half, hi * 0.5F);
        const float k = m > 0.0F ? half / m : 0.0F;
        const float w = sx * k, h = sy * k;
        const float theta = hasRotation ? particles.rotation[2][i] : 0.0F;
        const float c = std::cos(theta), s = std::sin(theta);
        const float px = data.pivot.x * sx, py = data.pivot.y * sy, pz = data.pivot.z * sx;
        // Corners (-w, h), (w, h), (w, -h), (-w, -h) about the pivot, turned by -theta.
        const float cx[4] = { px - w, px + w, px + w, px - w };
        const float cy[4] = { py + h, py + h, py - h, py - h };
        Vector3f corner[4];
        for (int j = 0; j < 4; ++j)
        {
            const float x = c * cx[j] + s * cy[j];
            const float y = -s * cx[j] + c * cy[j];
            corner[j] = axisX * x + axisY * y + axisZ * pz;
        }
        Vector3f nA = corner[0] - axisZ * pz, nB = corner[1] - axisZ * pz;
        const float la = SqrMagnitude(nA), lb = SqrMagnitude(nB);
        nA = la > 0.0F ? nA * (temp.normalCornerScale / std::sqrt(la)) : Vector3f::zero;
        nB = lb > 0.0F ? nB * (temp.normalCornerScale / std::sqrt(lb)) : Vector3f::zero;
        const Vector3f normals[4] = { temp.normalBend + nA, temp.normalBend + nB, temp.normalBend - nA, temp.normalBend - nB };
        static const float kU[4] = { 0.0F, 1.0F, 1.0F, 0.0F };
        static const float kV[4] = { 1.0F, 1.0F, 0.0F, 0.0F };
        const ColorRGBA32 color = particles.color[i];
        ParticleVertex* v = out + n * 4;
        for (int j = 0; j < 4; ++j)
        {
            v[j].position = p + corner[j];
            v[j].normal = normals[j];
            v[j].color = color;
            v[j].uv[0] = kU[j];
            v[j].uv[1] = kV[j];
            v[j].payload[0] = kU[j];
            v[j].payload[1] = kV[j];
            v[j].payload[2] = 0.0F;
            v[j].payload[3] = theta;
        }
    }
}

void ParticleSystemGeometryJob::ScheduleJobs(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix)
{
    if (count <= 0)
        return;
    PROFILER_AUTO(gParticleScheduleMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    const Matrix4x4f worldToClip = camera.GetWorldToClipMatrix();
    const uint32_t cullingMask = camera.GetCullingMask();

    dynamic_array<GeometryJobInstruction> instructions(kMemTempAlloc);
    dynamic_array<ParticleSystemRenderer*> scheduled(kMemTempAlloc);
    dynamic_array<JobTag> tags(kMemTempAlloc);
    dynamic_array<BillboardJob*> jobs(kMemTempAlloc);
    tags.reserve(size_t(count) + 1);
    instructions.reserve(size_t(count) + 1);
    IndexJob indexJob;
    tags.push_back(JobTag{ kJobQuadIndices, &indexJob });
    indexJob.header.userData = &tags.back();
    GeometryJobInstruction indexInstruction;
    instructions.push_back(indexInstruction);

    const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
    uint64_t offset = 0;
    uint32_t largest = 0;
    for (int i = 0; i < count; ++i)
    {
        ParticleSystemRenderer& renderer = *static_cast<ParticleSystemRenderer*>(static_cast<Renderer*>(renderers[i]));
        ParticleSystemGeometryResult& result = renderer.GetGeometryResult();
        if (vbo.IsHandleValid(result.chunk) && result.cullingMask == cullingMask && SameMatrixWords(result.cullingMatrix, cullingMatrix) &&
            SameMatrixWords(result.worldToClip, worldToClip))
            continue;
        ParticleSystem* system = SystemOf(renderer);
        const ParticleSystemRendererData& data = renderer.GetData();
        const size_t particles = system != nullptr ? system->GetParticleCount() : 0;
        result.particleCount = 0;
        result.renderMode = data.renderMode;
        result.cullingMatrix = cullingMatrix;
        result.worldToClip = worldToClip;
        result.cullingMask = cullingMask;
        result.chunk.id = -1;
        // Mesh particles get their geometry from the mesh writers.
        if (particles == 0 || data.renderMode == kParticleRenderMesh)
            continue;
        BillboardJob* job = KORVI_NEW_ALIGNED(BillboardJob, kMemTempJobAlloc, 16)();
        job->data = data;
        for (int m = 0; m < kParticleSystemMaxMeshes; ++m)
            job->data.cachedMeshes[m] = nullptr;
        PrepareForRender(data, *system, camera, job->temp);
        job->particles = &system->GetParticles();
        job->particles->referenceCount.fetch_add(1, std::memory_order_acq_rel);
        job->count = uint32_t(particles);
        tags.push_back(JobTag{ kJobBillboard, job });
        job->header.userData = &tags.back();
        jobs.push_back(job);

        GeometryJobInstruction instruction;
        instruction.fence = fence;
        instruction.data = &job->header;
        instruction.vertexStride = ParticleSystemRenderer::kBillboardVertexStride;
        instruction.vertexCount = 4 * job->count;
        instructions.push_back(instruction);
        result.vertexByteOffset = uint32_t(offset);
        result.indexByteOffset = 0;
        result.particleCount = job->count;
        result.simulationToWorld = job->temp.simulationToWorld;
        offset += uint64_t(ParticleSystemRenderer::kBytesPerBillboard) * job->count;
        largest = std::max(largest, job->count);
        scheduled.push_back(&renderer);
    }
    if (jobs.empty())
    {
        device.GetGeometryJobFenceIDs().DestroyID(fence);
        return;
    }
    // The shared index list comes first in the chunk, so every draw starts at index 0.
    indexJob.quads = std::min<uint32_t>(largest, ParticleSystemRenderer::kMaxParticlesPerBatch);
    GeometryJobInstruction& first = instructions[0];
    first.fence = fence;
    first.data = &indexJob.header;
    first.vertexStride = ParticleSystemRenderer::kBillboardVertexStride;
    first.vertexCount = 0;
    first.indexCount = indexJob.quads * 6;

    DynamicVBOChunkHandle chunk;
    chunk.id = -1;
    device.ScheduleDynamicVBOGeometryJobsInternal(&RunJob, instructions.data(), unsigned(instructions.size()), kPrimitiveTriangles, &chunk);
    for (ParticleSystemRenderer* renderer : scheduled)
    {
        ParticleSystemGeometryResult& result = renderer->GetGeometryResult();
        result.chunk = chunk;
        // A refused chunk draws nothing.
        if (!chunk.IsValid())
            result.particleCount = 0;
    }
    for (BillboardJob* job : jobs)
    {
        if (job->particles != nullptr)
            ReleaseParticles(job->particles);
        KORVI_DELETE(job, kMemTempJobAlloc);
    }
    device.PutGeometryJobFence(fence);
    ParticleSystem::OnGeometryJobsScheduled(device.InsertCPUFence());
}
