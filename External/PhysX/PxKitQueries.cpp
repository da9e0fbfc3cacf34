// Scene queries (rays, sweeps, overlaps), geometry queries and the rigid-body
// extensions, over the world's ray, convex-sweep and contact tests.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include "External/PhysX/PxKitSceneImpl.h"
#include "External/PhysX/PxKitSphereSweep.h"

namespace korvipx
{
namespace kit
{
namespace
{

// A temporary shape (and object) for a query geometry.
struct QueryShape
{
    btCollisionShape* shape = nullptr;
    btCollisionObject object;
    PxTransform offset;
    explicit QueryShape(const PxGeometry& g, const PxTransform& pose)
    {
        KitShape tmp;
        tmp.m_Geometry.storeAny(g);
        if (tmp.BuildSimulationShape())
            shape = tmp.m_Shape;
        tmp.m_Shape = nullptr;
        if (shape)
        {
            shape->setUserPointer(nullptr);
            object.setCollisionShape(shape);
        }
        offset = tmp.m_Offset;
        object.setWorldTransform(Bt(pose * offset));
        object.setUserIndex(kObjectIsQuery);
    }
    ~QueryShape() { delete shape; }
    btConvexShape* Convex() const { return shape && shape->isConvex() ? static_cast<btConvexShape*>(shape) : nullptr; }
};

bool TypeWanted(const ActorCore& a, PxQueryFlags flags)
{
    return (flags & (a.m_Dynamic ? PxQueryFlag::eDYNAMIC : PxQueryFlag::eSTATIC)) != 0;
}

// Pre-filter decision for one shape; eNONE skips it.
PxQueryHitType::Enum PreFilter(KitShape* s, const PxQueryFilterData& fd, PxQueryFilterCallback* cb, PxHitFlags& hitFlags)
{
    if (!s || !(s->m_Flags & PxShapeFlag::eSCENE_QUERY_SHAPE) || !TypeWanted(*s->m_Actor, fd.flags))
        return PxQueryHitType::eNONE;
    PxQueryHitType::Enum type = PxQueryHitType::eBLOCK;
    if ((fd.flags & PxQueryFlag::ePREFILTER) && cb)
        type = cb->preFilter(fd.data, s, s->getActor(), hitFlags);
    return type;
}

PxQueryHitType::Enum FinalType(PxQueryHitType::Enum type, const PxQueryHit& hit, const PxQueryFilterData& fd, PxQueryFilterCallback* cb)
{
    if (type != PxQueryHitType::eNONE && (fd.flags & PxQueryFlag::ePOSTFILTER) && cb)
        type = cb->postFilter(fd.data, hit);
    if (type == PxQueryHitType::eBLOCK && (fd.flags & PxQueryFlag::eNO_BLOCK))
        type = PxQueryHitType::eTOUCH;
    return type;
}

// Overlaps have no distance: all lie at 0, so the first block is kept and
// every touch goes with it.
inline PxReal HitDistance(const PxLocationHit& hit) { return hit.distance; }
inline PxReal HitDistance(const PxOverlapHit&) { return 0; }

// The closest block and the touches before it, handed over to the engine's
// callback in buffer-sized batches.
template <class Hit>
struct Collected
{
    Hit block;
    bool hasBlock = false;
    std::vector<Hit, Allocator<Hit>> touches;
    void Add(const Hit& hit, PxQueryHitType::Enum type)
    {
        if (type == PxQueryHitType::eBLOCK && (!hasBlock || HitDistance(hit) < HitDistance(block)))
            block = hit, hasBlock = true;
        else if (type == PxQueryHitType::eTOUCH)
            AddTouch(hit);
    }
    // One touch per shape, its nearest: a mesh crossed where triangles meet
    // (an edge, a vertex) or hit on several triangles is still one hit.
    void AddTouch(const Hit& hit)
    {
        for (Hit& t : touches)
            if (t.shape == hit.shape)
            {
                if (HitDistance(hit) < HitDistance(t))
                    t = hit;
                return;
            }
        touches.push_back(hit);
    }
    bool Deliver(PxHitCallback<Hit>& cb)
    {
        cb.hasBlock = hasBlock;
        if (hasBlock)
            cb.block = block;
        cb.nbTouches = 0;
        bool stopped = false;
        for (const Hit& t : touches)
        {
            if (hasBlock && HitDistance(t) > HitDistance(block))
                continue;
            if (!cb.touches || cb.maxNbTouches == 0)
                break;
            if (cb.nbTouches == cb.maxNbTouches)
            {
                if (!cb.processTouches(cb.touches, cb.nbTouches))
                {
                    stopped = true;
                    break;
                }
                cb.nbTouches = 0;
            }
            cb.touches[cb.nbTouches++] = t;
        }
        // The last batch goes to the callback too; a plain buffer keeps it
        // (its processTouches takes nothing).
        if (!stopped && cb.nbTouches > 0)
            cb.processTouches(cb.touches, cb.nbTouches);
        cb.finalizeQuery();
        return cb.hasAnyHits();
    }
};

// Barycentric coordinates of `p` in a mesh triangle.
void Barycentric(const PxVec3& a, const PxVec3& b, const PxVec3& c, const PxVec3& p, PxReal& u, PxReal& v)
{
    PxVec3 e0 = b - a, e1 = c - a, d = p - a;
    PxReal d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1), d20 = d.dot(e0), d21 = d.dot(e1);
    PxReal den = d00 * d11 - d01 * d01;
    u = den != 0 ? (d11 * d20 - d01 * d21) / den : 0;
    v = den != 0 ? (d00 * d21 - d01 * d20) / den : 0;
}

// The exact surface normal at a point on a box, sphere or capsule, in the
// world; false for other shapes or a point at the centre. The convex cast's
// own normal is only near the face's (within a degree on a large box).
bool ExactPrimitiveNormal(const KitShape& shape, const PxTransform& pose, const PxVec3& point, PxVec3& normal)
{
    const PxVec3 local = pose.transformInv(point);
    PxVec3 n(0, 0, 0);
    switch (shape.getGeometryType())
    {
        case PxGeometryType::eBOX:
        {
            const PxVec3 extents = shape.m_Geometry.box().halfExtents;
            const PxReal half[3] = {extents.x, extents.y, extents.z}, at[3] = {local.x, local.y, local.z};
            PxReal best = -1, axis[3] = {0, 0, 0};
            for (int i = 0; i < 3; i++)
            {
                if (!(half[i] > 0))
                    return false;
                const PxReal depth = std::fabs(at[i]) / half[i];
                if (depth > best)
                {
                    best = depth;
                    axis[0] = axis[1] = axis[2] = 0;
                    axis[i] = at[i] < 0 ? -1.0f : 1.0f;
                }
            }
            n = PxVec3(axis[0], axis[1], axis[2]);
            break;
        }
        case PxGeometryType::eSPHERE:
            n = local;
            break;
        case PxGeometryType::eCAPSULE:
        {
            // The segment runs along the local x axis.
            const PxReal h = shape.m_Geometry.capsule().halfHeight;
            n = local - PxVec3(std::max(-h, std::min(h, local.x)), 0, 0);
            break;
        }
        default:
            return false;
    }
    if (!n.isFinite() || n.magnitudeSquared() < 1e-12f)
        return false;
    normal = pose.q.rotate(n.getNormalized());
    return normal.isFinite();
}

void FillRayHit(PxRaycastHit& h, KitShape* shape, const PxTransform& shapePose, const PxVec3& origin, const PxVec3& dir, PxReal distance,
                const btVector3& normal, int triangle)
{
    h.shape = shape;
    h.actor = shape ? shape->getActor() : nullptr;
    h.distance = distance;
    h.position = origin + dir * distance;
    h.normal = Px(normal).getNormalized();
    // A plane is met from its open side: its normal faces the ray.
    if (shape && shape->getGeometryType() == PxGeometryType::ePLANE && h.normal.dot(dir) > 0)
        h.normal = -h.normal;
    // A ray that starts inside keeps the normal it was given.
    PxVec3 exact;
    if (shape && distance > 0 && ExactPrimitiveNormal(*shape, shapePose, h.position, exact))
        h.normal = exact;
    h.flags = PxHitFlag::ePOSITION | PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
    h.faceIndex = PX_INVALID_FACE_INDEX;
    h.u = h.v = 0;
    if (shape && shape->getGeometryType() == PxGeometryType::eTRIANGLEMESH && triangle >= 0)
    {
        const PxTriangleMeshGeometry& g = shape->m_Geometry.triangleMesh();
        const auto* mesh = static_cast<const KitTriangleMesh*>(g.triangleMesh);
        if (PxU32(triangle) < mesh->getNbTriangles())
        {
            h.faceIndex = PxU32(triangle);
            const PxU16* idx = &mesh->m_Indices[size_t(triangle) * 3];
            PxVec3 local = shapePose.transformInv(h.position);
            PxVec3 s = g.scale.scale;
            Barycentric(mesh->m_Vertices[idx[0]].multiply(s), mesh->m_Vertices[idx[1]].multiply(s), mesh->m_Vertices[idx[2]].multiply(s), local, h.u, h.v);
            h.flags |= PxHitFlag::eUV;
        }
    }
}

// Queries see the layer's own objects, never a query's temporary one.
bool IsLayerObject(const btBroadphaseProxy* proxy)
{
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return o->getUserIndex() == kObjectIsShape || o->getUserIndex() == kObjectIsActor || o->getUserIndex() == kObjectIsTriggers;
}

// The shape a ray or sweep hit, and its mesh triangle (-1 for none): a
// static shape's object is the shape, a body's part is its compound child.
KitShape* HitShape(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info, int& triangle)
{
    int part = info ? info->m_triangleIndex : -1;
    bool isShapeObject = object->getUserIndex() == kObjectIsShape;
    triangle = isShapeObject ? part : -1;
    return ActorCore::ShapeOf(object, isShapeObject ? 0 : part);
}

PxTransform ShapeWorldPose(const KitShape& s) { return s.m_Actor->m_Interface->getGlobalPose() * s.m_LocalPose; }

// What a ray and a sweep collector share over their two result types: the
// layer's objects only, the pre-filter before a hit is made, the post-filter
// after it, and an any-hit query ended by its first block.
template <class Callback, class Hit>
struct HitCollector : Callback
{
    PxReal distance;
    PxHitFlags hitFlags;
    const PxQueryFilterData& fd;
    PxQueryFilterCallback* cb;
    Collected<Hit>& hits;
    HitCollector(PxReal dist, PxHitFlags hf, const PxQueryFilterData& f, PxQueryFilterCallback* c, Collected<Hit>& h)
        : distance(dist), hitFlags(hf), fd(f), cb(c), hits(h) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override { return IsLayerObject(proxy); }
    // `fill(hit, shape, triangle, distance, world normal)` makes the hit;
    // the hit's final type is returned.
    template <class Result, class Fill>
    PxQueryHitType::Enum Accept(const btCollisionObject* object, const Result& r, bool normalInWorldSpace, Fill fill)
    {
        int triangle;
        KitShape* shape = HitShape(object, r.m_localShapeInfo, triangle);
        PxHitFlags flags = hitFlags;
        PxQueryHitType::Enum type = PreFilter(shape, fd, cb, flags);
        if (type == PxQueryHitType::eNONE)
            return type;
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal : object->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        Hit hit;
        fill(hit, shape, triangle, r.m_hitFraction * distance, n);
        type = FinalType(type, hit, fd, cb);
        hits.Add(hit, type);
        // Any hit: the first block ends the query.
        if (type == PxQueryHitType::eBLOCK)
            this->m_closestHitFraction = (fd.flags & PxQueryFlag::eANY_HIT) ? 0 : r.m_hitFraction;
        return type;
    }
};

// Rays against convex shapes take the simulation library's exact cast: its
// default, an approximation, stops centimetres off the face of a large box
// and lets short rays over it miss.
const unsigned kExactConvexRays = unsigned(btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest);

// The simulation library's walk over a height field takes a ray it counts
// as vertical (under a ten-thousandth of a cell across) to the one cell its
// start falls in, and it has no cell past the last sample: a ray straight
// down exactly on a field's last row or column met nothing. Such a ray is
// cast by the library first, so every hit it gives stays as it was; only
// when the library's walk met no triangle does the ray meet the triangles
// of the cells round its bounds (the same triangles and the same triangle
// test, borders included). True when that answered; other rays and shapes
// are left to the caller's library cast.
bool VerticalRayAgainstHeightField(const btCollisionObject* object, const btCollisionShape* shape, const btTransform& world,
                                   const btVector3& rayFrom, const btVector3& rayTo, btCollisionWorld::RayResultCallback& result)
{
    if (shape == nullptr || shape->getShapeType() != TERRAIN_SHAPE_PROXYTYPE)
        return false;
    const auto* field = static_cast<const btHeightfieldTerrainShape*>(shape);
    const btTransform toLocal = world.inverse();
    const btVector3 from = toLocal * rayFrom, to = toLocal * rayTo;
    const btVector3 across = (to - from) / field->getLocalScaling();
    if (!(btSqrt(across.x() * across.x() + across.z() * across.z()) < btScalar(0.0001)))
        return false;
    struct Forward : btCollisionWorld::RayResultCallback
    {
        btCollisionWorld::RayResultCallback* to;
        bool met = false;
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
        {
            met = true;
            return m_closestHitFraction = to->addSingleResult(r, normalInWorldSpace);
        }
    } library;
    library.to = &result;
    library.m_closestHitFraction = result.m_closestHitFraction;
    library.m_flags = result.m_flags;
    btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), rayFrom), btTransform(btQuaternion::getIdentity(), rayTo),
                                    const_cast<btCollisionObject*>(object), shape, world, library);
    if (library.met)
        return true;
    struct Bridge : btTriangleRaycastCallback
    {
        btCollisionWorld::RayResultCallback* result;
        const btCollisionObject* object;
        btMatrix3x3 basis;
        Bridge(const btVector3& f, const btVector3& t, btCollisionWorld::RayResultCallback* r, const btCollisionObject* o, const btMatrix3x3& b)
            : btTriangleRaycastCallback(f, t, r->m_flags), result(r), object(o), basis(b) {}
        btScalar reportHit(const btVector3& normal, btScalar fraction, int part, int triangle) override
        {
            btCollisionWorld::LocalShapeInfo info;
            info.m_shapePart = part;
            info.m_triangleIndex = triangle;
            btCollisionWorld::LocalRayResult hit(object, &info, basis * normal, fraction);
            return result->addSingleResult(hit, true);
        }
    } bridge(from, to, &result, object, world.getBasis());
    bridge.m_hitFraction = result.m_closestHitFraction;
    btVector3 lo = from, hi = from;
    lo.setMin(to);
    hi.setMax(to);
    field->processAllTriangles(&bridge, lo, hi);
    return true;
}

