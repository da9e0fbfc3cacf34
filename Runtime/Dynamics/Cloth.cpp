/*
 * Simulates a skinned mesh with a kit cloth and writes the result back into the renderer's
 * vertices. Create turns the mesh into particles, cooks a fabric and adds the cloth to the
 * clothing scene. SetUpSkinnedBuffers turns freshly skinned vertices into poses, constraints and
 * collision spheres, and ReadBackSkinnedBuffers later copies the particles into the same buffer,
 * whose address is kept only between the two. LateUpdate supplies the accelerations and runs the
 * fade. Settings are stored in the component and passed on whenever a kit cloth exists, so they
 * survive its re-creation.
 */
#include "Runtime/Dynamics/Cloth.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/MeshCooking.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace Korvi
{
// One generator with a fixed seed serves all cloths, so the numbers a cloth draws depend on how
// many were drawn before it.
Rand gClothRand(1);
}

namespace
{
    const ProfilerInformation gSetUpSkinnedBuffers("Cloth.SetUpSkinnedBuffers", 3);

    const char* const kAbove0 = "value must be greater than 0";
    const char* const kAtMost1 = "value must be smaller than or equal to 1";
    const char* const kAtLeast0 = "value must be greater than or equal to 0";
    const char* const kAtLeast1 = "value must be greater than or equal to 1";

    // The range checks of the setters: out of range (a NaN included), the
    // message, then the bound.
    float ClampAbove0AtMost1(float v)
    {
        // Written as a negation because every comparison with NaN is false: a test for v <= 0
        // would let a NaN through, and so would the upper test.
        if (!(v > 0.0f))
        {
            ErrorString(kAbove0);
            return 0.0f;
        }
        if (v > 1.0f)
        {
            ErrorString(kAtMost1);
            return 1.0f;
        }
        return v;
    }
    // Differs from the check above in accepting 0 without a message: 0 returns 0, -0.5 returns 0
    // with an error, and 1.5 returns 1 with an error.
    float CheckedClamp01(float v)
    {
        if (!(v >= 0.0f))
        {
            ErrorString(kAtLeast0);
            return 0.0f;
        }
        if (v > 1.0f)
        {
            ErrorString(kAtMost1);
            return 1.0f;
        }
        return v;
    }
    // The bound is both the limit and the replacement, so the caller's message has to name the
    // same number.
    float ClampAtLeast(float v, float low, const char* message)
    {
        if (!(v >= low))
        {
            ErrorString(message);
            return low;
        }
        return v;
    }

    float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
    Vector3f FiniteOr(const Vector3f& v, const Vector3f& fallback) { return IsFiniteVector(v) ? v : fallback; }
    // Stored or script coefficients: a NaN means no limit, infinities the
    // largest float of their sign.
    float SaneCoefficient(float v) { return std::isnan(v) ? FLT_MAX : std::max(-FLT_MAX, std::min(FLT_MAX, v)); }

    // The stride is in bytes, since the positions and normals sit among other vertex data. Copying
    // with memcpy makes no demand on the alignment of the address.
    Vector3f ReadVector(const uint8_t* base, size_t index, size_t stride)
    {
        Vector3f v;
        std::memcpy(&v, base + index * stride, sizeof v);
        return v;
    }
    void WriteVector(uint8_t* base, size_t index, size_t stride, const Vector3f& v) { std::memcpy(base + index * stride, &v, sizeof v); }

    void InstallClothRendererPasses()
    {
        // Gives the physics manager the renderer's skinning and upload as two functions working on
        // a list of renderers. It is called from InitializeClass, so the passes are in place as
        // soon as the class is initialised.
        PhysicsManager::ClothRendererPasses passes;
        passes.skin = [](PhysicsManager::ClothRendererList& renderers) {
            SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &renderers);
        };
        passes.upload = [](const PhysicsManager::ClothRendererList& renderers) { SkinnedMeshRenderer::UploadCloths(renderers); };
        PhysicsManager::SetClothRendererPasses(passes);
    }
}

