// Capsule character controllers over the scene's sweeps: overlap recovery,
// an up pass for the step offset, a sliding side pass, a down pass and the
// slope test against the cosine of the slope limit.
#include <algorithm>
#include <cmath>
#include <vector>
#include "External/PhysX/PxCharacterController.h"
#include "External/PhysX/PxKitInternal.h"

namespace korvipx
{
namespace
{
using kit::Allocator;

// The kit's capsule axis is local X; a quarter turn about Z stands it up.
const PxQuat kUpright(0.0f, 0.0f, 0.70710678f, 0.70710678f);
// Moves stop this short of what they touch, so the next sweep starts clear.
const PxReal kBackoff = 1e-4f;
// A surface the motion does not approach does not block it.
const PxReal kApproach = -1e-4f;
// Bounds the sweeps of one side pass. In a narrow corner the slide can bounce between walls, and
// whatever motion is left after the eighth sweep is dropped.
const int kSlideIterations = 8;
// Each round queries the overlaps afresh, because a push out of one shape may lead into another.
// What still overlaps after four rounds is left for the next move.
const int kRecoveryIterations = 4;
// Size of the hit buffers kept on the stack. Sweep takes further batches through its callback,
// while the overlap and ray probes look at no more than one buffer of hits per query.
const PxU32 kTouchBatch = 32;

// Sizes and coordinates past this are refused: the sweeps' arithmetic
// (squares of sizes and distances) overflows long before the float range.
const PxReal kMaxExtent = 1e18f;

bool Finite(const PxVec3& v) { return v.isFinite(); }
// NaN and infinity fail isFinite, and the bound itself is refused too, so a coordinate of exactly
// 1e18 is out.
bool Within(const PxVec3& v) { return v.isFinite() && std::fabs(v.x) < kMaxExtent && std::fabs(v.y) < kMaxExtent && std::fabs(v.z) < kMaxExtent; }
bool Finite(const PxExtendedVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// The passes work in PxReal vectors: move narrows the stored position once at its start and widens
// the result at its end.
PxVec3 ToVec(const PxExtendedVec3& v) { return PxVec3(PxReal(v.x), PxReal(v.y), PxReal(v.z)); }
PxExtendedVec3 ToExtended(const PxVec3& v) { return PxExtendedVec3(v.x, v.y, v.z); }

class KitControllerManager;

class KitCapsuleController final : public PxCapsuleController
{
public:
    // The actor and its shape arrive already made and joined by createController. The description
    // is copied whole, so later changes to the caller's copy have no effect here.
    KitCapsuleController(KitControllerManager& manager, const PxCapsuleControllerDesc& desc, PxRigidDynamic& actor, PxShape& shape)
        : m_Manager(manager), m_Desc(desc), m_Actor(&actor), m_Shape(&shape), m_Position(desc.position)
    {
        // The passes split motion with dot products against this vector, which give true lengths
        // only if it is a unit vector. The description's check has already refused an up direction
        // too short to normalize.
        m_Up = desc.upDirection.getNormalized();
    }

    PxControllerCollisionFlags move(const PxVec3& disp, PxReal minDist, PxReal elapsedTime, const PxControllerFilters& filters,
                                    const PxObstacleContext* obstacles) override;
    // A teleport: nothing is swept, and an overlap at the new place is left for the recovery of
    // the next move. A refused position returns false and leaves the controller and its actor
    // where they were.
    bool setPosition(const PxExtendedVec3& position) override
    {
        KIT_RECORD("PxController::setPosition(" + kit::Str(ToVec(position)) + ")");
        // The raw coordinates must be finite, and the narrowed ones must also lie within the range
        // the sweeps can handle.
        if (!Finite(position) || !Within(ToVec(position)))
            return false;
        m_Position = position;
        PlaceActor();
        return true;
    }
    const PxExtendedVec3& getPosition() const override { return m_Position; }
    PxRigidDynamic* getActor() const override { return m_Actor; }
    // Zero is allowed and turns stepping off: the up pass then has nothing to add to the asked
    // motion. The new value counts from the next move.
    void setStepOffset(PxReal offset) override
    {
        KIT_RECORD("PxController::setStepOffset(" + kit::Str(offset) + ")");
        KIT_REFUSE_IF(!std::isfinite(offset) || offset < 0 || offset >= kMaxExtent, "PxController::setStepOffset");
        m_Desc.stepOffset = offset;
    }
    PxReal getStepOffset() const override { return m_Desc.stepOffset; }
    // Zero is refused here, unlike for the step offset. Sweeps inflate the capsule by this value,
    // and move subtracts it when it works out the foot's level.
    void setContactOffset(PxReal offset) override
    {
        KIT_RECORD("PxController::setContactOffset(" + kit::Str(offset) + ")");
        KIT_REFUSE_IF(!std::isfinite(offset) || offset <= 0 || offset >= kMaxExtent, "PxController::setContactOffset");
        m_Desc.contactOffset = offset;
    }
    PxReal getContactOffset() const override { return m_Desc.contactOffset; }
    // Nothing is cached between moves.
    void invalidateCache() override {}
    void* getUserData() const override { return m_Desc.userData; }
    void release() override;
    PxReal getRadius() const override { return m_Desc.radius; }
    // The centre stays where it is, so the foot moves by the change: going from 0.5 to 0.3 lifts
    // it by 0.2. No sweep or recovery runs until the next move.
    bool setRadius(PxReal radius) override
    {
        KIT_RECORD("PxCapsuleController::setRadius(" + kit::Str(radius) + ")");
        if (!std::isfinite(radius) || radius <= 0 || radius >= kMaxExtent)
            return false;
        m_Desc.radius = radius;
        ResizeShape();
        return true;
    }
    PxReal getHeight() const override { return m_Desc.height; }
    // The height is the straight part between the two cap centres, without the caps, so zero is
    // valid and gives nearly a sphere. As with the radius the centre stays put: from 2 to 1 the
    // foot rises by 0.5.
    bool setHeight(PxReal height) override
    {
        KIT_RECORD("PxCapsuleController::setHeight(" + kit::Str(height) + ")");
        if (!std::isfinite(height) || height < 0 || height >= kMaxExtent)
            return false;
        m_Desc.height = height;
        ResizeShape();
        return true;
    }
    PxCapsuleClimbingMode::Enum getClimbingMode() const override { return m_Desc.climbingMode; }

    PxRigidDynamic* Actor() const { return m_Actor; }

private:
    friend class KitControllerManager;
    // A copy of the chosen hit, since the sweep's own buffer is gone once the query returns. The
    // other fields mean something only when hit is true.
    struct Contact
    {
        bool hit = false;
        PxReal distance = 0;
        PxVec3 position, normal;
        PxShape* shape = nullptr;
        PxRigidActor* actor = nullptr;
        PxU32 face = PX_INVALID_FACE_INDEX;
    };

    // The engine's filter behind the controller's own rules: never its own
    // actor, the controller pair filter for other controllers, and every
    // accepted shape collected as a touch so the closest approaching one
    // can be chosen.
    struct MoveFilter : PxQueryFilterCallback
    {
        KitCapsuleController& self;
        const PxControllerFilters& filters;
        MoveFilter(KitCapsuleController& s, const PxControllerFilters& f) : self(s), filters(f) {}
        PxQueryHitType::Enum preFilter(const PxFilterData& data, const PxShape* shape, const PxRigidActor* actor, PxHitFlags& flags) override;
        // Keeps the hit as a touch, so this stage cannot turn one into a block that would hide the
        // shapes behind it.
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override { return PxQueryHitType::eTOUCH; }
    };

    PxCapsuleGeometry Geometry(PxReal inflation) const
    {
        return PxCapsuleGeometry(m_Desc.radius + inflation, std::max(m_Desc.height * 0.5f, 1e-6f));
    }
    PxQueryFilterData QueryData(const PxControllerFilters& filters) const
    {
        PxQueryFilterData data(filters.mFilterFlags | PxQueryFlag::ePREFILTER);
        if (filters.mFilterData)
            data.data = *filters.mFilterData;
        return data;
    }
    Contact Sweep(const PxVec3& from, const PxVec3& dir, PxReal distance, const PxControllerFilters& filters);
    bool Walkable(const Contact& contact, const PxVec3& centre, const PxControllerFilters& filters);
    void Recover(PxVec3& position, const PxControllerFilters& filters);
    void SidePass(PxVec3& position, const PxVec3& motion, PxControllerCollisionFlags& flags, const PxControllerFilters& filters);
    void Report(const Contact& contact, const PxVec3& dir, PxReal length);
    void TellReports();
    void TellReport(const Contact& contact, const PxVec3& dir, PxReal length);
    void PlaceActor() { m_Actor->setGlobalPose(PxTransform(ToVec(m_Position)), false); }
    void ResizeShape();

    KitControllerManager& m_Manager;
    PxCapsuleControllerDesc m_Desc;
    PxRigidDynamic* m_Actor;
    PxShape* m_Shape;
    PxExtendedVec3 m_Position;
    PxVec3 m_Up;
    // The contacts of the running move, each shape once: told when the move
    // ends, since a pass made again without the step is not the move made.
    struct PendingReport
    {
        Contact contact;
        PxVec3 dir;
        PxReal length;
    };
    std::vector<PendingReport, Allocator<PendingReport>> m_Reported;
};

// Owns the controllers of one scene and answers which controller an actor belongs to, which is how
// filters and reports tell a controller from ordinary geometry.
class KitControllerManager final : public PxControllerManager
{
public:
    explicit KitControllerManager(PxScene& scene) : m_Scene(scene) {}
    PxScene& getScene() const override { return m_Scene; }
    PxU32 getNbControllers() const override { return PxU32(m_Controllers.size()); }
    // Indices shift down when an earlier controller is released. One past the end gives null.
    PxController* getController(PxU32 index) override { return index < m_Controllers.size() ? m_Controllers[index] : nullptr; }
    PxController* createController(const PxCapsuleControllerDesc& desc) override;
    void setOverlapRecoveryModule(bool enable) override
    {
        KIT_RECORD(std::string("PxControllerManager::setOverlapRecoveryModule(") + (enable ? "1" : "0") + ")");
        m_Recovery = enable;
    }
    bool getOverlapRecoveryModule() const override { return m_Recovery; }
    void release() override
    {
        KIT_RECORD("PxControllerManager::release()");
        // Each controller's release calls Forget and so shortens this list; the loop ends only
        // because of that. Going from the back avoids moving the remaining entries.
        while (!m_Controllers.empty())
            m_Controllers.back()->release();
        kit::Delete(this);
    }
    // Null means an ordinary actor. This linear search runs for each candidate shape of a query,
    // so its cost grows with the number of controllers.
    KitCapsuleController* ControllerOf(const PxRigidActor* actor) const
    {
        for (KitCapsuleController* c : m_Controllers)
            if (c->Actor() == actor)
                return c;
        return nullptr;
    }
    // Only drops the pointer; destroying the controller stays with its own release.
    void Forget(KitCapsuleController* c) { m_Controllers.erase(std::remove(m_Controllers.begin(), m_Controllers.end(), c), m_Controllers.end()); }

    PxScene& m_Scene;
    bool m_Recovery = true;
    std::vector<KitCapsuleController*, Allocator<KitCapsuleController*>> m_Controllers;
};

PxQueryHitType::Enum KitCapsuleController::MoveFilter::preFilter(const PxFilterData& data, const PxShape* shape, const PxRigidActor* actor,
                                                                 PxHitFlags& flags)
{
    // The capsule starts every query in the middle of its own shape, so without this it would find
    // itself first.
    if (actor == self.m_Actor || shape == self.m_Shape)
        return PxQueryHitType::eNONE;
    // Without a pair filter other controllers are treated as obstacles. If the pair filter lets
    // the pair through, the caller's general filter below still has its say.
    if (KitCapsuleController* other = self.m_Manager.ControllerOf(actor))
        if (filters.mCCTFilterCallback && !filters.mCCTFilterCallback->filter(self, *other))
            return PxQueryHitType::eNONE;
    // QueryData forces the pre-filter flag on, so the caller's own flags are tested here: its
    // callback runs only if it asked for that. Only a "none" answer counts; a block and a touch
    // are both collected as touches.
    if (filters.mFilterCallback && (filters.mFilterFlags & PxQueryFlag::ePREFILTER) &&
        filters.mFilterCallback->preFilter(data, shape, actor, flags) == PxQueryHitType::eNONE)
        return PxQueryHitType::eNONE;
    return PxQueryHitType::eTOUCH;
}

// Returns the nearest hit that faces the motion, with a distance measured for the capsule inflated
// by the contact offset. No hit means the whole distance is free.
KitCapsuleController::Contact KitCapsuleController::Sweep(const PxVec3& from, const PxVec3& dir, PxReal distance,
                                                          const PxControllerFilters& filters)
{
    // The closest touch the motion approaches, over every batch.
    struct Closest : PxHitCallback<PxSweepHit>
    {
        PxSweepHit buffer[kTouchBatch];
        PxVec3 dir;
        Contact best;
        explicit Closest(const PxVec3& d) : PxHitCallback(buffer, kTouchBatch), dir(d) {}
        bool processTouches(const PxSweepHit* hits, PxU32 n) override
        {
            for (PxU32 i = 0; i < n; i++)
            {
                const PxSweepHit& h = hits[i];
                // Moving along +x, a wall with normal (-1,0,0) gives -1 and counts, while the
                // floor underfoot gives 0 and is skipped, so level motion is not stopped by the
                // ground. Of two hits at equal distance the first is kept.
                if (h.normal.dot(dir) > kApproach || (best.hit && h.distance >= best.distance))
                    continue;
                best.hit = true;
                best.distance = h.distance;
                best.position = h.position;
                best.normal = h.normal;
                best.shape = h.shape;
                best.actor = h.actor;
                best.face = h.faceIndex;
            }
            // True asks the query to go on with the next batch. Stopping early could miss a nearer
            // hit, since batches need not come sorted.
            return true;
        }
    } closest(dir);
    // Written as a negation so that NaN ends here too, with no hit.
    if (!(distance > 0))
        return closest.best;
    MoveFilter filter(*this, filters);
    m_Manager.m_Scene.sweep(Geometry(m_Desc.contactOffset), PxTransform(from, kUpright), dir, distance, closest,
                            PxHitFlag::eDEFAULT | PxHitFlag::eASSUME_NO_INITIAL_OVERLAP, QueryData(filters), &filter);
    return closest.best;
}

// Decides whether the ground under a landing may be stood on. The slope limit is a cosine: with
// 0.707 a normal whose up part is 0.8 passes at once, while one of 0.5 goes on to the probes. A
// limit of zero turns the test off.
bool KitCapsuleController::Walkable(const Contact& contact, const PxVec3& centre, const PxControllerFilters& filters)
{
    if (m_Desc.slopeLimit <= 0 || contact.normal.dot(m_Up) >= m_Desc.slopeLimit)
        return true;
    // A rounded cap on an edge reports the edge's direction, not a face's:
    // the faces just beside the contact, on either side, decide.
    PxVec3 across = centre - contact.position;
    // Removing the up part leaves the level direction from the contact to the capsule's axis,
    // which crosses the edge.
    across -= m_Up * across.dot(m_Up);
    const PxReal m = across.magnitude();
    // With the contact right under the centre there is no level direction to scale. The offset
    // then stays almost zero and both probes go down at the contact itself.
    if (m > 1e-6f)
        across *= 0.02f / m;
    MoveFilter filter(*this, filters);
    for (PxReal side : {1.0f, -1.0f})
    {
        PxRaycastHit touches[kTouchBatch];
        PxRaycastBuffer probe(touches, kTouchBatch);
        // Each ray starts 0.05 above the contact and runs 0.1 down, so it covers 0.05 on either
        // side of the contact's level, 0.02 away from the edge.
        m_Manager.m_Scene.raycast(contact.position + across * side + m_Up * 0.05f, -m_Up, 0.1f, probe, PxHitFlag::eDEFAULT, QueryData(filters),
                                  &filter);
        // Any touched face that is flat enough will do, not just the nearest one.
        for (PxU32 i = 0; i < probe.nbTouches; i++)
            if (touches[i].normal.dot(m_Up) >= m_Desc.slopeLimit)
                return true;
    }
    return false;
}

// Pushes the capsule out of shapes it already overlaps, for instance after a teleport or when
// something moved into it. The sweeps that follow count on starting clear.
void KitCapsuleController::Recover(PxVec3& position, const PxControllerFilters& filters)
{
    MoveFilter filter(*this, filters);
    // The bare capsule, not the inflated one: standing within the contact offset of a wall is
    // normal and must not be pushed away.
    const PxCapsuleGeometry capsule = Geometry(0);
    for (int iteration = 0; iteration < kRecoveryIterations; iteration++)
    {
        PxOverlapHit touches[kTouchBatch];
        PxOverlapBuffer overlaps(touches, kTouchBatch);
        m_Manager.m_Scene.overlap(capsule, PxTransform(position, kUpright), overlaps, QueryData(filters), &filter);
        bool moved = false;
        for (PxU32 i = 0; i < overlaps.nbTouches; i++)
        {
            PxSweepHit depth;
            // A sweep of zero length with the eMTD flag yields the way out: a negative distance is
            // the depth and the normal is the push direction. Touches without real depth are
            // passed over.
            if (!touches[i].shape || !touches[i].actor ||
                !PxShapeExt::sweep(*touches[i].shape, *touches[i].actor, m_Up, 0, capsule, PxTransform(position, kUpright), depth, PxHitFlag::eMTD) ||
                !(depth.distance < 0) || !depth.normal.isFinite())
                continue;
            // A depth of 0.03 moves the capsule by 0.0301. The next touch is measured from the new
            // position, so two shapes of one wall do not push twice.
            position += depth.normal * (-depth.distance + kBackoff);
            moved = true;
        }
        if (!moved)
            break;
    }
}

void KitCapsuleController::Report(const Contact& contact, const PxVec3& dir, PxReal length)
{
    if (!m_Desc.reportCallback || !contact.shape)
        return;
    for (const PendingReport& r : m_Reported)
        if (r.contact.shape == contact.shape)
            return;
    m_Reported.push_back(PendingReport{contact, dir, length});
}

void KitCapsuleController::TellReports()
{
    // Taken first: a receiver may move this controller again.
    std::vector<PendingReport, Allocator<PendingReport>> reports;
    reports.swap(m_Reported);
    for (const PendingReport& r : reports)
        TellReport(r.contact, r.dir, r.length);
}

void KitCapsuleController::TellReport(const Contact& contact, const PxVec3& dir, PxReal length)
{
    if (KitCapsuleController* other = m_Manager.ControllerOf(contact.actor))
    {
        PxControllersHit hit;
        hit.controller = this;
        hit.other = other;
        hit.worldPos = ToExtended(contact.position);
        hit.worldNormal = contact.normal;
        hit.dir = dir;
        hit.length = length;
        m_Desc.reportCallback->onControllerHit(hit);
        return;
    }
    PxControllerShapeHit hit;
    hit.controller = this;
    hit.shape = contact.shape;
    hit.actor = contact.actor;
    hit.triangleIndex = contact.face;
    hit.worldPos = ToExtended(contact.position);
    hit.worldNormal = contact.normal;
    hit.dir = dir;
    hit.length = length;
    m_Desc.reportCallback->onShapeHit(hit);
}

// Moves the capsule level along the side motion and turns what is left of it along each wall it
// meets. The caller's position is changed in place.
void KitCapsuleController::SidePass(PxVec3& position, const PxVec3& motion, PxControllerCollisionFlags& flags, const PxControllerFilters& filters)
{
    PxVec3 remaining = motion;
    for (int iteration = 0; iteration < kSlideIterations; iteration++)
    {
        const PxReal length = remaining.magnitude();
        if (length < 1e-6f)
            break;
        const PxVec3 dir = remaining * (1.0f / length);
        const Contact contact = Sweep(position, dir, length, filters);
        if (!contact.hit)
        {
            position += remaining;
            break;
        }
        flags |= PxControllerCollisionFlag::eCOLLISION_SIDES;
        Report(contact, dir, length);
        // A hit nearer than the back-off gives zero, so the capsule waits in place instead of
        // being moved backwards.
        const PxReal advance = std::max(0.0f, contact.distance - kBackoff);
        position += dir * advance;
        // Slide along the wall: the pass stays level, so the wall's normal
        // is taken level too.
        PxVec3 wall = contact.normal - m_Up * contact.normal.dot(m_Up);
        const PxReal m = wall.magnitude();
        PxVec3 rest = dir * (length - advance);
        // A contact normal that is straight up or down has no level part to slide along, so the
        // rest of the motion is dropped instead of dividing by almost zero.
        if (m > 1e-6f)
        {
            wall *= 1.0f / m;
            // Removes only the part that runs into the wall. A rest of (1,0,0) against the normal
            // (-0.707,0,0.707) becomes (0.5,0,0.5).
            rest -= wall * rest.dot(wall);
        }
        else
            rest = PxVec3(0, 0, 0);
        remaining = rest - m_Up * rest.dot(m_Up);
    }
}

PxControllerCollisionFlags KitCapsuleController::move(const PxVec3& disp, PxReal minDist, PxReal, const PxControllerFilters& filters,
                                                      const PxObstacleContext*)
{
    KIT_RECORD("PxController::move(" + kit::Str(disp) + ", " + kit::Str(minDist) + ")");
    // A displacement whose length or end overflows the float range would
    // leave the controller somewhere no float can say: refused too.
    if (!Finite(disp) || !std::isfinite(minDist) || !std::isfinite(disp.magnitude()) || !Within(ToVec(m_Position) + disp))
        return 0;
    m_Reported.clear();
    PxVec3 position = ToVec(m_Position);
    if (m_Manager.m_Recovery)
        Recover(position, filters);
    const PxVec3 start = position;
    if (disp.magnitude() < minDist)
    {
        m_Position = ToExtended(position);
        PlaceActor();
        return 0;
    }
    const PxReal upAmount = disp.dot(m_Up);
    const PxVec3 side = disp - m_Up * upAmount;
    const bool stepping = side.magnitude() > 1e-6f && upAmount <= 0;

    // Moves the whole way once, with or without the step offset; the flags.
    auto pass = [&](PxVec3& p, bool withStep, Contact& ground) {
        PxControllerCollisionFlags flags = 0;
        const PxReal userUp = std::max(upAmount, 0.0f);
        const PxReal raise = userUp + (withStep ? m_Desc.stepOffset : 0.0f);
        PxReal raised = 0;
        if (raise > 0)
        {
            const Contact above = Sweep(p, m_Up, raise, filters);
            raised = above.hit ? std::max(0.0f, above.distance - kBackoff) : raise;
            if (above.hit)
            {
                if (userUp > 0)
                    flags |= PxControllerCollisionFlag::eCOLLISION_UP;
                Report(above, m_Up, raise);
            }
            p += m_Up * raised;
        }
        SidePass(p, side, flags, filters);
        const PxReal down = (raised - std::min(raised, userUp)) + std::max(-upAmount, 0.0f);
        if (down > 0)
        {
            ground = Sweep(p, -m_Up, down, filters);
            if (ground.hit)
            {
                p -= m_Up * std::max(0.0f, ground.distance - kBackoff);
                flags |= PxControllerCollisionFlag::eCOLLISION_DOWN;
                Report(ground, -m_Up, down);
            }
            else
                p -= m_Up * down;
        }
        return flags;
    };

    Contact ground;
    PxControllerCollisionFlags flags = pass(position, stepping, ground);
    // Landing higher than asked on a slope too steep to walk, or on
    // something whose top stands higher above the foot than the step
    // offset: the move is made again without the step, against it as a wall.
    const PxReal climbed = (position - start).dot(m_Up) - std::max(upAmount, 0.0f);
    const PxReal foot = start.dot(m_Up) - (m_Desc.height * 0.5f + m_Desc.radius + m_Desc.contactOffset);
    const bool tooHigh = ground.position.dot(m_Up) - foot > m_Desc.stepOffset + std::max(upAmount, 0.0f) + 1e-3f;
    if ((flags & PxControllerCollisionFlag::eCOLLISION_DOWN) && climbed > 1e-4f && (tooHigh || !Walkable(ground, position, filters)))
    {
        position = start;
        m_Reported.clear();
        flags = pass(position, false, ground);
    }
    m_Position = ToExtended(position);
    PlaceActor();
    TellReports();
    return flags;
}

void KitCapsuleController::ResizeShape()
{
    m_Shape->setGeometry(Geometry(0));
}

// Leaves the manager's list first, so no later lookup can find a controller that is going away.
// Nothing may touch the object after the last line.
void KitCapsuleController::release()
{
    KIT_RECORD("PxController::release()");
    m_Manager.Forget(this);
    if (m_Actor)
        m_Actor->release();
    kit::Delete(this);
}

// Returns null if the description, the material, the actor, the shape or the memory fails, and
// releases the actor if it was already made.
PxController* KitControllerManager::createController(const PxCapsuleControllerDesc& desc)
{
    KIT_RECORD("PxControllerManager::createController(" + kit::Str(ToVec(desc.position)) + ", " + kit::Str(desc.radius) + ", " +
               kit::Str(desc.height) + ", " + kit::Str(desc.slopeLimit) + ", " + kit::Str(desc.stepOffset) + ", " + kit::Str(desc.contactOffset) + ")");
    if (!desc.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxControllerManager::createController: the description is not valid");
        return nullptr;
    }
    PxPhysics& physics = m_Scene.getPhysics();
    PxMaterial* material = desc.material;
    // Without a material of its own the controller borrows the first one the physics object holds;
    // if there is none, creation fails.
    if (!material && physics.getMaterials(&material, 1, 0) == 0)
        return nullptr;
    PxRigidDynamic* actor = physics.createRigidDynamic(PxTransform(ToVec(desc.position)));
    if (!actor)
        return nullptr;
    // Kinematic, so that gravity and contacts do not move it: its pose comes from the controller
    // alone.
    actor->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    PxShape* shape = actor->createShape(PxCapsuleGeometry(desc.radius, std::max(desc.height * 0.5f, 1e-6f)), *material,
                                        PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eSIMULATION_SHAPE);
    if (!shape)
    {
        actor->release();
        return nullptr;
    }
    // The same quarter turn the queries use, so the actor's shape and the swept capsule stand
    // alike.
    shape->setLocalPose(PxTransform(PxVec3(0, 0, 0), kUpright));
    m_Scene.addActor(*actor);
    KitCapsuleController* controller = kit::New<KitCapsuleController>(*this, desc, *actor, *shape);
    if (!controller)
    {
        actor->release();
        return nullptr;
    }
    m_Controllers.push_back(controller);
    return controller;
}
} // namespace

bool PxCapsuleControllerDesc::isValid() const
{
    const bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z) && upDirection.isFinite() &&
                        std::isfinite(slopeLimit) && std::isfinite(contactOffset) && std::isfinite(stepOffset) && std::isfinite(radius) &&
                        std::isfinite(height);
    // The step may not exceed the full height with both caps: a radius of 0.5 and a height of 1
    // allow up to 2. The slope limit, step and height may be zero, while the radius and contact
    // offset must be positive.
    return finite && upDirection.magnitude() > 1e-6f && slopeLimit >= 0 && contactOffset > 0 && stepOffset >= 0 && radius > 0 && height >= 0 &&
           stepOffset <= height + 2 * radius && radius < kMaxExtent && height < kMaxExtent && contactOffset < kMaxExtent &&
           Within(PxVec3(PxReal(position.x), PxReal(position.y), PxReal(position.z)));
}

// The manager comes from the engine's allocator, so it has to be given back through its release.
// Null means the allocation failed.
PxControllerManager* PxCreateControllerManager(PxScene& scene)
{
    KIT_RECORD("PxCreateControllerManager()");
    return kit::New<KitControllerManager>(scene);
}
} // namespace korvipx
