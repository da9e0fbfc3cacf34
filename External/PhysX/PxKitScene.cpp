// Scenes, actors, shapes and materials over the rigid-body simulation: one
// discrete dynamics world per scene, stepped once per simulate, with the
// engine's filter shader deciding pairs and reports made from the contact
// manifolds after each step.
#include <algorithm>
#include <cmath>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include "External/PhysX/PxKitSceneImpl.h"
#include "External/PhysX/PxKitSphereSweep.h"

namespace korvipx
{
namespace kit
{
namespace
{
// Margins stay near zero: the kit's shapes have no rounded skin.
constexpr btScalar kMargin = 0.001f;

// The flat edges of the triangle of a mesh a wrapper stands for, or null.
const PxU8* FlatEdgesOf(const btCollisionObjectWrapper* w, int index)
{
    if (w->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE)
        return nullptr;
    const btCollisionShape* whole = w->getCollisionObject()->getCollisionShape();
    if (whole->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
        whole = static_cast<const btScaledBvhTriangleMeshShape*>(whole)->getChildShape();
    if (whole->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE)
        return nullptr;
    const MeshSimulation* sim = static_cast<const MeshSimulation*>(whole->getUserPointer());
    if (!sim || index < 0 || size_t(index) >= sim->flatEdges.size())
        return nullptr;
    return &sim->flatEdges[size_t(index)];
}

btScalar DistanceToSegment(const btVector3& p, const btVector3& a, const btVector3& b)
{
    const btVector3 ab = b - a;
    const btScalar t = btClamped((p - a).dot(ab) / btMax(ab.length2(), SIMD_EPSILON), btScalar(0), btScalar(1));
    return (p - (a + ab * t)).length();
}

// The lowest point of a sphere, box or capsule (the other shape of a point)
// on the line through `p` along the unit `up`: false for other shapes or
// when the line misses it.
bool LowestPointOnLine(const btCollisionObjectWrapper* w, const btVector3& p, const btVector3& up, btVector3& lowest)
{
    const KitShape* shape = static_cast<const KitShape*>(w->getCollisionShape()->getUserPointer());
    if (!shape)
        return false;
    btVector3 centre;
    btScalar radius;
    w->getCollisionShape()->getBoundingSphere(centre, radius);
    const btScalar reach = 2 * (radius + (p - w->getWorldTransform() * centre).length()) + btScalar(0.01);
    const btVector3 from = p - up * reach;
    PxSweepHit hit;
    bool handled = false;
    if (!SweepSphereAgainstPrimitive(shape->m_Geometry.any(), Px(w->getWorldTransform()), 0, Px(from), Px(up), PxReal(reach),
                                     PxHitFlag::eDEFAULT | PxHitFlag::eASSUME_NO_INITIAL_OVERLAP, hit, handled) ||
        !handled)
        return false;
    lowest = from + up * hit.distance;
    return true;
}

// A convex shape pressed into a mesh meets each triangle on its own, and a
// triangle whose edge runs along the shape's face (a box on a grid) or that
// it has sunk into past an edge pushes it sideways through that edge by
// next to nothing; at the same place the triangle it sank into lifts it,
// and the two take turns in the one slot the place has in the manifold.
// The sideways points win as often as not: the shape slides, sinks and
// jitters on flat ground. Where the point lies inside the triangle or only
// on edges that join it to a neighbour in its plane, the surface there is
// flat, so the point takes the face's normal on the side the other shape's
// centre is, and the depth of the other shape's lowest point above or below
// the same place on the face. Points on an outer edge or a crease keep
// theirs. A convex shape and a mesh make their manifold with the mesh second.
void FlattenMeshContact(btManifoldPoint& cp, const btCollisionObjectWrapper* other, const btCollisionObjectWrapper* mesh, int index)
{
    const PxU8* flat = FlatEdgesOf(mesh, index);
    if (!flat)
        return;
    const btTransform& pose = mesh->getWorldTransform();
    const btTriangleShape* triangle = static_cast<const btTriangleShape*>(mesh->getCollisionShape());
    const btVector3 v[3] = {pose * triangle->m_vertices1[0], pose * triangle->m_vertices1[1], pose * triangle->m_vertices1[2]};
    btVector3 face = (v[1] - v[0]).cross(v[2] - v[0]);
    if (face.length2() < SIMD_EPSILON)
        return;
    face.normalize();
    // An edge counts as touched within the point's depth of it, and a little.
    const btScalar reach = btMax(-cp.getDistance(), btScalar(0)) + btScalar(0.005);
    for (int e = 0; e < 3; ++e)
        if (!(*flat & (1u << e)) && DistanceToSegment(cp.getPositionWorldOnB(), v[e], v[(e + 1) % 3]) <= reach)
            return;
    if ((other->getWorldTransform().getOrigin() - v[0]).dot(face) < 0)
        face = -face;
    btVector3 onOther = cp.getPositionWorldOnA(), lowest;
    if (LowestPointOnLine(other, onOther, face, lowest) && (lowest - v[0]).dot(face) < (onOther - v[0]).dot(face))
        onOther = lowest;
    const btScalar depth = (onOther - v[0]).dot(face);
    const btVector3 onFace = onOther - face * depth;
    // The manifold keeps its points in each object's own frame.
    cp.m_distance1 = depth;
    cp.m_normalWorldOnB = face;
    cp.m_positionWorldOnA = onOther;
    cp.m_localPointA = other->getCollisionObject()->getWorldTransform().invXform(onOther);
    cp.m_positionWorldOnB = onFace;
    cp.m_localPointB = mesh->getCollisionObject()->getWorldTransform().invXform(onFace);
}
} // namespace

// The scene being stepped: the child-pair callback of compounds has no context.
KitScene* g_SteppingScene = nullptr;

// Combines the two materials of a new contact point as the kit does.
bool ContactAddedCallbackOfLayer(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0, const btCollisionObjectWrapper* w1, int, int index1)
{
    FlattenMeshContact(cp, w0, w1, index1);
    KitShape* a = static_cast<KitShape*>(w0->getCollisionShape()->getUserPointer());
    KitShape* b = static_cast<KitShape*>(w1->getCollisionShape()->getUserPointer());
    if (!a)
        a = ActorCore::ShapeOf(w0->getCollisionObject(), index0);
    if (!b)
        b = ActorCore::ShapeOf(w1->getCollisionObject(), index1);
    KitMaterial* ma = a ? a->Material() : nullptr;
    KitMaterial* mb = b ? b->Material() : nullptr;
    if (ma && mb)
    {
        cp.m_combinedFriction = CombineMaterials(ma->SolverFriction(), ma->m_FrictionMode, mb->SolverFriction(), mb->m_FrictionMode);
        cp.m_combinedRestitution = CombineMaterials(ma->m_Restitution, ma->m_RestitutionMode, mb->m_Restitution, mb->m_RestitutionMode);
    }
    return true;
}

// Shapes of one compound body meet another body's shapes only where the
// filter shader let the pair through.
bool ChildPairAllowedOfLayer(const btCollisionShape* s0, const btCollisionShape* s1)
{
    KitShape* a = static_cast<KitShape*>(s0->getUserPointer());
    KitShape* b = static_cast<KitShape*>(s1->getUserPointer());
    if (!g_SteppingScene || !a || !b)
        return true;
    return g_SteppingScene->Decide(a, b) != nullptr;
}

std::atomic<PxU32> g_MaterialChanges{0};

PxReal CombineMaterials(PxReal a, PxCombineMode::Enum modeA, PxReal b, PxCombineMode::Enum modeB)
{
    switch (std::max(modeA, modeB))
    {
        case PxCombineMode::eMIN: return std::min(a, b);
        case PxCombineMode::eMULTIPLY: return a * b;
        case PxCombineMode::eMAX: return std::max(a, b);
        default: return (a + b) * 0.5f;
    }
}

// ---------------------------------------------------------------------------
// Materials.
void KitMaterial::setDynamicFriction(PxReal f)
{
    KIT_RECORD("setDynamicFriction(" + Str(f) + ")");
    KIT_REFUSE_IF(!FrictionValid(f), "PxMaterial::setDynamicFriction");
    g_MaterialChanges += m_Dynamic != f;
    m_Dynamic = f;
}
void KitMaterial::setStaticFriction(PxReal f)
{
    KIT_RECORD("setStaticFriction(" + Str(f) + ")");
    KIT_REFUSE_IF(!FrictionValid(f), "PxMaterial::setStaticFriction");
    m_Static = f;
}
void KitMaterial::setRestitution(PxReal r)
{
    KIT_RECORD("setRestitution(" + Str(r) + ")");
    KIT_REFUSE_IF(!RestitutionValid(r), "PxMaterial::setRestitution");
    g_MaterialChanges += m_Restitution != r;
    m_Restitution = r;
}
void KitMaterial::setFrictionCombineMode(PxCombineMode::Enum m)
{
    KIT_RECORD("setFrictionCombineMode(" + std::to_string(m) + ")");
    if (m < PxCombineMode::eAVERAGE || m > PxCombineMode::eMAX)
        return;
    g_MaterialChanges += m_FrictionMode != m;
    m_FrictionMode = m;
}
void KitMaterial::setRestitutionCombineMode(PxCombineMode::Enum m)
{
    KIT_RECORD("setRestitutionCombineMode(" + std::to_string(m) + ")");
    if (m < PxCombineMode::eAVERAGE || m > PxCombineMode::eMAX)
        return;
    g_MaterialChanges += m_RestitutionMode != m;
    m_RestitutionMode = m;
}
void KitMaterial::setFlag(PxMaterialFlag::Enum flag, bool value)
{
    KIT_RECORD("PxMaterial::setFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
    const PxU32 flags = value ? (m_Flags | flag) : (m_Flags & ~PxU32(flag));
    g_MaterialChanges += flags != m_Flags;
    m_Flags = flags;
}
void KitMaterial::release()
{
    KIT_RECORD("PxMaterial::release()");
    m_Physics->Forget(this);
    ++g_MaterialChanges;
    m_Released = true;
    if (m_ShapeReferences == 0)
        Delete(this);
}
void KitMaterial::DropForShape()
{
    if (--m_ShapeReferences == 0 && m_Released)
        Delete(this);
}

// ---------------------------------------------------------------------------
// Shapes.
bool KitShape::getSphereGeometry(PxSphereGeometry& g) const { if (getGeometryType() != PxGeometryType::eSPHERE) return false; g = m_Geometry.sphere(); return true; }
bool KitShape::getBoxGeometry(PxBoxGeometry& g) const { if (getGeometryType() != PxGeometryType::eBOX) return false; g = m_Geometry.box(); return true; }
bool KitShape::getCapsuleGeometry(PxCapsuleGeometry& g) const { if (getGeometryType() != PxGeometryType::eCAPSULE) return false; g = m_Geometry.capsule(); return true; }
bool KitShape::getConvexMeshGeometry(PxConvexMeshGeometry& g) const { if (getGeometryType() != PxGeometryType::eCONVEXMESH) return false; g = m_Geometry.convexMesh(); return true; }
bool KitShape::getTriangleMeshGeometry(PxTriangleMeshGeometry& g) const { if (getGeometryType() != PxGeometryType::eTRIANGLEMESH) return false; g = m_Geometry.triangleMesh(); return true; }
bool KitShape::getHeightFieldGeometry(PxHeightFieldGeometry& g) const { if (getGeometryType() != PxGeometryType::eHEIGHTFIELD) return false; g = m_Geometry.heightField(); return true; }

bool KitShape::setGeometry(const PxGeometry& geometry)
{
    KIT_RECORD("setGeometry(" + std::to_string(geometry.getType()) + ")");
    if (geometry.getType() != getGeometryType() || !PxGeometryIsValid(geometry))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxShape::setGeometry: the geometry is not valid or of another type");
        return false;
    }
    m_Geometry.storeAny(geometry);
    if (m_Shape)
    {
        FreeSimulationShape();
        BuildSimulationShape();
        m_Actor->RebuildShapes();
    }
    return true;
}

void KitShape::setLocalPose(const PxTransform& pose)
{
    KIT_RECORD("setLocalPose(" + Str(pose) + ")");
    KIT_REFUSE_IF(!pose.isValid(), "PxShape::setLocalPose");
    m_LocalPose = pose;
    if (m_Actor)
        m_Actor->RebuildShapes();
}

void KitShape::setSimulationFilterData(const PxFilterData& data)
{
    KIT_RECORD("setSimulationFilterData(" + Str(data) + ")");
    m_SimFilter = data;
}
void KitShape::setQueryFilterData(const PxFilterData& data)
{
    KIT_RECORD("setQueryFilterData(" + Str(data) + ")");
    m_QueryFilter = data;
}
void KitShape::setMaterials(PxMaterial* const* materials, PxU16 count)
{
    KIT_RECORD("setMaterials(" + std::to_string(count) + ")");
    if (!materials || count == 0)
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxShape::setMaterials: no materials");
    // Only a change makes the scene look at its objects' materials again.
    g_MaterialChanges += !std::equal(m_Materials.begin(), m_Materials.end(), materials, materials + count);
    AssignMaterials(materials, count);
}
void KitShape::AssignMaterials(PxMaterial* const* materials, PxU16 count)
{
    // The new ones are held before the old are dropped: a material named in
    // both lists must not go in between.
    for (PxU16 i = 0; i < count; ++i)
        if (materials[i])
            static_cast<KitMaterial*>(materials[i])->AcquireForShape();
    for (PxMaterial* m : m_Materials)
        if (m)
            static_cast<KitMaterial*>(m)->DropForShape();
    m_Materials.assign(materials, materials + count);
}
KitShape::~KitShape()
{
    for (PxMaterial* m : m_Materials)
        if (m)
            static_cast<KitMaterial*>(m)->DropForShape();
}
PxU32 KitShape::getMaterials(PxMaterial** buffer, PxU32 bufferSize) const
{
    return CopyItems(m_Materials, buffer, bufferSize);
}
void KitShape::setContactOffset(PxReal offset)
{
    KIT_RECORD("setContactOffset(" + Str(offset) + ")");
    KIT_REFUSE_IF(!Finite(offset) || offset < 0 || offset <= m_RestOffset, "PxShape::setContactOffset");
    m_ContactOffset = offset;
    if (m_Actor)
        m_Actor->RebuildShapes();
}
void KitShape::setRestOffset(PxReal offset)
{
    KIT_RECORD("setRestOffset(" + Str(offset) + ")");
    KIT_REFUSE_IF(!Finite(offset) || offset >= m_ContactOffset, "PxShape::setRestOffset");
    m_RestOffset = offset;
}
void KitShape::setFlag(PxShapeFlag::Enum flag, bool value)
{
    setFlags(PxU8(value ? (m_Flags | flag) : (m_Flags & ~flag)));
}
void KitShape::setFlags(PxU8 flags)
{
    KIT_RECORD("PxShape::setFlags(" + std::to_string(flags) + ")");
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) && (flags & PxShapeFlag::eSIMULATION_SHAPE))
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxShape::setFlags: a shape cannot be a trigger and a simulation shape");
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) && getGeometryType() == PxGeometryType::eTRIANGLEMESH)
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxShape::setFlags: triangle mesh triggers are not supported");
    bool changed = (flags ^ m_Flags) & (PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSIMULATION_SHAPE);
    m_Flags = flags;
    if (changed && m_Actor)
        m_Actor->RebuildShapes();
}
void KitShape::release()
{
    if (m_Actor)
        m_Actor->m_Interface->detachShape(*this);
}