namespace Korvi
{
Cloth::Cloth(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_Coefficients(kMemPhysics), m_CapsuleColliders(kMemPhysics), m_SphereColliders(kMemPhysics),
      m_VertexRemap(kMemPhysics), m_Indices(kMemPhysics), m_Vertices(kMemPhysics), m_Normals(kMemPhysics),
      m_UniqueSphereColliders(kMemPhysics), m_UniqueCapsuleColliders(kMemPhysics), m_CollisionSpheres(kMemPhysics),
      m_LateUpdateNode(this), m_ParticleScratch(kMemPhysics), m_MotionScratch(kMemPhysics), m_SeparationScratch(kMemPhysics),
      m_SphereScratch(kMemPhysics)
{
    // The constructor and Reset share these values, so a new component and a reset one have the
    // same scalar settings.
    ResetSettings();
}

// Writes the fields only. An existing kit cloth keeps its former values until ApplyConfiguration
// or the single setters run.
void Cloth::ResetSettings()
{
    m_StretchingStiffness = 1.0f;
    m_BendingStiffness = 0.0f;
    m_UseTethers = true;
    m_UseGravity = true;
    m_Damping = 0.0f;
    m_ExternalAcceleration = Vector3f::zero;
    m_RandomAcceleration = Vector3f::zero;
    m_WorldVelocityScale = 0.5f;
    m_WorldAccelerationScale = 1.0f;
    m_Friction = 0.5f;
    m_CollisionMassScale = 0.0f;
    m_UseContinuousCollision = true;
    m_UseVirtualParticles = true;
    m_SolverFrequency = 120.0f;
    m_SleepThreshold = 0.1f;
}

Cloth::~Cloth()
{
}

// The order, the names and the padding here are the stored layout, so moving a line changes what
// existing data means to a reader that goes by position.
template<class TransferFunction>
void Cloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_StretchingStiffness, "m_StretchingStiffness");
    transfer.Transfer(m_BendingStiffness, "m_BendingStiffness");
    transfer.Transfer(m_UseTethers, "m_UseTethers");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    // Pads after the one-byte flags so that the next float starts aligned; the same is done after
    // the second pair of flags.
    transfer.Align();
    transfer.Transfer(m_Damping, "m_Damping");
    transfer.Transfer(m_ExternalAcceleration, "m_ExternalAcceleration");
    transfer.Transfer(m_RandomAcceleration, "m_RandomAcceleration");
    transfer.Transfer(m_WorldVelocityScale, "m_WorldVelocityScale");
    transfer.Transfer(m_WorldAccelerationScale, "m_WorldAccelerationScale");
    transfer.Transfer(m_Friction, "m_Friction");
    transfer.Transfer(m_CollisionMassScale, "m_CollisionMassScale");
    transfer.Transfer(m_UseContinuousCollision, "m_UseContinuousCollision");
    transfer.Transfer(m_UseVirtualParticles, "m_UseVirtualParticles");
    transfer.Align();
    transfer.Transfer(m_SolverFrequency, "m_SolverFrequency");
    transfer.Transfer(m_SleepThreshold, "m_SleepThreshold");
    transfer.Transfer(m_Coefficients, "m_Coefficients");
    transfer.Align();
    transfer.Transfer(m_CapsuleColliders, "m_CapsuleColliders");
    transfer.Transfer(m_SphereColliders, "m_SphereColliders");
    if (transfer.IsReading())
    {
        // The settings without a range check fall back to their defaults;
        // the others go through the setters' checks (ApplyConfiguration).
        m_ExternalAcceleration = FiniteOr(m_ExternalAcceleration, Vector3f::zero);
        m_RandomAcceleration = FiniteOr(m_RandomAcceleration, Vector3f::zero);
        m_WorldVelocityScale = FiniteOr(m_WorldVelocityScale, 0.5f);
        m_WorldAccelerationScale = FiniteOr(m_WorldAccelerationScale, 1.0f);
        // Cleaned here because ApplyConfiguration does not go over the coefficients. A NaN
        // maxDistance becomes FLT_MAX, which SetUpSkinnedBuffers reads as no limit.
        for (ClothConstrainCoefficients& c : m_Coefficients)
        {
            c.maxDistance = SaneCoefficient(c.maxDistance);
            c.collisionSphereDistance = SaneCoefficient(c.collisionSphereDistance);
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Cloth)

void Cloth::InitializeClass()
{
    InstallClothRendererPasses();
}

void Cloth::Reset()
{
    Super::Reset();
    // The scalar settings only: the arrays stay.
    ResetSettings();
}

// ------------------------------------------------------------------ life cycle

SkinnedMeshRenderer* Cloth::GetRenderer() const
{
    // A component may exist without a game object. Null is then passed on to GetRootBone and
    // LinkRenderer, which both accept it.
    if (GetGameObjectPtr() == nullptr)
        return nullptr;
    return GetGameObject().QueryComponent<SkinnedMeshRenderer>();
}

Transform* Cloth::GetRootBone() const
{
    SkinnedMeshRenderer* renderer = GetRenderer();
    return renderer != nullptr ? &renderer->GetActualRootBone() : nullptr;
}

void Cloth::LinkRenderer(bool link)
{
    SkinnedMeshRenderer* renderer = GetRenderer();
    if (renderer == nullptr)
        return;
    // Linking replaces whatever the renderer had, while unlinking clears the link only if it is
    // this cloth's own, so one cloth going away does not cut off another.
    if (link)
        renderer->SetCloth(this);
    else if (renderer->GetCloth() == this)
        renderer->SetCloth(nullptr);
}

void Cloth::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Runs even without a kit cloth, to bring the values just read into range. When Create
    // follows, it applies them again to the new cloth.
    ApplyConfiguration();
    if (IsActive())
    {
        if (m_PxCloth != nullptr)
        {
            // Read into a made cloth: the coefficients must still fit it.
            FitCoefficients();
            m_NeedsWakeUp = true;
        }
        else
            Create();
    }
    else
        Cleanup();
    // The count starts afresh after the cloth has been made. For a disabled component the call
    // below raises it to 1 and puts that cloth to sleep, and the later SetEnabled(true) takes it
    // back to 0.
    m_SuspendCount = 0;
    if (!GetEnabled())
    {
        SetSuspended(true);
        // A disabled cloth leaves the renderer to draw its own skinning.
        LinkRenderer(false);
    }
}

void Cloth::MainThreadCleanup()
{
    // The kit cloth and the renderer's link go with the component.
    Cleanup();
    Super::MainThreadCleanup();
}

void Cloth::Deactivate(DeactivateOperation operation)
{
    // Deactivation releases the kit cloth and does not merely suspend it, so the next activation
    // has to build a new one through Create.
    Super::Deactivate(operation);
    Cleanup();
}

void Cloth::AddToManager()
{
    GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, 0);
}

void Cloth::RemoveFromManager()
{
    BaseBehaviourManager::RemoveBehaviour(m_LateUpdateNode);
}

void Cloth::SetEnabled(bool enabled)
{
    // Besides saving work, this keeps the suspend count balanced: each real change adds or removes
    // exactly one, and a repeated call with the same value must not.
    if (enabled == GetEnabled())
        return;
    Super::SetEnabled(enabled);
    SetSuspended(!enabled);
    if (!enabled)
    {
        LinkRenderer(false);
        return;
    }
    // An enabled cloth starts on the skinned pose and fades from 0 to 1 in 0.1 s. With frames of
    // 0.02 s that is a step of 0.2, done after five frames.
    m_NeedsTeleport = true;
    m_Fade = 0.0f;
    m_TargetFade = 1.0f;
    m_FadeTime = 0.1f;
    if (Transform* root = GetRootBone())
    {
        LinkRenderer(true);
        // Without this, the next LateUpdate would take the whole way the root went while the cloth
        // was disabled for the motion of a single frame and answer with a huge acceleration.
        m_LastRootPosition = root->GetPosition();
    }
}

