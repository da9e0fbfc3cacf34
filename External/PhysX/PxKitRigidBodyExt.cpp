// Mass properties from shapes, forces at points and body sweeps.
#include <algorithm>
#include <LinearMath/btConvexHullComputer.h>
#include "External/PhysX/PxKitSceneImpl.h"

namespace korvipx
{
namespace kit
{
namespace
{


// Sums signed tetrahedra between the origin and each triangle of the hull's faces. Parts outside
// the solid cancel, so the origin need not lie inside. The mesh needs at least one vertex, because
// the address of the first is taken.
PxReal HullVolume(const PxConvexMesh& mesh, const PxVec3& scale)
{
    btConvexHullComputer hull;
    // The two trailing zeros turn off hull shrinking, which would otherwise reduce the volume.
    hull.compute(&mesh.getVertices()[0].x, sizeof(PxVec3), int(mesh.getNbVertices()), 0, 0);
    PxReal volume = 0;
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
        btVector3 a = hull.vertices[first->getSourceVertex()];
        // Fans each face from its first vertex. For a face v0 v1 v2 v3 this visits (v0, v1, v2)
        // and (v0, v2, v3), then stops at the edge leading back to v0. The guard bounds the walk
        // if the edges never close.
        for (int guard = 0; e->getTargetVertex() != first->getSourceVertex() && guard < 4096; ++guard)
        {
            btVector3 b = hull.vertices[e->getSourceVertex()], c = hull.vertices[e->getTargetVertex()];
            volume += a.dot(b.cross(c)) / 6.0f;
            e = e->getNextEdgeOfFace();
        }
    }
    // The absolute values remove the sign that face winding or a mirroring scale would give.
    // Volume grows with the product of the three factors, so scale (2, 1, 3) multiplies it by 6.
    return std::fabs(volume) * std::fabs(scale.x * scale.y * scale.z);
}

PxReal Volume(const KitShape& s)
{
    switch (s.getGeometryType())
    {
        case PxGeometryType::eSPHERE: { PxReal r = s.m_Geometry.sphere().radius; return 4.0f / 3.0f * kPi * r * r * r; }
        case PxGeometryType::eBOX: { PxVec3 h = s.m_Geometry.box().halfExtents; return 8 * h.x * h.y * h.z; }
        case PxGeometryType::eCAPSULE:
        {
            const PxCapsuleGeometry& c = s.m_Geometry.capsule();
            // A cylinder of length 2 * halfHeight plus the two end caps, which together make one
            // full sphere.
            return kPi * c.radius * c.radius * (2 * c.halfHeight) + 4.0f / 3.0f * kPi * c.radius * c.radius * c.radius;
        }
        case PxGeometryType::eCONVEXMESH: return HullVolume(*s.m_Geometry.convexMesh().convexMesh, s.m_Geometry.convexMesh().scale.scale);
        // Planes, triangle meshes and height fields count as having no volume, which makes
        // ComputeMass() skip them.
        default: return 0;
    }
}

// Mass, centre of mass frame and principal inertia of the body's shapes at
// `density`; false when no shape has volume.
bool ComputeMass(PxRigidBody& body, PxReal density, bool includeNonSim, PxReal& mass, PxTransform& cmass, PxVec3& inertia)
{
    ActorCore* core = CoreOf(body);
    if (!core)
        return false;
    // Only a temporary used for the inertia calculation. It does not own its children, so the
    // body's shapes outlive it; the false argument skips building a bounding tree nobody would
    // query.
    btCompoundShape compound(false, int(core->m_Shapes.size()));
    std::vector<btScalar, Allocator<btScalar>> masses;
    mass = 0;
    for (KitShape* s : core->m_Shapes)
    {
        // Shapes outside the simulation count only on request; a shape without a Bullet
        // counterpart cannot contribute inertia at all.
        if (!s->m_Shape || (!(s->m_Flags & PxShapeFlag::eSIMULATION_SHAPE) && !includeNonSim))
            continue;
        PxReal m = Volume(*s) * density;
        if (m <= 0)
            continue;
        // Child and mass must be added together: calculatePrincipalAxisTransform() matches masses
        // to children by index. Shapes that overlap are each counted in full.
        compound.addChildShape(Bt(s->SimulationPose()), s->m_Shape);
        masses.push_back(m);
        mass += m;
    }
    // Written as a negated comparison so that a NaN total fails as well.
    if (masses.empty() || !(mass > 0))
        return false;
    btTransform principal;
    btVector3 in;
    // Yields the centre of mass with the principal axes as its rotation, and the inertia along
    // those axes. That is why the inertia fits in a vector and is only meaningful together with
    // cmass.
    compound.calculatePrincipalAxisTransform(masses.data(), principal, in);
    btQuaternion q = principal.getRotation();
    cmass = PxTransform(Px(principal.getOrigin()), PxQuat(q.x(), q.y(), q.z(), q.w()));
    inertia = Px(in);
    return true;
}

bool ApplyMass(PxRigidBody& body, PxReal mass, const PxTransform& cmass, const PxVec3& inertia, const PxVec3* massLocalPose)
{
    PxTransform pose = cmass;
    // Only the position is overridden; the rotation stays, because the inertia values are
    // expressed along those principal axes.
    if (massLocalPose)
        pose.p = *massLocalPose;
    body.setMass(mass);
    body.setMassSpaceInertiaTensor(inertia);
    body.setCMassLocalPose(pose);
    return true;
}
} // namespace
} // namespace kit

