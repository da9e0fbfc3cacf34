#pragma once
// Cloth (class 183, sealed): turns the mesh of the SkinnedMeshRenderer on its
// game object into a kit cloth in the physics manager's clothing scene, one
// particle per distinct vertex position. Each frame the renderer skins its
// mesh on the CPU and hands the buffer over (SetUpSkinnedBuffers): the cloth
// follows the renderer's root bone, takes the skinned positions as the
// limits each particle may stray within (its coefficients), refreshes its
// sphere and capsule colliders; after the clothing scene's step the manager
// has it write the simulated positions and normals back into the buffer
// (ReadBackSkinnedBuffers), which the renderer then draws.
//
// Conventions:
// - Main thread only. Setters store first (clamped with an error where a
//   value is out of range) and push the value to the kit cloth when there
//   is one; the whole configuration is pushed at creation.
// - Positions, colliders and limits are in the root bone's frame without
//   its scale (as the renderer skins a cloth's mesh); the kit cloth's pose
//   is the root bone's world rotation and position.
// - Stored cloths are outside data: non-finite settings go through the
//   setters' checks or fall back to their defaults, a coefficient list of
//   another length than the particles is dropped with an error, collider
//   references to missing objects or objects of another class are skipped,
//   and no non-finite position reaches the kit.
// - The per-frame working arrays are kept from frame to frame (sized when
//   the cloth is made), so the frame's work allocates nothing.
#include <cfloat>
#include <utility>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class SkinnedMeshRenderer;
class SphereCollider;
class CapsuleCollider;
class Transform;

namespace Korvi
{
// One per particle: how far it may move from its skinned position (FLT_MAX:
// no limit; 0 or less pins it), and how far behind the skinned surface its
// separation sphere sits.
struct ClothConstrainCoefficients
{
    DECLARE_SERIALIZE(ClothConstrainCoefficients)
    float maxDistance = FLT_MAX;
    float collisionSphereDistance = FLT_MAX;
};

template<class TransferFunction>
void ClothConstrainCoefficients::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(maxDistance, "maxDistance");
    transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
}

typedef std::pair<PPtr<SphereCollider>, PPtr<SphereCollider>> ClothSphereColliderPair;