struct RayCollector : HitCollector<btCollisionWorld::RayResultCallback, PxRaycastHit>
{
    PxVec3 origin, dir;
    RayCollector(const PxVec3& o, const PxVec3& d, PxReal dist, PxHitFlags hf, const PxQueryFilterData& f, PxQueryFilterCallback* c,
                 Collected<PxRaycastHit>& h)
        : HitCollector(dist, hf, f, c, h), origin(o), dir(d)
    {
        m_meshFlags = (hf & PxHitFlag::eMESH_BOTH_SIDES) ? 0u : unsigned(btTriangleRaycastCallback::kF_FilterBackfaces);
        m_flags = m_meshFlags | kExactConvexRays;
    }
    // The simulation library reads the flags as it reaches each object. A
    // plane's triangles face away from its normal, so back faces are not
    // filtered on planes: a ray from the open side hits.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        if (!HitCollector::needsCollision(proxy))
            return false;
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const bool plane = object->getCollisionShape() != nullptr && object->getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE;
        RayCollector* self = const_cast<RayCollector*>(this);
        self->m_flags = (plane ? 0u : m_meshFlags) | kExactConvexRays;
        if (VerticalRayAgainstHeightField(object, object->getCollisionShape(), object->getWorldTransform(), Bt(origin),
                                          Bt(origin + dir * distance), *self))
            return false;
        return !self->RayAgainstLonePrimitive(object);
    }
    // A lone sphere, box or capsule (a static shape's object, or a body of
    // one centred shape) is met in closed form, as exact as the library's
    // exact cast at a fraction of its cost; true when that answered. A ray
    // that starts inside or on the surface is left to the library, whose
    // answer for such rays stays as it was.
    bool RayAgainstLonePrimitive(const btCollisionObject* object)
    {
        const btCollisionShape* own = object->getCollisionShape();
        KitShape* shape = own ? static_cast<KitShape*>(own->getUserPointer()) : nullptr;
        if (!shape || !shape->m_Actor || !shape->m_Actor->m_Interface)
            return false;
        const PxTransform pose = ShapeWorldPose(*shape);
        const PxReal reach = m_closestHitFraction * distance;
        PxSweepHit sweep;
        bool handled = false;
        const bool met = SweepSphereAgainstPrimitive(shape->m_Geometry.any(), pose, 0, origin, dir, reach, PxHitFlags(0), sweep, handled);
        if (!handled)
            return false;
        if (!met)
            return true;
        if (!(sweep.distance > 0))
            return false;
        const btScalar fraction = sweep.distance / distance;
        if (fraction >= m_closestHitFraction)
            return true;
        btCollisionWorld::LocalRayResult result(object, nullptr, Bt(sweep.normal), fraction);
        addSingleResult(result, true);
        return true;
    }
    unsigned m_meshFlags;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
    {
        auto fill = [&](PxRaycastHit& hit, KitShape* shape, int triangle, PxReal at, const btVector3& n) {
            FillRayHit(hit, shape, ShapeWorldPose(*shape), origin, dir, at, n, triangle);
        };
        if (Accept(r.m_collisionObject, r, normalInWorldSpace, fill) == PxQueryHitType::eBLOCK)
            m_collisionObject = r.m_collisionObject;
        return m_closestHitFraction;
    }
};

