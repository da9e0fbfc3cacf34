/*
 * Keeps a collider's physics shape in step with an engine mesh. Create gets a kit mesh and a scale
 * from ExtractMeshGeometry, CreateShape wraps them in convex or triangle geometry or refuses with
 * a queued setup error, and Cleanup drops the shape and then the kit mesh. m_UsesSharedMesh says
 * who owns the current kit mesh, so code that swaps or releases one has to keep the flag matched
 * to it. Mesh deletion and modification arrive as messages through a node linked into the mesh's
 * user list.
 */
#include "Runtime/Dynamics/MeshCollider.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    const char* const kConcaveTriggerText = "Triggers on concave MeshColliders are not supported";
    const char* const kNonKinematicText =
        "Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Korvi 5.\nIf you want to use a non-convex mesh "
        "either make the Rigidbody kinematic or remove the Rigidbody component.";
    const char* const kConcaveTriggerSetupText =
        "Non-convex MeshCollider cannot be used as a trigger in Korvi 5.\nIf you want to use this mesh as a trigger you have to make the "
        "MeshCollider convex.";
    const float kMaxSkew = 0.01f;

    // The receiver is cast without a check, so these handlers may be registered for MeshCollider's
    // class ID alone, as InitializeClass does.
    void MeshColliderOnDidDeleteMesh(void* receiver, int, MessageData&) { static_cast<MeshCollider*>(receiver)->DidDeleteMesh(); }
    void MeshColliderOnDidModifyMesh(void* receiver, int, MessageData&) { static_cast<MeshCollider*>(receiver)->DidModifyMesh(); }
}

MeshCollider::MeshCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode), m_Convex(false), m_UsesSharedMesh(false), m_MeshUserNode(this), m_MeshDirty(true)
{
    m_SetupError.collider = this;
    m_SetupError.isWarning = false;
    m_SetupError.hasMesh = true;
}

MeshCollider::~MeshCollider()
{
    // The mesh reaches its users through the list this node sits in, so the node has to leave it
    // before this object's memory goes.
    m_MeshUserNode.RemoveFromList();
    m_SetupError.RemoveMsg();
}

template<class TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    // The order, and the Align after the flag, are the stored layout: m_Mesh starts at an aligned
    // offset.
    transfer.Transfer(m_Convex, "m_Convex");
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
}

IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

void MeshCollider::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMesh, &MeshColliderOnDidDeleteMesh, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMesh, &MeshColliderOnDidModifyMesh, 0);
}

void MeshCollider::MainThreadCleanup()
{
    m_MeshUserNode.RemoveFromList();
    m_SetupError.RemoveMsg();
    Super::MainThreadCleanup();
}

void MeshCollider::Reset()
{
    Super::Reset();
    if (m_Mesh.IsNull() && GetGameObjectPtr() != nullptr)
        if (MeshFilter* filter = GetGameObject().QueryComponent<MeshFilter>())
        {
            const PPtr<Mesh> mesh = filter->GetSharedMesh();
            if (mesh.GetInstanceID() != m_Mesh.GetInstanceID())
            {
                m_Mesh = mesh;
                // A collider switched off keeps the mesh for when it is on.
                CreateWithoutIgnoreAttach();
            }
        }
    m_Convex = false;
    m_MeshDirty = true;
}

void MeshCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (m_Shape != nullptr)
    {
        // Loading has already overwritten m_Convex and m_Mesh, so the old state is read from the
        // shape's geometry type and, in SetSharedMesh, from m_MeshInUse.
        const bool shapeIsConvex = m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH;
        if (shapeIsConvex != m_Convex)
            SetConvex(m_Convex);
        if (m_Shape != nullptr)
            SetSharedMesh(m_Mesh);
    }
    Super::AwakeFromLoad(mode);
}

void MeshCollider::SetSharedMesh(PPtr<Mesh> mesh)
{
    // Compared with m_MeshInUse because loading changes m_Mesh before calling here. A modified
    // mesh keeps its ID, so the dirty flag is what lets it through.
    if (mesh.GetInstanceID() == m_MeshInUse.GetInstanceID() && !m_MeshDirty)
        return;
    m_Mesh = mesh;
    CreateWithoutIgnoreAttach();
}

