/*
 * Turns the speed a new particle already carries into a start position and a velocity along the
 * emitter's shape. Start draws a point and direction per particle and hands them to StoreParticle;
 * cones go through a four-lane path first, and mesh shapes through StartMesh, which picks from a
 * triangle table. That table depends on UpdateCachedMesh finding a mesh and DidModifyMeshData
 * listing its triangles, and AcquireMeshData must have run before StartMesh can place anything.
 * The draws share one generator, so their order decides the result for a given seed.
 * CalculateProceduralBounds estimates the space covered from the same settings, without drawing.
 */
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Random/Random.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"

namespace
{
    const float kShapeDegreesToRadians = 2.0F * 3.14159265358979F / 360.0F;

    // Vectors no longer than epsilon give the fallback, which avoids dividing by a length of zero
    // or nearly zero.
    Vector3f NormalizeSafe(const Vector3f& v, const Vector3f& fallback)
    {
        const float length = Magnitude(v);
        return length > Vector3f::epsilon ? v / length : fallback;
    }

    Vector2f RandomPointOnUnitCircle(Rand& rand) { return RandomUnitVector2(rand); }

    // The float form of a ColorRGBA32 product: each channel a · b / 255.
    ColorRGBA32 Multiply(const ColorRGBA32& a, const ColorRGBA32& b)
    {
        // Adding 127 rounds to the nearest value instead of down: 100 · 130 = 13000 gives 13127 /
        // 255 = 51, where plain division gives 50. A factor of 255 leaves the other channel
        // unchanged.
        return ColorRGBA32(uint8_t((a.r * b.r + 127) / 255), uint8_t((a.g * b.g + 127) / 255), uint8_t((a.b * b.b + 127) / 255),
                           uint8_t((a.a * b.a + 127) / 255));
    }

    // The skin matrix of a vertex: its bones' poses weighted.
    Matrix4x4f SkinMatrix(const SkinMeshInfo& skin, uint32_t vertex)
    {
        // The matrix has to start at zero because each bone's weighted pose is added into it.
        Matrix4x4f m;
        for (int i = 0; i < 16; ++i)
            m.m_Data[i] = 0.0F;
        // A bone index outside the pose array adds nothing, and the other weights are not scaled
        // up to make good its share.
        const auto add = [&](int bone, float weight) {
            if (bone < 0 || bone >= skin.boneCount)
                return;
            for (int i = 0; i < 16; ++i)
                m.m_Data[i] += skin.cachedPose[bone].m_Data[i] * weight;
        };
        // Without poses or influences, or for a vertex past the skin's count, the vertex stays
        // where the mesh has it.
        if (skin.cachedPose == nullptr || skin.influences == nullptr || int32_t(vertex) >= skin.vertexCount)
            return Matrix4x4f::identity;
        // The influence array has a different layout for each count: bare bone indices for one,
        // index and weight pairs for two, and four of each for other values. A wrong cast here
        // would misread the whole array.
        if (skin.bonesPerVertex == 1)
            add(static_cast<const int32_t*>(skin.influences)[vertex], 1.0F);
        else if (skin.bonesPerVertex == 2)
        {
            const BoneInfluence2& b = static_cast<const BoneInfluence2*>(skin.influences)[vertex];
            add(b.boneIndex[0], b.weight[0]);
            add(b.boneIndex[1], b.weight[1]);
        }
        else
        {
            const BoneInfluence& b = static_cast<const BoneInfluence*>(skin.influences)[vertex];
            for (int k = 0; k < 4; ++k)
                add(b.boneIndex[k], b.weight[k]);
        }
        return m;
    }

    // Either one vertex as read from the mesh, skinned if need be, or the weighted blend of a
    // triangle's three corners.
    struct MeshVertex
    {
        Vector3f position, normal;
        ColorRGBAf color;
    };
}

Vector2f RandomUnitVector2(Rand& rand)
{
    const float phi = RangedRandom(rand, 0.0F, kRandomTwoPi);
    return Vector2f(std::cos(phi), std::sin(phi));
}

Vector2f RandomPointInsideUnitCircle(Rand& rand)
{
    const Vector2f v = RandomUnitVector2(rand);
    // Area grows with the square of the radius, so the square root spreads the points evenly: a
    // draw of 0.25 gives radius 0.5, and the inner half of the radius holds a quarter of the area.
    return v * std::pow(RangedRandom(rand, 0.0F, 1.0F), 0.5F);
}