// A ray or sweep far longer than the way through the world loses all
// precision in the simulation library's fractions: it is cut just past the
// far side of the broadphase's bounds (grown by the swept geometry's reach).
PxReal ClipToWorld(const btBroadphaseInterface& broadphase, const PxVec3& origin, PxReal distance, PxReal reachOfGeometry)
{
    btVector3 lo, hi;
    broadphase.getBroadphaseAabb(lo, hi);
    const PxVec3 c = Px((lo + hi) * 0.5f), e = Px((hi - lo) * 0.5f);
    const PxReal reach = (c - origin).magnitude() + e.magnitude() + reachOfGeometry + 1.0f;
    return std::isfinite(reach) && reach < distance ? reach : distance;
}

bool RayArgumentsValid(const PxVec3& origin, const PxVec3& dir, PxReal distance)
{
    if (!origin.isFinite() || !dir.isFinite() || !Finite(distance) || distance < 0 || std::fabs(dir.magnitude() - 1) > 1e-3f)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "raycast: the origin, unit direction or distance is not valid");
        return false;
    }
    return true;
}
} // namespace

bool KitScene::raycast(const PxVec3& origin, const PxVec3& unitDir, PxReal distance, PxRaycastCallback& hits, PxHitFlags hitFlags,
                       const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall, const void*) const
{
    KIT_RECORD("raycast(" + Str(origin) + ", " + Str(unitDir) + ", " + Str(distance) + ", " + std::to_string(hitFlags) + ", " +
               Str(filterData.data) + ", " + std::to_string(filterData.flags) + ")");
    hits.hasBlock = false;
    hits.nbTouches = 0;
    if (!m_World || !RayArgumentsValid(origin, unitDir, distance))
        return false;
    distance = ClipToWorld(*m_Broadphase, origin, distance, 0);
    Collected<PxRaycastHit> collected;
    RayCollector collector(origin, unitDir, distance, hitFlags, filterData, filterCall, collected);
    m_World->rayTest(Bt(origin), Bt(origin + unitDir * distance), collector);
    return collected.Deliver(hits);
}

