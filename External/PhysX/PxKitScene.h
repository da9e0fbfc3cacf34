#pragma once
// Internals of scenes, actors, shapes and materials over the simulation
// library. Not seen by the engine.
#include <atomic>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>
#include <btBulletDynamicsCommon.h>
#include "External/PhysX/PxKitMeshes.h"

namespace korvipx
{
namespace kit
{
class KitScene;
class KitShape;
struct ActorCore;

// Conversions between the layer's values and the simulation's.
inline btVector3 Bt(const PxVec3& v) { return btVector3(v.x, v.y, v.z); }
inline btTransform Bt(const PxTransform& t) { return btTransform(btQuaternion(t.q.x, t.q.y, t.q.z, t.q.w), Bt(t.p)); }
inline PxVec3 Px(const btVector3& v) { return PxVec3(v.x(), v.y(), v.z()); }
inline PxTransform Px(const btTransform& t)
{
    btQuaternion q = t.getRotation();
    return PxTransform(Px(t.getOrigin()), PxQuat(q.x(), q.y(), q.z(), q.w()));
}

// What a simulation object's user index says its user pointer is.
constexpr int kObjectIsShape = 1;     // a static actor's shape, one object each
constexpr int kObjectIsActor = 2;     // a dynamic actor: a compound of its shapes
constexpr int kObjectIsQuery = 3;     // a temporary object of a query
constexpr int kObjectIsTriggers = 4;  // a dynamic actor's trigger shapes beside solid ones


class KitMaterial final : public PxMaterial
{
public:
    void setDynamicFriction(PxReal f) override;
    PxReal getDynamicFriction() const override { return m_Dynamic; }
    void setStaticFriction(PxReal f) override;
    PxReal getStaticFriction() const override { return m_Static; }
    void setRestitution(PxReal r) override;
    PxReal getRestitution() const override { return m_Restitution; }
    void setFrictionCombineMode(PxCombineMode::Enum m) override;
    PxCombineMode::Enum getFrictionCombineMode() const override { return m_FrictionMode; }
    void setRestitutionCombineMode(PxCombineMode::Enum m) override;
    PxCombineMode::Enum getRestitutionCombineMode() const override { return m_RestitutionMode; }
    void setFlag(PxMaterialFlag::Enum flag, bool value) override;
    PxU32 getFlags() const override { return m_Flags; }
    // Gives up the maker's hold: the physics forgets the material at once,
    // and it goes when no shape names it any more (shapes keep theirs alive,
    // so a contact never reads a freed material).
    void release() override;
    void AcquireForShape() { ++m_ShapeReferences; }
    void DropForShape();
    // What a material takes, made or set: friction finite and not negative,
    // restitution from 0 to 1.
    static bool FrictionValid(PxReal f) { return Finite(f) && f >= 0; }
    static bool RestitutionValid(PxReal r) { return Finite(r) && r >= 0 && r <= 1; }
    // The friction the solver sees: static friction has no meaning of its own.
    PxReal SolverFriction() const { return (m_Flags & PxMaterialFlag::eDISABLE_FRICTION) ? 0.0f : m_Dynamic; }

    class KitPhysics* m_Physics = nullptr;
    PxReal m_Static = 0, m_Dynamic = 0, m_Restitution = 0;
    PxCombineMode::Enum m_FrictionMode = PxCombineMode::eAVERAGE, m_RestitutionMode = PxCombineMode::eAVERAGE;
    PxU32 m_Flags = 0;
    PxU32 m_ShapeReferences = 0;
    bool m_Released = false;
};

// What a material gives the contacts of a pair.
struct MaterialValues
{
    PxReal friction = 0, restitution = 0;
    PxCombineMode::Enum frictionMode = PxCombineMode::eAVERAGE, restitutionMode = PxCombineMode::eAVERAGE;
    explicit MaterialValues(const KitMaterial& m)
        : friction(m.SolverFriction()), restitution(m.m_Restitution), frictionMode(m.m_FrictionMode), restitutionMode(m.m_RestitutionMode)
    {
    }
    MaterialValues() = default;
    bool operator==(const MaterialValues& o) const
    {
        return friction == o.friction && restitution == o.restitution && frictionMode == o.frictionMode && restitutionMode == o.restitutionMode;
    }
};
// Counts the changes of materials' values and of shapes' materials, so a
// scene knows when its objects' combining must be looked at again.
extern std::atomic<PxU32> g_MaterialChanges;

// A triangle mesh's arrays as the simulation reads them.
struct MeshSimulation
{
    btTriangleIndexVertexArray* arrays = nullptr;
    btBvhTriangleMeshShape* bvh = nullptr;
    // Per triangle, bit e set when its edge from corner e to the next joins
    // a neighbour in its plane: contacts within a flat stretch take the
    // face's normal.
    std::vector<PxU8, Allocator<PxU8>> flatEdges;
};

class KitShape final : public PxShape
{
public:
    PxGeometryType::Enum getGeometryType() const override { return m_Geometry.getType(); }
    bool setGeometry(const PxGeometry& geometry) override;
    PxGeometryHolder getGeometry() const override { return m_Geometry; }
    bool getSphereGeometry(PxSphereGeometry& g) const override;
    bool getBoxGeometry(PxBoxGeometry& g) const override;
    bool getCapsuleGeometry(PxCapsuleGeometry& g) const override;
    bool getConvexMeshGeometry(PxConvexMeshGeometry& g) const override;
    bool getTriangleMeshGeometry(PxTriangleMeshGeometry& g) const override;
    bool getHeightFieldGeometry(PxHeightFieldGeometry& g) const override;
    PxRigidActor* getActor() const override;
    void setLocalPose(const PxTransform& pose) override;
    PxTransform getLocalPose() const override { return m_LocalPose; }
    void setSimulationFilterData(const PxFilterData& data) override;
    PxFilterData getSimulationFilterData() const override { return m_SimFilter; }
    void setQueryFilterData(const PxFilterData& data) override;
    PxFilterData getQueryFilterData() const override { return m_QueryFilter; }
    void setMaterials(PxMaterial* const* materials, PxU16 count) override;
    PxU16 getNbMaterials() const override { return PxU16(m_Materials.size()); }
    PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize) const override;
    void setContactOffset(PxReal offset) override;
    PxReal getContactOffset() const override { return m_ContactOffset; }
    void setRestOffset(PxReal offset) override;
    PxReal getRestOffset() const override { return m_RestOffset; }
    void setFlag(PxShapeFlag::Enum flag, bool value) override;
    void setFlags(PxU8 flags) override;
    PxU8 getFlags() const override { return m_Flags; }
    void release() override;
    ~KitShape() override;

