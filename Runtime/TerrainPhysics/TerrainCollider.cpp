/*
 * Builds a terrain's static collision: a height-field shape from the terrain data and, while the
 * world plays, shapes for its trees taken from the colliders in the prototypes' prefabs. Create
 * first runs Cleanup, then makes the height field, then the trees, which take their flags,
 * offsets, user data and filter data from it. Tree shapes are grouped by map cell into the actors
 * in m_TreeActors. A collider with a shape is linked into its heightmap's list. Moving the terrain
 * only sets new poses on the actors.
 */
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    void TerrainColliderOnTerrainChanged(void* receiver, int, MessageData& data)
    {
        static_cast<TerrainCollider*>(receiver)->TerrainChanged(data.GetInt());
    }

    // The pose of the terrain's actors: its world position, no rotation.
    PxTransform TerrainPose(const Transform& transform)
    {
        return PxTransform(ToPx(transform.GetPosition()), PxQuat(0, 0, 0, 1));
    }
}

TerrainCollider::TerrainCollider(const MemLabelId& label, ObjectCreationMode mode)
    : ::TerrainCollider(label, mode), m_EnableTreeColliders(true), m_HeightmapListNode(this), m_TreeActors(label)
{
}

TerrainCollider::~TerrainCollider()
{
    // The node is a member, so the heightmap's list must not hold it past this point.
    m_HeightmapListNode.RemoveFromList();
}

template<class TransferFunction>
void TerrainCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_TerrainData, "m_TerrainData");
    transfer.Transfer(m_EnableTreeColliders, "m_EnableTreeColliders");
}

IMPLEMENT_OBJECT_SERIALIZE(TerrainCollider)

void TerrainCollider::InitializeClass()
{
    // Data saved under the name m_CreateTreeColliders still loads into m_EnableTreeColliders.
    RegisterAllowNameConversion("TerrainCollider", "m_CreateTreeColliders", "m_EnableTreeColliders");
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTerrainChanged, &TerrainColliderOnTerrainChanged, kMessageParameterInt);
}

