// Cloth of the layer: fabrics made from triangle meshes (edge phases, the
// bending pairs across shared edges, tethers to the fixed particles), cloth
// actors holding their particles, constraints, colliders and settings, and
// their place in a scene. The solver is in PxKitClothSolver.cpp.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include "External/PhysX/PxKitCloth.h"
#include "External/PhysX/PxKitSceneImpl.h"

namespace korvipx
{
namespace kit
{
namespace
{
template <class T>
using KitVector = std::vector<T, Allocator<T>>;

// Edges nearer the direction of gravity than this make the vertical phase.
const PxReal kVerticalCosine = 0.70710678f;

std::string ConfigStr(const PxClothStretchConfig& c)
{
    return Str(c.stiffness) + ", " + Str(c.stiffnessMultiplier) + ", " + Str(c.compressionLimit) + ", " + Str(c.stretchLimit);
}

// The stride is in bytes, and the size_t cast keeps the offset from wrapping in 32 bits. Item
// 400,000,000 at a stride of 12 lies 4,800,000,000 bytes in, more than a PxU32 can hold.
const uint8_t* At(const PxBoundedData& data, PxU32 i) { return static_cast<const uint8_t*>(data.data) + size_t(i) * data.stride; }

PxVec3 PointOf(const PxClothMeshDesc& desc, PxU32 i)
{
    PxVec3 p;
    // Copied byte by byte because the caller picks the address and stride, so the data need not be
    // aligned for a PxVec3.
    std::memcpy(&p, At(desc.points, i), sizeof p);
    return p;
}

PxReal InvMassOf(const PxClothMeshDesc& desc, PxU32 i)
{
    // Without masses every point is movable. No inverse mass is then 0, so the fabric gets no
    // tethers.
    if (!desc.invMasses.data)
        return 1.0f;
    PxReal w;
    std::memcpy(&w, At(desc.invMasses, i), sizeof w);
    return w;
}

PxU32 IndexOf(const PxClothMeshDesc& desc, PxU32 triangle, PxU32 corner)
{
    const uint8_t* t = At(desc.triangles, triangle);
    // The flag sets how wide each index is read, 2 bytes or 4. The stride only leads from one
    // triangle to the next, and the three corners lie packed at its start.
    if (desc.flags & PxMeshFlag::e16_BIT_INDICES)
    {
        PxU16 i;
        std::memcpy(&i, t + corner * sizeof(PxU16), sizeof i);
        return i;
    }
    PxU32 i;
    std::memcpy(&i, t + corner * sizeof(PxU32), sizeof i);
    return i;
}

bool ParticlesValid(const PxClothParticle* particles, PxU32 count)
{
    // An inverse weight of 0 passes, as it marks a fixed particle. The caller must have checked
    // the pointer, and the array must hold count entries.
    for (PxU32 i = 0; i < count; ++i)
        if (!particles[i].pos.isFinite() || !Finite(particles[i].invWeight) || particles[i].invWeight < 0)
            return false;
    return true;
}

// Radii may be +infinity (no limit), never NaN or negative infinity.
bool RadiusUsable(PxReal r) { return !std::isnan(r) && r != -std::numeric_limits<PxReal>::infinity(); }

// Shortest distances along the edges from the fixed particles (several
// sources at once), and which fixed particle each distance leads to.
void GeodesicTethers(PxU32 count, const KitVector<PxU32>& edgeStart, const KitVector<ClothConstraint>& adjacency,
                     const KitVector<PxReal>& invMass, KitVector<ClothTether>& tethers)
{
    // Dijkstra's algorithm, started from all the fixed particles at once. Infinity marks a
    // particle no path has reached yet. Edges of particle p are adjacency[edgeStart[p]] up to, but
    // not including, adjacency[edgeStart[p + 1]], so edgeStart needs count + 1 entries.
    const PxReal unreached = std::numeric_limits<PxReal>::infinity();
    KitVector<PxReal> distance(count, unreached);
    KitVector<PxU32> anchor(count, 0);
    typedef std::pair<PxReal, PxU32> Entry;
    // std::greater turns the queue into a min-heap, so the nearest entry comes out first. Pairs
    // compare by distance and then by particle index, which makes ties come out in a fixed order.
    std::priority_queue<Entry, KitVector<Entry>, std::greater<Entry>> open;
    for (PxU32 i = 0; i < count; ++i)
        if (invMass[i] == 0)
        {
            distance[i] = 0;
            anchor[i] = i;
            open.push(Entry(0.0f, i));
        }
    while (!open.empty())
    {
        const Entry e = open.top();
        open.pop();
        // A particle is pushed again whenever a shorter way to it turns up, and its older entries
        // stay in the queue. If particle 4 was pushed at 3.0 and then at 2.5, the 2.5 entry is
        // expanded and the 3.0 one is dropped here.
        if (e.first > distance[e.second])
            continue;
        for (PxU32 k = edgeStart[e.second]; k < edgeStart[e.second + 1]; ++k)
        {
            const ClothConstraint& edge = adjacency[k];
            const PxReal d = e.first + edge.rest;
            // Strictly less, so of two equal paths the first one found keeps its anchor. It also
            // ends the search: zero-length edges cannot push the same particles round and round.
            if (d < distance[edge.b])
            {
                distance[edge.b] = d;
                // The anchor is passed on along the path. With particle 0 fixed and edges 0-1 of
                // length 1 and 1-2 of length 2, particle 2 ends with distance 3 and anchor 0, not
                // 1.
                anchor[edge.b] = anchor[e.second];
                open.push(Entry(d, edge.b));
            }
        }
    }
    // Fixed particles get no tether, and neither do particles in a piece of the mesh that no fixed
    // particle connects to, since their distance is still infinite.
    for (PxU32 i = 0; i < count; ++i)
        if (invMass[i] > 0 && distance[i] < unreached)
            tethers.push_back(ClothTether{i, anchor[i], distance[i]});
}
}  // namespace

// ---------------------------------------------------------------------------
// Fabrics.
PxClothFabricPhaseType::Enum KitClothFabric::getPhaseType(PxU32 phaseIndex) const
{
    // The index counts only phases that have constraints, so its meaning varies from mesh to mesh.
    // Past the end the answer is eINVALID, and getNbConstraints gives 0.
    return phaseIndex < m_Phases.size() ? m_Phases[phaseIndex].type : PxClothFabricPhaseType::eINVALID;
}

PxU32 KitClothFabric::getNbConstraints(PxU32 phaseIndex) const
{
    return phaseIndex < m_Phases.size() ? PxU32(m_Phases[phaseIndex].constraints.size()) : 0;
}

void KitClothFabric::release()
{
    KIT_RECORD("PxClothFabric::release()");
    // The count is raised by KitCloth's constructor and lowered by its destructor. Deleting the
    // fabric earlier would leave those cloths with a dangling reference, so every cloth has to be
    // released first.
    if (m_References > 0)
        return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxClothFabric::release: %u cloths still use the fabric", m_References);
    Untrack(this);
    Delete(this);
}
}  // namespace kit

PxClothFabric* PxClothFabricCreate(PxPhysics&, const PxClothMeshDesc& desc, const PxVec3& gravityDirection, bool useGeodesicTether)
{
    using namespace kit;
    // Recorded ahead of the scripted failure and the checks, so that a call which returns null is
    // logged as well.
    KIT_RECORD("PxClothFabricCreate(" + std::to_string(desc.points.count) + ", " + std::to_string(desc.triangles.count) + ", " +
               Str(gravityDirection) + ", " + std::to_string(useGeodesicTether) + ")");
    if (ScriptedFailure("PxClothFabricCreate"))
        return nullptr;
    const PxU32 count = desc.points.count;
    const size_t indexSize = (desc.flags & PxMeshFlag::e16_BIT_INDICES) ? sizeof(PxU16) : sizeof(PxU32);
    // Each stride must cover one whole element, or reads would overlap the next one and could run
    // past the end. A triangle needs at least 6 bytes with 16-bit indices and 12 with 32-bit ones.
    // Masses may be left out, but if given they need a stride too.
    if (count == 0 || !desc.points.data || desc.points.stride < sizeof(PxVec3) || desc.triangles.count == 0 || !desc.triangles.data ||
        desc.triangles.stride < 3 * indexSize || (desc.invMasses.data && desc.invMasses.stride < sizeof(PxReal)) || !gravityDirection.isFinite())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxClothFabricCreate: the mesh description is not valid");
        return nullptr;
    }
    KitVector<PxVec3> points(count);
    KitVector<PxReal> invMass(count);
    for (PxU32 i = 0; i < count; ++i)
    {
        points[i] = PointOf(desc, i);
        invMass[i] = InvMassOf(desc, i);
        if (!points[i].isFinite() || !Finite(invMass[i]) || invMass[i] < 0)
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxClothFabricCreate: point %u is not finite or has a negative inverse mass", i);
            return nullptr;
        }
    }

    // Every triangle edge with the corner across it, sorted by edge.
    struct HalfEdge
    {
        // a is the smaller index and b the larger, so the two triangles beside an edge produce the
        // same pair whichever way they wind. Sorting then puts them next to each other, and
        // including opposite in the order makes the result independent of triangle order.
        PxU32 a, b, opposite;
        bool operator<(const HalfEdge& o) const { return a != o.a ? a < o.a : b != o.b ? b < o.b : opposite < o.opposite; }
    };
    KitVector<HalfEdge> halfEdges;
    halfEdges.reserve(size_t(desc.triangles.count) * 3);
    for (PxU32 t = 0; t < desc.triangles.count; ++t)
    {
        PxU32 v[3] = {IndexOf(desc, t, 0), IndexOf(desc, t, 1), IndexOf(desc, t, 2)};
        // Checked before the indices go into any edge, because points[] and edgeStart[] are later
        // indexed with them unchecked.
        if (v[0] >= count || v[1] >= count || v[2] >= count)
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxClothFabricCreate: triangle %u names a point past the %u points", t, count);
            return nullptr;
        }
        for (int e = 0; e < 3; ++e)
        {
            PxU32 a = v[e], b = v[(e + 1) % 3];
            // A triangle that repeats a corner has a side without length. Triangle (5, 5, 7) skips
            // 5-5 and gives edge 5-7 twice, both times with 5 as the opposite corner.
            if (a == b)
                continue;
            halfEdges.push_back(HalfEdge{std::min(a, b), std::max(a, b), v[(e + 2) % 3]});
        }
    }
    std::sort(halfEdges.begin(), halfEdges.end());

    // Every check that can refuse the mesh is done by now. Past the null test below nothing
    // returns early, so the fabric cannot leak; a new check belongs above this line.
    KitClothFabric* fabric = New<KitClothFabric>();
    if (!fabric)
        return nullptr;
    fabric->m_ParticleCount = count;
    KitClothFabric::Phase vertical{PxClothFabricPhaseType::eVERTICAL, {}}, horizontal{PxClothFabricPhaseType::eHORIZONTAL, {}},
        bending{PxClothFabricPhaseType::eBENDING, {}};
    const PxVec3 down = gravityDirection.getNormalized();
    // If the direction has no length, no edge can be vertical and all of them go to the horizontal
    // phase.
    const bool hasDown = down.magnitudeSquared() > 0;
    for (size_t i = 0; i < halfEdges.size();)
    {
        // i to j spans all entries of one edge, so each edge yields one stretch constraint however
        // many triangles share it. For triangles (0, 1, 2) and (2, 1, 3) the six entries form five
        // edges. Edge 1-2 has opposites 0 and 3, which adds the bending pair 0-3.
        size_t j = i;
        while (j < halfEdges.size() && halfEdges[j].a == halfEdges[i].a && halfEdges[j].b == halfEdges[i].b)
            ++j;
        const HalfEdge& e = halfEdges[i];
        const PxVec3 d = points[e.b] - points[e.a];
        const PxReal length = d.magnitude();
        // fabs makes edges that point up count like those that point down. With down (0, -1, 0),
        // edge (1, -2, 0) has length 2.236 and dot 2, above 0.707 * 2.236 = 1.581, so it is
        // vertical; edge (2, -1, 0) has dot 1 and is horizontal. Without the length test a
        // zero-length edge would pass as 0 >= 0.
        const bool isVertical = hasDown && length > 0 && std::fabs(d.dot(down)) >= kVerticalCosine * length;
        (isVertical ? vertical : horizontal).constraints.push_back(ClothConstraint{e.a, e.b, length});
        // Two triangles on the edge: their far corners keep their distance.
        if (j - i >= 2 && halfEdges[i].opposite != halfEdges[i + 1].opposite)
        {
            // The opposites differ here, which matters because a repeated triangle or a repeated
            // corner would otherwise tie a particle to itself. The rest length is the straight
            // distance between the far corners in the given mesh, so its bend at creation is the
            // rest shape.
            const PxU32 c = halfEdges[i].opposite, f = halfEdges[i + 1].opposite;
            bending.constraints.push_back(ClothConstraint{c, f, (points[f] - points[c]).magnitude()});
        }
        i = j;
    }
    // Empty phases are left out, and the rest keep the order vertical, horizontal, bending. A mesh
    // without vertical edges has its horizontal phase at index 0, so callers must ask getPhaseType
    // instead of assuming an index.
    for (KitClothFabric::Phase* phase : {&vertical, &horizontal, &bending})
        if (!phase->constraints.empty())
            fabric->m_Phases.push_back(std::move(*phase));

    // Tethers to the fixed particles.
    const bool anyFixed = std::find(invMass.begin(), invMass.end(), 0.0f) != invMass.end();
    // With no fixed particle there is nothing to tether to, and both branches are skipped.
    if (anyFixed && useGeodesicTether)
    {
        // Both directions of every edge, grouped by their first particle.
        KitVector<PxU32> edgeStart(size_t(count) + 1, 0);
        // Counts the neighbours of particle p in slot p + 1, so that the running sum below turns
        // counts into start offsets. The five edges 0-1, 0-2, 1-2, 1-3 and 2-3 give 0, 2, 3, 3, 2
        // and then 0, 2, 5, 8, 10: particle 1 owns entries 2 to 4. Bending pairs are left out, as
        // they are not edges of the mesh.
        for (const KitClothFabric::Phase& phase : fabric->m_Phases)
            if (phase.type != PxClothFabricPhaseType::eBENDING)
                for (const ClothConstraint& c : phase.constraints)
                    ++edgeStart[c.a + 1], ++edgeStart[c.b + 1];
        for (PxU32 i = 0; i < count; ++i)
            edgeStart[i + 1] += edgeStart[i];
        KitVector<ClothConstraint> adjacency(edgeStart[count]);
        // The next free slot of each particle, starting at its offset. It is a copy because
        // edgeStart itself must stay intact for the search. This pass has to visit exactly the
        // constraints counted above, or the groups would overlap.
        KitVector<PxU32> fill(edgeStart.begin(), edgeStart.end() - 1);
        for (const KitClothFabric::Phase& phase : fabric->m_Phases)
            if (phase.type != PxClothFabricPhaseType::eBENDING)
                for (const ClothConstraint& c : phase.constraints)
                {
                    adjacency[fill[c.a]++] = ClothConstraint{c.a, c.b, c.rest};
                    adjacency[fill[c.b]++] = ClothConstraint{c.b, c.a, c.rest};
                }
        GeodesicTethers(count, edgeStart, adjacency, invMass, fabric->m_Tethers);
    }
    else if (anyFixed)
    {
        // Straight-line tethers: each movable particle goes to its nearest fixed one, even in a
        // separate piece of the mesh, where the geodesic search would give none. The work grows
        // with the square of the particle count.
        for (PxU32 i = 0; i < count; ++i)
        {
            if (invMass[i] == 0)
                continue;
            // Holds a squared distance until the root is taken for the tether. On a tie the fixed
            // particle with the lowest index wins.
            PxReal best = std::numeric_limits<PxReal>::infinity();
            PxU32 anchor = 0;
            for (PxU32 k = 0; k < count; ++k)
                if (invMass[k] == 0 && (points[k] - points[i]).magnitudeSquared() < best)
                    best = (points[k] - points[i]).magnitudeSquared(), anchor = k;
            fabric->m_Tethers.push_back(ClothTether{i, anchor, std::sqrt(best)});
        }
    }
    // The callback gets a bare void*, so it must cast back to the very type that was registered,
    // here PxClothFabric*. release() refuses while cloths use the fabric, so cloths have to go
    // before fabrics when everything is torn down.
    Track(static_cast<PxClothFabric*>(fabric), OwnedOrder::eMESH, [](void* o) { static_cast<PxClothFabric*>(o)->release(); });
    return fabric;
}