    // Names these materials, holding each while it is named.
    void AssignMaterials(PxMaterial* const* materials, PxU16 count);
    bool IsTrigger() const { return m_Flags & PxShapeFlag::eTRIGGER_SHAPE; }
    KitMaterial* Material() const { return m_Materials.empty() ? nullptr : static_cast<KitMaterial*>(m_Materials[0]); }
    // Builds the simulation shape of the current geometry (null in the fake).
    bool BuildSimulationShape();
    void FreeSimulationShape();

    ActorCore* m_Actor = nullptr;
    PxGeometryHolder m_Geometry;
    PxTransform m_LocalPose;
    // Where the simulation shape sits in the shape's frame (height fields).
    PxTransform m_Offset;
    PxTransform SimulationPose() const { return m_LocalPose * m_Offset; }
    PxFilterData m_SimFilter, m_QueryFilter;
    std::vector<PxMaterial*, Allocator<PxMaterial*>> m_Materials;
    PxReal m_ContactOffset = 0.02f, m_RestOffset = 0;
    PxU8 m_Flags = 0;
    btCollisionShape* m_Shape = nullptr;
    // A static actor's shape is its own simulation object.
    btCollisionObject* m_Object = nullptr;
};

// State shared by static and dynamic actors.
struct ActorCore
{
    PxRigidActor* m_Interface = nullptr;
    class KitPhysics* m_Physics = nullptr;
    KitScene* m_Scene = nullptr;
    bool m_Dynamic = false;
    PxTransform m_Pose;
    PxU8 m_ActorFlags = PxActorFlag::eVISUALIZATION;
    std::vector<KitShape*, Allocator<KitShape*>> m_Shapes;
    // Dynamic actors only.
    btRigidBody* m_Body = nullptr;
    btCompoundShape* m_Compound = nullptr;
    // The trigger shapes of a body that also has solid ones: the children of
    // one compound share their object's response, so the triggers are an
    // object of their own that follows the body and never pushes.
    btCollisionObject* m_TriggerObject = nullptr;
    btCompoundShape* m_TriggerCompound = nullptr;
    bool m_Kinematic = false;
    bool m_HasTarget = false;
    PxTransform m_Target;
    PxTransform m_CMassLocal;
    PxReal m_Mass = 1;
    PxVec3 m_Inertia = PxVec3(1, 1, 1);
    // Kept here for the step, which caps every body's spin to it.
    PxReal m_MaxAngularVelocity = 7;
    bool m_WasSleeping = false;