Vector3f RandomPointInsideUnitSphere(Rand& rand)
{
    const Vector3f v = RandomUnitVector(rand);
    // The cube root does the same for volume: a draw of 0.125 gives radius 0.5, whose ball holds
    // an eighth of the unit ball.
    return v * std::pow(rand.GetFloat(), 0.33333334F);
}

ShapeModule::ShapeModule() : ParticleSystemModule(true), cachedBounds(Vector3f::zero, Vector3f::zero), triangles(kMemParticles) {}

// A module destroyed while it still holds vertex data or a skin gives them back here.
ShapeModule::~ShapeModule() { ReleaseMeshData(); }

// Lists the same settings that Transfer stores. A new setting must be added here as well, or
// assignment leaves the target's old value in place.
void ShapeModule::CopySettings(const ShapeModule& o)
{
    type = o.type;
    radius = o.radius;
    angle = o.angle;
    length = o.length;
    boxX = o.boxX;
    boxY = o.boxY;
    boxZ = o.boxZ;
    arc = o.arc;
    placementMode = o.placementMode;
    m_Mesh = o.m_Mesh;
    m_MeshRenderer = o.m_MeshRenderer;
    m_SkinnedMeshRenderer = o.m_SkinnedMeshRenderer;
    m_MeshMaterialIndex = o.m_MeshMaterialIndex;
    m_MeshNormalOffset = o.m_MeshNormalOffset;
    randomDirection = o.randomDirection;
    m_UseMeshMaterialIndex = o.m_UseMeshMaterialIndex;
    m_UseMeshColors = o.m_UseMeshColors;
}

// The held vertex data and skin stay with their module: ReleaseMeshData frees them through these
// pointers, so a copied pointer would be freed twice.
ShapeModule& ShapeModule::operator=(const ShapeModule& other)
{
    if (this == &other)
        return *this;
    CopySettings(other);
    cachedMesh = other.cachedMesh;
    cachedBounds = other.cachedBounds;
    totalArea = other.totalArea;
    triangles.assign(other.triangles.begin(), other.triangles.end());
    return *this;
}

// Brings loaded or edited settings into the ranges the rest of the module relies on, such as a
// known type and a radius above zero.
void ShapeModule::CheckConsistency()
{
    ParticleSettingClamp clamp("ShapeModule");
    type = std::min<int32_t>(std::max<int32_t>(type, 0), kMaxShapeType);
    radius = clamp(radius, 0.01F, FLT_MAX, 1.0F);
    angle = clamp(angle, 0.0F, 90.0F, 25.0F);
    length = clamp(length, 0.0F, FLT_MAX, 5.0F);
    boxX = clamp(boxX, 0.0F, FLT_MAX, 1.0F);
    boxY = clamp(boxY, 0.0F, FLT_MAX, 1.0F);
    boxZ = clamp(boxZ, 0.0F, FLT_MAX, 1.0F);
    arc = clamp(arc, 0.0F, 360.0F, 360.0F);
    placementMode = std::min<int32_t>(std::max<int32_t>(placementMode, kVertex), kTriangle);
    m_MeshNormalOffset = clamp(m_MeshNormalOffset, -FLT_MAX, FLT_MAX, 0.0F);
    // The index can be limited only once a mesh is known: with three sub-meshes, 5 becomes 2.
    // UpdateCachedMesh repeats this when it finds a mesh later.
    if (cachedMesh != nullptr && cachedMesh->GetSubMeshCount() > 0)
        m_MeshMaterialIndex = std::min<int32_t>(std::max<int32_t>(m_MeshMaterialIndex, 0), int32_t(cachedMesh->GetSubMeshCount()) - 1);
}

void ShapeModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed); }

// The order matters: the old registration goes first, and owner must be set before
// UpdateCachedMesh, which registers with the mesh only when there is an owner.
void ShapeModule::AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& readOnly)
{
    meshUser.RemoveFromList();
    owner = system;
    UpdateCachedMesh();
    ResetSeed(readOnly);
}