bool KitShape::BuildSimulationShape()
{
    if (Recording())
        return true;
    const PxGeometry& g = m_Geometry.any();
    switch (g.getType())
    {
        case PxGeometryType::eSPHERE:
            m_Shape = new btSphereShape(m_Geometry.sphere().radius);
            break;
        case PxGeometryType::eBOX:
            m_Shape = new btBoxShape(Bt(m_Geometry.box().halfExtents));
            m_Shape->setMargin(kMargin);
            break;
        case PxGeometryType::eCAPSULE:
            m_Shape = new btCapsuleShapeX(m_Geometry.capsule().radius, 2 * m_Geometry.capsule().halfHeight);
            break;
        case PxGeometryType::ePLANE:
            m_Shape = new btStaticPlaneShape(btVector3(1, 0, 0), 0);
            break;
        case PxGeometryType::eCONVEXMESH:
        {
            const PxConvexMeshGeometry& c = m_Geometry.convexMesh();
            btConvexHullShape* hull = new btConvexHullShape(&c.convexMesh->getVertices()[0].x, int(c.convexMesh->getNbVertices()), sizeof(PxVec3));
            // Axis scale only; a rotated scale is baked into the mesh by the engine.
            hull->setLocalScaling(Bt(c.scale.scale));
            hull->setMargin(kMargin);
            m_Shape = hull;
            break;
        }
        case PxGeometryType::eTRIANGLEMESH:
        {
            const PxTriangleMeshGeometry& t = m_Geometry.triangleMesh();
            MeshSimulation* sim = TriangleMeshSimulation(*static_cast<KitTriangleMesh*>(t.triangleMesh));
            if (!sim)
                return false;
            m_Shape = new btScaledBvhTriangleMeshShape(sim->bvh, Bt(t.scale.scale));
            break;
        }
        case PxGeometryType::eHEIGHTFIELD:
            m_Shape = HeightFieldShape(m_Geometry.heightField(), m_Offset);
            break;
        default:
            return false;
    }
    if (!m_Shape)
        return false;
    m_Shape->setUserPointer(this);
    return true;
}