namespace
{
struct SweepCollector : HitCollector<btCollisionWorld::ConvexResultCallback, PxSweepHit>
{
    using HitCollector::HitCollector;
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override
    {
        Accept(r.m_hitCollisionObject, r, normalInWorldSpace, [&](PxSweepHit& hit, KitShape* shape, int triangle, PxReal at, const btVector3& n) {
            hit.shape = shape;
            hit.actor = shape->getActor();
            hit.distance = at;
            hit.position = Px(r.m_hitPointLocal);
            hit.normal = Px(n).getNormalized();
            hit.flags = PxHitFlag::ePOSITION | PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
            hit.faceIndex = (shape->getGeometryType() == PxGeometryType::eTRIANGLEMESH && triangle >= 0) ? PxU32(triangle) : PX_INVALID_FACE_INDEX;
        });
        return m_closestHitFraction;
    }
};

// Shapes that overlap a query object: each once, with its pre-filter decision.
struct OverlapCollector : btCollisionWorld::ContactResultCallback
{
    const PxQueryFilterData& fd;
    PxQueryFilterCallback* cb;
    // A set: a sphere over the whole world passes every shape here.
    std::unordered_set<KitShape*, std::hash<KitShape*>, std::equal_to<KitShape*>, Allocator<KitShape*>> seen;
    std::vector<std::pair<KitShape*, PxQueryHitType::Enum>, Allocator<std::pair<KitShape*, PxQueryHitType::Enum>>> found;
    // A query sphere, when the query is one (radius < 0 otherwise).
    PxVec3 sphereCentre;
    PxReal sphereRadius = -1;
    OverlapCollector(const PxQueryFilterData& f, PxQueryFilterCallback* c, const PxGeometry& g, const PxTransform& pose) : fd(f), cb(c)
    {
        if (g.getType() == PxGeometryType::eSPHERE)
            sphereCentre = pose.p, sphereRadius = static_cast<const PxSphereGeometry&>(g).radius;
    }
    // A sphere far larger than what it meets (a radius beyond the world's
    // size) leaves the narrow phase no precision to find a contact with: an
    // object whose bounds lie wholly inside the sphere overlaps it without
    // one, with all its shapes.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        if (!IsLayerObject(proxy))
            return false;
        if (!BoundsInsideSphere(proxy->m_aabbMin, proxy->m_aabbMax))
            return true;
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const btCollisionShape* own = object->getCollisionShape();
        const int count = own && own->getShapeType() == COMPOUND_SHAPE_PROXYTYPE ? static_cast<const btCompoundShape*>(own)->getNumChildShapes() : 1;
        for (int i = 0; i < count; ++i)
            const_cast<OverlapCollector*>(this)->Consider(ActorCore::ShapeOf(object, i));
        return false;
    }
    bool BoundsInsideSphere(const btVector3& lo, const btVector3& hi) const
    {
        if (!(sphereRadius > 0))
            return false;
        double farthest = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            const double c = axis == 0 ? sphereCentre.x : axis == 1 ? sphereCentre.y : sphereCentre.z;
            const double d = std::max(std::fabs(double(lo[axis]) - c), std::fabs(double(hi[axis]) - c));
            farthest += d * d;
        }
        return farthest <= double(sphereRadius) * double(sphereRadius);
    }
    void Consider(KitShape* shape)
    {
        if (!shape || !seen.insert(shape).second)
            return;
        PxHitFlags flags = 0;
        PxQueryHitType::Enum type = PreFilter(shape, fd, cb, flags);
        if (type != PxQueryHitType::eNONE)
            found.emplace_back(shape, type);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0, const btCollisionObjectWrapper* w1, int, int i1) override
    {
        if (cp.getDistance() > 0)
            return 0;
        bool queryIsFirst = w0->getCollisionObject()->getUserIndex() == kObjectIsQuery;
        const btCollisionObjectWrapper* other = queryIsFirst ? w1 : w0;
        int index = queryIsFirst ? i1 : i0;
        KitShape* shape = static_cast<KitShape*>(other->getCollisionShape()->getUserPointer());
        if (!shape)
            shape = ActorCore::ShapeOf(other->getCollisionObject(), index);
        Consider(shape);
        return 0;
    }
};

