/*
 * Turns the particles of a legacy emitter into textured quads in world space. UpdateRenderer sets
 * visibility and reports changed bounds, UpdateTransformInfo works out the boxes, and
 * AddAsRenderNode snapshots the particles, frames and camera values into a queue node.
 * RenderParticles later draws from that snapshot and CleanupParticlesFromNodeQueue frees its
 * particle copy, so a node has to be drawn before it is cleaned up. The texture frame table is
 * derived from the tile counts and is rebuilt after loading or when a tile setter changes a count.
 */
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gParticleRendererDrawMarker("ParticleRenderer.Draw");
    enum { kParticleRendererVersion = 2 };
    enum { kVerticesPerParticle = 4 };
    // The sort keys stay on the stack up to this many bytes.
    enum { kMaxStackSortBytes = 2000 };
    // Half the diagonal of a unit square, sqrt(2) / 2: a square of size s reaches s * 0.7071 from
    // its centre whichever way it is turned.
    const float kHalfDiagonal = 0.70710677F;
    // Compared with squared lengths, so the matching speed is about 0.0032.
    const float kMinSqrSpeed = 0.00001F;

    Vector3f Column(const Matrix4x4f& m, int c) { return Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c)); }

    // The view-space z of a world position, from the third row of the matrix alone. Points in
    // front of the camera come out negative.
    float Depth(const Matrix4x4f& worldToCamera, const Vector3f& p)
    {
        return worldToCamera.Get(2, 0) * p.x + worldToCamera.Get(2, 1) * p.y + worldToCamera.Get(2, 2) * p.z + worldToCamera.Get(2, 3);
    }

    // The shared per-draw values.
    struct QuadSetup
    {
        // M takes particle space to world space, V takes particle space to view space and C takes
        // view space to world space. For world-space particles M is the identity and V is the
        // plain view matrix.
        Matrix4x4f M, V, C;
        // Rc and Uc are the camera's right and up axes in world space. A and B are the two
        // in-plane axes used by the horizontal and vertical modes.
        Vector3f Rc, Uc, normal, A, B;
        const LegacyParticleRenderData* data;
        // The largest quad size allowed at view depth d. In perspective the factor is negative, so
        // the limit grows as d becomes more negative; in orthographic views the factor is 0 and
        // the limit is constant.
        float MaxSize(float d) const { return data->constantMaxSize + d * data->depthSizeFactor; }
    };

    // Picks the frame from the energy a particle has left. Without a frame table the quad shows
    // the whole texture, from (0, 0) to (1, 1).
    void WriteUVs(const QuadSetup& s, const Particle& p, LegacyParticleVertex* q)
    {
        float x = 0.0F, y = 0.0F, w = 1.0F, h = 1.0F;
        const LegacyParticleRenderData& d = *s.data;
        if (d.uvFrameCount > 0 && d.uvFrames != nullptr)
        {
            // A zero startEnergy counts as no energy left, which avoids the division. The
            // comparisons on the next line also turn NaN into 0.
            float t = p.startEnergy != 0.0F ? p.energy / p.startEnergy : 0.0F;
            t = t > 0.0F ? (t < 1.0F ? t : 1.0F) : 0.0F;
            // The modulo repeats the frames over several cycles and keeps the index inside the
            // table. With 4 frames and 2 cycles totalFrames is 8: a particle with a quarter of its
            // energy left gets 0.75 * 8 = 6, and 6 % 4 gives frame 2.
            const int frame = SaturatingFloatToInt<int>((1.0F - t) * float(d.totalFrames)) % d.uvFrameCount;
            const Rectf& r = d.uvFrames[frame];
            x = r.x;
            y = r.y;
            w = r.width;
            h = r.height;
        }
        // The corner order has to match the positions written by WriteFlat and WriteStretched: the
        // first two vertices take the upper edge of the frame, the last two the lower edge.
        q[0].u = x;     q[0].v = y + h;
        q[1].u = x + w; q[1].v = y + h;
        q[2].u = x + w; q[2].v = y;
        q[3].u = x;     q[3].v = y;
    }

    void WriteCommon(const QuadSetup& s, const Particle& p, LegacyParticleVertex* q)
    {
        for (int i = 0; i < kVerticesPerParticle; ++i)
        {
            q[i].normal = s.normal;
            q[i].color = p.color;
        }
        WriteUVs(s, p, q);
    }

    // Builds a square of two given world-space axes around the particle's centre. The
    // camera-facing modes pass the camera's axes, the axis-aligned ones pass A and B.
    void WriteFlat(const QuadSetup& s, const Particle& p, const Vector3f& X0, const Vector3f& Y0, bool axisAligned,
                   LegacyParticleVertex* q)
    {
        const Vector3f pos = s.M.MultiplyPoint3(p.position);
        const float d = Depth(s.data->worldToCamera, pos);
        // An axis-aligned quad can lean away from the camera, so its limit is taken half a
        // diagonal farther off than its centre. A camera-facing quad has one depth throughout.
        const float limit = axisAligned ? s.MaxSize(d - p.size * kHalfDiagonal) : s.MaxSize(d);
        const float h = std::min(p.size, limit) * 0.5F;
        Vector3f X = X0, Y = Y0;
        if (p.rotation != 0.0F)
        {
            // The rotation is in radians and turns the quad clockwise when X0 points right and Y0
            // up: at a quarter turn X becomes -Y0 and Y becomes X0, which moves the upper-left
            // vertex to the upper right.
            const float c = std::cos(p.rotation), sn = std::sin(p.rotation);
            X = X0 * c - Y0 * sn;
            Y = Y0 * c + X0 * sn;
        }
        q[0].position = pos - h * X + h * Y;
        q[1].position = pos + h * X + h * Y;
        q[2].position = pos + h * X - h * Y;
        q[3].position = pos - h * X - h * Y;
        WriteCommon(s, p, q);
    }

    // Scales (x, y) to the given length, with z left at 0. The negated test sends NaN as well as a
    // zero vector to the zero result, so there is no division by zero.
    Vector3f Scaled2(float x, float y, float length, float& outY)
    {
        const float l2 = x * x + y * y;
        if (!(l2 > 0.0F))
        {
            outY = 0.0F;
            return Vector3f::zero;
        }
        const float k = length / std::sqrt(l2);
        outY = y * k;
        return Vector3f(x * k, y * k, 0.0F);
    }

    // Builds a quad from the particle's position to a second point along its relative velocity,
    // working in view space so that the width can be laid out across the screen. With forward set
    // the second point lies ahead of the particle, otherwise it trails behind.
    void WriteStretched(const QuadSetup& s, const Particle& p, bool forward, LegacyParticleVertex* q)
    {
        const LegacyParticleRenderData& d = *s.data;
        // Both velocities must be in particle space; FillRenderData converts the camera's for
        // local-space particles.
        const Vector3f w = p.velocity - d.cameraVelocity * d.cameraVelocityScale;
        const float w2 = SqrMagnitude(w);
        // The streak w * k is velocityScale * speed + lengthScale * size long. With speed 4, size
        // 0.5, velocityScale 0.1 and lengthScale 2, k is 0.1 + 1 / 4 = 0.35 and the length is 1.4.
        // Very slow particles get k = 0, which avoids dividing by a speed near zero.
        const float k = w2 > kMinSqrSpeed ? d.velocityScale + d.lengthScale * p.size / std::sqrt(w2) : 0.0F;
        const Vector3f H = s.V.MultiplyPoint3(p.position);
        Vector3f corners[4];
        if (!forward)
        {
            const Vector3f T = s.V.MultiplyPoint3(p.position - w * k);
            const float h = std::min(p.size, s.MaxSize(T.z)) * 0.5F;
            const Vector3f D = H - T;
            // The cross product is at right angles to both the line of sight and the streak, so
            // its x and y give the direction in which to widen the quad. With k = 0 the two ends
            // coincide, side is zero and the quad collapses to a point.
            const Vector3f c = Cross(H, D);
            float sy;
            const Vector3f side = Scaled2(c.x, c.y, h, sy);
            corners[0] = Vector3f(H.x + side.x, H.y + side.y, H.z);
            corners[1] = Vector3f(T.x + side.x, T.y + side.y, T.z);
            corners[2] = Vector3f(T.x - side.x, T.y - side.y, T.z);
            corners[3] = Vector3f(H.x - side.x, H.y - side.y, H.z);
        }
        else
        {
            const Vector3f F = s.V.MultiplyPoint3(p.position + w * k);
            float ex = F.x - H.x, ey = F.y - H.y;
            // A streak that is almost a point on screen has no usable direction, so the x axis
            // stands in and side becomes (0, h, 0).
            if (ex * ex + ey * ey < kMinSqrSpeed)
            {
                ex = 1.0F;
                ey = 0.0F;
            }
            const float h = std::min(p.size, s.MaxSize(F.z)) * 0.5F;
            float sy;
            // (-ey, ex) is the screen direction turned by a quarter, so the quad widens evenly to
            // both sides of the streak.
            const Vector3f side = Scaled2(-ey, ex, h, sy);
            corners[0] = H + side;
            corners[1] = F + side;
            corners[2] = F - side;
            corners[3] = H - side;
        }
        // The corners were laid out in view space, while the draw uses an identity world matrix
        // and expects world positions.
        for (int i = 0; i < kVerticesPerParticle; ++i)
            q[i].position = s.C.MultiplyPoint3(corners[i]);
        WriteCommon(s, p, q);
    }

    // Sorting these small records moves less memory than sorting whole particles; index leads back
    // to the particle.
    struct SortKey
    {
        float key;
        uint32_t index;
    };
}

