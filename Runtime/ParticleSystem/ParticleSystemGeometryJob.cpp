/*
 * Turns live particles into vertices and indices in the device's dynamic vertex buffer, using jobs
 * that run apart from the scheduling thread. ScheduleJobs builds one job per renderer that needs
 * new geometry, takes camera values with PrepareForRender and mesh layouts with
 * PrepareForMeshRender, and stores in each renderer's geometry result where its data will lie.
 * RenderJob then finishes the preparation with PrepareForRenderThreaded, writes the geometry,
 * drops the job's references and deletes the job. Billboards share one chunk and mesh particles
 * another, so byte offsets in the results tell the renderers apart.
 */
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSort.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gParticleScheduleMarker("ParticleSystem.ScheduleGeometryJobs");
    const ProfilerInformation gParticleGeometryJobMarker("ParticleSystem.GeometryJob");

    const float kDegreesToRadians = 0.017453292F;
    const float kInvSqrt2 = 0.70710677F;
    // A mesh particle chunk numbers its vertices with 16-bit indices.
    const uint64_t kMaxChunkVertices = 65534;

    // Compares bits, not values: 0.0 and -0.0 count as different, while identical NaNs count as
    // equal. In ScheduleJobs a needless mismatch costs only a rebuild of the geometry.
    bool SameMatrixWords(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        return std::memcmp(&a, &b, sizeof(Matrix4x4f)) == 0;
    }

    // Gives null when the renderer has no game object; ScheduleJobs then treats the renderer as
    // having zero particles.
    ParticleSystem* SystemOf(ParticleSystemRenderer& renderer)
    {
        return renderer.GetGameObjectPtr() != nullptr ? renderer.GetGameObject().QueryComponent<ParticleSystem>() : nullptr;
    }

    // Particles that move with the transform are stored in its local space and need its matrix;
    // otherwise their positions are already in world space and identity is enough.
    Matrix4x4f SimulationToWorld(const ParticleSystem& system)
    {
        return system.GetReadOnlyState().moveWithTransform ? system.GetState().localToWorld : Matrix4x4f::identity;
    }

    // Rotations of every particle equal particle 0's (z, or all three).
    bool SameRotations(const ParticleSystemParticles& particles)
    {
        const size_t n = particles.array_size();
        const int axes = particles.uses3DRotation ? 3 : 1;
        // With one axis the loop starts at 2 and looks at z only; with three it starts at 0. An
        // axis whose array does not hold n entries is skipped, and zero or one particle counts as
        // uniform.
        for (int a = 3 - axes; a < 3; ++a)
        {
            const ParticleSystemFloatArray& r = particles.rotation[a];
            if (r.size() != n)
                continue;
            for (size_t i = 1; i < n; ++i)
                if (r[i] != r[0])
                    return false;
        }
        return true;
    }

    // Writes two triangles per quad over four consecutive vertices: quad 1 gives 4, 5, 6 and 4, 6,
    // 7. The numbers are 16-bit, so 16384 quads, ending at vertex 65535, are the most one list can
    // address before they wrap.
    void WriteQuadIndices(uint16_t* out, uint32_t quads)
    {
        for (uint32_t q = 0; q < quads; ++q)
        {
            const uint16_t v = uint16_t(q * 4);
            uint16_t* i = out + size_t(q) * 6;
            i[0] = v;
            i[1] = uint16_t(v + 1);
            i[2] = uint16_t(v + 2);
            i[3] = v;
            i[4] = uint16_t(v + 2);
            i[5] = uint16_t(v + 3);
        }
    }
}

ParticleSystemGeometryJob::ParticleSystemGeometryJob()
{
    // The copies are filled while scheduling and read later by the job, so they use the temporary
    // job label, the same one the job itself is allocated and deleted with.
    for (dynamic_array<uint16_t>& copy : indexCopies)
        copy.set_memory_label(kMemTempJobAlloc);
}

