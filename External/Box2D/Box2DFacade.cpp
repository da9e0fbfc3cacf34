// The layer over the system's Box2D build: checks before every call that
// could assert, and the engine's additions built from the library's public
// and protected members.
#include "External/Box2D/Box2D.h"
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

// These start values hold until something assigns the variable. Changing one has no effect on
// fixtures that exist already: they carry their own copy of the velocity threshold and of the
// polygon radius from the moment they were created.
float b2_velocityThreshold = 1.0f;
float b2_maxLinearCorrection = 0.2f;
float b2_maxAngularCorrection = 0.13962635f;
float b2_maxTranslation = 100.0f;
// Computed once at program start (100 squared is 10000). Code that assigns b2_maxTranslation later
// must assign the square as well; the same holds for the rotation pair below.
float b2_maxTranslationSquared = b2_maxTranslation * b2_maxTranslation;
float b2_maxRotation = 157.07964f;
float b2_maxRotationSquared = b2_maxRotation * b2_maxRotation;
float b2_polygonRadius = 0.01f;
float b2_baumgarte = 0.2f;
float b2_toiBaugarte = 0.75f;
float b2_timeToSleep = 0.5f;
float b2_linearSleepTolerance = 0.01f;
float b2_angularSleepTolerance = 0.034906585f;

namespace
{
    void DefaultRefusalLog(const char* message) { std::fprintf(stderr, "%s\n", message); }
    // Never null: the setter swaps a null for the default, so Refuse can call through it
    // unchecked.
    Box2DRefusalLogFunction* s_RefusalLog = &DefaultRefusalLog;
    int s_RefusalCount = 0;
    Box2DMassHook* s_MassHook = nullptr;
    // The end-of-step pass has work only with a sensor fixture or an
    // ignored contact somewhere: a world without either skips its walk
    // over every contact. (Counts that stay high only cost the walk.)
    int s_SensorFixtures = 0;
    // Counts changes of the ignored flag made through SetIgnored. A contact the library destroys
    // while ignored is not subtracted, so this is an upper hint for skipping work and no exact
    // number.
    int s_IgnoredContacts = 0;

    // Cached per fixture by the mass reset; a fixture leaves the table when
    // it is destroyed here (or with its body).
    struct JointSpring
    {
        // Kept as given by the caller, because stiffness and damping depend on the masses and must
        // be worked out again whenever those change.
        float frequencyHz;
        float dampingRatio;
    };
    // Keyed by the joint's address, which the library may hand out again after a joint is
    // destroyed. That is why creating and destroying a joint both erase the entry.
    std::unordered_map<const b2Joint*, JointSpring>& JointSprings()
    {
        // A local static is built on first use, so callers do not depend on the order in which
        // global objects are initialised.
        static std::unordered_map<const b2Joint*, JointSpring> s_Springs;
        return s_Springs;
    }

    // Turns frequency and damping ratio into the stiffness and damping the library stores. With
    // two bodies of mass 2 the effective mass is 2·2/(2+2) = 1, so 1 Hz at ratio 0.5 gives a
    // stiffness of (2π)² ≈ 39.5 and a damping of 2·1·0.5·2π ≈ 6.28. The result is tied to the
    // masses at the time of the call.
    void ApplyJointSpring(b2Joint& joint, const JointSpring& spring)
    {
        float stiffness = 0.0f, damping = 0.0f;
        b2Body* a = joint.GetBodyA();
        b2Body* b = joint.GetBodyB();
        switch (joint.GetType())
        {
            case e_distanceJoint:
                b2LinearStiffness(stiffness, damping, spring.frequencyHz, spring.dampingRatio, a, b);
                static_cast<b2DistanceJoint&>(joint).SetStiffness(stiffness);
                static_cast<b2DistanceJoint&>(joint).SetDamping(damping);
                break;
            case e_wheelJoint:
                b2LinearStiffness(stiffness, damping, spring.frequencyHz, spring.dampingRatio, a, b);
                static_cast<b2WheelJoint&>(joint).SetStiffness(stiffness);
                static_cast<b2WheelJoint&>(joint).SetDamping(damping);
                break;
            case e_mouseJoint:
                b2LinearStiffness(stiffness, damping, spring.frequencyHz, spring.dampingRatio, a, b);
                static_cast<b2MouseJoint&>(joint).SetStiffness(stiffness);
                static_cast<b2MouseJoint&>(joint).SetDamping(damping);
                break;
            // A weld's spring resists rotation, so it is converted from the bodies' moments of
            // inertia instead of their masses.
            case e_weldJoint:
                b2AngularStiffness(stiffness, damping, spring.frequencyHz, spring.dampingRatio, a, b);
                static_cast<b2WeldJoint&>(joint).SetStiffness(stiffness);
                static_cast<b2WeldJoint&>(joint).SetDamping(damping);
                break;
            // Joint types without a case here are left unchanged.
            default:
                break;
        }
    }