// The caller must provide room in out for four vertices per particle. The input particles are left
// unchanged, even in the sorted mode.
uint32_t GenerateLegacyParticleQuads(const LegacyParticleRenderData& data, LegacyParticleVertex* out)
{
    const int mode = data.renderMode;
    // The count is checked while still signed, because a negative value would become huge in the
    // cast to uint32_t below.
    if (mode < kParticleRenderModeBillboard || mode > kParticleRenderModeVerticalBillboard || data.particleCount <= 0 ||
        data.particles == nullptr)
        return 0;
    QuadSetup s;
    s.data = &data;
    s.M = data.useWorldSpace ? Matrix4x4f::identity : data.localToWorld;
    // The inverse of the view matrix carries the camera's axes in its columns: right, up and, in
    // the third, the direction back towards the viewer, which serves as the normal of every
    // vertex.
    Matrix4x4f::Invert_General3D(data.worldToCamera, s.C);
    s.Rc = Column(s.C, 0);
    s.Uc = Column(s.C, 1);
    s.normal = Column(s.C, 2);
    if (data.useWorldSpace)
        s.V = data.worldToCamera;
    else
        MultiplyMatrices3x4(data.worldToCamera, data.localToWorld, s.V);
    // The horizontal mode lays its quads in the x-z plane of M: the world's plane for world-space
    // particles, the emitter's own for local ones.
    s.A = Column(s.M, 0);
    s.B = Column(s.M, 2);
    if (mode == kParticleRenderModeVerticalBillboard)
    {
        const Vector3f f = RotateVectorByQuat(data.cameraRotation, Vector3f(0.0F, 0.0F, 1.0F));
        const Vector3f g = s.M.MultiplyVector3(f);
        s.B = Column(s.M, 1);
        // A is at right angles to both g and B, so the quads keep B as their upright axis and turn
        // only about it.
        const Vector3f a = Cross(g, s.B);
        const float length = Magnitude(a);
        // When g runs along B the cross product vanishes. A zero axis then gives quads without
        // width instead of a division by almost zero.
        s.A = length > 0.00001F ? a / length : Vector3f::zero;
    }

    const Particle* particles = data.particles;
    const uint32_t count = uint32_t(data.particleCount);
    // Sorted billboards: drawn far to near along the view axis.
    dynamic_array<Particle> sorted(kMemTempAlloc);
    if (mode == kParticleRenderModeSortedBillboard)
    {
        const Vector3f axis(s.V[8], s.V[9], s.V[10]);
        SortKey stackKeys[kMaxStackSortBytes / sizeof(SortKey)];
        dynamic_array<SortKey> heapKeys(kMemTempAlloc);
        SortKey* keys = stackKeys;
        // An 8-byte key gives 2000 / 8 = 250 stack slots, and the test keeps two spare: 248
        // particles still sort on the stack, 249 go to the heap.
        if ((uint64_t(count) + 2) * sizeof(SortKey) > kMaxStackSortBytes)
        {
            heapKeys.resize_uninitialized(count);
            keys = heapKeys.data();
        }
        for (uint32_t i = 0; i < count; ++i)
            keys[i] = SortKey{Dot(particles[i].position, axis), i};
        // std::sort does not preserve the order of equal keys, so particles with the same key may
        // be drawn in either order.
        std::sort(keys, keys + count, [](const SortKey& a, const SortKey& b) { return a.key < b.key; });
        sorted.resize_uninitialized(count);
        for (uint32_t i = 0; i < count; ++i)
            sorted[i] = particles[keys[i].index];
        // From here on particles points into sorted, which is why that array is declared outside
        // this block: it must live until the vertices are written.
        particles = sorted.data();
    }

    LegacyParticleVertex* q = out;
    for (uint32_t i = 0; i < count; ++i, q += kVerticesPerParticle)
    {
        const Particle& p = particles[i];
        switch (mode)
        {
            case kParticleRenderModeBillboard:
            case kParticleRenderModeSortedBillboard:
                WriteFlat(s, p, s.Rc, s.Uc, false, q);
                break;
            case kParticleRenderModeHorizontalBillboard:
            case kParticleRenderModeVerticalBillboard:
                WriteFlat(s, p, s.A, s.B, true, q);
                break;
            case kParticleRenderModeStretched:
                WriteStretched(s, p, false, q);
                break;
            // Only kParticleRenderModeStretchedForward arrives here: the range check at the top
            // rejects unknown modes and the other five have cases of their own.
            default:
                WriteStretched(s, p, true, q);
                break;
        }
    }
    return count * kVerticesPerParticle;
}