// Expects the particle's velocity to hold its start speed already; only the length is kept, and
// the direction is replaced. The position is added to what the particle has, so an earlier offset
// survives.
void ShapeModule::StoreParticle(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                                size_t i, Vector3f position, Vector3f direction, bool randomize, bool storeAxis)
{
    if (randomize)
        direction = RandomUnitVector(random);
    // A direction of no length becomes zero, and the particle then gets no velocity.
    direction = NormalizeSafe(direction, Vector3f::zero);
    // The shape scale stretches the position but not the direction.
    position = Scale(position, state.shapeScale);
    const Vector3f moved = emitterMatrix.MultiplyVector3(position);
    particles.position.add(i, moved);
    // The speed must be read before the next statement overwrites the velocity it comes from.
    const float speed = Magnitude(particles.velocity.xyz(i));
    particles.velocity.assign(i, emitterMatrix.MultiplyVector3(direction * speed));
    if (particles.usesAxisOfRotation && storeAxis)
    {
        // The axis is at right angles to both z and the direction of travel: heading along x gives
        // the y axis.
        Vector3f axis = Cross(Vector3f::zAxis, direction);
        // With a unit direction the squared length is the squared sine of the angle to z, so 0.01
        // means within about 6 degrees of it. The cross product is then too short to trust, and
        // the position is tried instead, with the y axis as last resort.
        if (SqrMagnitude(axis) <= 0.01F)
        {
            axis = Cross(Vector3f::zAxis, moved);
            if (SqrMagnitude(axis) <= 0.01F)
                axis = Vector3f::yAxis;
            else
                axis = Normalize(axis);
        }
        else
            axis = Normalize(axis);
        particles.axisOfRotation.assign(i, axis);
    }
}

// The particles from first on must already have their start speeds in velocity, since both store
// paths read them from there.
void ShapeModule::Start(const ParticleSystemReadOnlyState&, const ParticleSystemState& state, ParticleSystemParticles& particles,
                        const Matrix4x4f& emitterMatrix, size_t first, bool storeAxis)
{
    PROFILER_AUTO(gParticleModuleMarkers[kShapeModuleMarker], nullptr);
    const size_t count = particles.array_size();
    if (IsMeshType())
    {
        StartMesh(state, particles, emitterMatrix, first, storeAxis);
        return;
    }
    const float alpha = angle * kShapeDegreesToRadians;
    const float s = std::sin(alpha), c = std::cos(alpha);
    const float arcRadians = arc * kShapeDegreesToRadians;
    // Cones (the common emitter) store four particles at a time; an axis of
    // rotation is found one particle at a time.
    if ((type == kCone || type == kConeShell) && !(particles.usesAxisOfRotation && storeAxis))
        first = StartConeGroups(state, particles, emitterMatrix, first, s, c);
    // Takes what the cone groups left over: of ten cone particles from 0, the groups place 0 to 7
    // and this loop 8 and 9. Other shapes start at the original first.
    for (size_t i = first; i < count; ++i)
    {
        Vector3f position, direction;
        bool randomize = randomDirection;
        switch (type)
        {
            case kSphere:
                // The point doubles as the outward direction; its length does not matter, because
                // StoreParticle normalises it.
                position = direction = RandomPointInsideUnitSphere(random) * radius;
                break;
            case kSphereShell:
                position = direction = RandomUnitVector(random) * radius;
                break;
            case kHemiSphere:
                position = RandomPointInsideUnitSphere(random) * radius;
                // Folding the lower half onto the upper keeps the spread even and needs no second
                // draw.
                position.z = std::fabs(position.z);
                direction = position;
                break;
            case kHemiSphereShell:
                position = RandomUnitVector(random) * radius;
                position.z = std::fabs(position.z);
                direction = position;
                break;
            case kCone:
            case kConeShell:
            {
                const Vector2f p = type == kCone ? RandomPointInsideUnitCircle(random) : RandomPointOnUnitCircle(random);
                // Without randomDirection the tilt follows the base point, so particles fan out:
                // straight up from the centre, and tilted by the full angle at the rim. With it, a
                // second point picks the tilt independently, still within the cone.
                const Vector2f q = randomDirection ? RandomPointInsideUnitCircle(random) : p;
                position = Vector3f(radius * p.x, radius * p.y, 0.0F);
                direction = Vector3f(s * q.x, s * q.y, c);
                randomize = false;  // cones choose their own direction
                break;
            }
            case kBox:
                position = Vector3f(RangedRandom(random, -boxX * 0.5F, boxX * 0.5F), RangedRandom(random, -boxY * 0.5F, boxY * 0.5F),
                                    RangedRandom(random, -boxZ * 0.5F, boxZ * 0.5F));
                direction = Vector3f::zAxis;
                break;
            case kConeVolume:
            case kConeVolumeShell:
            {
                const Vector2f p = type == kConeVolume ? RandomPointInsideUnitCircle(random) : RandomPointOnUnitCircle(random);
                direction = Vector3f(s * p.x, s * p.y, c);
                const Vector3f base(radius * p.x, radius * p.y, 0.0F);
                // The drawn distance runs along the particle's own slanted direction, not straight
                // up z.
                position = base + NormalizeSafe(direction, Vector3f::zero) * (random.GetFloat() * length);
                break;
            }
            case kCircle:
            {
                const float phi = RangedRandom(random, 0.0F, arcRadians);
                // Starting at epsilon rather than zero keeps a point off the exact centre, where
                // it would have no direction. The radius itself is drawn evenly, so points lie
                // denser towards the centre than on an evenly filled disc.
                const float rho = RangedRandom(random, Vector3f::epsilon, radius);
                position = direction = Vector3f(rho * std::cos(phi), rho * std::sin(phi), 0.0F);
                break;
            }
            case kCircleEdge:
            {
                const float phi = RangedRandom(random, 0.0F, arcRadians);
                position = direction = Vector3f(radius * std::cos(phi), radius * std::sin(phi), 0.0F);
                break;
            }
            // Mesh types have left for StartMesh by now, so a checked type that reaches this case
            // is the edge: a segment along x with particles heading along y.
            default:  // kSingleSidedEdge
                position = Vector3f(RangedRandom(random, -radius, radius), 0.0F, 0.0F);
                direction = Vector3f::yAxis;
                break;
        }
        StoreParticle(state, particles, emitterMatrix, i, position, direction, randomize, storeAxis);
    }
}