    // The body's mass changed: its spring joints convert again.
    void RefreshJointSprings(b2Body& body)
    {
        // Mass resets are frequent and springs may be absent, so an empty table saves the walk
        // over the joints.
        if (JointSprings().empty())
            return;
        // The body's joint list holds joints in which it is body A as well as those in which it is
        // body B, so a change on either side reaches the spring.
        for (b2JointEdge* edge = body.GetJointList(); edge != nullptr; edge = edge->next)
        {
            auto it = JointSprings().find(edge->joint);
            if (it != JointSprings().end())
                ApplyJointSpring(*edge->joint, it->second);
        }
    }

    // Has to run before the library destroys the body: that call also destroys the attached
    // joints, and the list walked here goes with them.
    void ForgetJointSprings(b2Body& body)
    {
        for (b2JointEdge* edge = body.GetJointList(); edge != nullptr; edge = edge->next)
            JointSprings().erase(edge->joint);
    }

    std::unordered_map<const b2Fixture*, b2AreaMassData>& FixtureMasses()
    {
        static std::unordered_map<const b2Fixture*, b2AreaMassData> s_Masses;
        return s_Masses;
    }
    // Handed out by reference for fixtures without a table entry, so a lookup always has something
    // valid to return.
    const b2AreaMassData kNoMass;

    // Counts and logs a refusal. It always returns false so that a checking function can write
    // "return Refuse(...)"; functions that return a pointer call it and return null themselves.
    bool Refuse(const char* message)
    {
        s_RefusalCount++;
        s_RefusalLog(message);
        return false;
    }

    // False for NaN and for both infinities. Range checks elsewhere rely on this running first,
    // since a comparison such as "v < 0" is false for NaN and would let it through.
    bool Finite(float v) { return std::isfinite(v); }
    bool Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

    // The world is locked while it steps, which includes the listener callbacks made during the
    // step. Changing its structure then trips a library assert, so callers test here first; the
    // message is logged only when the world is locked.
    bool Unlocked(const b2World& world, const char* what)
    {
        if (!world.IsLocked())
            return true;
        return Refuse(what);
    }
    bool Unlocked(const b2Body& body, const char* what) { return Unlocked(*body.GetWorld(), what); }

    // The library's protected contact members, reached as members of the
    // base through a class derived from it (never constructed).
    struct ContactAccess : b2Contact
    {
        // Naming the protected member through the derived class satisfies the access rules, while
        // the resulting pointer has the type "member of b2Contact" and so works on contacts the
        // library created itself.
        static uint32 b2Contact::*Flags() { return &ContactAccess::m_flags; }
        typedef void (b2Contact::*UpdateFunction)(b2ContactListener*);
        static UpdateFunction UpdateMember() { return &ContactAccess::Update; }
        static const uint32 kEnabled = e_enabledFlag;
    };
    const uint32 kContactEnabledFlag = ContactAccess::kEnabled;

    // Takes the moved proxies' pairs from the broad phase and drops them.
    struct PairDropper
    {
        // Called by the broad phase for the pairs it found; doing nothing means no contact is made
        // from them.
        void AddPair(void*, void*) {}
    };

    struct ProxyQuery
    {
        const b2BroadPhase* broadPhase;
        b2QueryProxyCallback* callback;
        // Called by the broad phase's tree for overlapping proxies. The tree stores enlarged
        // boxes, so a proxy can be reported although its exact box lies slightly outside the
        // query. The answer is passed straight back, and false ends the search.
        bool QueryCallback(int32 proxyId)
        {
            return callback->ReportFixtureProxy(static_cast<const b2FixtureProxy*>(broadPhase->GetUserData(proxyId)));
        }
    };