void KitShape::FreeSimulationShape()
{
    delete m_Shape;
    m_Shape = nullptr;
}

// ---------------------------------------------------------------------------
// Actors.
namespace
{
    // The collision shape of a simulation object this layer made, or null.
    const btCollisionShape* KitCollisionShapeOf(const btCollisionObject* object)
    {
        if (!object)
            return nullptr;
        const int kind = object->getUserIndex();
        if (kind != kObjectIsShape && kind != kObjectIsActor && kind != kObjectIsTriggers)
            return nullptr;
        return object->getCollisionShape();
    }
}

KitShape* ActorCore::LoneShapeOf(const btCollisionObject* object)
{
    const btCollisionShape* shape = KitCollisionShapeOf(object);
    return shape ? static_cast<KitShape*>(shape->getUserPointer()) : nullptr;
}

KitShape* ActorCore::ShapeOf(const btCollisionObject* object, int childIndex)
{
    const btCollisionShape* shape = KitCollisionShapeOf(object);
    if (!shape)
        return nullptr;
    // A static shape's object and a body of one centred shape carry the
    // shape itself; the others a compound of their shapes.
    if (KitShape* own = static_cast<KitShape*>(shape->getUserPointer()))
        return own;
    if (shape->getShapeType() != COMPOUND_SHAPE_PROXYTYPE)
        return nullptr;
    const btCompoundShape* compound = static_cast<const btCompoundShape*>(shape);
    if (compound->getNumChildShapes() == 1)
        childIndex = 0;  // the lone shape, wrapped
    if (childIndex < 0 || childIndex >= compound->getNumChildShapes())
        return nullptr;
    return static_cast<KitShape*>(compound->getChildShape(childIndex)->getUserPointer());
}