void Cloth::Cleanup()
{
    if (m_PxCloth != nullptr)
    {
        // (Without a kit the physics object took its cloths along.)
        if (GetDynamicsSDK() != nullptr)
        {
            // The fabric has to be fetched while the cloth still exists, and is released after it
            // because the cloth refers to it. Create makes one fabric for each cloth, so no other
            // cloth loses it.
            PxClothFabric* fabric = m_PxCloth->getFabric();
            m_PxCloth->release();
            fabric->release();
        }
        m_PxCloth = nullptr;
    }
    // The suspension's sleep was the released kit cloth's: the next one is
    // not held from waking by it.
    m_SleepingBySuspend = false;
    LinkRenderer(false);
    m_NumParticles = 0;
    // With the count at 0, SetUpSkinnedBuffers finds a mismatch with any remembered mesh that has
    // vertices and calls Create again.
    m_NumMeshVertices = 0;
}

// Afterwards there is exactly one entry for each particle. An empty list is filled with defaults
// silently; 100 entries for 80 particles are reported and replaced by 80 defaults. Code that
// indexes the list by particle relies on this.
void Cloth::FitCoefficients()
{
    // Stored coefficients of another particle count belong to another mesh.
    if (!m_Coefficients.empty() && m_Coefficients.size() != m_NumParticles)
    {
        ErrorStringObject("Number of coefficients must match number of vertices!", this);
        m_Coefficients.clear();
    }
    m_Coefficients.resize_initialized(m_NumParticles, ClothConstrainCoefficients());
}

void Cloth::Create()
{
    // Starting from nothing lets Create run at any time without leaking the former cloth. Each
    // early return below leaves m_PxCloth null, the state in which the other methods skip the kit.
    Cleanup();
    SkinnedMeshRenderer* renderer = GetRenderer();
    if (renderer == nullptr)
    {
        ErrorStringObject("Cannot initialize Cloth: Missing SkinnedMeshRenderer component", this);
        return;
    }
    LinkRenderer(true);
    Mesh* mesh = renderer->GetMesh();
    if (mesh == nullptr)
        return;
    Transform& root = renderer->GetActualRootBone();
    m_LastRootPosition = root.GetPosition();
    // Coefficients made for another mesh are dropped here without a message, before
    // FitCoefficients could complain about their number. An id of 0 means no mesh was used before,
    // so coefficients just loaded are kept.
    if ((m_Mesh.GetInstanceID() != 0 && m_Mesh.GetInstanceID() != mesh->GetInstanceID()) ||
        (m_NumMeshVertices != 0 && m_NumMeshVertices != mesh->GetVertexCount()))
        m_Coefficients.clear();
    m_Mesh = mesh;
    // Fills one position per particle and, for each mesh vertex, the index of its particle.
    // Several mesh vertices may share a particle, so the loops over vertices later go through
    // m_VertexRemap.
    if (!ExtractDataFromMesh(*mesh, m_Vertices, m_Indices, m_VertexRemap))
    {
        ErrorStringObject("Cannot initialize Cloth: Unable to extract collision mesh", this);
        return;
    }
    m_NumParticles = unsigned(m_Vertices.size());
    m_NumMeshVertices = unsigned(m_VertexRemap.size());

    // Triangles with two equal corners go: the list's last takes their place.
    for (size_t i = 0; i + 2 < m_Indices.size();)
    {
        const uint16_t a = m_Indices[i], b = m_Indices[i + 1], c = m_Indices[i + 2];
        if (a == b || b == c || a == c)
        {
            // The index i stays put because the triangle moved in has not been checked yet. With
            // three triangles and the first one bad, the third is copied to the front, the list
            // shrinks from 9 to 6 indices, and the front is tested again. If the bad triangle is
            // the last, it is copied onto itself and cut off.
            const size_t last = m_Indices.size() - 3;
            m_Indices[i] = m_Indices[last];
            m_Indices[i + 1] = m_Indices[last + 1];
            m_Indices[i + 2] = m_Indices[last + 2];
            m_Indices.resize_uninitialized(last);
        }
        else
            i += 3;
    }
    UpdateNormals();

    m_ClothScene = PhysicsManager::GetClothingScene();
    PxPhysics* physics = GetDynamicsSDK();
    // Without a scene or a kit there is nothing to make the cloth in; the component stays without
    // one and raises no error.
    if (m_ClothScene == nullptr || physics == nullptr)
        return;
    const PxVec3 gravity = m_ClothScene->getGravity();

    // Has to follow the particle count and precede the loop below, which reads one coefficient for
    // each particle.
    FitCoefficients();

    // The kit's pose holds a position and a rotation only, so the root's scale has to go into the
    // particle positions themselves.
    const Matrix3x3f scale = root.GetWorldScale();
    for (Vector3f& v : m_Vertices)
        v = scale.MultiplyVector3(v);

    m_ParticleScratch.resize_uninitialized(m_NumParticles);
    m_HasFixedParticles = false;
    bool anyFree = false;
    for (unsigned i = 0; i < m_NumParticles; i++)
    {
        // An inverse weight of 0 stands for infinite mass: a particle with maxDistance 0 is not
        // moved by the solver and follows the skin. Any larger distance gives weight 1. Whether
        // fixed particles exist is remembered for the tethers and the air drag.
        const bool free = m_Coefficients[i].maxDistance > 0.0f;
        m_ParticleScratch[i] = PxClothParticle(ToPx(m_Vertices[i]), free ? 1.0f : 0.0f);
        anyFree = anyFree || free;
        m_HasFixedParticles = m_HasFixedParticles || !free;
    }
    if (!anyFree)
    {
        DebugStringToFile("All cloth particles are fixed so the Cloth component is not initialized", 0, __FILE__, __LINE__, kLog, GetInstanceID());
        return;
    }

    PxClothMeshDesc desc;
    // Positions and inverse weights are read out of the same particle array, hence the equal
    // strides. A triangle is three 16-bit indices, 6 bytes, which the flag below tells the cooker.
    desc.points.data = &m_ParticleScratch[0].pos;
    desc.points.stride = sizeof(PxClothParticle);
    desc.points.count = m_NumParticles;
    desc.invMasses.data = &m_ParticleScratch[0].invWeight;
    desc.invMasses.stride = sizeof(PxClothParticle);
    desc.invMasses.count = m_NumParticles;
    desc.triangles.data = m_Indices.data();
    desc.triangles.stride = 3 * sizeof(uint16_t);
    desc.triangles.count = PxU32(m_Indices.size() / 3);
    desc.flags = PxMeshFlag::e16_BIT_INDICES;
    // The particles are in the root's space, so gravity is turned into it too; the cooker uses the
    // direction to tell vertical threads from horizontal ones. The last argument below asks for
    // tethers measured along the surface.
    const PxVec3 localGravity = ToPx(root.GetRotation()).rotateInv(gravity);
    PxClothFabric* fabric = PxClothFabricCreate(*physics, desc, localGravity, true);
    if (fabric == nullptr)
    {
        ErrorStringObject("Cannot initialize Cloth: Could not create PhysX PxClothFabric", this);
        return;
    }
    m_PxCloth = physics->createCloth(PxTransform(), *fabric, m_ParticleScratch.data(), 0);
    if (m_PxCloth == nullptr)
    {
        // Like the other failures: no kit cloth, and its fabric goes too.
        fabric->release();
        ErrorStringObject("Cannot initialize Cloth: Could not create PhysX PxCloth", this);
        return;
    }
    m_MotionScratch.resize_uninitialized(m_NumParticles);
    m_SeparationScratch.resize_uninitialized(m_NumParticles);
    // Needs the new kit cloth in m_PxCloth, since SetupColliders returns at once without one.
    SetupColliders();
    // Converted to the interface before it becomes a void pointer, because the interface part may
    // lie at another address than the Cloth object. Code reading userData has to cast back to that
    // same interface.
    m_PxCloth->userData = static_cast<ISkinnedCloth*>(this);
    m_ClothScene->addActor(*m_PxCloth);
    // Buffers of an earlier cloth are forgotten, so ReadBackSkinnedBuffers does nothing until the
    // next skinning has been set up.
    m_SkinnedVertices = nullptr;
    m_SkinnedNormals = nullptr;
    m_SkinnedStride = 0;
    // The kit cloth starts at the identity pose: its first frame moves it to
    // the root bone without the solver feeling the jump, else its inertia
    // would hold the particles where the frame started (a re-made cloth, on
    // a re-activated object or another mesh, would stay at the origin).
    m_NeedsTeleport = true;
    const PxBounds3 bounds = m_PxCloth->getWorldBounds(1.0f);
    m_Bounds = AABB(FromPx(bounds.getCenter()), FromPx(bounds.getExtents()));
    // Comes last because the tether and virtual particle settings depend on m_HasFixedParticles
    // and on the cleaned triangle list.
    ApplyConfiguration();
}