// Must give the same particles as the cone case in Start followed by StoreParticle, so a change to
// either belongs in both.
size_t ShapeModule::StartConeGroups(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                                    size_t first, float sinAngle, float cosAngle)
{
    using namespace ParticleLanes;
    const size_t count = particles.array_size();
    const Matrix4 matrix(emitterMatrix);
    const Vec3 shapeScale = Splat(state.shapeScale);
    const f4 r = Splat(radius), s = Splat(sinAngle), c = Splat(cosAngle), zero = Splat(0.0F), epsilon = Splat(Vector3f::epsilon);
    // The generator in a local for the loop (in the module, its words would
    // be read again after the stores to the channels).
    Rand rand = random;
    size_t i = first;
    // The subtraction is unsigned, so first must not exceed the count; it would wrap to a huge
    // number and the loop would run past the particles.
    for (; count - i >= kLanes; i += kLanes)
    {
        // The draws in the per-particle loop's order: each particle's point,
        // then its own direction's point.
        float px[kLanes], py[kLanes], qx[kLanes], qy[kLanes];
        for (size_t k = 0; k < kLanes; ++k)
        {
            const Vector2f p = type == kCone ? RandomPointInsideUnitCircle(rand) : RandomPointOnUnitCircle(rand);
            const Vector2f q = randomDirection ? RandomPointInsideUnitCircle(rand) : p;
            px[k] = p.x;
            py[k] = p.y;
            qx[k] = q.x;
            qy[k] = q.y;
        }
        // What StoreParticle does for each, lane by lane.
        const Vec3 position{r * Load(px), r * Load(py), zero};
        Vec3 direction{s * Load(qx), s * Load(qy), c};
        const f4 length = Magnitude(direction);
        // Matches NormalizeSafe with a zero fallback: a lane whose direction is too short gets
        // zero velocity.
        const i4 usable = length > epsilon;
        // Too short a direction is none (the lanes' quotients there unused).
        direction = Vec3{Select(usable, direction.x / length, zero), Select(usable, direction.y / length, zero),
                         Select(usable, direction.z / length, zero)};
        const Vec3 scaled{position.x * shapeScale.x, position.y * shapeScale.y, position.z * shapeScale.z};
        Add(particles.position, i, matrix.MultiplyVector3(scaled));
        const f4 speed = Magnitude(Load(particles.velocity, i));
        Store(particles.velocity, i, matrix.MultiplyVector3(direction * speed));
    }
    // The advanced generator has to go back, or the remaining particles would repeat the draws of
    // the first groups.
    random = rand;
    return i;
}