PxFilterObjectAttributes ActorCore::Attributes(const KitShape& shape) const
{
    PxFilterObjectAttributes a = m_Dynamic ? PxFilterObjectType::eRIGID_DYNAMIC : PxFilterObjectType::eRIGID_STATIC;
    if (m_Kinematic)
        a |= PxFilterObjectFlag::eKINEMATIC;
    if (shape.IsTrigger())
        a |= PxFilterObjectFlag::eTRIGGER;
    return a;
}

namespace
{
bool Collides(const KitShape* s) { return s->m_Shape && (s->m_Flags & (PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE)); }

void ApplyCollisionFlags(btCollisionObject* object, bool trigger, bool kinematic)
{
    int flags = object->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    flags = trigger ? (flags | btCollisionObject::CF_NO_CONTACT_RESPONSE) : (flags & ~btCollisionObject::CF_NO_CONTACT_RESPONSE);
    flags = kinematic ? (flags | btCollisionObject::CF_KINEMATIC_OBJECT) : (flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    object->setCollisionFlags(flags);
}
} // namespace

void ActorCore::PlaceStaticShapes()
{
    for (KitShape* s : m_Shapes)
        if (s->m_Object)
            s->m_Object->setWorldTransform(Bt(m_Pose * s->SimulationPose()));
}

void ActorCore::RebuildShapes()
{
    if (Recording())
        return;
    bool inWorld = m_Scene != nullptr;
    if (inWorld)
    {
        // The shapes' flags may have changed, and with them their pairs' fate.
        ++m_Scene->m_FilterEpoch;
        RemoveFromWorld();
    }
    if (!m_Dynamic)
    {
        for (KitShape* s : m_Shapes)
        {
            if (!s->m_Object && s->m_Shape)
            {
                s->m_Object = new btCollisionObject();
                s->m_Object->setUserIndex(kObjectIsShape);
                s->m_Object->setUserPointer(s);
            }
            if (s->m_Object)
            {
                s->m_Object->setCollisionShape(s->m_Shape);
                s->m_Object->setContactProcessingThreshold(s->m_ContactOffset);
                ApplyCollisionFlags(s->m_Object, s->IsTrigger(), false);
                ApplyMaterials(*s->m_Object, s);
            }
        }
        PlaceStaticShapes();
    }
    else
    {
        delete m_Compound;
        m_Compound = new btCompoundShape(false, int(m_Shapes.size()));
        bool anyTrigger = false, anySolid = false;
        for (const KitShape* s : m_Shapes)
            if (s->m_Shape)
                (s->IsTrigger() ? anyTrigger : anySolid) = true;
        const bool allTriggers = anyTrigger && !anySolid;
        // Triggers beside solid shapes go to an object of their own.
        FreeTriggerObject();
        if (anyTrigger && anySolid)
        {
            m_TriggerCompound = new btCompoundShape(false, int(m_Shapes.size()));
            m_TriggerCompound->setMargin(kMargin);
            m_TriggerObject = new btCollisionObject();
            m_TriggerObject->setUserIndex(kObjectIsTriggers);
            m_TriggerObject->setUserPointer(this);
            m_TriggerObject->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_KINEMATIC_OBJECT);
            // Moved by the layer, never put to sleep by the simulation.
            m_TriggerObject->setActivationState(DISABLE_DEACTIVATION);
        }
        PxReal offset = 0, triggerOffset = 0;
        PxTransform fromCMass = m_CMassLocal.getInverse();
        for (KitShape* s : m_Shapes)
        {
            if (!s->m_Shape)
                continue;
            if (m_TriggerObject && s->IsTrigger())
            {
                m_TriggerCompound->addChildShape(Bt(fromCMass * s->SimulationPose()), s->m_Shape);
                triggerOffset = std::max(triggerOffset, s->m_ContactOffset);
                continue;
            }
            m_Compound->addChildShape(Bt(fromCMass * s->SimulationPose()), s->m_Shape);
            offset = std::max(offset, s->m_ContactOffset);
        }
        m_Compound->setMargin(kMargin);
        if (m_TriggerObject)
        {
            m_TriggerObject->setCollisionShape(m_TriggerCompound);
            m_TriggerObject->setContactProcessingThreshold(triggerOffset);
            PlaceTriggerObject();
        }
        btTransform pose = m_Body->getWorldTransform();
        // A lone shape at the centre of mass is the body's shape itself: a
        // compound around it would cost every contact an extra level.
        btCollisionShape* bodyShape = m_Compound;
        if (m_Compound->getNumChildShapes() == 1 && m_Compound->getChildTransform(0) == btTransform::getIdentity())
            bodyShape = m_Compound->getChildShape(0);
        m_Body->setCollisionShape(bodyShape);
        m_Body->setWorldTransform(pose);
        m_Body->setContactProcessingThreshold(offset);
        // A body of only trigger shapes pushes nothing.
        ApplyCollisionFlags(m_Body, allTriggers, m_Kinematic);
        ApplyMaterials(*m_Body);
    }
    if (inWorld)
        AddToWorld();
}