void DrawLegacyParticles(DynamicVBO& vbo, const LegacyParticleRenderData& data, const ChannelAssigns& channels,
                         VertexDeclaration* declaration)
{
    if (data.particleCount <= 0)
        return;
    const uint32_t vertices = uint32_t(data.particleCount) * kVerticesPerParticle;
    DynamicVBOChunkHandle chunk;
    // The space is reserved for the full particle count before it is known whether the generator
    // will accept the render mode.
    if (!vbo.GetChunk(sizeof(LegacyParticleVertex), vertices, 0, kPrimitiveQuads, &chunk) || chunk.vbPtr == nullptr)
        return;
    const uint32_t written = GenerateLegacyParticleQuads(data, static_cast<LegacyParticleVertex*>(chunk.vbPtr));
    // The release comes before the test on written, so the chunk is given back even when no
    // vertices were produced.
    vbo.ReleaseChunk(chunk, written, 0);
    if (written == 0)
        return;
    vbo.DrawChunk(chunk, channels, gLegacyParticleRendererVertexFormat.GetChannelMask(), declaration);
}

ParticleRenderer::ParticleRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Super(kRendererLegacyParticle, label, mode)
{
    // UpdateRenderer makes the renderer visible once the emitter has particles.
    SetVisible(false);
}