bool PxRigidBodyExt::updateMassAndInertia(PxRigidBody& body, PxReal density, const PxVec3* massLocalPose, bool includeNonSimShapes)
{
    KIT_RECORD("updateMassAndInertia(" + kit::Str(density) + ")");
    // Checked before the recording exit, so both backends refuse the same arguments. The finite
    // test is needed because NaN would pass the <= 0 comparison.
    if (!kit::Finite(density) || density <= 0 || (massLocalPose && !massLocalPose->isFinite()))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxRigidBodyExt::updateMassAndInertia: invalid density or centre");
        return false;
    }
    if (kit::Recording())
        return true;
    PxReal mass;
    PxTransform cmass;
    PxVec3 inertia;
    if (!kit::ComputeMass(body, density, includeNonSimShapes, mass, cmass, inertia))
        return kit::ApplyMass(body, 1, PxTransform(), PxVec3(1, 1, 1), massLocalPose);
    return kit::ApplyMass(body, mass, cmass, inertia, massLocalPose);
}

bool PxRigidBodyExt::setMassAndUpdateInertia(PxRigidBody& body, PxReal mass, const PxVec3* massLocalPose, bool includeNonSimShapes)
{
    KIT_RECORD("setMassAndUpdateInertia(" + kit::Str(mass) + ")");
    if (!kit::Finite(mass) || mass <= 0 || (massLocalPose && !massLocalPose->isFinite()))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxRigidBodyExt::setMassAndUpdateInertia: invalid mass or centre");
        return false;
    }
    if (kit::Recording())
        return true;
    // Holds the mass at density 1, which is numerically the total volume of the counted shapes.
    PxReal unitMass;
    PxTransform cmass;
    PxVec3 inertia;
    if (!kit::ComputeMass(body, 1, includeNonSimShapes, unitMass, cmass, inertia))
        return kit::ApplyMass(body, mass, PxTransform(), PxVec3(mass, mass, mass), massLocalPose);
    // At uniform density inertia is proportional to mass, so it can be rescaled. Shapes of total
    // volume 8 given mass 4 get half the inertia computed at density 1; the centre and axes do not
    // change.
    return kit::ApplyMass(body, mass, cmass, inertia * (mass / unitMass), massLocalPose);
}