// ------------------------------------------------------------------ the frame

void Cloth::SetUpSkinnedBuffers(void* vertices, void* normals, void*, size_t stride)
{
    PROFILER_AUTO(gSetUpSkinnedBuffers, this);
    SkinnedMeshRenderer* renderer = GetRenderer();
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    Mesh* built = dynamic_pptr_cast<Mesh*>(m_Mesh);
    // The renderer's mesh may have been exchanged, or may have changed its vertex count, since the
    // cloth was made. The remap would then no longer fit the buffers, so the cloth is rebuilt
    // first.
    if (mesh != built || (built != nullptr && built->GetVertexCount() != m_NumMeshVertices))
    {
        Create();
        built = mesh;
    }
    if (m_PxCloth == nullptr || vertices == nullptr)
        return;
    if (m_Coefficients.size() != m_NumParticles)
        FitCoefficients();
    Transform& root = renderer->GetActualRootBone();
    const PxTransform pose(ToPx(root.GetPosition()), ToPx(root.GetRotation()));
    // A target pose lets the solver feel the root's motion as inertia. The teleport below sets the
    // pose outright instead, so no motion is felt.
    m_PxCloth->setTargetPose(pose);
    const uint8_t* skinned = static_cast<const uint8_t*>(vertices);
    const uint8_t* skinnedNormals = static_cast<const uint8_t*>(normals);

    if (m_NeedsTeleport || !IsWorldPlaying())
    {
        m_NeedsTeleport = false;
        if (PxClothParticleData* data = m_PxCloth->lockParticleData())
        {
            // The current particles are fetched first to keep their inverse weights, as only the
            // positions are replaced. A particle whose skinned position is not finite keeps the
            // place it had.
            std::copy(data->particles, data->particles + m_NumParticles, m_ParticleScratch.begin());
            data->unlock();
        }
        for (unsigned i = 0; i < m_NumMeshVertices; i++)
        {
            const Vector3f v = ReadVector(skinned, i, stride);
            if (IsFiniteVector(v))
                m_ParticleScratch[m_VertexRemap[i]].pos = ToPx(v);
        }
        // The same array serves as the current and the previous state, which leaves the particles
        // without velocity after the jump.
        m_PxCloth->setParticles(m_ParticleScratch.data(), m_ParticleScratch.data());
        m_PxCloth->setGlobalPose(pose);
        m_PxCloth->clearInterpolation();
    }

    const Vector3f lossy = root.GetWorldScaleLossy();
    // A distance has only one size, so the three axis scales are averaged: (2, 1, 3) gives 2, and
    // a maxDistance of 0.1 becomes a radius of 0.2.
    const float s = (lossy.x + lossy.y + lossy.z) / 3.0f;
    bool anyLimit = false;
    for (unsigned i = 0; i < m_NumMeshVertices; i++)
    {
        const uint16_t p = m_VertexRemap[i];
        const float maxDistance = m_Coefficients[p].maxDistance;
        const bool limited = maxDistance < FLT_MAX;
        anyLimit = anyLimit || limited;
        // No limit stays the largest float however large the scale.
        const float radius = limited ? std::min(FLT_MAX, std::max(0.0f, maxDistance * s)) : maxDistance;
        // The particle may move within this radius around its skinned position; a fixed one gets
        // radius 0 and stays exactly on the skin.
        m_MotionScratch[p] = PxClothParticleMotionConstraint(ToPx(ReadVector(skinned, i, stride)), radius);
    }
    // During a fade the constraints are sent even if no particle is limited, because
    // ReadBackSkinnedBuffers takes the skinned positions for the blend from them. Once neither
    // reason holds, they are removed.
    if (anyLimit || m_Fade != 1.0f)
        m_PxCloth->setMotionConstraints(m_MotionScratch.data());
    else if (m_PxCloth->getNbMotionConstraints() != 0)
        m_PxCloth->setMotionConstraints(nullptr);

    bool anySeparation = false;
    if (skinnedNormals != nullptr)
    {
        // Half the diagonal of the mesh bounds limits the size of the separation spheres, so a
        // particle without a distance limit still gets a finite one.
        const float reach = Magnitude(mesh->GetLocalAABB().GetExtent());
        for (unsigned i = 0; i < m_NumMeshVertices; i++)
        {
            const uint16_t p = m_VertexRemap[i];
            // The sphere lies behind the skin and the particle has to stay outside it. With scale
            // 1, maxDistance 0.1, collisionSphereDistance 0.05 and a larger reach, d is 0.2 and r
            // is 0.25: the centre is 0.25 behind the surface with radius 0.2, so the particle can
            // sink 0.05 below the skin.
            const float d = std::min(2.0f * m_Coefficients[p].maxDistance, reach);
            const float r = d + m_Coefficients[p].collisionSphereDistance;
            const Vector3f position = ReadVector(skinned, i, stride);
            // An entry that does not count separates nothing: a point at
            // the skinned position (its centre would lie at infinity).
            if (r < FLT_MAX)
            {
                anySeparation = true;
                m_SeparationScratch[p] = PxClothParticleSeparationConstraint(ToPx(position - ReadVector(skinnedNormals, i, stride) * r), std::max(0.0f, d * s));
            }
            else
                m_SeparationScratch[p] = PxClothParticleSeparationConstraint(ToPx(position), 0.0f);
        }
        if (anySeparation)
            m_PxCloth->setSeparationConstraints(m_SeparationScratch.data());
    }
    // Also covers a frame without normals: spheres from an earlier frame would otherwise go on
    // pushing at outdated places.
    if (!anySeparation && m_PxCloth->getNbSeparationConstraints() != 0)
        m_PxCloth->setSeparationConstraints(nullptr);

    m_SkinnedVertices = static_cast<uint8_t*>(vertices);
    m_SkinnedNormals = static_cast<uint8_t*>(normals);
    m_SkinnedStride = unsigned(stride);

    UpdateColliders();
    // Only positions and radii are renewed here, not the capsule pairs. UpdateColliders lists the
    // spheres in the order SetupColliders numbered them, so the pairs stay valid. An empty list
    // leaves the kit's spheres as they are.
    if (!m_CollisionSpheres.empty())
    {
        m_SphereScratch.resize_uninitialized(m_CollisionSpheres.size());
        for (size_t i = 0; i < m_CollisionSpheres.size(); i++)
        {
            const Vector4f& c = m_CollisionSpheres[i];
            m_SphereScratch[i] = PxClothCollisionSphere(PxVec3(c.x, c.y, c.z), c.w);
        }
        m_PxCloth->setCollisionSpheres(m_SphereScratch.data(), PxU32(m_SphereScratch.size()));
    }
}