bool PoseArgumentsValid(const PxGeometry& g, const PxTransform& pose)
{
    if (!pose.isValid() || !PxGeometryIsValid(g))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "query: the geometry or pose is not valid");
        return false;
    }
    return true;
}
} // namespace

bool KitScene::sweep(const PxGeometry& geometry, const PxTransform& pose, const PxVec3& unitDir, PxReal distance, PxSweepCallback& hits,
                     PxHitFlags hitFlags, const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall, const void*, PxReal) const
{
    KIT_RECORD("sweep(" + std::to_string(geometry.getType()) + ", " + Str(pose) + ", " + Str(unitDir) + ", " + Str(distance) + ", " +
               std::to_string(hitFlags) + ", " + std::to_string(filterData.flags) + ")");
    hits.hasBlock = false;
    hits.nbTouches = 0;
    if (!m_World || !PoseArgumentsValid(geometry, pose) || !RayArgumentsValid(pose.p, unitDir, distance))
        return false;
    QueryShape query(geometry, pose);
    btConvexShape* convex = query.Convex();
    if (!convex)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxScene::sweep: only sphere, box, capsule and convex geometries sweep");
        return false;
    }
    Collected<PxSweepHit> collected;
    // Shapes the geometry already overlaps at the start are hit at distance 0.
    if (!(hitFlags & PxHitFlag::eASSUME_NO_INITIAL_OVERLAP))
    {
        OverlapCollector overlaps(filterData, filterCall, geometry, pose);
        m_World->contactTest(&query.object, overlaps);
        for (auto& f : overlaps.found)
        {
            PxSweepHit hit;
            hit.shape = f.first;
            hit.actor = f.first->getActor();
            hit.distance = 0;
            hit.position = pose.p;
            hit.normal = -unitDir;
            hit.flags = PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
            collected.Add(hit, FinalType(f.second, hit, filterData, filterCall));
        }
    }
    if (distance > 0 && !(collected.hasBlock && (filterData.flags & PxQueryFlag::eANY_HIT)))
    {
        const PxBounds3 own = PxGeometryQuery::getWorldBounds(geometry, pose, 1.0f);
        distance = ClipToWorld(*m_Broadphase, pose.p, distance, ((own.maximum - own.minimum) * 0.5f).magnitude());
        SweepCollector collector(distance, hitFlags, filterData, filterCall, collected);
        btTransform from = Bt(pose), to = Bt(PxTransform(pose.p + unitDir * distance, pose.q));
        m_World->convexSweepTest(convex, from, to, collector, 0);
    }
    // A shape hit at the start is not hit again further on.
    if (collected.hasBlock && collected.block.distance == 0)
        collected.touches.erase(std::remove_if(collected.touches.begin(), collected.touches.end(),
                                               [&](const PxSweepHit& h) { return h.shape == collected.block.shape; }),
                                collected.touches.end());
    return collected.Deliver(hits);
}