    // Stands in for the world's listener during a step: an ignored contact
    // that the library's update enabled again is disabled before the solver
    // sees it, and everything is forwarded.
    class IgnoringListener : public b2ContactListener
    {
    public:
        // The target is called without a null check, so it must be a real listener that outlives
        // this object; Step substitutes the silent one for null.
        explicit IgnoringListener(b2ContactListener* target) : m_Target(target) {}
        void BeginContact(b2Contact* contact) override { m_Target->BeginContact(contact); }
        void EndContact(b2Contact* contact) override { m_Target->EndContact(contact); }
        void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override
        {
            // The library's contact update sets the enabled flag again each time, then calls
            // PreSolve for touching contacts without a sensor. This is the last point at which the
            // solver can still be kept from acting on them.
            if (IsIgnored(*contact))
                contact->SetEnabled(false);
            // Forwarded after the disabling, so the engine's listener sees the contact as disabled
            // and has the final say on its state.
            m_Target->PreSolve(contact, oldManifold);
        }
        void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override { m_Target->PostSolve(contact, impulse); }

    private:
        b2ContactListener* m_Target;
    };
    // The library's base listener has empty callbacks, so it can stand in where the world has
    // none.
    b2ContactListener s_SilentListener;

    // The world offers its contact manager only as const. The world passed in is itself not const,
    // so writing through the cast reference is allowed.
    b2ContactManager& ContactManager(b2World& world) { return const_cast<b2ContactManager&>(world.GetContactManager()); }

    // Needs the fixture alive, since it reads the sensor flag. The guard keeps the count from
    // falling below zero.
    void ForgetFixture(const b2Fixture& fixture)
    {
        FixtureMasses().erase(&fixture);
        if (fixture.IsSensor() && s_SensorFixtures > 0)
            s_SensorFixtures--;
    }

    // Destroying a body destroys its fixtures without passing through DestroyFixture, so their
    // table entries and sensor counts are settled here beforehand.
    void ForgetFixtures(const b2Body& body)
    {
        for (const b2Fixture* f = body.GetFixtureList(); f != nullptr; f = f->GetNext())
            ForgetFixture(*f);
    }

    // Works on the fixture's own shape, which the library cloned at creation; the caller's shape
    // in the definition keeps its radius. Circles are skipped because their radius is their real
    // size.
    void ApplyPolygonRadius(b2Fixture& fixture)
    {
        b2Shape* shape = fixture.GetShape();
        if (shape->GetType() == b2Shape::e_polygon || shape->GetType() == b2Shape::e_edge)
            shape->m_radius = b2_polygonRadius;
    }

    // Tells whether a shape can be handed to the library. A null shape, an unknown type, a
    // negative radius or a single non-finite coordinate fails the whole shape. The type is checked
    // before each cast, which makes the static casts valid.
    bool ValidShape(const b2Shape* shape)
    {
        if (shape == nullptr || !Finite(shape->m_radius) || shape->m_radius < 0.0f)
            return false;
        switch (shape->GetType())
        {
            case b2Shape::e_circle:
                return Finite(static_cast<const b2CircleShape*>(shape)->m_p);
            case b2Shape::e_edge:
            {
                const b2EdgeShape* edge = static_cast<const b2EdgeShape*>(shape);
                return Finite(edge->m_vertex0) && Finite(edge->m_vertex1) && Finite(edge->m_vertex2) && Finite(edge->m_vertex3);
            }
            case b2Shape::e_polygon:
            {
                const b2PolygonShape* polygon = static_cast<const b2PolygonShape*>(shape);
                // The count is checked before the loop because the vertices sit in a fixed array;
                // a larger count would read past its end.
                if (polygon->m_count < 3 || polygon->m_count > b2_maxPolygonVertices)
                    return false;
                for (int i = 0; i < polygon->m_count; i++)
                    if (!Finite(polygon->m_vertices[i]) || !Finite(polygon->m_normals[i]))
                        return false;
                return Finite(polygon->m_centroid);
            }
            case b2Shape::e_chain:
            {
                const b2ChainShape* chain = static_cast<const b2ChainShape*>(shape);
                // A chain needs at least one segment, hence two vertices, and its vertices live in
                // separately allocated memory that is null for a chain not yet filled.
                if (chain->m_count < 2 || chain->m_vertices == nullptr)
                    return false;
                for (int i = 0; i < chain->m_count; i++)
                    if (!Finite(chain->m_vertices[i]))
                        return false;
                return true;
            }
            default:
                return false;
        }
    }
}

void SetBox2DRefusalLog(Box2DRefusalLogFunction* log) { s_RefusalLog = log != nullptr ? log : &DefaultRefusalLog; }
int GetBox2DRefusalCount() { return s_RefusalCount; }