void Cloth::ReadBackSkinnedBuffers()
{
    if (m_SkinnedVertices == nullptr || m_PxCloth == nullptr)
        return;
    PxClothParticleData* data = m_PxCloth->lockParticleData();
    if (data == nullptr)
        return;
    const PxClothParticle* particles = data->particles;
    // Blending needs the skinned positions, which are copied back from the motion constraints.
    // Without constraints, or once the fade has reached 1, the simulated positions are used as
    // they are.
    const bool blend = !(m_Fade == 1.0f || m_PxCloth->getNbMotionConstraints() == 0) && m_PxCloth->getMotionConstraints(m_MotionScratch.data());
    for (unsigned i = 0; i < m_NumMeshVertices; i++)
    {
        const uint16_t p = m_VertexRemap[i];
        const Vector3f simulated = FromPx(particles[p].pos);
        // At a fade of 0.25 a vertex is three quarters skinned and one quarter simulated. The
        // result is kept in m_Vertices as well, because the normals are computed from it.
        m_Vertices[p] = blend ? (1.0f - m_Fade) * FromPx(m_MotionScratch[p].pos) + m_Fade * simulated : simulated;
        WriteVector(m_SkinnedVertices, i, m_SkinnedStride, m_Vertices[p]);
    }
    if (m_SkinnedNormals != nullptr)
    {
        // Runs after the position loop so that the normals fit the blended shape. Mesh vertices
        // sharing a particle receive the same normal.
        UpdateNormals();
        for (unsigned i = 0; i < m_NumMeshVertices; i++)
            WriteVector(m_SkinnedNormals, i, m_SkinnedStride, m_Normals[m_VertexRemap[i]]);
    }
    data->unlock();
    const PxBounds3 bounds = m_PxCloth->getWorldBounds(1.0f);
    m_Bounds = AABB(FromPx(bounds.getCenter()), FromPx(bounds.getExtents()));
    // The buffer is the renderer's, valid for this frame only: a clothing
    // step of a frame that did not skin this cloth must not write into it.
    m_SkinnedVertices = nullptr;
    m_SkinnedNormals = nullptr;
    m_SkinnedStride = 0;
}