bool KitScene::overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hits, const PxQueryFilterData& filterData,
                       PxQueryFilterCallback* filterCall) const
{
    KIT_RECORD("overlap(" + std::to_string(geometry.getType()) + ", " + Str(pose) + ", " + std::to_string(filterData.flags) + ")");
    hits.hasBlock = false;
    hits.nbTouches = 0;
    if (!m_World || !PoseArgumentsValid(geometry, pose))
        return false;
    QueryShape query(geometry, pose);
    if (!query.shape)
        return false;
    OverlapCollector overlaps(filterData, filterCall, geometry, pose);
    m_World->contactTest(&query.object, overlaps);
    // The first block ends an any-hit query; touches are all kept.
    Collected<PxOverlapHit> collected;
    for (auto& f : overlaps.found)
    {
        PxOverlapHit hit;
        hit.shape = f.first;
        hit.actor = f.first->getActor();
        PxQueryHitType::Enum type = FinalType(f.second, hit, filterData, filterCall);
        collected.Add(hit, type);
        if (type == PxQueryHitType::eBLOCK && (filterData.flags & PxQueryFlag::eANY_HIT))
            break;
    }
    return collected.Deliver(hits);
}

// ---------------------------------------------------------------------------
namespace
{
class KitBatchQuery final : public PxBatchQuery
{
public:
    KitBatchQuery(KitScene& s, const PxBatchQueryDesc& d) : m_Scene(s), m_Desc(d) {}
    void raycast(const PxVec3& origin, const PxVec3& unitDir, PxReal distance, PxU16 maxTouchHits, PxHitFlags hitFlags,
                 const PxQueryFilterData& filterData, void* userData) override
    {
        KIT_RECORD("PxBatchQuery::raycast(" + Str(origin) + ", " + Str(unitDir) + ", " + Str(distance) + ", " + Str(filterData.data) + ")");
        if (m_Rays.size() >= m_Desc.maxRaycastsPerExecute)
            return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxBatchQuery::raycast: more rays than maxRaycastsPerExecute");
        m_Rays.push_back(Ray{origin, unitDir, distance, maxTouchHits, hitFlags, filterData, userData});
    }
    void execute() override
    {
        KIT_RECORD("PxBatchQuery::execute(" + std::to_string(m_Rays.size()) + ")");
        // The batch's pre-filter shader sees the ray's and the shape's query words.
        struct ShaderFilter : PxQueryFilterCallback
        {
            const PxBatchQueryDesc& desc;
            explicit ShaderFilter(const PxBatchQueryDesc& d) : desc(d) {}
            PxQueryHitType::Enum preFilter(const PxFilterData& fd, const PxShape* shape, const PxRigidActor*, PxHitFlags& flags) override
            {
                return desc.preFilterShader(fd, shape->getQueryFilterData(), desc.filterShaderData, desc.filterShaderDataSize, flags);
            }
            PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override { return PxQueryHitType::eBLOCK; }
        } shader(m_Desc);
        PxU32 touchUsed = 0;
        for (size_t i = 0; i < m_Rays.size(); ++i)
        {
            const Ray& r = m_Rays[i];
            PxRaycastQueryResult& out = m_Desc.userRaycastResultBuffer[i];
            PxU32 room = std::min<PxU32>(r.maxTouch, m_Desc.raycastTouchBufferSize - touchUsed);
            PxHitBuffer<PxRaycastHit> hits(m_Desc.userRaycastTouchBuffer ? m_Desc.userRaycastTouchBuffer + touchUsed : nullptr, room);
            PxQueryFilterData fd = r.filter;
            if (m_Desc.preFilterShader)
                fd.flags |= PxQueryFlag::ePREFILTER;
            m_Scene.raycast(r.origin, r.dir, r.distance, hits, r.flags, fd, m_Desc.preFilterShader ? static_cast<PxQueryFilterCallback*>(&shader) : nullptr, nullptr);
            out.block = hits.block;
            out.hasBlock = hits.hasBlock;
            out.touches = hits.nbTouches ? hits.touches : nullptr;
            out.nbTouches = hits.nbTouches;
            out.userData = r.userData;
            out.queryStatus = 1;
            touchUsed += hits.nbTouches;
        }
        m_Rays.clear();
    }
    void release() override
    {
        KIT_RECORD("PxBatchQuery::release()");
        Delete(this);
    }
private:
    struct Ray
    {
        PxVec3 origin, dir;
        PxReal distance;
        PxU16 maxTouch;
        PxHitFlags flags;
        PxQueryFilterData filter;
        void* userData;
    };
    KitScene& m_Scene;
    PxBatchQueryDesc m_Desc;
    std::vector<Ray, Allocator<Ray>> m_Rays;
};
} // namespace