void ShapeModule::StartMesh(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                            size_t first, bool storeAxis)
{
    // With no mesh, no acquired data or no triangles, the particles keep the position and velocity
    // they came with.
    if (cachedMesh == nullptr || meshData == nullptr || triangles.empty())
        return;
    const VertexData& vertices = meshData->m_VertexData;
    const uint32_t vertexCount = vertices.GetVertexCount();
    StrideIterator<Vector3f> positions = vertices.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    if (positions.GetPointer() == nullptr)
        return;
    StrideIterator<Vector3f> normals = vertices.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
    StrideIterator<ColorRGBA32> colors = vertices.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
    // The colours are read as four bytes each, so a channel in another format is passed over and
    // the triangle's colour is used.
    const bool vertexColors = m_UseMeshColors && colors.GetPointer() != nullptr &&
                              vertices.GetChannel(kShaderChannelColor).format == kChannelFormatColor;
    const bool skinned = type == kSkinnedMeshRenderer && skinInfo != nullptr;
    // Without normals the normal is zero, so such particles get no velocity unless randomDirection
    // is set. Skinning is done per vertex on demand, which spares skinning the whole mesh for a
    // few particles.
    const auto vertexAt = [&](uint32_t v) {
        MeshVertex out;
        out.position = positions[v];
        out.normal = normals.GetPointer() != nullptr ? normals[v] : Vector3f::zero;
        out.color = vertexColors ? colors[v].ToColorRGBAf() : ColorRGBAf(1.0F, 1.0F, 1.0F, 1.0F);
        if (skinned)
        {
            const Matrix4x4f m = SkinMatrix(*skinInfo, v);
            out.position = m.MultiplyPoint3(out.position);
            out.normal = m.MultiplyVector3(out.normal);
        }
        return out;
    };
    const int triangleCount = int(triangles.size());
    for (size_t i = first; i < particles.array_size(); ++i)
    {
        MeshVertex point;
        const MeshTriangleData* triangle;
        if (placementMode == kVertex)
        {
            // Chooses among triangle corners, not distinct vertices: k = 7 is corner 1 of triangle
            // 2. A vertex shared by six triangles is therefore six times as likely as one used
            // once.
            const int k = RangedRandom(random, 0, 3 * triangleCount);
            triangle = &triangles[k / 3];
            point = vertexAt(std::min<uint32_t>(triangle->indices[k % 3], vertexCount - 1));
        }
        else
        {
            // Picks a triangle in proportion to its area. With areas 5, 3 and 2, a draw of 6
            // passes the first at 5 and stops at the second, where the sum reaches 8.
            const float x = RangedRandom(random, 0.0F, totalArea);
            float sum = 0.0F;
            // The default covers rounding: totalArea was summed before the sort, in another order,
            // so the running sum can end slightly below x.
            triangle = &triangles[0];
            for (const MeshTriangleData& t : triangles)
            {
                sum += t.area;
                if (sum >= x)
                {
                    triangle = &t;
                    break;
                }
            }
            float f = random.GetFloat(), g = random.GetFloat();
            // Pairs beyond the diagonal are mirrored back into the triangle, keeping the spread
            // even: 0.7 and 0.6 become 0.3 and 0.4, leaving 0.3 for the third corner.
            if (f + g > 1.0F)
            {
                f = 1.0F - f;
                g = 1.0F - g;
            }
            float w[3] = {f, g, 1.0F - f - g};
            if (placementMode == kEdge)
            {
                // The corner opposite the chosen edge gives its weight to the edge's two corners.
                const int edge = RangedRandom(random, 0, 3);
                // Edge 0 joins corners 0 and 1, so corner 2 is opposite; weights 0.2, 0.3, 0.5
                // become 0.45, 0.55, 0. The sum stays 1, which keeps the point on the edge.
                const int opposite = (edge + 2) % 3;
                w[edge] += w[opposite] * 0.5F;
                w[(edge + 1) % 3] += w[opposite] * 0.5F;
                w[opposite] = 0.0F;
            }
            point.position = Vector3f::zero;
            point.normal = Vector3f::zero;
            point.color = ColorRGBAf(0.0F, 0.0F, 0.0F, 0.0F);
            for (int k = 0; k < 3; ++k)
            {
                const MeshVertex v = vertexAt(triangle->indices[k]);
                point.position += v.position * w[k];
                point.normal += v.normal * w[k];
                point.color += v.color * w[k];
            }
        }
        // The normal is not normalised here, so a blend of diverging normals, being shorter, moves
        // the point by less than the full offset.
        point.position += point.normal * m_MeshNormalOffset;
        StoreParticle(state, particles, emitterMatrix, i, point.position, point.normal, randomDirection, storeAxis);
        // Vertex colours take the place of the material colour stored with the triangle; the two
        // are not combined.
        const ColorRGBA32 tint = vertexColors ? ColorRGBA32(point.color) : triangle->color;
        particles.color[i] = Multiply(particles.color[i], tint);
    }
}