    // The shape a simulation object (and child index) stands for.
    static KitShape* ShapeOf(const btCollisionObject* object, int childIndex);
    // The shape an object stands for whatever the child, or null when it
    // holds several.
    static KitShape* LoneShapeOf(const btCollisionObject* object);
    PxFilterObjectAttributes Attributes(const KitShape& shape) const;
    // Rebuilds the simulation side after shapes or poses changed.
    void RebuildShapes();
    void PlaceStaticShapes();
    // Puts the trigger object where the body is (and its bounds with it).
    void PlaceTriggerObject();
    void FreeTriggerObject();
    // Whether the simulation object stands for this shape of the actor.
    bool InObject(const KitShape& shape, const btCollisionObject& object) const
    {
        return !m_TriggerObject || shape.IsTrigger() == (object.getUserIndex() == kObjectIsTriggers);
    }
    void AddToWorld();
    void RemoveFromWorld();
    // Whether the contacts of `object` (standing for `only` or for the
    // actor's shapes in it) need the per-point material callback; where they
    // do not, the object's own friction and restitution give the combined
    // values.
    void ApplyMaterials(btCollisionObject& object, const KitShape* only = nullptr);
    // The same for each of the actor's objects.
    void ApplyMaterials();
};

// Inline: the reports of every touching pair name their actors each step.
inline PxRigidActor* KitShape::getActor() const { return m_Actor ? m_Actor->m_Interface : nullptr; }

struct ShapePairKey
{
    KitShape* a;
    KitShape* b;
    bool operator==(const ShapePairKey& o) const { return a == o.a && b == o.b; }
};
struct ShapePairHash
{
    size_t operator()(const ShapePairKey& k) const { return std::hash<void*>()(k.a) * 31 ^ std::hash<void*>()(k.b); }
};
inline ShapePairKey MakeKey(KitShape* x, KitShape* y) { return x < y ? ShapePairKey{x, y} : ShapePairKey{y, x}; }

// The filter shader's decision for one shape pair.
struct PairRecord
{
    PxFilterFlags filter = 0;
    PxPairFlags flags = 0;
    bool trigger = false;
    // Made outside a step (a shape entering the scene finds its neighbours
    // at once): asked again before the next step, when the shapes' filter
    // data is what the step will see.
    bool provisional = false;
    bool Kept() const { return !(filter & (PxFilterFlag::eSUPPRESS | PxFilterFlag::eKILL)); }
};

// A touching shape pair of one step. Its contact points lie together, in
// their order, in the scene's point list of the step (kept between steps, so
// a pair new to the scene needs no room of its own).
constexpr PxU32 kNoPoint = 0xFFFFFFFFu;
struct Touch
{
    KitShape* shapes[2] = {nullptr, nullptr};
    // Their actors, named by every report of the pair.
    PxRigidActor* actors[2] = {nullptr, nullptr};
    // The pair's decision while it touched: a pair filtered away reports its
    // loss with what it had asked for.
    PairRecord record;
    // Its points in the step's point list: `pointCount` from `firstPoint` on
    // (kNoPoint while it has none).
    PxU32 firstPoint = kNoPoint, pointCount = 0;
    // The step that last saw the pair touch, and whether it began then.
    PxU32 seen = 0;
    bool isNew = true;
    // The scene's filter epoch when `record` was taken.
    PxU32 epoch = 0;
    void ClearPoints() { firstPoint = kNoPoint, pointCount = 0; }
};

// An entry taken again for another pair starts as a new one.
inline void ResetForNewPair(PairRecord& record) { record = PairRecord(); }
inline void ResetForNewPair(Touch& touch) { touch = Touch(); }

// A map of shape pairs whose entries, once erased, wait to serve the next
// pairs: pairs whose bounds meet and part every few steps then cost the
// engine's allocator nothing once the map has held its most. Reserve makes
// that most known beforehand, so a scene whose pairs grow steadily does not
// ask the allocator for each new one.
template <class V>
class PairMap
{
    typedef std::unordered_map<ShapePairKey, V, ShapePairHash, std::equal_to<ShapePairKey>, Allocator<std::pair<const ShapePairKey, V>>> Map;
    Map m_Map;
    std::vector<typename Map::node_type, Allocator<typename Map::node_type>> m_Spare;

public:
    typedef typename Map::iterator iterator;
    iterator begin() { return m_Map.begin(); }
    iterator end() { return m_Map.end(); }
    size_t size() const { return m_Map.size(); }
    iterator find(const ShapePairKey& key) { return m_Map.find(key); }
    std::pair<iterator, bool> try_emplace(const ShapePairKey& key)
    {
        iterator found = m_Map.find(key);
        if (found != m_Map.end())
            return {found, false};
        if (m_Spare.empty())
            return m_Map.try_emplace(key);
        typename Map::node_type node = std::move(m_Spare.back());
        m_Spare.pop_back();
        node.key() = key;
        ResetForNewPair(node.mapped());
        return {m_Map.insert(std::move(node)).position, true};
    }
    // Room for `count` pairs: the table's buckets, and entries waiting.
    void Reserve(size_t count)
    {
        if (count <= m_Map.size() + m_Spare.size())
            return;
        m_Map.reserve(count);
        m_Spare.reserve(count);
        // An entry is made by inserting it and taking it out again; no
        // real pair has a null shape.
        const ShapePairKey placeholder{nullptr, nullptr};
        while (m_Map.size() + m_Spare.size() < count)
            m_Spare.push_back(m_Map.extract(m_Map.try_emplace(placeholder).first));
    }
    // An erased entry names no pair while it waits.
    iterator erase(iterator it)
    {
        iterator next = std::next(it);
        m_Spare.push_back(m_Map.extract(it));
        ResetForNewPair(m_Spare.back().mapped());
        return next;
    }
    void clear()
    {
        m_Map.clear();
        m_Spare.clear();
    }
};
} // namespace kit
} // namespace korvipx