// Fills per-draw arrays from the particles, which stay const here, so repeated draws do not
// compound the module effects. Entry i of each array belongs to particle i, so any reordering of
// the particles must happen before this call.
void ParticleSystem::UpdateModulesNonIncremental(const ParticleSystemNonIncrementalModules& modules, const ParticleSystemParticles& particles,
                                                 ParticleSystemParticlesTempData& out)
{
    // The per-draw copies start as the particles' own colours and sizes;
    // the colour, size and sheet modules then work on the copies only.
    const size_t n = std::min(out.count, particles.array_size());
    if (n == 0)
        return;
    for (size_t i = 0; i < n; ++i)
        out.colors[i] = particles.color[i];
    std::memcpy(out.sizeX, particles.size[0].data(), n * sizeof(float));
    // The y and z arrays are used only if both really hold n entries; otherwise x stands in for
    // them, even when the flag asks for 3D sizes.
    const bool has3D = particles.uses3DSize && particles.size[1].size() >= n && particles.size[2].size() >= n;
    // sizeY may be the same pointer as sizeX when no separate arrays were allocated. Copying would
    // then be pointless, and a memcpy onto itself is not allowed.
    if (out.sizeY != out.sizeX)
    {
        std::memcpy(out.sizeY, has3D ? particles.size[1].data() : particles.size[0].data(), n * sizeof(float));
        std::memcpy(out.sizeZ, has3D ? particles.size[2].data() : particles.size[0].data(), n * sizeof(float));
    }
    // The modules walk the particle count; the copies hold exactly n.
    if (n != particles.array_size())
    {
        // The early return skips the sheet module too, so the frames are zeroed here rather than
        // left uninitialised.
        if (out.sheetFrames != nullptr)
            std::memset(out.sheetFrames, 0, n * sizeof(float));
        return;
    }
    auto enabled = [](const ParticleSystemModule* m) { return m != nullptr && m->GetEnabled(); };
    if (enabled(modules.color))
        modules.color->Update(particles, out.colors);
    if (enabled(modules.colorBySpeed))
        modules.colorBySpeed->Update(particles, out.colors);
    // Without 3D sizes only x is scaled; the y and z copies follow it.
    float* sizes[3] = {out.sizeX, has3D ? out.sizeY : out.sizeX, has3D ? out.sizeZ : out.sizeX};
    if (enabled(modules.size))
        modules.size->Update(particles, sizes);
    if (enabled(modules.sizeBySpeed))
        modules.sizeBySpeed->Update(particles, sizes);
    // The modules saw sizeX for all three axes, so separate y and z arrays still hold the unscaled
    // values. A particle of size 2 halved by the size module has x = 1 but y = z = 2 until these
    // copies run.
    if (!has3D && out.sizeY != out.sizeX && (enabled(modules.size) || enabled(modules.sizeBySpeed)))
    {
        std::memcpy(out.sizeY, out.sizeX, n * sizeof(float));
        std::memcpy(out.sizeZ, out.sizeX, n * sizeof(float));
    }
    if (out.sheetFrames != nullptr)
    {
        if (enabled(modules.uv))
            modules.uv->Update(particles, out.sheetFrames);
        else
            std::memset(out.sheetFrames, 0, n * sizeof(float));
    }
}

// Keeps the size limits usable after extreme input. A NaN becomes a limit that does not bind: 0
// for the minimums and the largest magnitude for the maximums, negative for the perspective one
// because it multiplies negative depths. An infinity becomes the largest finite value of its sign.
// An infinite far distance, for example, makes far / far NaN, so perspMax ends as the negative
// largest float.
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

// Gathers everything that has to be read from the camera and the system while scheduling, so the
// job can work from values in the temp data. The job completes these values in
// PrepareForRenderThreaded, which relies on the matrices, the camera velocity and the tile counts
// set here.
void ParticleSystemGeometryJob::PrepareForRender(const ParticleSystemRendererData& data, const ParticleSystem& system, const Camera& camera,
                                                 const Matrix4x4f& cullingMatrix, ParticleSystemTempData& out)
{
    out.cameraMatrix = cullingMatrix;
    out.simulationToWorld = SimulationToWorld(system);
    out.worldSpace = !system.GetReadOnlyState().moveWithTransform;
    out.particleScale = system.GetState().matrixScale;
    const Matrix4x4f& world = system.GetState().localToWorld;
    out.emitterRotation = world;
    // Only the translation column is cleared, so the matrix turns directions without moving them.
    out.emitterRotation.Get(0, 3) = out.emitterRotation.Get(1, 3) = out.emitterRotation.Get(2, 3) = 0.0F;
    // Depth along the camera's view axis (negative in front of the camera).
    Matrix4x4f simulationToView;
    MultiplyMatrices3x4(camera.GetWorldToCameraMatrix(), out.simulationToWorld, simulationToView);
    // Row 2 of the matrix is kept as a plane: its dot product with (x, y, z, 1) of a
    // simulation-space position gives the view-space z without a full matrix transform.
    for (int c = 0; c < 4; ++c)
        out.depthPlane[c] = simulationToView.Get(2, c);
    if (camera.GetOrthographic())
    {
        // Particle size limits are fractions of the view's height. An orthographic size of 5 gives
        // a height of 10, so a maximum of 0.5 allows 5 world units at any depth, and the
        // perspective factors stay 0.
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
        // The far distance cancels out later, leaving a factor per unit of depth. With a 60 degree
        // field of view and a maximum of 0.5, perspMax is -2 * 0.577 * 0.5 = -0.577; at depth -10
        // the limit is 5.77 world units.
        const float farLength = 2.0F * far * std::tan(camera.GetFov() * 0.5F * kDegreesToRadians);
        out.orthoMin = out.orthoMax = 0.0F;
        out.perspMin = -farLength * data.minParticleSize / far;
        out.perspMax = -farLength * data.maxParticleSize / far;
    }
    MakeMinMaxPlaneValuesFinite(out);
    out.cameraVelocity = camera.GetVelocity();
    int tilesX = 1, tilesY = 1;
    system.GetNumTiles(tilesX, tilesY);
    // At least one tile per axis, since the job divides by these counts.
    out.tilesX = uint32_t(std::max(1, tilesX));
    out.tilesY = uint32_t(std::max(1, tilesY));
    // A sheet without frames (too many tiles) animates no channel.
    const UVModule& uv = const_cast<ParticleSystem&>(system).GetUVModule();
    out.uvChannelMask = uv.GetEnabled() && uv.HasFrames() ? uint32_t(uv.uvChannelMask) & 0xFu : 0u;
}