// The table bakes in the chosen sub-mesh and the material colours, so a change to those settings
// or materials shows only after another rebuild.
void ShapeModule::DidModifyMeshData()
{
    // Emptied before the checks, so that an early return leaves no triangles of a former mesh.
    triangles.clear();
    totalArea = 0.0F;
    if (cachedMesh == nullptr)
        return;
    const Mesh& mesh = *cachedMesh;
    const uint32_t subMeshCount = mesh.GetSubMeshCount();
    const uint32_t vertexCount = mesh.GetVertexCount();
    StrideIterator<Vector3f> positions = mesh.GetVertexBegin();
    // A mesh without sub-meshes or positions has nothing to emit from.
    if (subMeshCount == 0 || positions.GetPointer() == nullptr)
    {
        cachedMesh = nullptr;
        return;
    }
    uint32_t firstSubMesh = 0, lastSubMesh = subMeshCount;
    if (m_UseMeshMaterialIndex)
    {
        firstSubMesh = uint32_t(std::min<int32_t>(std::max<int32_t>(m_MeshMaterialIndex, 0), int32_t(subMeshCount) - 1));
        lastSubMesh = firstSubMesh + 1;
    }
    // The renderer's materials colour their sub-meshes (mesh renderer shapes only).
    BaseRenderer* renderer = nullptr;
    if (m_UseMeshColors && type == kMeshRenderer)
        renderer = static_cast<MeshRenderer*>(m_MeshRenderer);
    else if (m_UseMeshColors && type == kSkinnedMeshRenderer)
        renderer = static_cast<SkinnedMeshRenderer*>(m_SkinnedMeshRenderer);
    dynamic_array<uint16_t> list(kMemTempAlloc);
    for (uint32_t s = firstSubMesh; s < lastSubMesh; ++s)
    {
        const SubMesh& sub = mesh.GetSubMesh(s);
        const uint16_t* indices = mesh.GetSubMeshBuffer16(s);
        // One sub-mesh in the chosen range without indices or not made of triangles rejects the
        // whole mesh, including triangles already gathered from earlier ones.
        if (indices == nullptr || (sub.topology != kPrimitiveTriangles && sub.topology != kPrimitiveTriangleStrip))
        {
            triangles.clear();
            totalArea = 0.0F;
            cachedMesh = nullptr;
            return;
        }
        list.clear();
        // Strips are unrolled into separate triples. Plain lists are cut to whole triangles, so 10
        // indices keep 9.
        if (sub.topology == kPrimitiveTriangleStrip)
            Destripify(indices, sub.indexCount, list);
        else
            list.assign(indices, indices + sub.indexCount - sub.indexCount % 3);
        // White is the neutral tint: it leaves the particle's own colour as it is when no material
        // supplies one.
        ColorRGBA32 color(255, 255, 255, 255);
        // Sub-mesh s is coloured by material s, and sub-meshes beyond the material count stay
        // white. _Color wins when a material has both properties.
        if (renderer != nullptr && int(s) < renderer->GetMaterialCount())
            if (Material* material = renderer->GetMaterial(int(s)))
            {
                static const Prismel::FastPropertyName kColor("_Color"), kTintColor("_TintColor");
                if (material->HasProperty(kColor))
                    color = ColorRGBA32(material->GetColor(kColor));
                else if (material->HasProperty(kTintColor))
                    color = ColorRGBA32(material->GetColor(kTintColor));
            }
        for (size_t k = 0; k + 2 < list.size(); k += 3)
        {
            MeshTriangleData t;
            t.indices[0] = list[k];
            t.indices[1] = list[k + 1];
            t.indices[2] = list[k + 2];
            // An index past the vertices would read outside the vertex data.
            if (t.indices[0] >= vertexCount || t.indices[1] >= vertexCount || t.indices[2] >= vertexCount)
                continue;
            // Areas come from the mesh's stored positions, so skinning and scaling do not alter
            // how often a triangle is picked.
            t.area = TriangleArea3D(positions[t.indices[0]], positions[t.indices[1]], positions[t.indices[2]]);
            t.color = color;
            // Counts just the triangles kept, because StartMesh draws against this total while
            // walking the table.
            totalArea += t.area;
            triangles.push_back(t);
        }
    }
    // Largest first lets the area walk in StartMesh end early on average. The stable sort keeps
    // triangles of equal area in mesh order, so a seed picks the same ones after a rebuild.
    std::stable_sort(triangles.begin(), triangles.end(), [](const MeshTriangleData& a, const MeshTriangleData& b) { return a.area > b.area; });
}