ParticleRenderer::~ParticleRenderer()
{
    FreeUVFrames();
}

void ParticleRenderer::Reset()
{
    Super::Reset();
    // Despite its name this holds a ParticleRenderMode value, not a flag.
    m_StretchParticles = kParticleRenderModeBillboard;
    m_LengthScale = 2.0F;
    m_VelocityScale = 0.0F;
    m_MaxParticleSize = 0.25F;
    m_CameraVelocityScale = 0.0F;
    // Only the settings go back to one tile and one cycle; the frame table is not touched here.
    m_UVAnimation = UVAnimation();
}

void ParticleRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that NaN is caught along with negative values. A maximum
    // of 0 shrinks the quads to no width.
    if (!(m_MaxParticleSize > 0.0F))
        m_MaxParticleSize = 0.0F;
    m_UVAnimation.xTile = std::max(m_UVAnimation.xTile, 1);
    m_UVAnimation.yTile = std::max(m_UVAnimation.yTile, 1);
    if (!(m_UVAnimation.cycles > 0.0F))
        m_UVAnimation.cycles = 0.0F;
}

template<class TransferFunction>
void ParticleRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kParticleRendererVersion);
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_StretchParticles, "m_StretchParticles", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_LengthScale, "m_LengthScale", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    // Compiled only for SafeBinaryRead. Version 1 data fills xTile and returns early, so yTile and
    // cycles keep the values they had.
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        // The first form kept only a frame count, along x.
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            transfer.Transfer(m_UVAnimation.xTile, "m_AnimatedTextureCount");
            return;
        }
    }
    transfer.Transfer(m_UVAnimation, "UV Animation");
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleRenderer)

void ParticleRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Transfer does not store the frame table, so it is rebuilt here from the loaded tile counts.
    GenerateUVFrames();
}

// Looks the emitter up on each call instead of caching it. The result is null without a game
// object or an emitter, and callers have to handle that.
ParticleEmitter* ParticleRenderer::GetEmitter() const
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<ParticleEmitter>() : nullptr;
}

void ParticleRenderer::UpdateParticleRenderer()
{
    UpdateManagerState(true);
}

void ParticleRenderer::UpdateRenderer()
{
    if (ParticleEmitter* emitter = GetEmitter())
    {
        const bool any = emitter->GetParticleCount() > 0;
        SetVisible(any);
        // Particles move without the transform changing, so the bounds are reported as changed on
        // each update that has particles.
        if (any)
            BoundsChanged();
    }
    else
        UpdateManagerState(false);
    Super::UpdateRenderer();
}

// The matrix and the bounds have separate dirty flags: the first part refreshes the matrix, the
// rest runs only when the bounds are dirty.
void ParticleRenderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    Transform& transform = GetTransform();
    if (GetTransformDirtyFlag())
    {
        info.transformType = transform.GetTransformType();
        transform.GetLocalToWorldMatrix(info.worldMatrix);
    }
    if (!GetBoundsDirtyFlag())
        return;
    ParticleEmitter* emitter = GetEmitter();
    if (emitter == nullptr || emitter->GetParticleCount() == 0)
    {
        // With nothing to draw, both boxes become zero-sized boxes at the origin instead of
        // keeping old extents.
        info.worldAABB = AABB(Vector3f::zero, Vector3f::zero);
        info.localAABB = AABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    const PrivateParticleInfo& particleInfo = emitter->GetPrivateInfo();
    // A copy, so the growth below does not alter the emitter's own box.
    MinMaxAABB box = particleInfo.aabb;
    if (m_StretchParticles == kParticleRenderModeStretched)
    {
        for (const Particle& p : emitter->GetParticles())
        {
            const float speed2 = SqrMagnitude(p.velocity);
            // Adds the trailing end of the streak, using the same length formula as WriteStretched
            // with the particle's own velocity. A change to the formula in one place has to be
            // made in the other.
            if (speed2 > kMinSqrSpeed)
                box.Encapsulate(p.position - p.velocity * (m_VelocityScale + m_LengthScale * p.size / std::sqrt(speed2)));
        }
    }
    // The box encloses centres, so it is widened by the reach of the largest particle at any
    // rotation: a size of 2 adds about 1.41 on each side.
    const Vector3f pad = Vector3f::one * (particleInfo.maxParticleSize * kHalfDiagonal);
    box = MinMaxAABB(box.GetMin() - pad, box.GetMax() + pad);
    const AABB bounds(box.CalculateCenter(), box.CalculateExtent());
    const Vector3f position = transform.GetPosition();
    const Quaternionf rotation = transform.GetRotation();
    // The emitter's box is already in the space its particles live in, and the other box is
    // derived from it. Position and rotation are used without scale, in line with the unscaled
    // matrix taken by FillRenderData.
    if (particleInfo.useWorldSpace)
    {
        info.worldAABB = bounds;
        InverseTransformAABB(bounds, position, rotation, info.localAABB);
    }
    else
    {
        info.localAABB = bounds;
        TransformAABB(bounds, position, rotation, info.worldAABB);
    }
}

