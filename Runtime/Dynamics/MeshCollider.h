#pragma once
// MeshCollider (class 64, sealed): a collider whose shape is an engine Mesh,
// as a kit triangle mesh (static or kinematic use only) or a convex hull
// (m_Convex; may be a trigger and move with a body). It uses the mesh's
// shared kit meshes with the transform's scale as mesh scale, or cooks a
// private copy with the scale baked in when the scale is skewed or mirrored
// on one axis. Combinations the kit cannot simulate are refused with a
// setup error and no shape. Main thread only.
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Utilities/LinkedList.h"

class Mesh;

class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider, 64, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };

    MeshCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~MeshCollider() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    void SetIsTrigger(bool trigger) override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int changeMask) override;

    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetSharedMesh(PPtr<Mesh> mesh);
    bool GetConvex() const { return m_Convex; }
    void SetConvex(bool convex);
    bool IsMeshDirty() const { return m_MeshDirty; }
    bool UsesSharedMesh() const { return m_UsesSharedMesh; }
    const SetupError& GetSetupError() const { return m_SetupError; }

    void DidDeleteMesh();
    void DidModifyMesh();

    // The kit mesh for the current transform and its mesh scale; null when
    // the mesh is missing, empty or unusable.
    void* ExtractMeshGeometry(Vector3f& scale);
    bool IsScaleBakingRequired() const;

private:
    void CreateShape(void* kitMesh, const Rigidbody* ignoreRigidbody, const Vector3f& scale);
    void QueueSetupError(const char* message);
    void ReleaseKitMesh(void* kitMesh, bool convex);

    bool m_Convex;
    bool m_UsesSharedMesh;
    PPtr<Mesh> m_Mesh;
    PPtr<Mesh> m_MeshInUse;
    ListNode<Object> m_MeshUserNode;
    SetupError m_SetupError;
    bool m_MeshDirty;
};

void RegisterClass_MeshCollider();