// Finds the mesh for the current type and refreshes what is derived from it. Pointer and bounds
// are reset first, so a missing renderer or mesh leaves none and a zero box.
void ShapeModule::UpdateCachedMesh()
{
    cachedMesh = nullptr;
    cachedBounds = AABB(Vector3f::zero, Vector3f::zero);
    if (type == kSkinnedMeshRenderer)
    {
        if (SkinnedMeshRenderer* renderer = m_SkinnedMeshRenderer)
            if ((cachedMesh = renderer->GetMesh()) != nullptr)
                renderer->GetLocalAABB(cachedBounds);
    }
    else if (type == kMeshRenderer)
    {
        if (MeshRenderer* renderer = m_MeshRenderer)
            if ((cachedMesh = renderer->GetSharedMesh()) != nullptr)
                renderer->GetLocalAABB(cachedBounds);
    }
    else if ((cachedMesh = m_Mesh) != nullptr)
        cachedBounds = cachedMesh->GetLocalAABB();
    if (cachedMesh != nullptr)
    {
        // The node leaves its former mesh's list before it joins this one's.
        meshUser.RemoveFromList();
        if (owner != nullptr)
        {
            meshUser.SetData(owner);
            cachedMesh->AddObjectUser(meshUser);
        }
        if (cachedMesh->GetSubMeshCount() > 0)
            m_MeshMaterialIndex = std::min<int32_t>(std::max<int32_t>(m_MeshMaterialIndex, 0), int32_t(cachedMesh->GetSubMeshCount()) - 1);
    }
    // Comes last because it reads the mesh and the material index settled above; with no mesh it
    // empties the table.
    DidModifyMeshData();
}

void ShapeModule::AcquireMeshData(const Matrix4x4f& worldToLocal)
{
    // Data already held is kept, so a repeated call does not acquire a second time without a
    // matching release.
    if (!IsMeshType() || meshData != nullptr)
        return;
    if ((type == kMeshRenderer && static_cast<MeshRenderer*>(m_MeshRenderer) == nullptr) || (type == kSkinnedMeshRenderer && static_cast<SkinnedMeshRenderer*>(m_SkinnedMeshRenderer) == nullptr))
    {
        // The renderer is gone: so is its mesh, and particles stay at the emitter.
        cachedMesh = nullptr;
        cachedBounds = AABB(Vector3f::zero, Vector3f::zero);
        triangles.clear();
        return;
    }
    // Looks again for a mesh that was missing, deleted or rejected earlier, so a shape can recover
    // without being reloaded.
    if (cachedMesh == nullptr)
        UpdateCachedMesh();
    if (cachedMesh == nullptr)
        return;
    meshData = cachedMesh->AcquireSharedMeshData();
    if (type == kSkinnedMeshRenderer)
        if (SkinnedMeshRenderer* renderer = m_SkinnedMeshRenderer)
        {
            skinInfo = renderer->PrepareSkinCustom(worldToLocal);
            // Waits for the skin's pending work here, so that the poses are ready before StartMesh
            // reads them.
            if (skinInfo != nullptr)
                SyncFence(skinInfo->fence);
        }
}

// Clearing both pointers makes a second call do nothing and lets the next AcquireMeshData fetch
// fresh data.
void ShapeModule::ReleaseMeshData()
{
    if (meshData != nullptr)
        meshData->Release(kMemVertexData);
    meshData = nullptr;
    if (skinInfo != nullptr)
        SkinMeshInfo::Deallocate(skinInfo);
    skinInfo = nullptr;
}