PxBatchQuery* KitScene::createBatchQuery(const PxBatchQueryDesc& desc)
{
    KIT_RECORD("createBatchQuery(" + std::to_string(desc.maxRaycastsPerExecute) + ", " + std::to_string(desc.raycastTouchBufferSize) + ")");
    if (ScriptedFailure("createBatchQuery"))
        return nullptr;
    if (desc.maxRaycastsPerExecute && !desc.userRaycastResultBuffer)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxScene::createBatchQuery: no result buffer");
        return nullptr;
    }
    return New<KitBatchQuery>(*this, desc);
}
} // namespace kit

// ---------------------------------------------------------------------------
bool PxScene::overlapAny(const PxGeometry& geometry, const PxTransform& pose, PxOverlapHit& hit, const PxQueryFilterData& filterData,
                         PxQueryFilterCallback* filterCall) const
{
    PxQueryFilterData fd = filterData;
    fd.flags |= PxQueryFlag::eANY_HIT;
    PxOverlapBuffer buffer;
    if (!overlap(geometry, pose, buffer, fd, filterCall) || !buffer.hasBlock)
        return false;
    hit = buffer.block;
    return true;
}

bool PxScene::sweepSingle(const PxGeometry& geometry, const PxTransform& pose, const PxVec3& unitDir, PxReal distance, PxHitFlags outputFlags,
                          PxSweepHit& hit, const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall, const void* cache, PxReal inflation) const
{
    PxSweepBuffer buffer;
    if (!sweep(geometry, pose, unitDir, distance, buffer, outputFlags, filterData, filterCall, cache, inflation) || !buffer.hasBlock)
        return false;
    hit = buffer.block;
    return true;
}

PxBounds3 PxGeometryQuery::getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, PxReal inflation)
{
    if (!PxGeometryIsValid(geometry) || !pose.isValid())
        return PxBounds3();
    kit::QueryShape query(geometry, pose);
    if (!query.shape)
        return PxBounds3();
    btVector3 mn, mx;
    query.shape->getAabb(kit::Bt(pose * query.offset), mn, mx);
    PxVec3 c = kit::Px((mn + mx) * 0.5f), e = kit::Px((mx - mn) * 0.5f) * inflation;
    return PxBounds3(c - e, c + e);
}

PxU32 PxGeometryQuery::raycast(const PxVec3& origin, const PxVec3& unitDir, const PxGeometry& geometry, const PxTransform& pose, PxReal maxDist,
                               PxHitFlags hitFlags, PxU32 maxHits, PxRaycastHit* rayHits, bool)
{
    if (!maxHits || !rayHits || !kit::RayArgumentsValid(origin, unitDir, maxDist) || !kit::PoseArgumentsValid(geometry, pose))
        return 0;
    kit::QueryShape query(geometry, pose);
    if (!query.shape)
        return 0;
    // A ray far longer than the way through the geometry loses all
    // precision in the simulation library's fractions: cut it just past
    // the far side of the geometry's bounds.
    {
        const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(geometry, pose, 1.0f);
        const PxVec3 c = (bounds.minimum + bounds.maximum) * 0.5f, e = (bounds.maximum - bounds.minimum) * 0.5f;
        const PxReal reach = (c - origin).magnitude() + e.magnitude() + 1.0f;
        if (std::isfinite(reach) && reach < maxDist)
            maxDist = reach;
    }
    struct Closest : btCollisionWorld::ClosestRayResultCallback
    {
        int triangle = -1;
        using ClosestRayResultCallback::ClosestRayResultCallback;
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool world) override
        {
            triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
            return ClosestRayResultCallback::addSingleResult(r, world);
        }
    } cb(kit::Bt(origin), kit::Bt(origin + unitDir * maxDist));
    cb.m_flags = ((hitFlags & PxHitFlag::eMESH_BOTH_SIDES) ? 0u : unsigned(btTriangleRaycastCallback::kF_FilterBackfaces)) | kit::kExactConvexRays;
    const btTransform shapePose = kit::Bt(pose * query.offset);
    if (!kit::VerticalRayAgainstHeightField(&query.object, query.shape, shapePose, kit::Bt(origin), kit::Bt(origin + unitDir * maxDist), cb))
        btCollisionWorld::rayTestSingle(kit::Bt(PxTransform(origin)), kit::Bt(PxTransform(origin + unitDir * maxDist)), &query.object,
                                        query.shape, shapePose, cb);
    if (!cb.hasHit())
        return 0;
    // A geometry without a shape: a mesh's face and uv come from the geometry
    // itself, through a shape of it that the hit does not name.
    kit::KitShape tmp;
    tmp.m_Geometry.storeAny(geometry);
    kit::FillRayHit(rayHits[0], &tmp, pose, origin, unitDir, cb.m_closestHitFraction * maxDist, cb.m_hitNormalWorld, cb.triangle);
    rayHits[0].shape = nullptr;
    return 1;
}

