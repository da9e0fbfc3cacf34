#pragma once
// TerrainCollider (class 154): makes a terrain solid. It turns the
// heightmap of its TerrainData into one kit height-field shape (scaled by
// the heightmap's sample spacing and height, placed at the game object's
// world position; rotation and scale of the transform are ignored) and,
// while the world plays, the box, sphere and capsule colliders of the tree
// prototypes' prefabs into static shapes at every tree instance, gathered
// into at most v × v static actors (v = ⌈√(N / 64)⌉ for N trees).
//
// It is registered under its stored name "TerrainCollider" and derives from
// the physics module's TerrainCollider, whose cached reciprocal terrain size
// the scene queries read for hit texture coordinates. It can never be a
// trigger. No terrain data, an inactive object, a disabled collider or no
// kit height field: no shape, silently. Main thread only.
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/TerrainCollider.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;

namespace Korvi
{
class TerrainCollider : public ::TerrainCollider
{
    // Registered as a direct subclass of Collider: the physics module's class
    // in between is not registered.
    REGISTER_DERIVED_CLASS_NAMED(Korvi::TerrainCollider, "TerrainCollider", Collider, 154, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Shape flags of tree shapes: simulation, scene query, visualization.
    enum { kTreeShapeFlags = 11 };
    enum ColliderKind { kBoxCollider, kSphereCollider, kCapsuleCollider };
    // One collider of a tree prototype's prefab, for one tree-collider build.
    struct TreePrototypeCollider
    {
        int type;
        Collider* collider;
        Matrix4x4f relativeTransform;
        int layer;
    };

    TerrainCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~TerrainCollider() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void MainThreadCleanup() override;
    void SetIsTrigger(bool trigger) override;
    bool GetIsTrigger() const override { return false; }
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override {}
    void Cleanup() override;
    void TransformChanged(int changeMask) override;
    void FetchPoseFromTransform() override;
    void GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const override;

    void SetTerrainData(PPtr<TerrainData> data);
    TerrainData* GetTerrainData() const;
    PPtr<TerrainData> GetTerrainDataReference() const { return m_TerrainData; }
    bool GetEnableTreeColliders() const { return m_EnableTreeColliders; }
    void SetEnableTreeColliders(bool enable) { m_EnableTreeColliders = enable; }
    void CreateTrees();
    void CleanupTreeColliders();
    // The handler of "OnTerrainChanged": only the data's destruction (flags
    // exactly 256) matters to the collider.
    void TerrainChanged(int flags);

    const dynamic_array<korvipx::PxRigidActor*>& GetTreeActors() const { return m_TreeActors; }
    const Vector3f& GetInverseSize() const { return m_CachedInvSize; }

private:
    PPtr<TerrainData> m_TerrainData;
    bool m_EnableTreeColliders;
    ListNode<Collider> m_HeightmapListNode;
    dynamic_array<korvipx::PxRigidActor*> m_TreeActors;
};
} // namespace Korvi