// The part of the preparation that runs inside the job. It must run once per temp data, because
// cameraVelocity is turned from world to camera space in place and a second call would turn it
// again.
void ParticleSystemGeometryJob::PrepareForRenderThreaded(const ParticleSystemNonIncrementalModules& modules,
                                                         ParticleSystemParticlesTempData& perDraw, ParticleSystemParticles& particles,
                                                         ParticleSystemTempData& t, const ParticleSystemRendererData& data)
{
    MultiplyMatrices3x4(t.cameraMatrix, t.simulationToWorld, t.simulationToCamera);
    Matrix4x4f::Invert_General3D(t.cameraMatrix, t.cameraToWorld);
    t.cameraVelocity = t.cameraMatrix.MultiplyVector3(t.cameraVelocity);
    // Sorting comes before the modules run: the per-draw colours, sizes and frames are stored by
    // particle index and would no longer match if the particles were reordered afterwards.
    if (data.sortMode != kParticleSortNone)
        Sort(t.simulationToCamera, particles, data.sortMode);
    ParticleSystem::UpdateModulesNonIncremental(modules, particles, perDraw);
    t.totalTiles = float(t.tilesX) * float(t.tilesY);
    t.invTilesX = 1.0F / float(t.tilesX);
    t.invTilesY = 1.0F / float(t.tilesY);

    // World-space axes of a quad lying flat, kept unless the mode is the vertical billboard. They
    // are turned into camera space below, where the vertices are built.
    Vector3f right(-1.0F, 0.0F, 0.0F), up(0.0F, 0.0F, 1.0F);
    if (data.renderMode == kParticleRenderVerticalBillboard)
    {
        // Upright, facing the camera's view direction about the world's up.
        up = Vector3f(0.0F, 1.0F, 0.0F);
        const Vector3f view(t.cameraMatrix.Get(2, 0), t.cameraMatrix.Get(2, 1), t.cameraMatrix.Get(2, 2));
        const Vector3f across = Cross(up, view);
        const float length = Magnitude(across);
        // Looking straight up or down makes the view direction parallel to up and the cross
        // product vanish. The right axis is then zero, so the quad collapses to no width instead
        // of being divided by a length near zero.
        right = length > Vector3f::epsilon ? across / length : Vector3f::zero;
    }
    t.rightAxis = t.cameraMatrix.MultiplyVector3(right);
    t.upAxis = t.cameraMatrix.MultiplyVector3(up);
    // Animated channels need both the per-draw frames and an enabled sheet module; with a mask of
    // 0 no channel reads frames that were never allocated.
    t.uvChannelMask = perDraw.sheetFrames != nullptr && modules.uv != nullptr && modules.uv->GetEnabled() ? (t.uvChannelMask & 0xF) : 0;

    // normalDirection blends between normals that spread towards the corners and normals along one
    // axis. A value of 0 gives sine 0 and cosine 1, so only the corners count; 1 gives 90 degrees,
    // so only the axis counts; 0.5 weighs both by 0.707.
    const float angle = data.normalDirection * 90.0F * kDegreesToRadians;
    const bool plane = data.renderMode == kParticleRenderHorizontalBillboard || data.renderMode == kParticleRenderVerticalBillboard;
    // Billboards bend towards the camera; plane modes towards their plane's normal.
    const Vector3f axis = plane ? NormalizeFast(Cross(t.upAxis, t.rightAxis)) : Vector3f(0.0F, 0.0F, 1.0F);
    t.normalBend = t.cameraToWorld.MultiplyVector3(axis) * std::sin(angle);
    t.normalCornerScale = std::cos(angle) * (data.renderMode == kParticleRenderBillboard ? kInvSqrt2 : 1.0F);

    const InitialModule* initial = modules.initial;
    // A start rotation counts as constant if its module is absent or off, or if its curve is a
    // plain scalar, for all three axes when rotation is 3D.
    const bool constantStart = initial == nullptr || !initial->GetEnabled() ||
                               (initial->startRotation.GetState() == kMMCScalar &&
                                (!initial->rotation3D ||
                                 (initial->startRotationX.GetState() == kMMCScalar && initial->startRotationY.GetState() == kMMCScalar)));
    const bool rotating = (modules.rotation != nullptr && modules.rotation->GetEnabled()) ||
                          (modules.rotationBySpeed != nullptr && modules.rotationBySpeed->GetEnabled());
    // The module checks come first and can spare the scan over all particles. The scan is still
    // needed because the stored rotations may differ even when the current settings are constant.
    t.uniformRotation = constantStart && !rotating && SameRotations(particles);
}