void PxRigidBodyExt::addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos, PxForceMode::Enum mode, bool wakeup)
{
    // The torque arm starts at the centre of mass in world space, not at the actor's origin.
    PxVec3 centre = (body.getGlobalPose() * body.getCMassLocalPose()).p;
    body.addForce(force, mode, wakeup);
    // Uses the same mode as the linear part so both act as a force or both as an impulse. A force
    // (0, 3, 0) applied 2 units along x from the centre adds torque (0, 0, 6).
    body.addTorque((pos - centre).cross(force), mode, wakeup);
}

void PxRigidBodyExt::addLocalForceAtLocalPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos, PxForceMode::Enum mode, bool wakeup)
{
    PxTransform pose = body.getGlobalPose();
    // The force is a direction and is only rotated, while the position is also translated. pos is
    // relative to the actor's frame, not to the centre of mass.
    addForceAtPos(body, pose.q.rotate(force), pose.transform(pos), mode, wakeup);
}

PxVec3 PxRigidBodyExt::getVelocityAtPos(const PxRigidBody& body, const PxVec3& pos)
{
    PxVec3 centre = (body.getGlobalPose() * body.getCMassLocalPose()).p;
    // Adds the spin's share to the linear velocity: turning at (0, 0, 2), a point 1 unit along x
    // from the centre gains (0, 2, 0).
    return body.getLinearVelocity() + body.getAngularVelocity().cross(pos - centre);
}

namespace
{
// The body's own shapes are never hit by its sweeps.
struct SkipSelf : PxQueryFilterCallback
{
    SkipSelf(const PxRigidActor& s, PxQueryFilterCallback* u, PxQueryFlags f) : self(&s), user(u), userFlags(f) {}
    const PxRigidActor* self;
    PxQueryFilterCallback* user;
    // The caller's flags as they were before the sweeps force ePREFILTER on; they decide whether
    // the user's callbacks run.
    PxQueryFlags userFlags;
    PxQueryHitType::Enum preFilter(const PxFilterData& fd, const PxShape* shape, const PxRigidActor* actor, PxHitFlags& flags) override
    {
        if (actor == self)
            return PxQueryHitType::eNONE;
        // The pre-filter stage is forced on just to skip the body itself, so the user's filter
        // runs only if the caller asked for it. Otherwise the shape blocks.
        return (user && (userFlags & PxQueryFlag::ePREFILTER)) ? user->preFilter(fd, shape, actor, flags) : PxQueryHitType::eBLOCK;
    }
    PxQueryHitType::Enum postFilter(const PxFilterData& fd, const PxQueryHit& hit) override
    {
        return (user && (userFlags & PxQueryFlag::ePOSTFILTER)) ? user->postFilter(fd, hit) : PxQueryHitType::eBLOCK;
    }
};

// Calls f(shape, index) for each scene-query shape of the body.
template <class F>
void ForEachQueryShape(PxRigidBody& body, F f)
{
    // Shapes are fetched in batches of 64, avoiding an allocation. With 70 shapes, the second
    // batch starts at 64 and holds 6.
    PxShape* shapes[64];
    for (PxU32 start = 0, count = body.getNbShapes(); start < count; start += 64)
    {
        PxU32 n = body.getShapes(shapes, 64, start);
        for (PxU32 i = 0; i < n; ++i)
            if (shapes[i]->getFlags() & PxShapeFlag::eSCENE_QUERY_SHAPE)
                f(*shapes[i], start + i);
    }
}
} // namespace