void Cloth::LateUpdate()
{
    Transform* root = GetRootBone();
    if (m_PxCloth != nullptr)
    {
        // Drawn into named variables one after the other, since the evaluation order of function
        // arguments is not fixed and the axes could otherwise swap their numbers.
        const float u1 = gClothRand.GetFloat(), u2 = gClothRand.GetFloat(), u3 = gClothRand.GetFloat();
        // The term 1 - 2u maps a draw from 0..1 to 1..-1. With a random acceleration of 4 and a
        // draw of 0.25 the axis gets 4 * 0.5 = 2.
        Vector3f a = m_ExternalAcceleration + Vector3f(m_RandomAcceleration.x * (1.0f - 2.0f * u1), m_RandomAcceleration.y * (1.0f - 2.0f * u2),
                                                       m_RandomAcceleration.z * (1.0f - 2.0f * u3));
        if (root != nullptr)
        {
            const Vector3f position = root->GetPosition();
            if (m_HasFixedParticles)
            {
                // Air against the root's motion, growing with its speed squared.
                const Vector3f v = (m_LastRootPosition - position) * GetTimeManager().GetInvDeltaTime();
                // The vector points against the motion. A root moving at 2 along x gives v = (-2,
                // 0, 0), and with the default scale of 0.5 the added acceleration is -2 * 2 * 0.5
                // = -2.
                a += v * Magnitude(v) * m_WorldVelocityScale;
            }
            m_LastRootPosition = position;
        }
        m_PxCloth->setExternalAcceleration(ToPx(a));
    }

    if (m_Fade != m_TargetFade)
    {
        // A fade time of zero or below, or a NaN, jumps straight to the target and avoids the
        // division.
        if (!(m_FadeTime > 0.0f))
            m_Fade = m_TargetFade;
        else
        {
            const float step = GetTimeManager().GetDeltaTime() / m_FadeTime;
            // The min and max stop the fade exactly on the target. That matters because later
            // tests compare it with 0 and 1 for equality.
            m_Fade = m_Fade < m_TargetFade ? std::min(m_TargetFade, m_Fade + step) : std::max(m_TargetFade, m_Fade - step);
        }
    }
    // Also a cloth told to fade out before it had faded in at all.
    if (m_Fade == 0.0f && m_TargetFade == 0.0f && GetEnabled())
        SetEnabled(false);

    // Setters only note the wish to wake, and it is carried out here once a frame. While a
    // suspension holds the cloth asleep the wish is dropped, as SetSuspended wakes the cloth
    // itself when the suspension ends.
    if (m_PxCloth != nullptr && m_NeedsWakeUp && !m_SleepingBySuspend)
        m_PxCloth->wakeUp();
    m_NeedsWakeUp = false;
}

// ------------------------------------------------------------------ colliders and normals

void Cloth::SetupColliders()
{
    if (m_PxCloth == nullptr)
        return;
    m_UniqueSphereColliders.clear();
    m_UniqueCapsuleColliders.clear();
    m_UniqueSphereColliders.reserve(2 * (m_CapsuleColliders.size() + m_SphereColliders.size()));
    dynamic_array<std::pair<PxU32, PxU32>> capsules(kMemTempAlloc);
    // Returns the sphere's existing number or appends it, so a sphere used in several pairs is
    // sent once. The pairs (A, B) and (B, C) give the spheres A, B, C and the capsules (0, 1) and
    // (1, 2).
    auto indexOf = [&](SphereCollider* collider) {
        for (size_t i = 0; i < m_UniqueSphereColliders.size(); i++)
            if (m_UniqueSphereColliders[i].GetInstanceID() == collider->GetInstanceID())
                return PxU32(i);
        m_UniqueSphereColliders.push_back(PPtr<SphereCollider>(collider));
        return PxU32(m_UniqueSphereColliders.size() - 1);
    };
    for (const ClothSphereColliderPair& pair : m_SphereColliders)
    {
        SphereCollider* first = dynamic_pptr_cast<SphereCollider*>(pair.first);
        SphereCollider* second = dynamic_pptr_cast<SphereCollider*>(pair.second);
        // The 0 for a missing collider is never used as an index, since a capsule is added only
        // when both spheres exist. A pair with a single sphere still contributes that sphere.
        const PxU32 a = first != nullptr ? indexOf(first) : 0;
        const PxU32 b = second != nullptr ? indexOf(second) : 0;
        if (first != nullptr && second != nullptr && first != second)
            capsules.push_back(std::make_pair(a, b));
    }
    // Capsule ends are numbered after all the spheres, two for each capsule: with three spheres
    // the first capsule takes 3 and 4, the next 5 and 6. UpdateColliders has to add them in this
    // same order.
    PxU32 next = PxU32(m_UniqueSphereColliders.size());
    for (const PPtr<CapsuleCollider>& reference : m_CapsuleColliders)
        if (CapsuleCollider* capsule = dynamic_pptr_cast<CapsuleCollider*>(reference))
        {
            m_UniqueCapsuleColliders.push_back(PPtr<CapsuleCollider>(capsule));
            capsules.push_back(std::make_pair(next, next + 1));
            next += 2;
        }
    UpdateColliders();
    m_SphereScratch.resize_uninitialized(m_CollisionSpheres.size());
    for (size_t i = 0; i < m_CollisionSpheres.size(); i++)
    {
        const Vector4f& c = m_CollisionSpheres[i];
        m_SphereScratch[i] = PxClothCollisionSphere(PxVec3(c.x, c.y, c.z), c.w);
    }
    // No sphere first: the capsules of an earlier set-up go with them.
    m_PxCloth->setCollisionSpheres(nullptr, 0);
    m_PxCloth->setCollisionSpheres(m_SphereScratch.data(), PxU32(m_SphereScratch.size()));
    // The capsules name spheres by index, so they can be added only after the spheres have been
    // set.
    for (const std::pair<PxU32, PxU32>& capsule : capsules)
        m_PxCloth->addCollisionCapsule(capsule.first, capsule.second);
}