// Writes billboards directly, without a job and without any modules: sizes and colours are the
// particles' own and no sheet frames are allocated. The caller must pass temp data that is already
// fully prepared, as PrepareForRenderThreaded is not called here.
void ParticleSystemGeometryJob::WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                                                const ParticleSystemParticles& particles, size_t first, size_t count, ParticleVertex* out)
{
    ParticleSystemParticlesTempData perDraw(particles.array_size(), false, particles.uses3DSize);
    ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), particles, perDraw);
    ::WriteBillboards(data, temp, particles, perDraw, first, count, out);
}

// Gives back the references taken in PrepareForMeshRender. Pointers are nulled, so a second call
// releases nothing twice; indices go as well, because they may point into the shared data just
// released.
void ParticleSystemGeometryJob::ReleaseMeshData(ParticleSystemTempMeshData& meshData)
{
    for (ParticleSystemTempMeshData::PerMesh& mesh : meshData.meshes)
    {
        if (mesh.sharedMeshData != nullptr)
            mesh.sharedMeshData->Release(kMemVertexData);
        mesh.sharedMeshData = nullptr;
        mesh.indices = nullptr;
    }
    meshData.meshCount = 0;
}

// Runs while scheduling, so that the sizes of the job's output are known before buffer space is
// requested. It takes a reference on each mesh's shared data, which must be returned through
// ReleaseMeshData, and leaves chunkCount at 0 if there is no usable mesh.
void ParticleSystemGeometryJob::PrepareForMeshRender(const ParticleSystemRenderer& renderer, const ParticleSystemParticles& particles,
                                                     ParticleSystemTempMeshData& m, dynamic_array<uint16_t>* indexCopies)
{
    m = ParticleSystemTempMeshData();
    const ParticleSystemRendererData& data = renderer.GetData();
    VertexChannelsLayout layout = VertexLayouts::kVertexChannelsDefault;
    uint64_t vertexSum = 0;
    for (int j = 0; j < kParticleSystemMaxMeshes; ++j)
    {
        Mesh* mesh = data.cachedMeshes[j];
        // The list ends at the first missing or empty mesh; with slots A, null, B only A is drawn.
        if (mesh == nullptr || mesh->GetVertexCount() == 0)
            break;
        ParticleSystemTempMeshData::PerMesh& out = m.meshes[j];
        out.sharedMeshData = mesh->AcquireSharedMeshData();
        const SharedMeshData& shared = *out.sharedMeshData;
        out.vertexCount = shared.GetVertexCount();
        // The job keeps its own copy of a de-stripped list; a mesh's own
        // buffer lives in the shared data the job holds a reference on.
        const dynamic_array<uint16_t>& cached = renderer.GetCachedIndices(j);
        if (!cached.empty())
        {
            indexCopies[j].assign(cached.begin(), cached.end());
            out.indices = indexCopies[j].data();
            out.indexCount = uint32_t(indexCopies[j].size());
        }
        else if (!shared.m_SubMeshes.empty())
        {
            const SubMesh& sub = shared.m_SubMeshes[0];
            // Indices take two bytes each, so six starting at byte 12 end at byte 24. The sum is
            // 64-bit to avoid wrapping, and a range past the buffer's end is not used.
            const uint64_t end = uint64_t(sub.firstByte) + uint64_t(sub.indexCount) * 2;
            if (end <= shared.m_IndexBuffer.size())
            {
                out.indices = reinterpret_cast<const uint16_t*>(shared.m_IndexBuffer.data() + sub.firstByte);
                out.indexCount = sub.indexCount;
            }
        }
        for (int c = 0; c < 4; ++c)
        {
            const ChannelInfo& info = shared.m_VertexData.GetChannel(kShaderChannelTexCoord0 + c);
            // Only float texture coordinates are carried over; a channel in another format is
            // treated as absent.
            out.uvDimensions[c] = info.IsValid() && info.format == kChannelFormatFloat ? info.dimension : 0;
            if (out.uvDimensions[c] != 0)
            {
                // This is the highest used channel plus one, not a tally: a mesh with channels 0
                // and 2 gives 3, so channel 1 is part of the output too.
                m.uvChannelCount = uint16_t(std::max<int>(m.uvChannelCount, c + 1));
                VertexChannelsLayout::Channel& channel = layout.channels[kShaderChannelTexCoord0 + c];
                channel.format = kChannelFormatFloat;
                // All meshes share one output layout, so each channel takes the widest dimension
                // found among them, and never less than the default layout's.
                channel.dimension = std::max<uint8_t>(channel.dimension, std::min<uint8_t>(out.uvDimensions[c], 4));
            }
        }
        m.maxMeshVertexCount = std::max<int32_t>(m.maxMeshVertexCount, int32_t(out.vertexCount));
        vertexSum += out.vertexCount;
        ++m.meshCount;
    }
    if (m.meshCount == 0)
        return;

    // Chunk boundaries: each chunk numbers its vertices from 0 in 16 bits.
    const size_t count = particles.array_size();
    uint64_t vertexTotal = 0, indexTotal = 0, chunkFirst = 0;
    for (size_t i = 0; i < count && m.chunkCount < ParticleSystemTempMeshData::kMaxChunks; ++i)
    {
        const int j = m.meshCount > 1 ? ChooseParticleMesh(particles.randomSeed[i], m.meshCount) : 0;
        // The entries written here mark where a chunk ends, as running totals. For a mesh of 24
        // vertices and 36 indices, particle 2730 would bring the chunk to 65544 vertices, over
        // 65534, so chunk 0 closes with 2730 particles, 65520 vertices and 98280 indices, and
        // particle 2730 opens the next one.
        if (vertexTotal + m.meshes[j].vertexCount > chunkFirst + kMaxChunkVertices)
        {
            m.chunkFirstParticle[m.chunkCount] = int32_t(i);
            m.chunkVertexStart[m.chunkCount] = int32_t(vertexTotal);
            m.chunkIndexStart[m.chunkCount] = int32_t(indexTotal);
            ++m.chunkCount;
            chunkFirst = vertexTotal;
            if (m.chunkCount == ParticleSystemTempMeshData::kMaxChunks)
                break;
        }
        vertexTotal += m.meshes[j].vertexCount;
        indexTotal += m.meshes[j].indexCount;
    }
    if (m.chunkCount < ParticleSystemTempMeshData::kMaxChunks)
    {
        // Closes the last, partly filled chunk. The last entry therefore holds the totals for the
        // whole draw, which ScheduleJobs and RenderJob read as the required sizes.
        m.chunkFirstParticle[m.chunkCount] = int32_t(count);
        m.chunkVertexStart[m.chunkCount] = int32_t(vertexTotal);
        m.chunkIndexStart[m.chunkCount] = int32_t(indexTotal);
        ++m.chunkCount;
    }
    else
    {
        // Estimates the wanted vertices from the average mesh: 10000 particles over meshes of 100
        // and 300 vertices give 2000000. The lower bound of 524281 keeps the reported number above
        // the stated limit of 524280.
        const uint64_t asked = std::max<uint64_t>(uint64_t(count) * vertexSum / m.meshCount, kMaxChunkVertices * 8 + 9);
        WarningStringMsg("Mesh particle system has too many vertices - some particles will be ignored (%d exceeds limit of %d)",
                         int(std::min<uint64_t>(asked, uint64_t(std::numeric_limits<int>::max()))), int(kMaxChunkVertices * 8 + 8));
    }

    const SharedMeshData& first = *m.meshes[0].sharedMeshData;
    const VertexData& firstData = first.m_VertexData;
    // The first mesh alone decides whether normals and tangents are written, for every mesh of the
    // renderer.
    const bool hasNormals = firstData.GetChannel(kShaderChannelNormal).IsValid();
    const bool hasTangents = firstData.GetChannel(kShaderChannelTangent).IsValid();
    m.normalTangentMask = hasTangents ? 0x82u : hasNormals ? 2u : 0u;
    // Texture coordinate bits start at bit 3: two channels give (4 - 1) << 3 = 0x18, which with
    // normals makes a mask of 0x1F.
    m.channelMask = m.normalTangentMask | 5u | (((1u << m.uvChannelCount) - 1u) << 3);
    ChannelInfo channels[kShaderChannelCount];
    m.vertexStride = uint16_t(BuildSingleStreamChannelInfo(m.channelMask, layout, channels));
    m.normalOffset = channels[kShaderChannelNormal].offset;
    m.colorOffset = channels[kShaderChannelColor].offset;
    m.tangentOffset = channels[kShaderChannelTangent].offset;
    for (int c = 0; c < m.uvChannelCount; ++c)
    {
        m.uvOffset[c] = channels[kShaderChannelTexCoord0 + c].offset;
        m.outputUVDimension[c] = channels[kShaderChannelTexCoord0 + c].dimension;
    }
    m.vertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(VertexChannelsInfo(channels));
}