void ComputeMass(const b2Shape& shape, b2AreaMassData& out, float density)
{
    // The library fills only the base part; the area is added by the cases below.
    b2MassData& base = out;
    shape.ComputeMass(&base, density);
    switch (shape.GetType())
    {
        case b2Shape::e_circle:
            out.area = b2_pi * shape.m_radius * shape.m_radius;
            break;
        case b2Shape::e_polygon:
        {
            // At density 1 a polygon's mass equals its area. A second run is used instead of
            // dividing by the density, which would fail at 0. A 2 by 1 box at density 3 gets mass
            // 6 from the first run and area 2 from this one.
            b2MassData unit;
            shape.ComputeMass(&unit, 1.0f);
            out.area = unit.mass;
            break;
        }
        case b2Shape::e_edge:
        {
            const b2EdgeShape& edge = static_cast<const b2EdgeShape&>(shape);
            out.mass = 0.0f;
            out.I = 0.0f;
            out.center = 0.5f * (edge.m_vertex1 + edge.m_vertex2);
            out.area = 0.0f;
            break;
        }
        default:
            out.mass = 0.0f;
            out.I = 0.0f;
            out.center.SetZero();
            out.area = 0.0f;
            break;
    }
}

void ComputeAABB(const b2Shape& shape, b2AABB& out, const b2Transform& xf, int childIndex, bool includeRadius)
{
    shape.ComputeAABB(&out, xf, childIndex);
    const bool skinned = shape.GetType() == b2Shape::e_polygon || shape.GetType() == b2Shape::e_edge;
    if (skinned && !includeRadius)
    {
        const b2Vec2 r(shape.m_radius, shape.m_radius);
        out.lowerBound += r;
        out.upperBound -= r;
    }
}

void SetBox2DMassHook(Box2DMassHook* hook) { s_MassHook = hook; }

// The one way to recompute a body's mass that also keeps its springs right. The hook must set the
// mass itself and must not call this function for the same body, which would recurse.
void ResetMassData(b2Body& body)
{
    if (!Unlocked(body, "Box2D: a body's mass cannot be reset while the world steps"))
        return;
    if (s_MassHook != nullptr && body.GetUserData().pointer != 0)
        s_MassHook(body);
    else
        body.ResetMassData();
    // Comes last because the conversion reads the new masses.
    RefreshJointSprings(body);
}

bool SetMassData(b2Body& body, const b2MassData& data)
{
    if (!Finite(data.mass) || !Finite(data.I) || !Finite(data.center) || data.mass < 0.0f)
        return Refuse("Box2D: refused non-finite or negative mass data");
    // The library moves the inertia to the centre of mass and asserts that
    // what is left is positive; rounding can leave none for a small shape
    // far from the body's origin.
    if (data.I > 0.0f && !body.IsFixedRotation() && body.GetType() == b2_dynamicBody)
    {
        // The library replaces a mass of zero by 1 on a dynamic body, so the test has to use the
        // same value.
        const float mass = data.mass > 0.0f ? data.mass : 1.0f;
        // Moves the inertia from the body origin to the centre of mass. With mass 2 and centre (3,
        // 0) the shift is 2·9 = 18: an inertia of 19 leaves 1 and passes, 18 leaves 0 and is
        // refused. Written as a negated "greater than" so that a NaN from overflowing terms is
        // refused too.
        if (!(data.I - mass * b2Dot(data.center, data.center) > 0.0f))
            return Refuse("Box2D: refused an inertia that leaves none about the centre of mass");
    }
    if (!Unlocked(body, "Box2D: mass data cannot be set while the world steps"))
        return false;
    // The library ignores this for bodies that are not dynamic, so a true result there does not
    // mean the mass changed.
    body.SetMassData(&data);
    RefreshJointSprings(body);
    return true;
}

// The reference into the table stays valid while other fixtures are added, but not after this
// fixture's entry is erased. Copy the data if it must outlive the fixture.
const b2AreaMassData& GetFixtureMassData(const b2Fixture& fixture)
{
    auto it = FixtureMasses().find(&fixture);
    return it != FixtureMasses().end() ? it->second : kNoMass;
}

void SetFixtureMassData(const b2Fixture& fixture, const b2AreaMassData& data) { FixtureMasses()[&fixture] = data; }