void Cloth::UpdateColliders()
{
    m_CollisionSpheres.clear();
    Transform* root = GetRootBone();
    if (root == nullptr)
        return;
    // Brings the colliders into the space of the particles. The matrix leaves the scale out
    // because the particles already carry it, and the radii are scaled sizes too.
    const Matrix4x4f toRoot = root->GetWorldToLocalMatrixNoScale();
    // A destroyed collider keeps its place as a point at the root, so the
    // capsule pairs keep naming the right spheres until the next set-up;
    // so does one whose size or place is not finite.
    auto add = [&](const Vector3f& centre, float radius) {
        if (IsFiniteVector(centre) && std::isfinite(radius))
            m_CollisionSpheres.push_back(Vector4f(centre.x, centre.y, centre.z, radius));
        else
            m_CollisionSpheres.push_back(Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    };
    for (const PPtr<SphereCollider>& reference : m_UniqueSphereColliders)
    {
        SphereCollider* sphere = dynamic_pptr_cast<SphereCollider*>(reference);
        if (sphere != nullptr)
            add(toRoot.MultiplyPoint3(sphere->GetGlobalCenter()), sphere->GetScaledRadius());
        else
            add(Vector3f::zero, 0.0f);
    }
    for (const PPtr<CapsuleCollider>& reference : m_UniqueCapsuleColliders)
    {
        CapsuleCollider* capsule = dynamic_pptr_cast<CapsuleCollider*>(reference);
        if (capsule == nullptr)
        {
            add(Vector3f::zero, 0.0f);
            add(Vector3f::zero, 0.0f);
            continue;
        }
        // The second extent is the length between the centres of the end spheres, the first their
        // radius. Extents of (0.3, 1.4) give two spheres of radius 0.3 at x = 0.7 and x = -0.7 in
        // the capsule's own space.
        const Vector2f extents = capsule->GetGlobalExtents();
        Matrix4x4f toCapsule;
        MultiplyMatrices3x4(toRoot, capsule->CalculateTransform(), toCapsule);
        add(toCapsule.MultiplyPoint3(Vector3f(0.5f * extents.y, 0.0f, 0.0f)), extents.x);
        add(toCapsule.MultiplyPoint3(Vector3f(-0.5f * extents.y, 0.0f, 0.0f)), extents.x);
    }
}

void Cloth::UpdateNormals()
{
    m_Normals.resize_uninitialized(m_NumParticles);
    std::fill(m_Normals.begin(), m_Normals.end(), Vector3f::zero);
    for (size_t t = 0; t + 2 < m_Indices.size(); t += 3)
    {
        const uint16_t a = m_Indices[t], b = m_Indices[t + 1], c = m_Indices[t + 2];
        // Not normalised: the length of the cross product is twice the triangle's area, so large
        // triangles count for more in a shared corner's normal.
        const Vector3f n = Cross(m_Vertices[b] - m_Vertices[a], m_Vertices[c] - m_Vertices[a]);
        m_Normals[a] += n;
        m_Normals[b] += n;
        m_Normals[c] += n;
    }
    for (Vector3f& n : m_Normals)
    {
        const float length = Magnitude(n);
        // A particle without triangles, or whose triangles cancel out, gets a zero normal, which
        // avoids a division by almost nothing.
        n = length > 0.00001f ? n / length : Vector3f::zero;
    }
}

// ------------------------------------------------------------------ states

void Cloth::SetSuspended(bool suspended)
{
    // A count and not a flag, so several holders can suspend the cloth at once and it resumes only
    // when the last lets go. It is kept up without a kit cloth too, so every true needs its
    // matching false.
    m_SuspendCount += suspended ? 1 : -1;
    if (m_PxCloth == nullptr)
        return;
    if (m_SuspendCount != 0)
    {
        // A cloth that had already fallen asleep by itself is not marked, so the end of the
        // suspension does not wake it.
        if (!m_PxCloth->isSleeping())
        {
            m_PxCloth->putToSleep();
            m_SleepingBySuspend = true;
        }
    }
    else if (m_SleepingBySuspend)
    {
        m_SleepingBySuspend = false;
        m_PxCloth->wakeUp();
    }
}

void Cloth::SetEnabledFading(bool enabled, float fadeTime)
{
    if (enabled)
    {
        if (!GetEnabled())
            SetEnabled(true);
        m_TargetFade = 1.0f;
    }
    else
        m_TargetFade = 0.0f;
    // Has to come after SetEnabled, which sets its own fade time of 0.1 s. Fading out only sets
    // the target here; LateUpdate disables the component once the fade arrives at 0.
    m_FadeTime = fadeTime;
}

void Cloth::ClearTransformMotion()
{
    Transform* root = GetRootBone();
    if (root == nullptr)
        return;
    // Places the cloth at the root's present pose without inertia. Unlike the teleport in
    // SetUpSkinnedBuffers it leaves the particles alone, so they keep their shape relative to the
    // root.
    if (m_PxCloth != nullptr)
        m_PxCloth->setGlobalPose(PxTransform(ToPx(root->GetPosition()), ToPx(root->GetRotation())));
    m_LastRootPosition = root->GetPosition();
}

void Cloth::SetCoefficients(const ClothConstrainCoefficients* values)
{
    // No count is passed, so the caller has to supply at least as many values as there are
    // coefficients. The new distances take part in the constraints from the next
    // SetUpSkinnedBuffers on.
    for (size_t i = 0; i < m_Coefficients.size(); i++)
    {
        m_Coefficients[i].maxDistance = SaneCoefficient(values[i].maxDistance);
        m_Coefficients[i].collisionSphereDistance = SaneCoefficient(values[i].collisionSphereDistance);
    }
}

void Cloth::SetCapsuleColliders(const dynamic_array<PPtr<CapsuleCollider>>& colliders)
{
    // Another set of colliders changes the sphere numbering, so spheres and capsule pairs are
    // rebuilt together. Without a kit cloth the list is only stored, and Create sets it up later.
    m_CapsuleColliders.assign(colliders.begin(), colliders.end());
    SetupColliders();
}

void Cloth::SetSphereColliders(const dynamic_array<ClothSphereColliderPair>& colliders)
{
    m_SphereColliders.assign(colliders.begin(), colliders.end());
    SetupColliders();
}

// ------------------------------------------------------------------ settings

void Cloth::ApplyStretch(PxClothFabricPhaseType::Enum phase, float stiffness)
{
    // Reads the present configuration first so that only the stiffness changes. The caller has to
    // make sure that a kit cloth exists.
    PxClothStretchConfig config = m_PxCloth->getStretchConfig(phase);
    config.stiffness = stiffness;
    m_PxCloth->setStretchConfig(phase, config);
}

void Cloth::SetStretchingStiffness(float value)
{
    m_StretchingStiffness = ClampAbove0AtMost1(value);
    if (m_PxCloth == nullptr)
        return;
    ApplyStretch(PxClothFabricPhaseType::eVERTICAL, m_StretchingStiffness);
    ApplyStretch(PxClothFabricPhaseType::eHORIZONTAL, m_StretchingStiffness);
}

void Cloth::SetBendingStiffness(float value)
{
    m_BendingStiffness = CheckedClamp01(value);
    if (m_PxCloth != nullptr)
        ApplyStretch(PxClothFabricPhaseType::eBENDING, m_BendingStiffness);
}

void Cloth::SetUseTethers(bool value)
{
    m_UseTethers = value;
    // Tethers bind free particles to fixed ones, so with no fixed particle they are switched off
    // by a stiffness of 0 even if the setting is on.
    if (m_PxCloth != nullptr)
        m_PxCloth->setTetherConfig(PxClothTetherConfig(value && m_HasFixedParticles ? 1.0f : 0.0f, 1.0f));
}

void Cloth::SetUseGravity(bool value)
{
    m_UseGravity = value;
    // The kit's flag has the opposite sense, hence the negation.
    if (m_PxCloth != nullptr)
        m_PxCloth->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, !value);
}

