#pragma once
// The particle geometry jobs: after a camera's culling, each visible particle
// renderer whose geometry is not current gets one job that writes its
// particles as camera-facing quads (52-byte vertices, 4 per particle) into
// one chunk of the device's dynamic vertex buffer shared by all renderers of
// the pass. Quads are drawn as indexed triangles from one shared index list
// of up to 16384 quads, written by an index-only job first in the chunk.
//
// A job holds a reference to its system's particle storage while it runs,
// and copies (never points into) everything else it reads. Main thread only,
// apart from the jobs themselves.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

class BaseRenderer;
class Camera;
class ParticleSystem;
class ParticleSystemParticles;
struct GeometryJobData;

// The camera data a job prepares its particles with.
struct ParticleSystemTempData
{
    Matrix4x4f simulationToWorld = Matrix4x4f::identity;
    Matrix4x4f simulationToCamera = Matrix4x4f::identity;
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    Matrix4x4f emitterRotation = Matrix4x4f::identity;
    Vector3f particleScale = Vector3f::one;
    // Camera-space depth of a simulation-space point: dot(xyz, p) + w.
    float depthPlane[4] = { 0.0F, 0.0F, 0.0F, 0.0F };
    // Limits of the screen-size clamp: lo = orthoMin + depth * perspMin.
    float orthoMin = 0.0F, orthoMax = 0.0F, perspMin = 0.0F, perspMax = 0.0F;
    Vector3f normalBend = Vector3f::zero;
    float normalCornerScale = 0.0F;
};

// The 52-byte vertex of billboard-style particles.
struct ParticleVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    float uv[2];
    // Next sheet frame's UV, the blend between the frames, z rotation.
    float payload[4];
};
static_assert(sizeof(ParticleVertex) == 52, "the particle vertex is 52 bytes");

namespace ParticleSystemGeometryJob
{
    // Schedules the jobs of the visible particle renderers of one camera pass.
    void ScheduleJobs(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix);

    // Fills the camera data of a renderer for one camera.
    void PrepareForRender(const ParticleSystemRendererData& data, const ParticleSystem& system, const Camera& camera,
                          ParticleSystemTempData& out);

    // Writes count particles starting at first as camera-facing quads.
    void WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                         const ParticleSystemParticles& particles, size_t first, size_t count, ParticleVertex* out);

    // Keeps the screen-size clamp's limits finite (an infinite or NaN limit
    // would turn every size into NaN).
    void MakeMinMaxPlaneValuesFinite(ParticleSystemTempData& temp);
}