// The triangle table stays, but StartMesh checks this pointer first and places nothing. The next
// AcquireMeshData then looks for a mesh again.
void ShapeModule::DidDeleteMesh(ParticleSystem*) { cachedMesh = nullptr; }

void ShapeModule::MainThreadCleanup() { meshUser.RemoveFromList(); }

// The result joins the shape's own box with boxes for both ends of the speed range. Arc is not
// considered, so a partial circle gets the box of the full one.
void ShapeModule::CalculateProceduralBounds(MinMaxAABB& bounds, const Vector3f& scale, Vector2f speedRange) const
{
    const float alpha = angle * kShapeDegreesToRadians;
    const float s = std::sin(alpha), c = std::cos(alpha);
    Vector3f lo, hi;
    switch (type)
    {
        case kSphere:
        case kSphereShell:
            lo = Vector3f(-radius, -radius, -radius);
            hi = -lo;
            break;
        case kHemiSphere:
        case kHemiSphereShell:
            lo = Vector3f(-radius, -radius, 0.0F);
            hi = Vector3f(radius, radius, radius);
            break;
        case kCone:
        case kConeShell:
            lo = Vector3f(-radius, -radius, 0.0F);
            hi = Vector3f(radius, radius, 0.0F);
            break;
        case kBox:
            hi = Vector3f(boxX, boxY, boxZ) * 0.5F;
            lo = -hi;
            break;
        case kConeVolume:
        case kConeVolumeShell:
        {
            // The sides lean outwards over the length: radius 1, length 5 and 25 degrees give 1 +
            // 5 · 0.423, about 3.11.
            const float d = radius + length * s;
            lo = Vector3f(-d, -d, 0.0F);
            hi = Vector3f(d, d, length * c);
            break;
        }
        case kCircle:
        case kCircleEdge:
            // A small thickness keeps the box of a flat shape from having no depth.
            hi = Vector3f(radius, radius, 0.1F);
            lo = -hi;
            break;
        case kSingleSidedEdge:
            hi = Vector3f(radius, 0.1F, 0.1F);
            lo = -hi;
            break;
        // Mesh shapes use the bounds stored by UpdateCachedMesh, a zero box when there was no
        // mesh.
        default:
            lo = cachedBounds.GetCenter() - cachedBounds.GetExtent();
            hi = cachedBounds.GetCenter() + cachedBounds.GetExtent();
            break;
    }
    lo = Scale(lo, scale);
    hi = Scale(hi, scale);
    bounds = MinMaxAABB(lo, hi);
    Vector3f dlo(-1.0F, -1.0F, -1.0F), dhi(1.0F, 1.0F, 1.0F);
    // With free directions the sign of a speed means nothing, so both ends become positive and the
    // full -1 to 1 range stays. Cones are left out because their random direction remains inside
    // the cone.
    if (randomDirection && type != kCone && type != kConeShell)
    {
        speedRange.x = std::fabs(speedRange.x);
        speedRange.y = std::fabs(speedRange.y);
    }
    else if (type == kHemiSphere || type == kHemiSphereShell)
        dlo.z = 0.0F;
    else if (type == kCone || type == kConeShell || type == kConeVolume || type == kConeVolumeShell)
    {
        // A cone direction leans sideways by at most the sine of the angle, and its z part is at
        // most 1.
        dlo = Vector3f(-s, -s, 0.0F);
        dhi = Vector3f(s, s, 1.0F);
    }
    else if (type == kBox)
    {
        dlo = Vector3f::zero;
        dhi = Vector3f::zAxis;
    }
    else if (type == kSingleSidedEdge)
    {
        dlo = Vector3f::zero;
        dhi = Vector3f::yAxis;
    }
    const float sa = speedRange.x, sb = speedRange.y;
    // Moves the box's corners by the directions at speed sb: a box shape with boxZ 1 and sb 5
    // reaches z = 0.5 + 5 = 5.5.
    bounds.Encapsulate(MinMaxAABB(lo + dlo * sb, hi + dhi * sb));
    const Vector3f a = dlo * sa, b = dhi * sa;
    // A negative speed swaps the corners, so they are sorted per axis: a z range of 0 to 1 at
    // speed -2 gives 0 and -2, stored as -2 to 0.
    bounds.Encapsulate(MinMaxAABB(Vector3f(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)),
                                  Vector3f(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z))));
}