// Undoes what ScheduleJobs acquired for a job: the mesh data references and the count on the
// particle storage. It must run before the job is deleted, whether or not geometry was written.
void ParticleSystemGeometryJob::ReleaseReferences()
{
    ReleaseMeshData(meshData);
    ReleaseParticleStorageReference(particles, modules);
    particles = nullptr;
}

// Entry point for all three kinds of job. The job owns itself once scheduled, so this function
// ends by releasing and deleting it even when the buffer area is missing or too small and nothing
// was written.
void ParticleSystemGeometryJob::RenderJob(GeometryJobData* header)
{
    PROFILER_AUTO(gParticleGeometryJobMarker, nullptr);
    ParticleSystemGeometryJob* job = static_cast<ParticleSystemGeometryJob*>(header->userData);
    if (job->kind == kQuadIndices)
    {
        // Nothing is written into an area smaller than the list.
        if (header->indexData != nullptr && uint64_t(header->indexCount) >= uint64_t(job->count) * 6)
            WriteQuadIndices(static_cast<uint16_t*>(header->indexData), job->count);
    }
    else if (job->kind == kBillboard)
    {
        // Four vertices per particle, multiplied in 64 bits so that a huge count cannot wrap and
        // pass the check.
        if (header->vertexData != nullptr && uint64_t(header->vertexCount) >= uint64_t(job->count) * 4)
        {
            PrepareForRenderThreaded(job->modules, job->particlesTemp, *job->particles, job->tempData, job->rendererData);
            ::WriteBillboards(job->rendererData, job->tempData, *job->particles, job->particlesTemp, 0, job->count,
                              static_cast<ParticleVertex*>(header->vertexData));
        }
    }
    else
    {
        const ParticleSystemTempMeshData& m = job->meshData;
        const uint32_t vertices = m.chunkCount > 0 ? uint32_t(m.chunkVertexStart[m.chunkCount - 1]) : 0;
        const uint32_t indices = m.chunkCount > 0 ? uint32_t(m.chunkIndexStart[m.chunkCount - 1]) : 0;
        if (header->vertexData != nullptr && header->indexData != nullptr && header->vertexCount >= vertices && header->indexCount >= indices)
        {
            PrepareForRenderThreaded(job->modules, job->particlesTemp, *job->particles, job->tempData, job->rendererData);
            WriteMeshParticles(job->tempData, m, *job->particles, job->particlesTemp, job->rendererData.pivot,
                               static_cast<uint8_t*>(header->vertexData), static_cast<uint16_t*>(header->indexData));
        }
    }
    job->ReleaseReferences();
    KORVI_DELETE(job, kMemTempJobAlloc);
}