void TerrainCollider::MainThreadCleanup()
{
    m_HeightmapListNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void TerrainCollider::SetIsTrigger(bool trigger)
{
    // Asking for a trigger only logs a warning, and false does nothing; no state changes either
    // way.
    if (trigger)
        DebugStringToFile("TerrainColliders can no longer act as triggers since Korvi 5.0", 0, __FILE__, __LINE__, kScriptingWarning,
                          GetInstanceID());
}

TerrainData* TerrainCollider::GetTerrainData() const
{
    return m_TerrainData;
}

void TerrainCollider::SetTerrainData(PPtr<TerrainData> data)
{
    // Setting the same data again rebuilds nothing, trees included.
    if (data == m_TerrainData)
        return;
    m_TerrainData = data;
    Create(nullptr);
}

void TerrainCollider::Create(const Rigidbody* ignoreRigidbody)
{
    // Runs before the checks below, so that a collider without data, disabled or on an inactive
    // object ends up with no shapes rather than with its former ones.
    Cleanup();
    TerrainData* data = m_TerrainData;
    GameObject* gameObject = GetGameObjectPtr();
    if (data == nullptr || gameObject == nullptr || !gameObject->IsActive() || !GetEnabled())
        return;
    ITerrainManager* terrains = GetITerrainManager();
    if (terrains == nullptr)
        return;
    Heightmap& heightmap = data->GetHeightmap();
    PxHeightField* field = terrains->Heightmap_GetPxHeightField(heightmap);
    if (field == nullptr)
        return;
    const Vector3f size = terrains->Heightmap_GetSize(heightmap);
    m_CachedInvSize = Vector3f(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);
    const Vector3f& scale = heightmap.GetScale();
    // The height scale applies to one integer step of the field's samples, so 32766 steps add up
    // to scale.y.
    PxHeightFieldGeometry geometry(field, scale.y / 32766.0f, scale.x, scale.z);
    FinalizeCreate(geometry, ignoreRigidbody);
    // Only a collider that got a shape is listed; Cleanup unlinks it again.
    if (m_Shape != nullptr)
        heightmap.GetTerrainColliders().push_back(m_HeightmapListNode);
    // Last, because CreateTrees reads its settings from m_Shape and gives up without one.
    if (m_EnableTreeColliders && IsWorldPlaying())
        CreateTrees();
}

void TerrainCollider::CreateTrees()
{
    TerrainData* data = m_TerrainData;
    ITerrainManager* terrains = GetITerrainManager();
    PxPhysics* sdk = GetDynamicsSDK();
    PxScene* scene = GetDynamicsScene();
    if (data == nullptr || terrains == nullptr || sdk == nullptr || scene == nullptr || m_Shape == nullptr)
        return;
    TreeDatabase& database = data->GetTreeDatabase();
    const Vector3f size = terrains->Heightmap_GetSize(data->GetHeightmap());

    // The usable colliders of every prototype's prefab.
    const std::vector<TreePrototype>& prototypes = database.GetTreePrototypes();
    // Has one entry per prototype, so that a tree's index finds its colliders directly. A
    // prototype without a prefab or a usable collider keeps an empty entry.
    std::vector<std::vector<TreePrototypeCollider> > records(prototypes.size());
    bool any = false;
    for (size_t p = 0; p < prototypes.size(); ++p)
    {
        GameObject* prefab = prototypes[p].prefab;
        if (prefab == nullptr)
            continue;
        std::vector<Korvi::Component*> colliders;
        GetComponentsInChildren(*prefab, true, Collider::GetClassIDStatic(), colliders);
        for (Korvi::Component* component : colliders)
        {
            Collider* collider = static_cast<Collider*>(component);
            GameObject* owner = collider->GetGameObjectPtr();
            if (!collider->GetEnabled() || owner == nullptr || !owner->IsActiveIgnoreImplicitPrefab())
                continue;
            TreePrototypeCollider record;
            const int classID = collider->GetClassID();
            if (classID == BoxCollider::GetClassIDStatic())
                record.type = kBoxCollider;
            else if (classID == SphereCollider::GetClassIDStatic())
                record.type = kSphereCollider;
            else if (classID == CapsuleCollider::GetClassIDStatic())
                record.type = kCapsuleCollider;
            else
            {
                char message[256];
                snprintf(message, sizeof(message), "TerrainCollider: %s is not supported on terrain at the moment.", collider->GetClassName());
                DebugStringToFile(message, 0, __FILE__, __LINE__, kScriptingWarning, prefab->GetInstanceID());
                // Only this collider is left out; the others of the same prefab still get shapes.
                continue;
            }
            record.collider = collider;
            record.relativeTransform = Matrix4x4f::identity;
            // The pose within the prefab. Each tree later scales its offset and takes its rotation
            // as it is.
            collider->GetRelativePositionAndRotation(prefab->GetComponentTransform(), record.relativeTransform);
            record.layer = int(owner->GetLayer());
            records[p].push_back(record);
            any = true;
        }
    }
    // Without a usable collider no cells are set up and no actor is created.
    if (!any)
        return;

    const std::vector<TreeInstance>& trees = database.GetInstances();
    // The rounding up is done in double: in float, 1 + 0.99999994 rounds to 2
    // and 64 trees would take a 2 × 2 grid.
    const double h = std::sqrt(double(trees.size()) / 64.0);
    // Cells per side, rounded up so that a cell holds 64 trees or fewer on average. 64 trees give
    // h = 1 and v = 1; 65 give h = 1.008 and v = 2; 1000 give h = 3.95 and v = 4, so 16 cells.
    // Without trees v is 0 and the loop below does not run.
    const int v = int(h + double(0.99999994f));
    m_TreeActors.resize_initialized(size_t(v) * size_t(v), nullptr);
    const PxTransform pose = TerrainPose(GetComponentTransform());
    PxMaterial* material = GetPxMaterial();
    // Falls back to the first material the SDK knows when the collider has none of its own.
    if (material == nullptr)
        sdk->getMaterials(&material, 1);
    // m_TreeActors stays filled with nulls here, which the loops over it skip.
    if (material == nullptr)
        return;
    const PxFilterData simulation = m_Shape->getSimulationFilterData();
    const PxFilterData query = m_Shape->getQueryFilterData();

    for (const TreeInstance& tree : trees)
    {
        // Skips trees whose index names no prototype and those whose prototype has no usable
        // collider.
        if (tree.index < 0 || size_t(tree.index) >= records.size() || records[size_t(tree.index)].empty())
            continue;
        const Vector3f& p = tree.position;
        const int64_t cellX = int64_t(SaturatingFloatToInt<int>(float(v) * p.x));
        const int64_t cellZ = int64_t(SaturatingFloatToInt<int>(float(v) * p.z));
        // With v = 4, a tree at x 0.3 and z 0.6 falls in cell 1 + 4 x 2 = 9. One at (1, 1) would
        // give 4 + 16 = 20 and is held to 15. The saturated conversion and the 64-bit sum keep a
        // huge coordinate from overflowing before the clamp. The cell only decides which actor
        // holds the shapes, not where they stand.
        const int64_t cell = std::min<int64_t>(std::max<int64_t>(cellX + int64_t(v) * cellZ, 0), int64_t(v) * v - 1);
        // A reference, so that an actor created below is stored in its cell at once and the
        // cleanup after a failure finds it.
        PxRigidActor*& actor = m_TreeActors[size_t(cell)];
        if (actor == nullptr)
        {
            // Made for a cell's first tree. It shares the terrain's pose, so the shapes' local
            // poses are in terrain space.
            actor = sdk->createRigidStatic(pose);
            if (actor == nullptr)
            {
                ErrorStringObject("Could not create tree colliders. Maybe there are more trees than PhysX can handle?", this);
                // Releases the trees built so far too, so a failure leaves the terrain without
                // tree shapes instead of with some of them.
                CleanupTreeColliders();
                return;
            }
            scene->addActor(*actor);
        }
        for (const TreePrototypeCollider& record : records[size_t(tree.index)])
        {
            const Vector3f s(tree.widthScale, tree.heightScale, tree.widthScale);
            const Vector3f t(record.relativeTransform.Get(0, 3), record.relativeTransform.Get(1, 3), record.relativeTransform.Get(2, 3));
            // Tree positions are fractions of the terrain's size. With size.x 500, p.x 0.5, an
            // offset of 2 and a width scale of 1.5, x becomes 250 + 3 = 253.
            const Vector3f local(size.x * p.x + t.x * tree.widthScale, size.y * p.y + t.y * tree.heightScale, size.z * p.z + t.z * tree.widthScale);
            PxShape* shape = nullptr;
            if (record.type == kBoxCollider)
                shape = actor->createShape(PxBoxGeometry(ToPx(static_cast<BoxCollider*>(record.collider)->GetGlobalExtents(s))), &material, 1,
                                           PxU8(kTreeShapeFlags));
            else if (record.type == kCapsuleCollider)
            {
                const Vector2f extents = static_cast<CapsuleCollider*>(record.collider)->GetGlobalExtents(s);
                // PxCapsuleGeometry takes half the height of the part between the caps, hence the
                // 0.5.
                shape = actor->createShape(PxCapsuleGeometry(extents.x, extents.y * 0.5f), &material, 1, PxU8(kTreeShapeFlags));
            }
            else
                shape = actor->createShape(PxSphereGeometry(static_cast<SphereCollider*>(record.collider)->GetScaledRadius(s)), &material, 1,
                                           PxU8(kTreeShapeFlags));
            if (shape == nullptr)
            {
                ErrorString("Could not create tree colliders. Maybe there are more Trees than PhysX can handle?");
                CleanupTreeColliders();
                return;
            }
            Quaternionf rotation;
            MatrixToQuaternion(record.relativeTransform, rotation);
            shape->setLocalPose(PxTransform(ToPx(local), ToPx(rotation)));
            // Replaces the flags given at creation with those of the height field, so that trees
            // and ground behave alike.
            shape->setFlags(m_Shape->getFlags());
            shape->setContactOffset(m_Shape->getContactOffset());
            shape->setRestOffset(m_Shape->getRestOffset());
            // A hit on a tree leads to the same user data as a hit on the ground.
            shape->userData = m_Shape->userData;
            PxFilterData treeSimulation = simulation, treeQuery = query;
            // The low eight bits take the layer of the prefab object that owns the collider, and
            // the rest stays as on the terrain: 0x1200 with layer 9 becomes 0x1209.
            treeSimulation.word0 = (treeSimulation.word0 & ~0xFFu) | (PxU32(record.layer) & 0xFFu);
            treeQuery.word0 = (treeQuery.word0 & ~0xFFu) | (PxU32(record.layer) & 0xFFu);
            shape->setSimulationFilterData(treeSimulation);
            shape->setQueryFilterData(treeQuery);
        }
    }
}

void TerrainCollider::CleanupTreeColliders()
{
    // Once the SDK is gone the actors must not be touched, so their pointers are just dropped.
    // Cells without trees hold null.
    if (GetDynamicsSDK() != nullptr)
        for (PxRigidActor* actor : m_TreeActors)
            if (actor != nullptr)
                actor->release();
    m_TreeActors.clear();
}

void TerrainCollider::Cleanup()
{
    Collider::Cleanup();
    CleanupTreeColliders();
    m_HeightmapListNode.RemoveFromList();
}

void TerrainCollider::TerrainChanged(int flags)
{
    // The shapes use the height field obtained from that data, so they have to go before it does.
    // Other changes are ignored here.
    if (flags == TerrainData::kWillBeDestroyed)
        Cleanup();
}

void TerrainCollider::TransformChanged(int changeMask)
{
    Collider::TransformChanged(changeMask);
    if (m_Shape != nullptr)
        FetchPoseFromTransform();
}

void TerrainCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const
{
    // Only the translation is written, in line with TerrainPose: a terrain's collision does not
    // follow the rotation or scale of its transform.
    out.SetTranslate(transform.GetPosition());
}

void TerrainCollider::FetchPoseFromTransform()
{
    if (m_Shape == nullptr)
        return;
    const PxTransform pose = TerrainPose(GetComponentTransform());
    if (PxRigidActor* actor = m_Shape->getActor())
        actor->setGlobalPose(pose, true);
    // The trees' local poses are relative to these actors, so moving the actors carries the trees
    // along without rebuilding a shape.
    for (PxRigidActor* actor : m_TreeActors)
        if (actor != nullptr)
            actor->setGlobalPose(pose, true);
}
} // namespace Korvi

void RegisterClass_TerrainCollider()
{
    RegisterInitializeClassCallback(Korvi::TerrainCollider::GetClassIDStatic(), &Korvi::TerrainCollider::RegisterClass,
                                    &Korvi::TerrainCollider::InitializeClass, nullptr, &Korvi::TerrainCollider::CleanupClass);
}