// Values are checked before the lock, so a bad definition is reported as such even during a step.
// Negative damping is refused, while a negative gravity scale is accepted.
b2Body* CreateBody(b2World& world, const b2BodyDef& def)
{
    if (!Finite(def.position) || !Finite(def.angle) || !Finite(def.linearVelocity) || !Finite(def.angularVelocity) ||
        !Finite(def.linearDamping) || !Finite(def.angularDamping) || !Finite(def.gravityScale) || def.linearDamping < 0.0f ||
        def.angularDamping < 0.0f)
    {
        Refuse("Box2D: refused a body definition with non-finite or negative values");
        return nullptr;
    }
    if (!Unlocked(world, "Box2D: a body cannot be created while the world steps"))
        return nullptr;
    return world.CreateBody(&def);
}

void DestroyBody(b2World& world, b2Body* body)
{
    if (body == nullptr || !Unlocked(world, "Box2D: a body cannot be destroyed while the world steps"))
        return;
    // Both tables are cleared while the body's lists still exist, and only after the lock check,
    // so a refused call leaves the cached data intact.
    ForgetFixtures(*body);
    ForgetJointSprings(*body);
    world.DestroyBody(body);
}

b2Fixture* CreateFixture(b2Body& body, const b2FixtureDef& def, bool resetMass)
{
    if (!ValidShape(def.shape) || !Finite(def.density) || def.density < 0.0f || !Finite(def.friction) || def.friction < 0.0f ||
        !Finite(def.restitution) || def.restitution < 0.0f)
    {
        Refuse("Box2D: refused a fixture definition with an invalid shape or non-finite values");
        return nullptr;
    }
    if (!Unlocked(body, "Box2D: a fixture cannot be created while the world steps"))
        return nullptr;
    // Created without density, so the library does not reset the mass
    // itself; the engine's rule runs below when asked.
    b2FixtureDef copy = def;
    copy.density = 0.0f;
    // Overrides whatever threshold the caller's definition holds, so that the tunable decides for
    // all fixtures made here.
    copy.restitutionThreshold = b2_velocityThreshold;
    b2Fixture* fixture = body.CreateFixture(&copy);
    if (fixture == nullptr)
        return nullptr;
    // Setting the density does not touch the body's mass in the library, so the real value can be
    // stored now without a reset.
    fixture->SetDensity(def.density);
    ApplyPolygonRadius(*fixture);
    if (def.isSensor)
        s_SensorFixtures++;
    // A fixture without density adds no mass, so the reset is skipped even when asked for.
    if (resetMass && def.density > 0.0f)
        ResetMassData(body);
    return fixture;
}

void DestroyFixture(b2Body& body, b2Fixture* fixture, bool resetMass)
{
    // A null fixture or one belonging to another body is passed over silently, without a refusal
    // being counted.
    if (fixture == nullptr || fixture->GetBody() != &body)
        return;
    if (!Unlocked(body, "Box2D: a fixture cannot be destroyed while the world steps"))
        return;
    ForgetFixture(*fixture);
    // The library resets the mass with the remaining fixtures, asserting
    // on an inertia about the centre that float cancellation left at or
    // below zero (far or thin pieces): it sees them without density, and
    // the engine's rule, which refuses such mass data, runs afterwards.
    // Without a reset the mass stays as it was.
    b2MassData kept;
    // The inertia read here is about the body origin, the same form SetMassData expects, so the
    // values can be handed back unchanged below.
    body.GetMassData(&kept);
    // Remembers which fixtures were set to zero and their densities; those already at zero need no
    // restoring and are left out.
    std::vector<std::pair<b2Fixture*, float>> densities;
    for (b2Fixture* other = body.GetFixtureList(); other != nullptr; other = other->GetNext())
        if (other != fixture && other->GetDensity() != 0.0f)
        {
            densities.push_back(std::make_pair(other, other->GetDensity()));
            other->SetDensity(0.0f);
        }
    body.DestroyFixture(fixture);
    // Must come before the mass reset, which would otherwise find the remaining fixtures
    // weightless.
    for (const std::pair<b2Fixture*, float>& d : densities)
        d.first->SetDensity(d.second);
    if (resetMass)
        ResetMassData(body);
    else if (body.GetType() == b2_dynamicBody)
        body.SetMassData(&kept);
}

b2Joint* CreateJoint(b2World& world, const b2JointDef& def)
{
    if (def.bodyA == nullptr || def.bodyB == nullptr)
    {
        Refuse("Box2D: refused a joint without two bodies");
        return nullptr;
    }
    if (!Unlocked(world, "Box2D: a joint cannot be created while the world steps"))
        return nullptr;
    b2Joint* joint = world.CreateJoint(&def);
    // The new joint may sit at the address of one that was destroyed with no cleanup here; a
    // leftover spring would be applied to it at the next mass change.
    JointSprings().erase(joint);
    return joint;
}