// The particle and frame pointers stored here still belong to the emitter and to this renderer.
// AddAsRenderNode replaces them with copies before the node keeps them.
void ParticleRenderer::FillRenderData(const Camera* camera, const ParticleEmitter& emitter, LegacyParticleRenderData& data) const
{
    Transform& transform = GetTransform();
    data.localToWorld = transform.GetLocalToWorldMatrixNoScale();
    data.useWorldSpace = emitter.GetPrivateInfo().useWorldSpace;
    if (camera != nullptr)
    {
        data.worldToCamera = camera->GetWorldToCameraMatrix();
        Vector3f velocity = camera->GetVelocity();
        // WriteStretched subtracts this from particle velocities, so for local-space particles it
        // is turned into the emitter's space.
        if (!data.useWorldSpace)
            velocity = transform.InverseTransformDirection(velocity);
        data.cameraVelocity = velocity;
        data.cameraRotation = camera->GetGameObject().GetComponentTransform().GetRotation();
        const float farLength = camera->CalculateFarPlaneWorldSpaceLength() * m_MaxParticleSize;
        if (camera->GetOrthographic())
        {
            data.depthSizeFactor = 0.0F;
            data.constantMaxSize = farLength;
        }
        else
        {
            // The minus sign cancels the negative depth in front of the camera. With a far plane
            // length of 2000, a maximum size of 0.25 and a far distance of 1000 the factor is
            // -0.5, so a particle at depth -10 is limited to a size of 5.
            data.depthSizeFactor = camera->GetFar() != 0.0F ? -farLength / camera->GetFar() : 0.0F;
            data.constantMaxSize = 0.0F;
        }
    }
    data.cameraVelocityScale = m_CameraVelocityScale;
    data.velocityScale = m_VelocityScale;
    data.lengthScale = m_LengthScale;
    data.renderMode = m_StretchParticles;
    // The frames to step through over a particle's life: 8 frames at 2.5 cycles give 20. The
    // saturating conversion keeps a huge cycle count from overflowing.
    data.totalFrames = SaturatingFloatToInt<int32_t>(float(m_UVFrameCount) * m_UVAnimation.cycles);
    data.particleCount = emitter.GetParticleCount();
    data.uvFrameCount = m_UVFrameCount;
    data.uvFrames = m_UVFrames;
    data.particles = emitter.GetParticles().data();
}