class Cloth : public Behaviour, public ISkinnedCloth
{
    REGISTER_DERIVED_CLASS_NAMED(Cloth, "Cloth", Behaviour, 183, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    Cloth(const MemLabelId& label, ObjectCreationMode mode);
    ~Cloth() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void LateUpdate() override;
    void SetEnabled(bool enabled) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Builds the kit cloth from the renderer's mesh (after Cleanup); stops
    // with an error (or a log entry, when every particle is pinned) leaving
    // no kit cloth.
    void Create();
    void Cleanup();

    // ISkinnedCloth
    void SetUpSkinnedBuffers(void* vertices, void* normals, void* tangents, size_t stride) override;
    void ReadBackSkinnedBuffers() override;
    AABB GetWorldBounds() const override { return m_Bounds; }

    void SetupColliders();
    void UpdateColliders();
    void UpdateNormals();
    void SetSuspended(bool suspended);
    void SetEnabledFading(bool enabled, float fadeTime);
    void ClearTransformMotion();
    // Copies as many entries as the cloth has coefficients.
    void SetCoefficients(const ClothConstrainCoefficients* values);

    // Settings (see the table of their ranges in the source).
    void SetStretchingStiffness(float value);
    void SetBendingStiffness(float value);
    void SetUseTethers(bool value);
    void SetUseGravity(bool value);
    void SetDamping(float value);
    void SetWorldAccelerationScale(float value);
    void SetFriction(float value);
    void SetCollisionMassScale(float value);
    void SetUseContinuousCollision(bool value);
    void SetUseVirtualParticles(bool value);
    void SetSolverFrequency(float value);
    void SetSleepThreshold(float value);
    void SetExternalAcceleration(const Vector3f& value);
    void SetRandomAcceleration(const Vector3f& value);
    void SetWorldVelocityScale(float value);
    void ApplyConfiguration();

    float GetStretchingStiffness() const { return m_StretchingStiffness; }
    float GetBendingStiffness() const { return m_BendingStiffness; }
    bool GetUseTethers() const { return m_UseTethers; }
    bool GetUseGravity() const { return m_UseGravity; }
    float GetDamping() const { return m_Damping; }
    const Vector3f& GetExternalAcceleration() const { return m_ExternalAcceleration; }
    const Vector3f& GetRandomAcceleration() const { return m_RandomAcceleration; }
    float GetWorldVelocityScale() const { return m_WorldVelocityScale; }
    float GetWorldAccelerationScale() const { return m_WorldAccelerationScale; }
    float GetFriction() const { return m_Friction; }
    float GetCollisionMassScale() const { return m_CollisionMassScale; }
    bool GetUseContinuousCollision() const { return m_UseContinuousCollision; }
    bool GetUseVirtualParticles() const { return m_UseVirtualParticles; }
    float GetSolverFrequency() const { return m_SolverFrequency; }
    float GetSleepThreshold() const { return m_SleepThreshold; }

    const dynamic_array<ClothConstrainCoefficients>& GetCoefficients() const { return m_Coefficients; }
    const dynamic_array<PPtr<CapsuleCollider>>& GetCapsuleColliders() const { return m_CapsuleColliders; }
    void SetCapsuleColliders(const dynamic_array<PPtr<CapsuleCollider>>& colliders);
    const dynamic_array<ClothSphereColliderPair>& GetSphereColliders() const { return m_SphereColliders; }
    void SetSphereColliders(const dynamic_array<ClothSphereColliderPair>& colliders);

    korvipx::PxCloth* GetPxCloth() const { return m_PxCloth; }
    unsigned GetNumParticles() const { return m_NumParticles; }
    unsigned GetNumMeshVertices() const { return m_NumMeshVertices; }
    const dynamic_array<uint16_t>& GetVertexRemap() const { return m_VertexRemap; }
    const dynamic_array<uint16_t>& GetIndices() const { return m_Indices; }
    const dynamic_array<Vector3f>& GetVertices() const { return m_Vertices; }
    const dynamic_array<Vector3f>& GetNormals() const { return m_Normals; }
    const dynamic_array<Vector4f>& GetCollisionSpheres() const { return m_CollisionSpheres; }
    float GetFade() const { return m_Fade; }
    float GetTargetFade() const { return m_TargetFade; }
    int GetSuspendCount() const { return m_SuspendCount; }
    bool GetHasFixedParticles() const { return m_HasFixedParticles; }

private:
    void ResetSettings();
    // Coefficients for every particle: a list of another length goes, with
    // an error, and the defaults take its place.
    void FitCoefficients();
    SkinnedMeshRenderer* GetRenderer() const;
    // The renderer's actual root bone, null without a renderer.
    Transform* GetRootBone() const;
    void LinkRenderer(bool link);
    void ApplyStretch(korvipx::PxClothFabricPhaseType::Enum phase, float stiffness);

    // Stored.
    float m_StretchingStiffness;
    float m_BendingStiffness;
    bool m_UseTethers;
    bool m_UseGravity;
    float m_Damping;
    Vector3f m_ExternalAcceleration;
    Vector3f m_RandomAcceleration;
    float m_WorldVelocityScale;
    float m_WorldAccelerationScale;
    float m_Friction;
    float m_CollisionMassScale;
    bool m_UseContinuousCollision;
    bool m_UseVirtualParticles;
    float m_SolverFrequency;
    float m_SleepThreshold;
    dynamic_array<ClothConstrainCoefficients> m_Coefficients;
    dynamic_array<PPtr<CapsuleCollider>> m_CapsuleColliders;
    dynamic_array<ClothSphereColliderPair> m_SphereColliders;

    // Run time.
    AABB m_Bounds;
    korvipx::PxCloth* m_PxCloth = nullptr;
    korvipx::PxScene* m_ClothScene = nullptr;
    PPtr<Mesh> m_Mesh;
    unsigned m_NumParticles = 0;
    unsigned m_NumMeshVertices = 0;
    dynamic_array<uint16_t> m_VertexRemap;
    dynamic_array<uint16_t> m_Indices;
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<Vector3f> m_Normals;
    dynamic_array<PPtr<SphereCollider>> m_UniqueSphereColliders;
    // The capsule colliders that existed at the last SetupColliders: the
    // kit's capsule pairs count their spheres from these.
    dynamic_array<PPtr<CapsuleCollider>> m_UniqueCapsuleColliders;
    dynamic_array<Vector4f> m_CollisionSpheres;
    uint8_t* m_SkinnedVertices = nullptr;
    uint8_t* m_SkinnedNormals = nullptr;
    unsigned m_SkinnedStride = 0;
    float m_Fade = 0.0f;
    float m_TargetFade = 1.0f;
    float m_FadeTime = 0.1f;
    int32_t m_SuspendCount = 0;
    bool m_SleepingBySuspend = false;
    bool m_NeedsWakeUp = false;
    bool m_NeedsTeleport = true;
    bool m_HasFixedParticles = false;
    Vector3f m_LastRootPosition = Vector3f::zero;
    BehaviourListNode m_LateUpdateNode;
    // The frame's working arrays, one entry per particle.
    dynamic_array<korvipx::PxClothParticle> m_ParticleScratch;
    dynamic_array<korvipx::PxClothParticleMotionConstraint> m_MotionScratch;
    dynamic_array<korvipx::PxClothParticleSeparationConstraint> m_SeparationScratch;
    dynamic_array<korvipx::PxClothCollisionSphere> m_SphereScratch;
};

// Shared by every cloth: the engine's generator seeded with 1.
extern Rand gClothRand;
}  // namespace Korvi

// Registers the class and hands the physics manager the renderers' cloth passes.
void RegisterClass_Cloth();