void DestroyJoint(b2World& world, b2Joint* joint)
{
    if (joint == nullptr || !Unlocked(world, "Box2D: a joint cannot be destroyed while the world steps"))
        return;
    JointSprings().erase(joint);
    world.DestroyJoint(joint);
}

// Stores the frequency form first, replacing any earlier one, then applies it at once. The stored
// entry is what RefreshJointSprings reads after later mass changes.
bool SetJointSpring(b2Joint& joint, float frequencyHz, float dampingRatio)
{
    if (!Finite(frequencyHz) || frequencyHz < 0.0f || !Finite(dampingRatio) || dampingRatio < 0.0f)
        return Refuse("Box2D: refused a non-finite or negative spring");
    const JointSpring spring = {frequencyHz, dampingRatio};
    JointSprings()[&joint] = spring;
    ApplyJointSpring(joint, spring);
    return true;
}

// The two outputs are left as they were when the answer is false.
bool GetJointSpring(const b2Joint& joint, float& frequencyHz, float& dampingRatio)
{
    auto it = JointSprings().find(&joint);
    if (it == JointSprings().end())
        return false;
    frequencyHz = it->second.frequencyHz;
    dampingRatio = it->second.dampingRatio;
    return true;
}

b2MouseJoint* CreateMouseJoint(b2World& world, const b2MouseJointDef23& def)
{
    if (def.bodyA == nullptr || def.bodyB == nullptr || !Finite(def.target) || !Finite(def.localAnchorB) || !Finite(def.maxForce) ||
        def.maxForce < 0.0f || !Finite(def.frequencyHz) || def.frequencyHz < 0.0f || !Finite(def.dampingRatio) || def.dampingRatio < 0.0f)
    {
        Refuse("Box2D: refused a mouse joint definition with non-finite or negative values");
        return nullptr;
    }
    if (!Unlocked(world, "Box2D: a joint cannot be created while the world steps"))
        return nullptr;
    // The library takes its anchor on B from the target: start the joint
    // at the wanted anchor's world place, then move the target.
    b2MouseJointDef stock;
    stock.bodyA = def.bodyA;
    stock.bodyB = def.bodyB;
    stock.collideConnected = def.collideConnected;
    stock.userData = def.userData;
    // With body B at (10, 0) unrotated and a local anchor of (1, 0), the joint starts at (11, 0),
    // from which the library derives the anchor (1, 0). Moving the target to (15, 2) afterwards
    // leaves that anchor alone and makes the joint pull it there.
    stock.target = def.bodyB->GetWorldPoint(def.localAnchorB);
    stock.maxForce = def.maxForce;
    b2LinearStiffness(stock.stiffness, stock.damping, def.frequencyHz, def.dampingRatio, def.bodyA, def.bodyB);
    b2MouseJoint* joint = static_cast<b2MouseJoint*>(world.CreateJoint(&stock));
    joint->SetTarget(def.target);
    // Records the frequency form so that the spring follows later mass changes. It also overwrites
    // any entry left at this address, which matters because the joint was not made through
    // CreateJoint above.
    SetJointSpring(*joint, def.frequencyHz, def.dampingRatio);
    return joint;
}

bool SetTransform(b2Body& body, const b2Vec2& position, float angle)
{
    if (!Finite(position) || !Finite(angle))
        return Refuse("Box2D: refused a non-finite body transform");
    if (!Unlocked(body, "Box2D: a body cannot be moved while the world steps"))
        return false;
    body.SetTransform(position, angle);
    return true;
}

// No lock check is needed, as the library allows velocity changes during a step. For a static body
// the library ignores the value and the answer is still true.
bool SetLinearVelocity(b2Body& body, const b2Vec2& velocity)
{
    if (!Finite(velocity))
        return Refuse("Box2D: refused a non-finite linear velocity");
    body.SetLinearVelocity(velocity);
    return true;
}

bool SetAngularVelocity(b2Body& body, float omega)
{
    if (!Finite(omega))
        return Refuse("Box2D: refused a non-finite angular velocity");
    // An expected situation rather than bad input, so it answers false without logging or counting
    // a refusal.
    if (body.GetType() == b2_staticBody || body.IsFixedRotation())
        return false;
    body.SetAngularVelocity(omega);
    return true;
}

bool SetLinearDamping(b2Body& body, float damping)
{
    if (!Finite(damping) || damping < 0.0f)
        return Refuse("Box2D: refused a non-finite or negative linear damping");
    body.SetLinearDamping(damping);
    return true;
}