// Returns the index of the new node, or -1 when there is nothing to draw and no node was added.
int ParticleRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    ParticleEmitter* emitter = GetEmitter();
    if (emitter == nullptr || emitter->GetParticleCount() == 0)
        return -1;
    const int index = BaseRenderer::FlattenToRenderQueue(queue, source);
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    node.renderCallback = &ParticleRenderer::RenderParticles;
    node.cleanupCallback = &ParticleRenderer::CleanupParticlesFromNodeQueue;
    void* memory = source.pageAllocator != nullptr ? source.pageAllocator->Allocate<LegacyParticleRenderData>() : nullptr;
    // The node is already in the queue at this point, so its index is still returned. Both
    // callbacks return early on null rendererData.
    if (memory == nullptr)
        return index;
    LegacyParticleRenderData* data = new (memory) LegacyParticleRenderData();
    FillRenderData(GetCurrentCameraPtr(), *emitter, *data);
    // The node keeps its own copies: scripts may change the particles and
    // frames before the node is drawn.
    const size_t bytes = sizeof(Particle) * size_t(data->particleCount);
    // This copy is owned by the node and freed by CleanupParticlesFromNodeQueue, which must use
    // the same memory label.
    Particle* copy = static_cast<Particle*>(KORVI_MALLOC_ALIGNED_NULL(kMemTempJobAlloc, bytes, 16));
    if (copy == nullptr)
    {
        // The count and the pointer are cleared together, so the node draws nothing and its
        // cleanup has nothing to free.
        data->particleCount = 0;
        data->particles = nullptr;
    }
    else
    {
        std::memcpy(copy, data->particles, bytes);
        data->particles = copy;
    }
    if (data->uvFrameCount > 0)
    {
        data->uvFrames = static_cast<const Rectf*>(source.pageAllocator->AllocateAndCopy(m_UVFrames, sizeof(Rectf) * size_t(m_UVFrameCount)));
        // Without its frames the node still draws, and WriteUVs falls back to the whole texture.
        if (data->uvFrames == nullptr)
            data->uvFrameCount = 0;
    }
    node.rendererData = data;
    return index;
}

void ParticleRenderer::CleanupParticlesFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    LegacyParticleRenderData* data = static_cast<LegacyParticleRenderData*>(node.rendererData);
    if (data == nullptr || data->particles == nullptr)
        return;
    // Only the particle copy is freed here; the record itself and its frames came from the page
    // allocator.
    KORVI_FREE(kMemTempJobAlloc, const_cast<Particle*>(data->particles));
    // Clearing the pointer makes a second call for the same node return early instead of freeing
    // twice.
    data->particles = nullptr;
    data->particleCount = 0;
}