void ActorCore::ApplyMaterials(btCollisionObject& object, const KitShape* only)
{
    if (!m_Scene || !m_Scene->m_World)
        return;
    const KitMaterial* first = nullptr;
    bool plain = true;
    auto consider = [&](const KitShape& s) {
        // The shape holds its material alive; one its maker released
        // combines through the callback.
        const KitMaterial* m = s.Material();
        // A mesh's contacts are flattened by the callback.
        if (!m || m->m_Released || s.getGeometryType() == PxGeometryType::eTRIANGLEMESH)
            plain = false;
        else if (!first)
            first = m;
        else if (!(MaterialValues(*m) == MaterialValues(*first)))
            plain = false;
    };
    if (only)
        consider(*only);
    else
        for (const KitShape* s : m_Shapes)
            if (s->m_Shape && InObject(*s, object))
                consider(*s);
    plain = plain && first && m_Scene->PlainMaterials(MaterialValues(*first));
    if (!plain)
    {
        object.setCollisionFlags(object.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        return;
    }
    const MaterialValues& v = m_Scene->m_PlainMaterials;
    object.setCollisionFlags(object.getCollisionFlags() & ~btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    object.setFriction(std::sqrt(CombineMaterials(v.friction, v.frictionMode, v.friction, v.frictionMode)));
    object.setRestitution(std::sqrt(CombineMaterials(v.restitution, v.restitutionMode, v.restitution, v.restitutionMode)));
}

void ActorCore::ApplyMaterials()
{
    if (m_Body)
        ApplyMaterials(*m_Body);
    for (const KitShape* s : m_Shapes)
        if (s->m_Object)
            ApplyMaterials(*s->m_Object, s);
}

bool KitScene::PlainMaterials(const MaterialValues& values)
{
    if (m_HasPlainMaterials)
        return values == m_PlainMaterials;
    // The simulation caps a product of frictions at 10, the callback does not.
    if (!(CombineMaterials(values.friction, values.frictionMode, values.friction, values.frictionMode) <= 10))
        return false;
    m_HasPlainMaterials = true;
    m_PlainMaterials = values;
    return true;
}

void ActorCore::PlaceTriggerObject()
{
    if (!m_TriggerObject)
        return;
    m_TriggerObject->setWorldTransform(m_Body->getWorldTransform());
    if (m_Scene && m_Scene->m_World && m_TriggerObject->getBroadphaseHandle())
        m_Scene->m_World->updateSingleAabb(m_TriggerObject);
}

void ActorCore::FreeTriggerObject()
{
    delete m_TriggerObject;
    delete m_TriggerCompound;
    m_TriggerObject = nullptr;
    m_TriggerCompound = nullptr;
}

void ActorCore::AddToWorld()
{
    btDiscreteDynamicsWorld* world = m_Scene ? m_Scene->m_World : nullptr;
    if (!world)
        return;
    if (m_Dynamic)
    {
        if (m_Compound && m_Compound->getNumChildShapes() > 0)
        {
            // A kinematic body goes in a group of its own that meets static
            // shapes and other kinematic bodies (the simulation library's
            // default puts it with the static ones, which it never meets):
            // triggers sense every kind of body, and the pair decision keeps
            // their solid shapes apart.
            if (m_Kinematic)
                world->addRigidBody(m_Body, btBroadphaseProxy::KinematicFilter, btBroadphaseProxy::AllFilter);
            else
                world->addRigidBody(m_Body);
            if (m_ActorFlags & PxActorFlag::eDISABLE_GRAVITY)
                m_Body->setGravity(btVector3(0, 0, 0));
        }
        if (m_TriggerObject)
        {
            PlaceTriggerObject();
            world->addCollisionObject(m_TriggerObject, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
        }
    }
    else
    {
        // A static object's bounds get the contact threshold's slack at once
        // (the library adds it only from the next step on): a ray along the
        // very edge of a shape's bounds would miss it until then.
        for (KitShape* s : m_Shapes)
            if (s->m_Object && Collides(s))
            {
                world->addCollisionObject(s->m_Object);
                world->updateSingleAabb(s->m_Object);
            }
    }
}

void ActorCore::RemoveFromWorld()
{
    btDiscreteDynamicsWorld* world = m_Scene ? m_Scene->m_World : nullptr;
    if (!world)
        return;
    if (m_Dynamic)
    {
        world->removeRigidBody(m_Body);
        if (m_TriggerObject)
            world->removeCollisionObject(m_TriggerObject);
    }
    else
        for (KitShape* s : m_Shapes)
            if (s->m_Object)
                world->removeCollisionObject(s->m_Object);
}
} // namespace kit
} // namespace korvipx