bool PxRigidBodyExt::linearSweepSingle(PxRigidBody& body, PxScene& scene, const PxVec3& unitDir, PxReal distance, PxHitFlags outputFlags,
                                       PxSweepHit& closestHit, PxU32& shapeIndex, const PxQueryFilterData& filterData,
                                       PxQueryFilterCallback* filterCall, const void* cache, PxReal inflation)
{
    SkipSelf skip(body, filterCall, filterData.flags);
    PxQueryFilterData fd = filterData;
    // Without this flag SkipSelf::preFilter would not be asked, and the body could hit its own
    // shapes. The change is made on a copy, leaving the caller's filter data alone.
    fd.flags |= PxQueryFlag::ePREFILTER;
    bool any = false;
    ForEachQueryShape(body, [&](PxShape& shape, PxU32 index) {
        PxGeometryHolder g = shape.getGeometry();
        PxSweepHit hit;
        // Each shape sweeps the full distance and the nearest hit wins; on a tie the earlier shape
        // stays. If nothing is hit, closestHit and shapeIndex keep their old values.
        if (scene.sweepSingle(g.any(), PxShapeExt::getGlobalPose(shape, body), unitDir, distance, outputFlags, hit, fd, &skip, cache, inflation) &&
            (!any || hit.distance < closestHit.distance))
        {
            closestHit = hit;
            shapeIndex = index;
            any = true;
        }
    });
    return any;
}

PxU32 PxRigidBodyExt::linearSweepMultiple(PxRigidBody& body, PxScene& scene, const PxVec3& unitDir, PxReal distance, PxHitFlags outputFlags,
                                          PxSweepHit* touchHits, PxU32* touchHitShapeIndices, PxU32 touchHitsSize, PxSweepHit& block,
                                          PxI32& blockingShapeIndex, bool& overflow, const PxQueryFilterData& filterData,
                                          PxQueryFilterCallback* filterCall, const void* cache, PxReal inflation)
{
    SkipSelf skip(body, filterCall, filterData.flags);
    PxQueryFilterData fd = filterData;
    fd.flags |= PxQueryFlag::ePREFILTER;
    overflow = false;
    // -1 means no block, and block is then left unwritten, so callers must check this index before
    // reading it.
    blockingShapeIndex = -1;
    PxU32 stored = 0;
    // One scratch buffer serves all shapes; each shape's touches are copied out before the next
    // sweep overwrites them.
    PxSweepHit buffer[PX_QUERY_TOUCH_BUFFER_SIZE];
    ForEachQueryShape(body, [&](PxShape& shape, PxU32 index) {
        PxGeometryHolder g = shape.getGeometry();
        PxHitBuffer<PxSweepHit> hits(buffer, PX_QUERY_TOUCH_BUFFER_SIZE);
        scene.sweep(g.any(), PxShapeExt::getGlobalPose(shape, body), unitDir, distance, hits, outputFlags, fd, &skip, cache, inflation);
        // The index is tested first because block holds no result until a first blocking hit has
        // been stored.
        if (hits.hasBlock && (blockingShapeIndex < 0 || hits.block.distance < block.distance))
            block = hits.block, blockingShapeIndex = PxI32(index);
        for (PxU32 t = 0; t < hits.nbTouches; ++t)
        {
            // A full array ends only this shape's copying. Later shapes are still swept, since one
            // of them may have a closer block. With a size of 0, touchHits is never written.
            if (stored == touchHitsSize)
            {
                overflow = true;
                break;
            }
            touchHits[stored] = hits.touches[t];
            if (touchHitShapeIndices)
                touchHitShapeIndices[stored] = index;
            ++stored;
        }
    });
    // Touches beyond the closest block do not count.
    if (blockingShapeIndex >= 0)
    {
        // Trimming waits until all shapes are done, because a later shape can bring the block
        // closer. It compacts in place and keeps the order: touches at 1, 3 and 5 with a block at
        // 3 leave 1 and 3. kept never passes t, so no unread entry is overwritten.
        PxU32 kept = 0;
        for (PxU32 t = 0; t < stored; ++t)
            if (touchHits[t].distance <= block.distance)
            {
                touchHits[kept] = touchHits[t];
                if (touchHitShapeIndices)
                    touchHitShapeIndices[kept] = touchHitShapeIndices[t];
                ++kept;
            }
        stored = kept;
    }
    return stored;
}
} // namespace korvipx