// Every renderer in the list must be a particle renderer, as the cast below is unchecked. Results
// are filled in two steps: offsets and counts inside the loop, then the chunk handle once the
// device has returned it.
void ParticleSystemGeometryJob::ScheduleJobs(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix)
{
    if (count <= 0)
        return;
    PROFILER_AUTO(gParticleScheduleMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    const Matrix4x4f worldToClip = camera.GetWorldToClipMatrix();
    const uint32_t cullingMask = camera.GetCullingMask();
    const bool nativeQuads = GetGraphicsCaps().hasNativeQuads;

    dynamic_array<GeometryJobInstruction> billboards(kMemTempAlloc);
    dynamic_array<GeometryJobInstruction> meshes(kMemTempAlloc);
    dynamic_array<ParticleSystemRenderer*> billboardRenderers(kMemTempAlloc);
    dynamic_array<ParticleSystemRenderer*> meshRenderers(kMemTempAlloc);
    billboards.reserve(size_t(count) + 1);
    meshes.reserve(size_t(count));
    // Without native quads the shared index list comes first in the chunk,
    // so every billboard draw starts at index 0.
    if (!nativeQuads)
        billboards.push_back(GeometryJobInstruction());

    UniqueIDGenerator& ids = device.GetGeometryJobFenceIDs();
    // Both fence IDs are made before the loop because each instruction stores its fence as it is
    // built; an ID whose group stays empty is destroyed at the end.
    const UniqueSmallID billboardFence = ids.CreateID();
    const UniqueSmallID meshFence = ids.CreateID();
    uint64_t billboardOffset = 0, meshVertexOffset = 0, meshIndexOffset = 0;
    uint32_t largest = 0;
    for (int i = 0; i < count; ++i)
    {
        ParticleSystemRenderer& renderer = *static_cast<ParticleSystemRenderer*>(static_cast<Renderer*>(renderers[i]));
        ParticleSystemGeometryResult& result = renderer.GetGeometryResult();
        // Geometry is kept when its chunk is still valid and the culling mask and both matrices
        // are unchanged, so scheduling again for the same view does no work.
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
        // The result is reset before any early exit, so a renderer skipped below has an invalid
        // chunk and no particles instead of stale geometry.
        result.chunk.id = -1;
        result.chunkCount = 0;
        const bool meshMode = data.renderMode == kParticleRenderMesh;
        if (particles == 0 || (meshMode && (data.cachedMeshes[0] == nullptr || data.cachedMeshes[0]->GetVertexCount() == 0)))
            continue;

        ParticleSystemParticles& storage = system->GetParticles();
        ParticleSystemGeometryJob* job = KORVI_NEW_ALIGNED(ParticleSystemGeometryJob, kMemTempJobAlloc, 16)();
        job->header.userData = job;
        job->kind = meshMode ? kMesh : kBillboard;
        job->count = uint32_t(particles);
        const bool sheet = system->GetUVModule().GetEnabled();
        if (!job->particlesTemp.Allocate(particles, sheet, storage.uses3DSize))
        {
            // No storage or mesh reference has been taken yet, so the job is deleted without
            // ReleaseReferences.
            KORVI_DELETE(job, kMemTempJobAlloc);
            continue;
        }
        job->particles = &storage;
        job->modules = system->GetNonIncrementalModules();
        // The job reads the particle storage after this function returns; the count marks it as in
        // use until ReleaseReferences gives it back.
        storage.referenceCount.fetch_add(1, std::memory_order_acq_rel);
        if (meshMode)
            system->GetParticles().SetUsesAxisOfRotation();
        PrepareForRender(data, *system, camera, cullingMatrix, job->tempData);
        job->rendererData = data;
        // The job uses the shared data referenced in meshData, so its copy of the settings keeps
        // no mesh pointers.
        for (int m = 0; m < kParticleSystemMaxMeshes; ++m)
            job->rendererData.cachedMeshes[m] = nullptr;
        result.simulationToWorld = job->tempData.simulationToWorld;

        GeometryJobInstruction instruction;
        instruction.data = &job->header;
        if (meshMode)
        {
            PrepareForMeshRender(renderer, storage, job->meshData, job->indexCopies);
            const ParticleSystemTempMeshData& m = job->meshData;
            if (m.chunkCount == 0)
            {
                job->ReleaseReferences();
                KORVI_DELETE(job, kMemTempJobAlloc);
                continue;
            }
            const uint32_t stride = m.vertexStride;
            // Meshes with different strides share the chunk, so the start is rounded up to a
            // multiple of this stride, which makes it a whole vertex number. Offset 100 with
            // stride 36 becomes 135 / 36 * 36 = 108.
            const uint64_t vertexStart = (meshVertexOffset + stride - 1) / stride * stride;
            instruction.fence = meshFence;
            instruction.vertexStride = stride;
            instruction.vertexCount = uint32_t(m.chunkVertexStart[m.chunkCount - 1]);
            instruction.indexCount = uint32_t(m.chunkIndexStart[m.chunkCount - 1]);
            meshes.push_back(instruction);
            result.vertexByteOffset = uint32_t(vertexStart);
            result.indexByteOffset = uint32_t(meshIndexOffset);
            result.vertexStride = stride;
            result.channelMask = m.channelMask;
            result.vertexFormat = m.vertexFormat;
            result.chunkCount = m.chunkCount;
            for (int k = 0; k < m.chunkCount; ++k)
            {
                result.chunkVertexStart[k] = m.chunkVertexStart[k];
                result.chunkIndexStart[k] = m.chunkIndexStart[k];
            }
            // The end of the last chunk, which is lower than the live particle count when the
            // chunk limit cut some off.
            result.particleCount = uint32_t(m.chunkFirstParticle[m.chunkCount - 1]);
            meshVertexOffset = vertexStart + uint64_t(stride) * instruction.vertexCount;
            meshIndexOffset += 2 * uint64_t(instruction.indexCount);
            meshRenderers.push_back(&renderer);
        }
        else
        {
            instruction.fence = billboardFence;
            instruction.vertexStride = ParticleSystemRenderer::kBillboardVertexStride;
            instruction.vertexCount = 4 * job->count;
            billboards.push_back(instruction);
            result.vertexByteOffset = uint32_t(billboardOffset);
            result.indexByteOffset = 0;
            result.particleCount = job->count;
            billboardOffset += uint64_t(ParticleSystemRenderer::kBytesPerBillboard) * job->count;
            // The quad index list is shared by all billboard draws, so it is sized by the largest
            // of them: 10 and 300 particles need 300 quads, or 1800 indices, unless the batch
            // limit is lower.
            largest = std::max(largest, job->count);
            billboardRenderers.push_back(&renderer);
        }
    }

    bool scheduled = false;
    if (!meshes.empty())
    {
        DynamicVBOChunkHandle chunk;
        chunk.id = -1;
        device.ScheduleDynamicVBOGeometryJobsInternal(&RenderJob, meshes.data(), unsigned(meshes.size()), kPrimitiveTriangles, &chunk);
        for (ParticleSystemRenderer* renderer : meshRenderers)
        {
            ParticleSystemGeometryResult& result = renderer->GetGeometryResult();
            result.chunk = chunk;
            // A refused chunk draws nothing.
            if (!chunk.IsValid())
                result.particleCount = result.chunkCount = 0;
        }
        device.PutGeometryJobFence(meshFence);
        scheduled = true;
    }
    else
        ids.DestroyID(meshFence);

    // Tests the renderers and not the instructions, since without native quads the instruction
    // list already holds the entry reserved for the indices.
    if (!billboardRenderers.empty())
    {
        ParticleSystemGeometryJob* indexJob = nullptr;
        if (!nativeQuads)
        {
            indexJob = KORVI_NEW_ALIGNED(ParticleSystemGeometryJob, kMemTempJobAlloc, 16)();
            indexJob->header.userData = indexJob;
            indexJob->kind = kQuadIndices;
            indexJob->count = std::min<uint32_t>(largest, ParticleSystemRenderer::kMaxParticlesPerBatch);
            // Fills the entry reserved before the loop. It asks for indices only, so the vertex
            // offsets added up for the billboards still start at 0.
            GeometryJobInstruction& first = billboards[0];
            first.fence = billboardFence;
            first.data = &indexJob->header;
            first.vertexStride = 1;
            first.vertexCount = 0;
            first.indexCount = indexJob->count * 6;
        }
        DynamicVBOChunkHandle chunk;
        chunk.id = -1;
        device.ScheduleDynamicVBOGeometryJobsInternal(&RenderJob, billboards.data(), unsigned(billboards.size()),
                                                      nativeQuads ? kPrimitiveQuads : kPrimitiveTriangles, &chunk);
        for (ParticleSystemRenderer* renderer : billboardRenderers)
        {
            ParticleSystemGeometryResult& result = renderer->GetGeometryResult();
            result.chunk = chunk;
            if (!chunk.IsValid())
                result.particleCount = 0;
        }
        device.PutGeometryJobFence(billboardFence);
        scheduled = true;
    }
    else
        ids.DestroyID(billboardFence);

    // The CPU fence is inserted after both groups are scheduled, so one fence covers them, and
    // none is inserted when every renderer was skipped.
    if (scheduled)
        ParticleSystem::OnGeometryJobsScheduled(device.InsertCPUFence());
}