void Cloth::SetDamping(float value)
{
    m_Damping = CheckedClamp01(value);
    if (m_PxCloth != nullptr)
        m_PxCloth->setDampingCoefficient(PxVec3(m_Damping, m_Damping, m_Damping));
}

void Cloth::SetWorldAccelerationScale(float value)
{
    m_WorldAccelerationScale = value;
    if (m_PxCloth != nullptr)
        m_PxCloth->setInertiaScale(value);
}

void Cloth::SetFriction(float value)
{
    m_Friction = CheckedClamp01(value);
    if (m_PxCloth != nullptr)
        m_PxCloth->setFrictionCoefficient(m_Friction);
}

void Cloth::SetCollisionMassScale(float value)
{
    m_CollisionMassScale = ClampAtLeast(value, 0.0f, kAtLeast0);
    if (m_PxCloth != nullptr)
        m_PxCloth->setCollisionMassScale(m_CollisionMassScale);
}

void Cloth::SetUseContinuousCollision(bool value)
{
    m_UseContinuousCollision = value;
    if (m_PxCloth != nullptr)
        m_PxCloth->setClothFlag(PxClothFlag::eSWEPT_CONTACT, value);
}

void Cloth::SetUseVirtualParticles(bool value)
{
    m_UseVirtualParticles = value;
    if (m_PxCloth == nullptr)
        return;
    // One virtual particle at each triangle's centroid.
    const PxVec3 weights(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
    if (!value)
    {
        // A count of 0 removes the virtual particles made before.
        m_PxCloth->setVirtualParticles(0, nullptr, 1, &weights);
        return;
    }
    const size_t triangles = m_Indices.size() / 3;
    dynamic_array<PxU32> indices(kMemTempAlloc);
    indices.resize_uninitialized(4 * triangles);
    for (size_t t = 0; t < triangles; t++)
    {
        // Each virtual particle takes four numbers: three particle indices and the entry of the
        // weight table, here 0 since the table has one. The triangle (4, 7, 9) becomes 4, 7, 9, 0.
        indices[4 * t] = m_Indices[3 * t];
        indices[4 * t + 1] = m_Indices[3 * t + 1];
        indices[4 * t + 2] = m_Indices[3 * t + 2];
        indices[4 * t + 3] = 0;
    }
    m_PxCloth->setVirtualParticles(PxU32(triangles), indices.data(), 1, &weights);
}

void Cloth::SetSolverFrequency(float value)
{
    m_SolverFrequency = ClampAtLeast(value, 1.0f, kAtLeast1);
    if (m_PxCloth != nullptr)
        m_PxCloth->setSolverFrequency(m_SolverFrequency);
}

void Cloth::SetSleepThreshold(float value)
{
    m_SleepThreshold = ClampAtLeast(value, 0.0f, kAtLeast0);
    if (m_PxCloth != nullptr)
        m_PxCloth->setSleepLinearVelocity(m_SleepThreshold);
}

void Cloth::SetExternalAcceleration(const Vector3f& value)
{
    // Wakes the cloth only on a real change, so a script that sets the same value every frame does
    // not keep it from sleeping. The value itself reaches the kit in LateUpdate.
    if (value != m_ExternalAcceleration)
        m_NeedsWakeUp = true;
    m_ExternalAcceleration = value;
}

void Cloth::SetRandomAcceleration(const Vector3f& value)
{
    if (value != m_RandomAcceleration)
        m_NeedsWakeUp = true;
    m_RandomAcceleration = value;
}

void Cloth::SetWorldVelocityScale(float value)
{
    // The kit has no counterpart of this scale; LateUpdate multiplies the air drag with it.
    if (value != m_WorldVelocityScale)
        m_NeedsWakeUp = true;
    m_WorldVelocityScale = value;
}

void Cloth::ApplyConfiguration()
{
    // Each field goes through its own setter, so it is checked, stored back in range and passed on
    // if a kit cloth exists. The external and random accelerations and the velocity scale are
    // absent because LateUpdate reads them every frame.
    SetBendingStiffness(m_BendingStiffness);
    SetStretchingStiffness(m_StretchingStiffness);
    SetUseTethers(m_UseTethers);
    SetUseGravity(m_UseGravity);
    SetDamping(m_Damping);
    SetWorldAccelerationScale(m_WorldAccelerationScale);
    SetFriction(m_Friction);
    SetCollisionMassScale(m_CollisionMassScale);
    SetUseContinuousCollision(m_UseContinuousCollision);
    SetUseVirtualParticles(m_UseVirtualParticles);
    SetSolverFrequency(m_SolverFrequency);
    SetSleepThreshold(m_SleepThreshold);
}
}  // namespace Korvi

void RegisterClass_Cloth()
{
    // Registers the class together with its initialiser, which installs the renderer passes in the
    // physics manager.
    RegisterInitializeClassCallback(Korvi::Cloth::GetClassIDStatic(), &Korvi::Cloth::RegisterClass, &Korvi::Cloth::InitializeClass, nullptr, nullptr);
}