PxTransform PxShapeExt::getGlobalPose(const PxShape& shape, const PxRigidActor& actor)
{
    return actor.getGlobalPose() * shape.getLocalPose();
}

bool PxShapeExt::sweep(const PxShape& shape, const PxRigidActor& actor, const PxVec3& unitDir, PxReal distance, const PxGeometry& otherGeometry,
                       const PxTransform& otherPose, PxSweepHit& sweepHit, PxHitFlags hitFlags)
{
    // The other geometry sweeps against this shape, the opposite way round.
    PxTransform pose = getGlobalPose(shape, actor);
    if (!kit::PoseArgumentsValid(otherGeometry, otherPose) || !kit::RayArgumentsValid(otherPose.p, unitDir, distance))
        return false;
    const kit::KitShape& own = static_cast<const kit::KitShape&>(shape);
    // A sphere against a sphere, box or capsule has a closed form.
    if (otherGeometry.getType() == PxGeometryType::eSPHERE)
    {
        bool handled = false;
        PxSweepHit hit;
        const bool met = kit::SweepSphereAgainstPrimitive(own.m_Geometry.any(), pose, static_cast<const PxSphereGeometry&>(otherGeometry).radius,
                                                          otherPose.p, unitDir, distance, hitFlags, hit, handled);
        if (handled)
        {
            if (met)
            {
                sweepHit = hit;
                sweepHit.shape = const_cast<PxShape*>(&shape);
                sweepHit.actor = const_cast<PxRigidActor*>(&actor);
            }
            return met;
        }
    }
    // The shape's own simulation shape serves when it has one; a copy is
    // made only for shapes without (the recording fake's).
    std::optional<kit::QueryShape> copy;
    if (!own.m_Shape)
        copy.emplace(own.getGeometry().any(), pose);
    btCollisionShape* targetShape = own.m_Shape ? own.m_Shape : copy->shape;
    const PxTransform targetPose = pose * (own.m_Shape ? own.m_Offset : copy->offset);
    kit::QueryShape moving(otherGeometry, otherPose);
    if (!targetShape || !moving.Convex())
        return false;
    btCollisionObject target;
    target.setCollisionShape(targetShape);
    target.setWorldTransform(kit::Bt(targetPose));
    target.setUserIndex(kit::kObjectIsQuery);

    // A geometry that already touches the shape where it starts hits at
    // distance 0; with the MTD flag at minus its depth, the normal pushing
    // it out.
    const kit::ActorCore* core = kit::CoreOf(actor);
    if (!(hitFlags & PxHitFlag::eASSUME_NO_INITIAL_OVERLAP) && core && core->m_Scene && core->m_Scene->m_World)
    {
        struct Deepest : btCollisionWorld::ContactResultCallback
        {
            bool any = false;
            btScalar depth = 0;
            btVector3 point, normal;
            btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*, int, int) override
            {
                if (cp.getDistance() <= 0 && (!any || cp.getDistance() < depth))
                {
                    any = true;
                    depth = cp.getDistance();
                    point = cp.m_positionWorldOnB;
                    normal = cp.m_normalWorldOnB;
                }
                return 0;
            }
        } deepest;
        core->m_Scene->m_World->contactPairTest(&moving.object, &target, deepest);
        if (deepest.any)
        {
            sweepHit = PxSweepHit();
            sweepHit.shape = const_cast<PxShape*>(&shape);
            sweepHit.actor = const_cast<PxRigidActor*>(&actor);
            const bool mtd = (hitFlags & PxHitFlag::eMTD) != 0;
            sweepHit.distance = mtd ? PxReal(deepest.depth) : 0.0f;
            sweepHit.position = kit::Px(deepest.point);
            sweepHit.normal = mtd ? kit::Px(deepest.normal).getNormalized() : -unitDir;
            sweepHit.flags = PxHitFlag::ePOSITION | PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
            return true;
        }
    }
    if (distance <= 0)
        return false;
    btCollisionWorld::ClosestConvexResultCallback cb(kit::Bt(otherPose.p), kit::Bt(otherPose.p + unitDir * distance));
    btCollisionWorld::objectQuerySingle(moving.Convex(), kit::Bt(otherPose), kit::Bt(PxTransform(otherPose.p + unitDir * distance, otherPose.q)),
                                        &target, targetShape, kit::Bt(targetPose), cb, 0);
    if (!cb.hasHit())
        return false;
    sweepHit = PxSweepHit();
    sweepHit.shape = const_cast<PxShape*>(&shape);
    sweepHit.actor = const_cast<PxRigidActor*>(&actor);
    sweepHit.distance = cb.m_closestHitFraction * distance;
    sweepHit.position = kit::Px(cb.m_hitPointWorld);
    sweepHit.normal = kit::Px(cb.m_hitNormalWorld).getNormalized();
    sweepHit.flags = PxHitFlag::ePOSITION | PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
    return true;
}
} // namespace korvipx