bool SetAngularDamping(b2Body& body, float damping)
{
    if (!Finite(damping) || damping < 0.0f)
        return Refuse("Box2D: refused a non-finite or negative angular damping");
    body.SetAngularDamping(damping);
    return true;
}

bool SetGravityScale(b2Body& body, float scale)
{
    if (!Finite(scale))
        return Refuse("Box2D: refused a non-finite gravity scale");
    body.SetGravityScale(scale);
    return true;
}

bool SetBodyType(b2Body& body, b2BodyType type)
{
    if (!Unlocked(body, "Box2D: a body's type cannot change while the world steps"))
        return false;
    // An unchanged type counts as success and leaves mass and contacts alone.
    if (body.GetType() == type)
        return true;
    body.SetType(type);
    // The library has just reset the mass by its own rule; for a dynamic body the engine's rule
    // must replace that result.
    if (type == b2_dynamicBody)
        ResetMassData(body);
    return true;
}

bool RepairStaticBody(b2Body& body, const b2Vec2& position, float angle)
{
    if (body.GetType() != b2_staticBody || !Finite(position) || !Finite(angle))
        return false;
    // A healthy body is left alone, so its contacts survive and the function can be called on
    // bodies routinely.
    if (Finite(body.GetPosition()) && Finite(body.GetAngle()) && Finite(body.GetLinearVelocity()) && Finite(body.GetAngularVelocity()))
        return false;
    if (!Unlocked(body, "Box2D: a static body cannot be repaired while the world steps"))
        return false;
    body.SetTransform(position, angle);
    // The library's setters leave a static body's velocities alone; it
    // zeroes them when the body becomes static.
    body.SetType(b2_kinematicBody);
    // The library returns early when the type is unchanged, so setting static directly would do
    // nothing; the detour through kinematic makes it a real change.
    body.SetType(b2_staticBody);
    return true;
}

bool SetFixedRotation(b2Body& body, bool fixed)
{
    if (!Unlocked(body, "Box2D: a body's rotation cannot be fixed while the world steps"))
        return false;
    // Leaving early matters: on a real change the library also sets the angular velocity to zero.
    if (body.IsFixedRotation() == fixed)
        return true;
    body.SetFixedRotation(fixed);
    // The library reset the mass by its own rule while changing the flag, so the engine's rule
    // runs again over it.
    ResetMassData(body);
    return true;
}

// True means the values were accepted, not that the body will move: the library ignores forces on
// bodies that are not dynamic, and on sleeping ones unless wake is set. The other force and
// impulse functions below behave alike.
bool ApplyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point, bool wake)
{
    if (!Finite(force) || !Finite(point))
        return Refuse("Box2D: refused a non-finite force");
    body.ApplyForce(force, point, wake);
    return true;
}

bool ApplyForceToCenter(b2Body& body, const b2Vec2& force, bool wake)
{
    if (!Finite(force))
        return Refuse("Box2D: refused a non-finite force");
    body.ApplyForceToCenter(force, wake);
    return true;
}

bool ApplyTorque(b2Body& body, float torque, bool wake)
{
    if (!Finite(torque))
        return Refuse("Box2D: refused a non-finite torque");
    body.ApplyTorque(torque, wake);
    return true;
}

bool ApplyLinearImpulse(b2Body& body, const b2Vec2& impulse, const b2Vec2& point, bool wake)
{
    if (!Finite(impulse) || !Finite(point))
        return Refuse("Box2D: refused a non-finite impulse");
    body.ApplyLinearImpulse(impulse, point, wake);
    return true;
}

bool ApplyAngularImpulse(b2Body& body, float impulse, bool wake)
{
    if (!Finite(impulse))
        return Refuse("Box2D: refused a non-finite angular impulse");
    body.ApplyAngularImpulse(impulse, wake);
    return true;
}

bool SetGravity(b2World& world, const b2Vec2& gravity)
{
    if (!Finite(gravity))
        return Refuse("Box2D: refused a non-finite gravity");
    world.SetGravity(gravity);
    return true;
}