void ParticleRenderer::RenderParticles(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    PROFILER_AUTO(gParticleRendererDrawMarker, Object::IDToPointer(node.instanceID));
    const LegacyParticleRenderData* data = static_cast<const LegacyParticleRenderData*>(node.rendererData);
    if (data == nullptr || data->particleCount == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // The vertices are already in world space, so applying the object's matrix would transform
    // them twice.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    if (node.sharedData.customProperties != nullptr)
        device.SetShaderPropertiesShared(*node.sharedData.customProperties);
    MeshVertexFormat* format = gLegacyParticleRendererVertexFormat.GetMeshVertexFormat();
    if (format == nullptr)
        format = GetMeshVertexFormatManager().GetDefault(gLegacyParticleRendererVertexFormat.GetChannelMask());
    VertexDeclaration* declaration = format != nullptr ? format->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
    DrawLegacyParticles(device.GetDynamicVBO(), *data, channels, declaration);
}

// Clears the pointer and the count together, so that a positive count goes with a valid table.
void ParticleRenderer::FreeUVFrames()
{
    if (m_UVFrames != nullptr)
        KORVI_FREE(kMemParticles, m_UVFrames);
    m_UVFrames = nullptr;
    m_UVFrameCount = 0;
}

// Drops the old table first, so a failure leaves the renderer without frames. On success the new
// entries are uninitialised and the caller must fill them.
bool ParticleRenderer::AllocateUVFrames(int count)
{
    FreeUVFrames();
    // The size is computed in 64 bits so that a large count cannot wrap round and pass the test.
    if (count <= 0 || uint64_t(count) * sizeof(Rectf) > uint64_t(INT32_MAX))
        return false;
    m_UVFrames = static_cast<Rectf*>(KORVI_MALLOC_NULL(kMemParticles, sizeof(Rectf) * size_t(count)));
    if (m_UVFrames == nullptr)
        return false;
    m_UVFrameCount = count;
    return true;
}

// Replaces the table with a copy of rects; null or an unusable count clears it. rects must not be
// the array from GetUVFrames, which is freed before the copy is made.
void ParticleRenderer::SetUVFrames(const Rectf* rects, int count)
{
    if (rects == nullptr || !AllocateUVFrames(count))
    {
        FreeUVFrames();
        return;
    }
    std::memcpy(m_UVFrames, rects, sizeof(Rectf) * size_t(count));
}

void ParticleRenderer::GenerateUVFrames()
{
    m_UVAnimation.xTile = std::max(m_UVAnimation.xTile, 1);
    m_UVAnimation.yTile = std::max(m_UVAnimation.yTile, 1);
    // Multiplied in 64 bits: 65536 x 65536 tiles make 4294967296, which does not fit in an int.
    const int64_t n = int64_t(m_UVAnimation.xTile) * int64_t(m_UVAnimation.yTile);
    // A single tile covers the whole texture, which WriteUVs already shows when there is no table.
    if (n == 1)
    {
        FreeUVFrames();
        return;
    }
    if (n > kMaxUVFrames)
    {
        FreeUVFrames();
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(),
                            "A particle texture sheet of %d x %d tiles has more than %d frames; the whole texture is shown",
                            m_UVAnimation.xTile, m_UVAnimation.yTile, int(kMaxUVFrames));
        return;
    }
    if (!AllocateUVFrames(int(n)))
        return;
    const float xs = float(m_UVAnimation.xTile), ys = float(m_UVAnimation.yTile);
    for (int i = 0; i < int(n); ++i)
    {
        Rectf& r = m_UVFrames[i];
        r.x = float(i % m_UVAnimation.xTile) / xs;
        // Frames run left to right and start with the top row, while v grows upwards. On a 4 x 2
        // sheet frame 0 starts at (0, 0.5), and frame 5 is column 1 of the second row, at (0.25,
        // 0).
        r.y = 1.0F - 1.0F / ys - float(i / m_UVAnimation.xTile) / ys;
        r.width = 1.0F / xs;
        r.height = 1.0F / ys;
    }
}

void ParticleRenderer::SetUVAnimationXTile(int tiles)
{
    // Clamped before the comparison, so passing 0 to a renderer with one tile changes nothing. An
    // unchanged count also leaves a table set through SetUVFrames in place.
    tiles = std::max(tiles, 1);
    if (tiles == m_UVAnimation.xTile)
        return;
    m_UVAnimation.xTile = tiles;
    GenerateUVFrames();
}

void ParticleRenderer::SetUVAnimationYTile(int tiles)
{
    tiles = std::max(tiles, 1);
    if (tiles == m_UVAnimation.yTile)
        return;
    m_UVAnimation.yTile = tiles;
    GenerateUVFrames();
}

void ParticleRenderer::SetUVAnimationCycles(float cycles)
{
    // No rebuild is needed, since cycles only enters totalFrames in FillRenderData. Negative
    // values and NaN become 0, which holds particles on the first frame.
    m_UVAnimation.cycles = cycles > 0.0F ? cycles : 0.0F;
}

void RegisterClass_ParticleRenderer()
{
    RegisterInitializeClassCallback(ParticleRenderer::GetClassIDStatic(), &ParticleRenderer::RegisterClass, nullptr, nullptr, nullptr);
}