void MeshCollider::SetConvex(bool convex)
{
    if (m_IsTrigger && !convex)
    {
        DebugStringToFile(kConcaveTriggerText, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    // The flag changes while the old shape still exists, which is why Cleanup takes the type to
    // release from the shape.
    m_Convex = convex;
    CreateWithoutIgnoreAttach();
}

void MeshCollider::SetIsTrigger(bool trigger)
{
    if (trigger && !m_Convex)
    {
        DebugStringToFile(kConcaveTriggerText, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    Collider::SetIsTrigger(trigger);
}

void MeshCollider::DidDeleteMesh()
{
    Cleanup();
}

void MeshCollider::DidModifyMesh()
{
    // The shape stays as it is; the flag makes the next SetSharedMesh rebuild even for the same
    // mesh.
    m_MeshDirty = true;
}

bool MeshCollider::IsScaleBakingRequired() const
{
    const Transform& transform = GetComponentTransform();
    if ((transform.GetTransformType() & kNonUniformScaleTransform) == 0)
        return false;
    // The mesh scale carries just the diagonal of this matrix. Local scale (-2, 1, 1) without
    // rotation puts -2 there and bakes, while (2, 1, 1) passes. The negated comparison below makes
    // a NaN off the diagonal count as skew.
    const Matrix3x3f scale = transform.GetWorldScale();
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
        {
            const float value = scale.Get(row, column);
            if (row == column)
            {
                if (value < 0.0f)
                    return true;
            }
            else if (!(std::fabs(value) <= kMaxSkew))
                return true;
        }
    return false;
}

void* MeshCollider::ExtractMeshGeometry(Vector3f& scale)
{
    Mesh* mesh = dynamic_pptr_cast<Mesh*>(m_Mesh);
    if (mesh == nullptr || mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return nullptr;
    const Transform& transform = GetComponentTransform();
    const int type = transform.GetTransformType();
    const Matrix3x3f worldScale = transform.GetWorldScale();
    // Stale collision data rules out the shared meshes just as skew does, and the code falls
    // through to a private copy.
    if (!IsScaleBakingRequired() && !mesh->GetCollisionMeshData().IsStale())
    {
        scale = Vector3f(worldScale.Get(0, 0), worldScale.Get(1, 1), worldScale.Get(2, 2));
        m_UsesSharedMesh = true;
        return m_Convex ? mesh->GetSharedPxConvexMesh() : mesh->GetSharedPxMesh();
    }
    if (mesh->CanAccessFromScript())
    {
        // The matrix puts the scale into the vertices, so the mesh scale has to be one or it would
        // apply twice. The flag changes even if creation then fails, so a caller keeping its old
        // mesh must restore it.
        m_UsesSharedMesh = false;
        scale = Vector3f::one;
        IPhysics* physics = GetIPhysics();
        if (physics == nullptr)
            return nullptr;
        Matrix4x4f matrix;
        matrix.SetIdentity();
        for (int row = 0; row < 3; row++)
            for (int column = 0; column < 3; column++)
                matrix.Get(row, column) = worldScale.Get(row, column);
        return physics->CreateNxMeshFromKorviMesh(*mesh, m_Convex, matrix, type);
    }
    DebugStringToFile("This MeshCollider requires the mesh to be marked as readable in order to be usable with the given transform.", 0,
                      __FILE__, __LINE__, kError, GetInstanceID());
    return nullptr;
}

void MeshCollider::QueueSetupError(const char* message)
{
    m_SetupError.message = message;
    Mesh* mesh = dynamic_pptr_cast<Mesh*>(m_Mesh);
    m_SetupError.meshName = mesh != nullptr ? mesh->GetName() : "";
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->AddSetupError(m_SetupError);
}

void MeshCollider::ReleaseKitMesh(void* kitMesh, bool convex)
{
    // A shared kit mesh belongs to the engine mesh and is left alone. The flag is read as it
    // stands now, so it must describe kitMesh at the time of the call.
    if (kitMesh == nullptr || m_UsesSharedMesh)
        return;
    if (IPhysics* physics = GetIPhysics())
    {
        if (convex)
            physics->ReleaseNxConvexMesh(kitMesh);
        else
            physics->ReleaseNxTriangleMesh(kitMesh);
    }
}

void MeshCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    // Recorded even if extraction fails below: it is the mesh last tried, not proof of a shape.
    m_MeshInUse = m_Mesh;
    Vector3f scale = Vector3f::one;
    void* kitMesh = ExtractMeshGeometry(scale);
    if (kitMesh == nullptr)
        return;
    if (Mesh* mesh = dynamic_pptr_cast<Mesh*>(m_Mesh))
    {
        // Linked before the shape is attempted, so a collider refused for its body or trigger
        // state still hears when the mesh changes or goes.
        m_MeshUserNode.RemoveFromList();
        mesh->AddObjectUser(m_MeshUserNode);
    }
    CreateShape(kitMesh, ignoreRigidbody, scale);
    // A refusal shows as m_Shape staying null; a private mesh then has no user and is released
    // here.
    if (m_Shape == nullptr)
        ReleaseKitMesh(kitMesh, m_Convex);
    m_MeshDirty = false;
}

void MeshCollider::CreateShape(void* kitMesh, const Rigidbody* ignoreRigidbody, const Vector3f& scale)
{
    m_SetupError.RemoveMsg();
    const PxMeshScale meshScale(ToPx(scale), PxQuat(0, 0, 0, 1));
    if (m_Convex)
    {
        PxConvexMeshGeometry geometry(static_cast<PxConvexMesh*>(kitMesh), meshScale);
        FinalizeCreate(geometry, ignoreRigidbody);
        return;
    }
    // Hulls have returned by now; the limits below are for concave meshes. The body is checked
    // first, so a concave trigger on a non-kinematic body gets the body text.
    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    if (body != nullptr && !body->GetIsKinematic())
    {
        QueueSetupError(kNonKinematicText);
        return;
    }
    if (m_IsTrigger)
    {
        QueueSetupError(kConcaveTriggerSetupText);
        return;
    }
    PxTriangleMeshGeometry geometry(static_cast<PxTriangleMesh*>(kitMesh), meshScale);
    FinalizeCreate(geometry, ignoreRigidbody);
}

void MeshCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    const bool convex = m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH;
    void* previous = nullptr;
    PxConvexMeshGeometry convexGeometry;
    PxTriangleMeshGeometry triangleGeometry;
    if (convex)
    {
        m_Shape->getConvexMeshGeometry(convexGeometry);
        previous = convexGeometry.convexMesh;
    }
    else
    {
        m_Shape->getTriangleMeshGeometry(triangleGeometry);
        previous = triangleGeometry.triangleMesh;
    }
    // ExtractMeshGeometry overwrites the flag for the new mesh, while the release below has to
    // know who owned the old one.
    const bool previousShared = m_UsesSharedMesh;
    Vector3f scale = Vector3f::one;
    void* kitMesh = ExtractMeshGeometry(scale);
    if (kitMesh == nullptr)
    {
        m_UsesSharedMesh = previousShared;
        DebugStringToFile("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.", 0, __FILE__, __LINE__,
                          kScriptingWarning, GetInstanceID());
        return;
    }
    const PxMeshScale meshScale(ToPx(scale), PxQuat(0, 0, 0, 1));
    bool applied;
    if (convex)
    {
        convexGeometry.convexMesh = static_cast<PxConvexMesh*>(kitMesh);
        convexGeometry.scale = meshScale;
        applied = m_Shape->setGeometry(convexGeometry);
    }
    else
    {
        triangleGeometry.triangleMesh = static_cast<PxTriangleMesh*>(kitMesh);
        triangleGeometry.scale = meshScale;
        applied = m_Shape->setGeometry(triangleGeometry);
    }
    // The private mesh the shape no longer uses goes; one the kit refused too.
    const bool nowShared = m_UsesSharedMesh;
    if (applied)
    {
        if (!previousShared && previous != kitMesh && previous != nullptr)
        {
            // ReleaseKitMesh does nothing while the flag is true. Going from scale (-2, 1, 1) to
            // (2, 1, 1), the flag already says shared although previous is a private bake, so it
            // is cleared for the call.
            m_UsesSharedMesh = false;
            ReleaseKitMesh(previous, convex);
        }
    }
    else if (!nowShared)
        ReleaseKitMesh(kitMesh, convex);
    // The flag ends up describing the mesh the shape holds: the new one if applied, else the
    // previous one.
    m_UsesSharedMesh = applied ? nowShared : previousShared;
}

void MeshCollider::Cleanup()
{
    m_MeshUserNode.RemoveFromList();
    m_SetupError.RemoveMsg();
    if (m_Shape != nullptr)
    {
        // The pointer to a private mesh is kept nowhere but in the shape's geometry, so it is
        // fetched before Collider::Cleanup drops the shape and released afterwards.
        void* kitMesh = nullptr;
        const bool convex = m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH;
        if (convex)
        {
            PxConvexMeshGeometry geometry;
            if (m_Shape->getConvexMeshGeometry(geometry))
                kitMesh = geometry.convexMesh;
        }
        else
        {
            PxTriangleMeshGeometry geometry;
            if (m_Shape->getTriangleMeshGeometry(geometry))
                kitMesh = geometry.triangleMesh;
        }
        Collider::Cleanup();
        ReleaseKitMesh(kitMesh, convex);
    }
    m_MeshDirty = false;
}

void MeshCollider::TransformChanged(int changeMask)
{
    Collider::TransformChanged(changeMask);
    // Any kind of transform change, not just scale, retries a collider without a shape, including
    // one refused earlier for its body or trigger state.
    if (m_Shape == nullptr)
    {
        // A mesh unusable before (at zero scale, say) is tried again.
        if (GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
            Create(nullptr);
        return;
    }
    FollowTransformChange(changeMask, kScaleChanged);
}

int MeshColliderSharedMeshInstanceID(MeshCollider& collider)
{
    return collider.GetSharedMesh().GetInstanceID();
}

void RegisterClass_MeshCollider()
{
    RegisterInitializeClassCallback(MeshCollider::GetClassIDStatic(), &MeshCollider::RegisterClass, &MeshCollider::InitializeClass,
                                    nullptr, &MeshCollider::CleanupClass);
}