void UpdateSensorContacts(b2World& world)
{
    if (s_SensorFixtures == 0 && s_IgnoredContacts == 0)
        return;
    b2ContactManager& manager = ContactManager(world);
    uint32 b2Contact::*flags = ContactAccess::Flags();
    ContactAccess::UpdateFunction update = ContactAccess::UpdateMember();
    for (b2Contact* c = world.GetContactList(); c != nullptr; c = c->GetNext())
    {
        const bool ignored = ((*c).*flags & kBox2DContactIgnoredFlag) != 0;
        // The library enables a contact on every update but reports PreSolve only for touching
        // ones without a sensor. The remaining ignored contacts are disabled here, and the next
        // test then skips them.
        if (ignored)
            (*c).*flags &= ~kContactEnabledFlag;
        if (((*c).*flags & kContactEnabledFlag) == 0)
            continue;
        b2Fixture* a = c->GetFixtureA();
        b2Fixture* b = c->GetFixtureB();
        if (!a->IsSensor() && !b->IsSensor())
            continue;
        const b2Body* bodyA = a->GetBody();
        const b2Body* bodyB = b->GetBody();
        // At least one side must be awake and able to move; otherwise the overlap cannot have
        // changed since the last update.
        const bool movingA = bodyA->IsAwake() && bodyA->GetType() != b2_staticBody;
        const bool movingB = bodyB->IsAwake() && bodyB->GetType() != b2_staticBody;
        if (!movingA && !movingB)
            continue;
        ((*c).*update)(manager.m_contactListener);
    }
}

bool Step(b2World& world, float dt, int velocityIterations, int positionIterations)
{
    // A step of zero is accepted; it updates contacts without advancing time.
    if (!Finite(dt) || dt < 0.0f)
        return Refuse("Box2D: refused a non-finite or negative time step");
    if (!Unlocked(world, "Box2D: the world cannot step inside its own step"))
        return false;
    b2ContactManager& manager = ContactManager(world);
    b2ContactListener* own = manager.m_contactListener != nullptr ? manager.m_contactListener : &s_SilentListener;
    // Lives on the stack, so the world must not keep pointing at it after this function returns.
    IgnoringListener forwarder(own);
    manager.m_contactListener = &forwarder;
    world.Step(dt, velocityIterations, positionIterations);
    // Runs while the forwarder is still installed, so events from the trigger pass reach the
    // engine's listener by the same route as those of the step.
    UpdateSensorContacts(world);
    // When the world had no listener, it keeps the silent one from here on instead of null.
    manager.m_contactListener = own;
    return true;
}

void FlushPendingContacts(b2World& world)
{
    if (world.IsLocked())
        return;
    PairDropper dropper;
    // Finding the pairs also empties the broad phase's list of moved proxies, so a dropped pair
    // does not come back by itself; a proxy has to move or be touched again first.
    ContactManager(world).m_broadPhase.UpdatePairs(&dropper);
}

// Call after changing the tunable, since fixtures hold a copy. Contacts that exist already keep
// the threshold they took when they were made.
void ApplyVelocityThreshold(b2World& world)
{
    for (b2Body* body = world.GetBodyList(); body != nullptr; body = body->GetNext())
        for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
            f->SetRestitutionThreshold(b2_velocityThreshold);
}

void SetIgnored(b2Contact& contact, bool ignored)
{
    uint32 b2Contact::*flags = ContactAccess::Flags();
    const bool was = (contact.*flags & kBox2DContactIgnoredFlag) != 0;
    // Counted only when the flag really changes, so ignoring the same contact twice adds one, not
    // two.
    if (ignored && !was)
        s_IgnoredContacts++;
    else if (!ignored && was && s_IgnoredContacts > 0)
        s_IgnoredContacts--;
    if (ignored)
    {
        contact.*flags &= ~kContactEnabledFlag;
        contact.*flags |= kBox2DContactIgnoredFlag;
    }
    else
    {
        contact.*flags &= ~kBox2DContactIgnoredFlag;
        // Enabled again at once, without waiting for the library's next update to do it.
        contact.*flags |= kContactEnabledFlag;
    }
}

bool IsIgnored(const b2Contact& contact) { return (GetContactFlags(contact) & kBox2DContactIgnoredFlag) != 0; }

uint32_t GetContactFlags(const b2Contact& contact) { return contact.*ContactAccess::Flags(); }

void QueryProxyAABB(const b2World& world, b2QueryProxyCallback* callback, const b2AABB& aabb)
{
    // A null callback or non-finite box ends the query silently, with no proxy reported and no
    // refusal counted.
    if (callback == nullptr || !Finite(aabb.lowerBound) || !Finite(aabb.upperBound))
        return;
    const b2BroadPhase& broadPhase = world.GetContactManager().m_broadPhase;
    ProxyQuery query{&broadPhase, callback};
    broadPhase.Query(&query, aabb);
}
