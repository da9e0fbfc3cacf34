#pragma once
// The vertex writers of the particle geometry jobs: the four corners of a
// camera-facing, stretched, horizontal or vertical quad per particle (52-byte
// vertices), or the transformed vertices and indices of each particle's mesh.
// The billboard writers are specialised by mode, by the pivot or 3D-size
// path, by 3D rotation and by uniform rotation, so the per-particle loop
// carries no mode tests; uniform rotation moves the trigonometry out of it.
//
// Writers read only the job's own records, the particle storage and the
// shared mesh data the job holds references on: they run on job threads.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

class MeshVertexFormat;
class ParticleSystemParticles;
class SharedMeshData;
struct ParticleSystemRendererData;

// Per channel (a * (b + 1)) >> 8: white leaves a colour as it is.
inline ColorRGBA32 operator*(const ColorRGBA32& a, const ColorRGBA32& b)
{
    return ColorRGBA32(uint8_t((uint32_t(a.r) * (uint32_t(b.r) + 1)) >> 8), uint8_t((uint32_t(a.g) * (uint32_t(b.g) + 1)) >> 8),
                       uint8_t((uint32_t(a.b) * (uint32_t(b.b) + 1)) >> 8), uint8_t((uint32_t(a.a) * (uint32_t(b.a) + 1)) >> 8));
}

// Multiplies the first three columns of matrix by scale x, y and z.
void ScaleMatrix(Matrix4x4f& matrix, const Vector3f& scale);

// The camera data a job prepares its particles with.
struct ParticleSystemTempData
{
    // The culling matrix the job was scheduled with (world to camera).
    Matrix4x4f cameraMatrix = Matrix4x4f::identity;
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    Matrix4x4f simulationToWorld = Matrix4x4f::identity;
    Matrix4x4f simulationToCamera = Matrix4x4f::identity;
    Matrix4x4f emitterRotation = Matrix4x4f::identity;
    // World space when prepared, camera space once the job has run.
    Vector3f cameraVelocity = Vector3f::zero;
    // Full words: nothing stored depends on a packing, and a packed 16384
    // would become 0 and divide by zero.
    uint32_t tilesX = 1, tilesY = 1, uvChannelMask = 0;
    // Camera-space depth of a simulation-space point: dot(xyz, p) + w.
    float depthPlane[4] = { 0.0F, 0.0F, 0.0F, 0.0F };
    // Limits of the screen-size clamp: lo = orthoMin + depth * perspMin.
    float orthoMin = 0.0F, orthoMax = 0.0F, perspMin = 0.0F, perspMax = 0.0F;
    float totalTiles = 1.0F, invTilesX = 1.0F, invTilesY = 1.0F;
    // Camera-space axes of horizontal and vertical billboards.
    Vector3f rightAxis = Vector3f(-1.0F, 0.0F, 0.0F), upAxis = Vector3f(0.0F, 0.0F, 1.0F);
    Vector3f normalBend = Vector3f::zero;
    float normalCornerScale = 0.0F;
    Vector3f particleScale = Vector3f::one;
    bool uniformRotation = false;
    // The system simulates in world space (mesh particles then take the particle scale).
    bool worldSpace = false;
};

// The per-draw colours, sizes and sheet frames of a job's particles, in one
// block with every array rounded up to four entries.
struct ParticleSystemParticlesTempData
{
    ParticleSystemParticlesTempData() {}
    ParticleSystemParticlesTempData(size_t count, bool withSheetFrames, bool uses3DSize) { Allocate(count, withSheetFrames, uses3DSize); }
    ~ParticleSystemParticlesTempData() { Free(); }
    ParticleSystemParticlesTempData(const ParticleSystemParticlesTempData&) = delete;
    ParticleSystemParticlesTempData& operator=(const ParticleSystemParticlesTempData&) = delete;

    // False (and nothing allocated) when the block would not fit the host's sizes.
    bool Allocate(size_t count, bool withSheetFrames, bool uses3DSize);
    void Free();

    ColorRGBA32* colors = nullptr;
    float* sizeX = nullptr;
    float* sizeY = nullptr;
    float* sizeZ = nullptr;
    float* sheetFrames = nullptr;
    size_t count = 0;

private:
    void* m_Block = nullptr;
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

// Which billboard writer a renderer's job takes.
struct ParticleBillboardWriterChoice
{
    int mode;          // 0 billboard, 1 stretched, 2 horizontal or vertical
    bool pivotPath;    // a pivot or 3D size
    bool rotation3D;
    bool uniformRotation;
};
ParticleBillboardWriterChoice ChooseBillboardWriter(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                                                    const ParticleSystemParticles& particles);

// Writes count particles starting at first as quads, 4 vertices each.
void WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp, const ParticleSystemParticles& particles,
                     const ParticleSystemParticlesTempData& perDraw, size_t first, size_t count, ParticleVertex* out);

// The mesh data a mesh-particle job reads.
struct ParticleSystemTempMeshData
{
    enum { kMaxChunks = 8, kMaxMeshes = 4 };
    uint16_t meshCount = 0;
    uint16_t vertexStride = 0;
    uint16_t uvChannelCount = 0;
    uint16_t chunkCount = 0;
    int32_t maxMeshVertexCount = 0;
    uint32_t normalTangentMask = 0;
    uint32_t channelMask = 0;
    MeshVertexFormat* vertexFormat = nullptr;
    int32_t chunkFirstParticle[kMaxChunks] = {};
    int32_t chunkVertexStart[kMaxChunks] = {};
    int32_t chunkIndexStart[kMaxChunks] = {};
    // Byte offsets of the output channels inside a vertex.
    uint8_t uvOffset[4] = {};
    uint8_t outputUVDimension[4] = {};
    uint8_t normalOffset = 0, colorOffset = 0, tangentOffset = 0;
    struct PerMesh
    {
        uint8_t uvDimensions[4] = {};
        uint32_t vertexCount = 0;
        uint32_t indexCount = 0;
        // The job's own copy of the triangle list (or a reference on the
        // mesh data it points into).
        const uint16_t* indices = nullptr;
        SharedMeshData* sharedMeshData = nullptr;
    } meshes[kMaxMeshes];
};

// The mesh a particle of the given seed uses among meshCount.
int ChooseParticleMesh(uint32_t randomSeed, int meshCount);

// Writes the meshes of the particles of chunks [0, chunkCount) and their
// indices; false with "Invalid normalTangentMask" logged for an unknown mask.
bool WriteMeshParticles(const ParticleSystemTempData& temp, const ParticleSystemTempMeshData& mesh,
                        const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& perDraw, const Vector3f& pivot,
                        uint8_t* vertices, uint16_t* indices);
