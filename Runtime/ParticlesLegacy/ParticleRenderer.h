#pragma once
// ParticleRenderer (class 26, renderer kind 4): draws the particles of the
// legacy emitter on its game object as camera-facing, axis-aligned or
// velocity-stretched quads with optional texture-sheet frames. Each camera
// that draws it gets one render node holding a private copy of the
// particles; the node's draw writes four 36-byte vertices per particle
// straight into the device's dynamic vertex buffer as quads.
//
// Created invisible; visibility follows the particle count. Tile counts are
// at least 1, and sheets of more than 65,536 frames get no frames (with a
// warning). Main thread only.
#include <cstdint>
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/ParticlesLegacy/Particle.h"

class ChannelAssigns;
class VertexDeclaration;
class ParticleEmitter;

enum ParticleRenderMode
{
    kParticleRenderModeBillboard = 0,
    kParticleRenderModeStretchedForward = 1,
    kParticleRenderModeSortedBillboard = 2,
    kParticleRenderModeStretched = 3,
    kParticleRenderModeHorizontalBillboard = 4,
    kParticleRenderModeVerticalBillboard = 5
};

// One vertex of the generated quads (the default mesh format with
// position, normal, colour and first texture coordinate).
struct LegacyParticleVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(LegacyParticleVertex) == 36, "the legacy quads use the 36-byte default vertex");

// What one render node draws: a copy of the particles and of the frames,
// and the camera it was made for.
struct LegacyParticleRenderData
{
    Matrix4x4f localToWorld = Matrix4x4f::identity;  // the emitter, without scale
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    Vector3f cameraVelocity = Vector3f::zero;        // in particle space
    Quaternionf cameraRotation = Quaternionf::identity();
    float depthSizeFactor = 0.0F;
    float constantMaxSize = 0.0F;
    float cameraVelocityScale = 0.0F;
    float velocityScale = 0.0F;
    float lengthScale = 0.0F;
    int32_t renderMode = 0;
    int32_t totalFrames = 0;
    bool useWorldSpace = true;
    int32_t particleCount = 0;
    const Particle* particles = nullptr;
    int32_t uvFrameCount = 0;
    const Rectf* uvFrames = nullptr;
};

// The quads of every particle into out (4 per particle); the number of
// vertices written: 0 for render modes other than 0 to 5.
uint32_t GenerateLegacyParticleQuads(const LegacyParticleRenderData& data, LegacyParticleVertex* out);
// One node's draw through vbo: a quad chunk, filled and released with the
// vertices written, drawn with declaration (the caller has set the identity
// world matrix). Nothing without a chunk.
void DrawLegacyParticles(DynamicVBO& vbo, const LegacyParticleRenderData& data, const ChannelAssigns& channels,
                         VertexDeclaration* declaration);

class ParticleRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleRenderer, Renderer, 26, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMaxUVFrames = 65536 };

    ParticleRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~ParticleRenderer() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    // From the emitter each frame: queues the renderer's update.
    void UpdateParticleRenderer();
    static void CleanupParticlesFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex);
    static void RenderParticles(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);

    // The node record for a camera (null: a camera at the origin looking down -z).
    void FillRenderData(const class Camera* camera, const ParticleEmitter& emitter, LegacyParticleRenderData& data) const;

    bool AllocateUVFrames(int count);
    void SetUVFrames(const Rectf* rects, int count);
    void GenerateUVFrames();
    void SetUVAnimationXTile(int tiles);
    void SetUVAnimationYTile(int tiles);
    void SetUVAnimationCycles(float cycles);
    int GetUVAnimationXTile() const { return m_UVAnimation.xTile; }
    int GetUVAnimationYTile() const { return m_UVAnimation.yTile; }
    float GetUVAnimationCycles() const { return m_UVAnimation.cycles; }
    int GetUVFrameCount() const { return m_UVFrameCount; }
    const Rectf* GetUVFrames() const { return m_UVFrames; }

    int32_t m_StretchParticles = kParticleRenderModeBillboard;
    float m_LengthScale = 2.0F;
    float m_VelocityScale = 0.0F;
    float m_MaxParticleSize = 0.25F;
    float m_CameraVelocityScale = 0.0F;

    struct UVAnimation
    {
        int32_t xTile = 1;
        int32_t yTile = 1;
        float cycles = 1.0F;
        static const char* GetTypeString() { return "UVAnimation"; }
        // In the header: any transfer of a renderer's stored form (tests,
        // tools) instantiates it, and an optimising build inlines the copies
        // the renderer's own unit makes.
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(xTile, "x Tile", kLegacyParticleNotEditableMetaFlag);
            transfer.Transfer(yTile, "y Tile", kLegacyParticleNotEditableMetaFlag);
            transfer.Transfer(cycles, "cycles", kLegacyParticleNotEditableMetaFlag);
        }
    };

private:
    void FreeUVFrames();
    ParticleEmitter* GetEmitter() const;

    UVAnimation m_UVAnimation;
    Rectf* m_UVFrames = nullptr;
    int m_UVFrameCount = 0;
};

void RegisterClass_ParticleRenderer();