namespace kit
{
// ---------------------------------------------------------------------------
// Cloths.
KitCloth::KitCloth(KitClothFabric& fabric, const PxTransform& pose, const PxClothParticle* particles, PxU16 flags)
    : m_Fabric(fabric), m_Flags(flags), m_Particles(particles, particles + fabric.m_ParticleCount), m_Previous(m_Particles),
      m_SolveWeights(fabric.m_ParticleCount), m_Pose(pose), m_PreviousPose(pose), m_Target(pose)
{
    // Keeps KitClothFabric::release() from deleting the fabric while this cloth refers to it. The
    // destructor takes the count back.
    ++m_Fabric.m_References;
}

KitCloth::~KitCloth()
{
    --m_Fabric.m_References;
}

PxScene* KitCloth::getScene() const { return m_Scene; }

void KitCloth::release()
{
    Untrack(static_cast<PxActor*>(this));
    KIT_RECORD("PxCloth::release()");
    // The scene holds a plain pointer to the cloth in m_Cloths, so the cloth has to leave it
    // before its memory goes.
    if (m_Scene)
        m_Scene->removeActor(*this, false);
    Delete(this);
}

void KitCloth::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    KIT_RECORD("PxCloth::setActorFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
    m_ActorFlags = PxU8(value ? (m_ActorFlags | flag) : (m_ActorFlags & ~flag));
}

PxBounds3 KitCloth::getWorldBounds(PxReal inflation) const
{
    if (m_Particles.empty())
        return PxBounds3(m_Pose.p, m_Pose.p);
    // Starts from a real particle rather than the origin, which might lie outside the cloth.
    // Particles are stored in the cloth's frame and are moved by the current pose, not the target
    // pose.
    PxVec3 lo = m_Pose.transform(m_Particles[0].pos), hi = lo;
    for (const PxClothParticle& p : m_Particles)
    {
        const PxVec3 w = m_Pose.transform(p.pos);
        lo = PxVec3(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
        hi = PxVec3(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
    }
    // inflation scales the box about its centre, with 1 leaving it as it is. For x from 2 to 6 and
    // inflation 1.5 the centre is 4 and the half extent 3, giving 1 to 7.
    const PxVec3 centre = (lo + hi) * 0.5f, extent = (hi - lo) * (0.5f * inflation);
    return PxBounds3(centre - extent, centre + extent);
}

void KitCloth::setParticles(const PxClothParticle* current, const PxClothParticle* previous)
{
    KIT_RECORD(std::string("setParticles(") + Str(current) + ", " + Str(previous) + ")");
    const PxU32 n = getNbParticles();
    // Both arrays are checked before either is copied, so a refused call leaves the particles as
    // they were. Each must hold getNbParticles() entries.
    KIT_REFUSE_IF(!current || !ParticlesValid(current, n) || (previous && !ParticlesValid(previous, n)), "PxCloth::setParticles");
    std::copy(current, current + n, m_Particles.begin());
    // Without previous positions the current ones serve for both, so the particles carry no
    // movement over from before the call.
    std::copy(previous ? previous : current, (previous ? previous : current) + n, m_Previous.begin());
    wakeUp();
}

PxClothParticleData* KitCloth::lockParticleData(PxDataAccessFlags flags)
{
    KIT_RECORD("lockParticleData(" + std::to_string(flags) + ")");
    // Many readers or one writer: a write lock blocks every further lock, while a read lock blocks
    // only a request to write.
    if (m_Lock & PxDataAccessFlag::eWRITABLE)
    {
        KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxCloth::lockParticleData: the data is locked for writing");
        return nullptr;
    }
    if ((flags & PxDataAccessFlag::eWRITABLE) && m_Lock)
    {
        KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxCloth::lockParticleData: the data is locked for reading");
        return nullptr;
    }
    // The readable bit is set whatever was asked for, so m_Lock is nonzero during any lock and the
    // test above for an existing one works.
    m_Lock |= flags | PxDataAccessFlag::eREADABLE;
    // The cloth is its own particle data object, and these pointers lead straight into its arrays.
    // Writes take effect at once rather than at unlock(), and the caller frees nothing.
    particles = m_Particles.data();
    previousParticles = m_Previous.data();
    return this;
}

PxClothParticleData* KitCloth::lockParticleData() const
{
    // Even a read lock changes m_Lock and the two pointers, hence the cast. Asking only for
    // eREADABLE is refused just when a write lock is held.
    return const_cast<KitCloth*>(this)->lockParticleData(PxDataAccessFlag::eREADABLE);
}

void KitCloth::unlock()
{
    KIT_RECORD("PxClothParticleData::unlock()");
    // Only a write lock leads to the check and the wake-up, so reading the particles leaves a
    // sleeping cloth asleep.
    if (m_Lock & PxDataAccessFlag::eWRITABLE)
    {
        // Written particles that are not finite would poison the solver: they
        // go back to their previous place (or the frame's origin).
        for (size_t i = 0; i < m_Particles.size(); ++i)
            if (!m_Particles[i].pos.isFinite() || !Finite(m_Particles[i].invWeight) || m_Particles[i].invWeight < 0)
            {
                KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxClothParticleData::unlock: particle %zu is not finite", i);
                m_Particles[i] = m_Previous[i].pos.isFinite() ? m_Previous[i] : PxClothParticle(PxVec3(), 0.0f);
            }
        wakeUp();
    }
    m_Lock = 0;
}

void KitCloth::setMotionConstraints(const PxClothParticleMotionConstraint* constraints)
{
    KIT_RECORD(std::string("setMotionConstraints(") + Str(constraints) + ")");
    // Null removes all motion constraints and returns early, without waking the cloth.
    if (!constraints)
    {
        m_Motion.clear();
        return;
    }
    const PxU32 n = getNbParticles();
    for (PxU32 i = 0; i < n; ++i)
        KIT_REFUSE_IF(!constraints[i].pos.isFinite() || !RadiusUsable(constraints[i].radius), "PxCloth::setMotionConstraints");
    // Giving the same constraints again does nothing. Code that passes them every frame would
    // otherwise reset the still time through wakeUp() on each call.
    if (m_Motion.size() == n && std::equal(constraints, constraints + n, m_Motion.begin(), [](const PxClothParticleMotionConstraint& a, const PxClothParticleMotionConstraint& b) {
            return a.pos == b.pos && a.radius == b.radius;
        }))
        return;
    m_Motion.assign(constraints, constraints + n);
    wakeUp();
}

bool KitCloth::getMotionConstraints(PxClothParticleMotionConstraint* buffer) const
{
    // False means there are no constraints or no buffer, and nothing is written. Otherwise the
    // buffer must have room for getNbParticles() entries.
    if (!buffer || m_Motion.empty())
        return false;
    std::copy(m_Motion.begin(), m_Motion.end(), buffer);
    return true;
}

void KitCloth::setSeparationConstraints(const PxClothParticleSeparationConstraint* constraints)
{
    KIT_RECORD(std::string("setSeparationConstraints(") + Str(constraints) + ")");
    if (!constraints)
    {
        m_Separation.clear();
        return;
    }
    // The whole array is checked before the old constraints are replaced, so one bad entry leaves
    // them all in place.
    const PxU32 n = getNbParticles();
    for (PxU32 i = 0; i < n; ++i)
        KIT_REFUSE_IF(!constraints[i].pos.isFinite() || !RadiusUsable(constraints[i].radius), "PxCloth::setSeparationConstraints");
    m_Separation.assign(constraints, constraints + n);
}

bool KitCloth::getSeparationConstraints(PxClothParticleSeparationConstraint* buffer) const
{
    if (!buffer || m_Separation.empty())
        return false;
    std::copy(m_Separation.begin(), m_Separation.end(), buffer);
    return true;
}

void KitCloth::setCollisionSpheres(const PxClothCollisionSphere* spheres, PxU32 count)
{
    KIT_RECORD("setCollisionSpheres(" + std::to_string(count) + ")");
    KIT_REFUSE_IF(count > 0 && !spheres, "PxCloth::setCollisionSpheres");
    // All spheres are checked, including those past the limit that would be cut off below. One bad
    // sphere refuses the whole call.
    for (PxU32 i = 0; i < count; ++i)
        KIT_REFUSE_IF(!spheres[i].pos.isFinite() || !Finite(spheres[i].radius) || spheres[i].radius < 0, "PxCloth::setCollisionSpheres");
    if (count > PX_CLOTH_MAX_COLLISION_SPHERES)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxCloth::setCollisionSpheres: %u spheres, only the first %u are used", count, PX_CLOTH_MAX_COLLISION_SPHERES);
        count = PX_CLOTH_MAX_COLLISION_SPHERES;
    }
    m_Spheres.assign(spheres, spheres + count);
    // Capsules name their spheres by index, so those whose sphere is gone must go too. Cutting
    // five spheres to three drops capsule {1, 4} and keeps {0, 2}. count has been clamped by now,
    // and a count of 0 removes every capsule.
    m_Capsules.erase(std::remove_if(m_Capsules.begin(), m_Capsules.end(), [&](const Capsule& c) { return c.first >= count || c.second >= count; }),
                     m_Capsules.end());
}

void KitCloth::getCollisionSpheres(PxClothCollisionSphere* buffer) const
{
    // The caller must provide room for every stored sphere; no size is passed to check against.
    if (buffer)
        std::copy(m_Spheres.begin(), m_Spheres.end(), buffer);
}

void KitCloth::addCollisionCapsule(PxU32 first, PxU32 second)
{
    KIT_RECORD("addCollisionCapsule(" + std::to_string(first) + ", " + std::to_string(second) + ")");
    // Both spheres must have been set already, so setCollisionSpheres comes first.
    KIT_REFUSE_IF(first >= m_Spheres.size() || second >= m_Spheres.size() || first == second, "PxCloth::addCollisionCapsule");
    // A capsule has no direction, so {2, 5} equals {5, 2}. A repeat is ignored before the limit is
    // tested and so raises no error even when the cloth is full.
    for (const Capsule& c : m_Capsules)
        if ((c.first == first && c.second == second) || (c.first == second && c.second == first))
            return;
    if (m_Capsules.size() >= PX_CLOTH_MAX_COLLISION_CAPSULES)
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxCloth::addCollisionCapsule: a cloth takes at most %u capsules", PX_CLOTH_MAX_COLLISION_CAPSULES);
    m_Capsules.push_back(Capsule{first, second});
}

void KitCloth::setVirtualParticles(PxU32 count, const PxU32* indices, PxU32 weightCount, const PxVec3* weights)
{
    KIT_RECORD("setVirtualParticles(" + std::to_string(count) + ", " + std::to_string(weightCount) + ")");
    KIT_REFUSE_IF((count > 0 && !indices) || (weightCount > 0 && !weights), "PxCloth::setVirtualParticles");
    for (PxU32 i = 0; i < weightCount; ++i)
        KIT_REFUSE_IF(!weights[i].isFinite(), "PxCloth::setVirtualParticles");
    const PxU32 n = getNbParticles();
    // Each virtual particle takes four numbers: three particle indices and the index of a weight
    // vector. With one weight, {0, 1, 2, 0} is accepted if the cloth has at least three particles,
    // and {0, 1, 2, 1} is refused.
    for (PxU32 i = 0; i < count; ++i)
        KIT_REFUSE_IF(indices[4 * i] >= n || indices[4 * i + 1] >= n || indices[4 * i + 2] >= n || indices[4 * i + 3] >= weightCount,
                      "PxCloth::setVirtualParticles");
    m_Virtual.resize(count);
    for (PxU32 i = 0; i < count; ++i)
        m_Virtual[i] = VirtualParticle{{indices[4 * i], indices[4 * i + 1], indices[4 * i + 2]}, indices[4 * i + 3]};
    m_VirtualWeights.assign(weights, weights + weightCount);
}

void KitCloth::setStretchConfig(PxClothFabricPhaseType::Enum type, const PxClothStretchConfig& c)
{
    KIT_RECORD("setStretchConfig(" + std::to_string(type) + ", " + ConfigStr(c) + ")");
    // The type is used as an index into m_Stretch, so it must lie strictly between eINVALID and
    // eCOUNT. The limits meet at 1: compression runs from 0 to 1 and stretch from 1 upwards.
    KIT_REFUSE_IF(type <= PxClothFabricPhaseType::eINVALID || type >= PxClothFabricPhaseType::eCOUNT || !Finite(c.stiffness) || c.stiffness < 0 ||
                      c.stiffness > 1 || !Finite(c.stiffnessMultiplier) || c.stiffnessMultiplier < 0 || !Finite(c.compressionLimit) ||
                      c.compressionLimit < 0 || c.compressionLimit > 1 || !Finite(c.stretchLimit) || c.stretchLimit < 1,
                  "PxCloth::setStretchConfig");
    m_Stretch[type] = c;
}

PxClothStretchConfig KitCloth::getStretchConfig(PxClothFabricPhaseType::Enum type) const
{
    // An unknown type gives a default config rather than reading outside the array.
    return type > PxClothFabricPhaseType::eINVALID && type < PxClothFabricPhaseType::eCOUNT ? m_Stretch[type] : PxClothStretchConfig();
}

void KitCloth::setTetherConfig(const PxClothTetherConfig& c)
{
    KIT_RECORD("setTetherConfig(" + Str(c.stiffness) + ", " + Str(c.stretchLimit) + ")");
    KIT_REFUSE_IF(!Finite(c.stiffness) || c.stiffness < 0 || c.stiffness > 1 || !Finite(c.stretchLimit) || c.stretchLimit < 1, "PxCloth::setTetherConfig");
    m_Tether = c;
}

void KitCloth::setDampingCoefficient(const PxVec3& d)
{
    KIT_RECORD("setDampingCoefficient(" + Str(d) + ")");
    KIT_REFUSE_IF(!d.isFinite() || d.x < 0 || d.y < 0 || d.z < 0 || d.x > 1 || d.y > 1 || d.z > 1, "PxCloth::setDampingCoefficient");
    m_Damping = d;
}

void KitCloth::setInertiaScale(PxReal scale)
{
    KIT_RECORD("setInertiaScale(" + Str(scale) + ")");
    KIT_REFUSE_IF(!Finite(scale), "PxCloth::setInertiaScale");
    m_InertiaScale = scale;
}

void KitCloth::setFrictionCoefficient(PxReal friction)
{
    KIT_RECORD("setFrictionCoefficient(" + Str(friction) + ")");
    KIT_REFUSE_IF(!Finite(friction) || friction < 0 || friction > 1, "PxCloth::setFrictionCoefficient");
    m_Friction = friction;
}

void KitCloth::setCollisionMassScale(PxReal scale)
{
    KIT_RECORD("setCollisionMassScale(" + Str(scale) + ")");
    KIT_REFUSE_IF(!Finite(scale) || scale < 0, "PxCloth::setCollisionMassScale");
    m_CollisionMassScale = scale;
}

void KitCloth::setExternalAcceleration(const PxVec3& a)
{
    KIT_RECORD("setExternalAcceleration(" + Str(a) + ")");
    KIT_REFUSE_IF(!a.isFinite(), "PxCloth::setExternalAcceleration");
    m_ExternalAcceleration = a;
}

void KitCloth::setSolverFrequency(PxReal frequency)
{
    KIT_RECORD("setSolverFrequency(" + Str(frequency) + ")");
    KIT_REFUSE_IF(!Finite(frequency) || frequency <= 0, "PxCloth::setSolverFrequency");
    m_SolverFrequency = frequency;
}

void KitCloth::setSleepLinearVelocity(PxReal threshold)
{
    KIT_RECORD("setSleepLinearVelocity(" + Str(threshold) + ")");
    KIT_REFUSE_IF(!Finite(threshold) || threshold < 0, "PxCloth::setSleepLinearVelocity");
    m_SleepVelocity = threshold;
}

void KitCloth::setClothFlag(PxClothFlag::Enum flag, bool value)
{
    KIT_RECORD("setClothFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
    m_Flags = PxClothFlags(value ? (m_Flags | flag) : (m_Flags & ~flag));
}

void KitCloth::setTargetPose(const PxTransform& pose)
{
    KIT_RECORD("setTargetPose(" + Str(pose) + ")");
    KIT_REFUSE_IF(!pose.isValid(), "PxCloth::setTargetPose");
    // Normalised before the comparison, because the stored pose is normalised as well; a slightly
    // scaled quaternion would otherwise look like a move.
    const PxTransform target(pose.p, pose.q.getNormalized());
    // Compared with the current pose, not the earlier target. A target equal to where the cloth
    // already is does not wake it.
    if (!(target.p == m_Pose.p && target.q == m_Pose.q))
        wakeUp();
    m_Target = target;
}

void KitCloth::setGlobalPose(const PxTransform& pose)
{
    KIT_RECORD("PxCloth::setGlobalPose(" + Str(pose) + ")");
    KIT_REFUSE_IF(!pose.isValid(), "PxCloth::setGlobalPose");
    // A move of the frame by itself, which the particles follow without
    // feeling it.
    m_Pose = m_PreviousPose = m_Target = PxTransform(pose.p, pose.q.getNormalized());
}

void KitCloth::clearInterpolation()
{
    KIT_RECORD("clearInterpolation()");
    // With both poses equal, the frame has no movement left between them. The target is kept,
    // unlike in setGlobalPose, which sets all three.
    m_PreviousPose = m_Pose;
}

void KitCloth::wakeUp()
{
    KIT_RECORD("PxCloth::wakeUp()");
    // The still time is cleared with the flag, so stillness counted before the wake-up does not
    // carry over.
    m_Sleeping = false;
    m_StillTime = 0;
}

void KitCloth::putToSleep()
{
    KIT_RECORD("PxCloth::putToSleep()");
    m_Sleeping = true;
    // Making the previous positions equal to the current ones drops the movement between them, so
    // the cloth does not resume it when woken.
    m_Previous = m_Particles;
}

// ---------------------------------------------------------------------------
PxCloth* KitPhysics::createCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles, PxU16 flags)
{
    KIT_RECORD("createCloth(" + Str(pose) + ", " + std::to_string(fabric.getNbParticles()) + ", " + std::to_string(flags) + ")");
    if (ScriptedFailure("createCloth"))
        return nullptr;
    // The cloth needs the layer's own fabric class for m_ParticleCount and the reference count, so
    // any other PxClothFabric is refused. particles must hold that many entries, as the
    // constructor copies them all.
    KitClothFabric* kitFabric = dynamic_cast<KitClothFabric*>(&fabric);
    if (!kitFabric || !pose.isValid() || !particles || !ParticlesValid(particles, kitFabric->m_ParticleCount))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createCloth: the pose, fabric or particles are not valid");
        return nullptr;
    }
    KitCloth* cloth = New<KitCloth>(*kitFabric, PxTransform(pose.p, pose.q.getNormalized()), particles, flags);
    // Registered as PxActor*, the same type release() passes to Untrack. With several base
    // classes, pointers to different bases of one object may differ in address.
    Track(static_cast<PxActor*>(cloth), OwnedOrder::eACTOR, [](void* o) { static_cast<PxActor*>(o)->release(); });
    return cloth;
}

bool AddClothToScene(KitScene& scene, PxActor& actor)
{
    // The result tells whether the actor was a cloth, not whether it was added. A cloth that is in
    // a scene already reports an error and still returns true, so the caller need not try it as
    // another kind of actor.
    KitCloth* cloth = dynamic_cast<KitCloth*>(&actor);
    if (!cloth)
        return false;
    if (cloth->m_Scene)
    {
        KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxScene::addActor: the cloth is in a scene already");
        return true;
    }
    // The cloth's scene pointer and the scene's list must change together: release() relies on the
    // pointer to find the scene, and SimulateCloths walks the list.
    cloth->m_Scene = &scene;
    scene.m_Cloths.push_back(cloth);
    return true;
}

bool RemoveClothFromScene(KitScene& scene, PxActor& actor)
{
    KitCloth* cloth = dynamic_cast<KitCloth*>(&actor);
    if (!cloth)
        return false;
    // Also catches a cloth that is in no scene, as its m_Scene is then null. The result has the
    // same meaning as in AddClothToScene.
    if (cloth->m_Scene != &scene)
    {
        KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxScene::removeActor: the cloth is not in this scene");
        return true;
    }
    cloth->m_Scene = nullptr;
    scene.m_Cloths.erase(std::remove(scene.m_Cloths.begin(), scene.m_Cloths.end(), &actor), scene.m_Cloths.end());
    return true;
}

void SimulateCloths(KitScene& scene, PxReal dt)
{
    // The recording backend simulates nothing, so particles stay exactly as they were set.
    if (Recording())
        return;
    // The static_cast relies on the list holding only cloths, which AddClothToScene ensures with
    // its dynamic_cast before it adds one.
    for (PxActor* actor : scene.m_Cloths)
        static_cast<KitCloth*>(actor)->Simulate(dt, scene.m_Gravity);
}
}  // namespace kit
}  // namespace korvipx
