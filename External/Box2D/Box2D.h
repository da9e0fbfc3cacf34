#pragma once
// The rigid-body world of 2D physics as the engine calls it: the system's
// Box2D library (Debian's 2.4.1 build) behind a narrow layer that keeps the
// 2.3 names the engine was written against and adds what the engine needs of
// the world: run-time solver tunables, the ignored-contact flag, a proxy
// query, dropping of pending broad-phase pairs, the end-of-step pass over
// trigger contacts, fixtures created or destroyed without a mass reset, a
// per-fixture mass cache with shape areas, boxes without the skin radius, the
// engine's own mass rule behind every mass reset, the fixed-rotation refusal
// of the angular-velocity setter and a mouse joint whose anchor is given.
//
// Conventions:
// - Engine code includes only this header, never Box2D's own.
// - The library is built with its asserts on, and an assert ends the
//   process. Every call here that hands a value to the library first checks
//   it (finite, in range, world unlocked); a refused call logs one line
//   through the refusal log and does nothing (false or null where it answers).
// - Of the 13 tunables the library reads only two from here: the velocity
//   threshold (copied into every fixture's restitution threshold) and the
//   polygon radius (copied into every polygon and edge shape created here).
//   The other eleven are compiled into the library (for example 2.0 units
//   and 0.5π radians per step at most); they are stored and read back only.
// - Main thread only; the tunables are process-wide.
#include <box2d/box2d.h>
// The swept-shape time of impact the 2D casts are built on.
#include <box2d/b2_time_of_impact.h>
#include <cstdint>

// The library's compiled-in values carry the tunables' names; from here on
// the names are the variables below.
#undef b2_maxLinearCorrection
#undef b2_maxAngularCorrection
#undef b2_maxTranslation
#undef b2_maxTranslationSquared
#undef b2_maxRotation
#undef b2_maxRotationSquared
#undef b2_polygonRadius
#undef b2_baumgarte
#undef b2_toiBaumgarte
#undef b2_timeToSleep
#undef b2_linearSleepTolerance
#undef b2_angularSleepTolerance

extern float b2_velocityThreshold;
extern float b2_maxLinearCorrection;
extern float b2_maxAngularCorrection;
extern float b2_maxTranslation;
extern float b2_maxTranslationSquared;
extern float b2_maxRotation;
extern float b2_maxRotationSquared;
extern float b2_polygonRadius;
extern float b2_baumgarte;
extern float b2_toiBaugarte;
extern float b2_timeToSleep;
extern float b2_linearSleepTolerance;
extern float b2_angularSleepTolerance;

// What the library itself moves a body by at most in one step, whatever the
// tunables say.
const float kBox2DCompiledMaxTranslation = 2.0f;
const float kBox2DCompiledMaxRotation = 0.5f * 3.14159265359f;

// The contact flag that keeps a contact disabled across steps.
const uint32_t kBox2DContactIgnoredFlag = 0x40;

// Where refusals are logged (one line each); null restores the default,
// which writes to stderr.
typedef void Box2DRefusalLogFunction(const char* message);
void SetBox2DRefusalLog(Box2DRefusalLogFunction* log);
// How many calls were refused so far (tests).
int GetBox2DRefusalCount();

// A body's mass data with the area of its shapes (density 1).
struct b2AreaMassData : b2MassData
{
    b2AreaMassData()
    {
        mass = 0.0f;
        center.SetZero();
        I = 0.0f;
    }
    float area = 0.0f;
};

// The shape's mass data for a density, and its area: a circle π·r², a
// polygon its area, an edge zero mass, inertia and area about its midpoint,
// a chain all zero.
void ComputeMass(const b2Shape& shape, b2AreaMassData& out, float density);
// The shape's box; polygons and edges add their skin radius only when
// includeRadius is set, circles always, chains never.
void ComputeAABB(const b2Shape& shape, b2AABB& out, const b2Transform& xf, int childIndex, bool includeRadius);

// The engine's mass rule, run in place of the library's own mass reset for
// every body that has user data (the rigid-body component). Without a hook,
// or for a body without user data, the library's reset runs.
typedef void Box2DMassHook(b2Body& body);
void SetBox2DMassHook(Box2DMassHook* hook);
void ResetMassData(b2Body& body);
// Sets a dynamic body's mass, centre and inertia about the body origin.
bool SetMassData(b2Body& body, const b2MassData& data);
// The mass data the last mass reset cached for the fixture (all zero for a
// fixture that added none).
const b2AreaMassData& GetFixtureMassData(const b2Fixture& fixture);
void SetFixtureMassData(const b2Fixture& fixture, const b2AreaMassData& data);

// Bodies, fixtures and joints, checked before the library sees them.
b2Body* CreateBody(b2World& world, const b2BodyDef& def);
void DestroyBody(b2World& world, b2Body* body);
b2Fixture* CreateFixture(b2Body& body, const b2FixtureDef& def, bool resetMass);
void DestroyFixture(b2Body& body, b2Fixture* fixture, bool resetMass);
b2Joint* CreateJoint(b2World& world, const b2JointDef& def);
void DestroyJoint(b2World& world, b2Joint* joint);

// The mouse joint's definition with its anchor on body B given.
struct b2MouseJointDef23 : b2JointDef
{
    b2MouseJointDef23() { type = e_mouseJoint; }
    b2Vec2 target = b2Vec2(0.0f, 0.0f);
    b2Vec2 localAnchorB = b2Vec2(0.0f, 0.0f);
    float maxForce = 0.0f;
    float frequencyHz = 5.0f;
    float dampingRatio = 0.7f;
};
b2MouseJoint* CreateMouseJoint(b2World& world, const b2MouseJointDef23& def);

// Springs in frequency form (distance, weld, wheel and mouse joints): the
// library holds a stiffness and a damping fixed at creation, so the layer
// keeps each spring joint's frequency (Hz) and damping ratio and converts
// them from the bodies' current masses now and after every mass reset or
// mass change of either body (linear for distance, wheel and mouse joints,
// angular for the weld). A joint created here forgets any earlier spring
// at its address; refused for non-finite or negative values.
bool SetJointSpring(b2Joint& joint, float frequencyHz, float dampingRatio);
// The stored form; false for a joint without one.
bool GetJointSpring(const b2Joint& joint, float& frequencyHz, float& dampingRatio);

// Body state.
bool SetTransform(b2Body& body, const b2Vec2& position, float angle);
bool SetLinearVelocity(b2Body& body, const b2Vec2& velocity);
// Refused for static bodies and bodies with fixed rotation.
bool SetAngularVelocity(b2Body& body, float omega);
bool SetLinearDamping(b2Body& body, float damping);
bool SetAngularDamping(b2Body& body, float damping);
bool SetGravityScale(b2Body& body, float scale);
bool SetBodyType(b2Body& body, b2BodyType type);
// A static body that a solve left with a non-finite pose or velocity (a
// joint to a body that broke writes its impulses into the static side as
// well) is put back at the place given, at rest; its contacts are made
// again at the next step. Answers whether the body needed it.
bool RepairStaticBody(b2Body& body, const b2Vec2& position, float angle);
bool SetFixedRotation(b2Body& body, bool fixed);
bool ApplyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point, bool wake);
bool ApplyForceToCenter(b2Body& body, const b2Vec2& force, bool wake);
bool ApplyTorque(b2Body& body, float torque, bool wake);
bool ApplyLinearImpulse(b2Body& body, const b2Vec2& impulse, const b2Vec2& point, bool wake);
bool ApplyAngularImpulse(b2Body& body, float impulse, bool wake);

// The world.
bool SetGravity(b2World& world, const b2Vec2& gravity);
// One step, then the trigger-contact pass (every enabled contact with a
// sensor and an awake non-static body is updated once more, so triggers
// reflect the end of the step) and the ignored contacts disabled again.
bool Step(b2World& world, float dt, int velocityIterations, int positionIterations);
// The end-of-step trigger pass alone.
void UpdateSensorContacts(b2World& world);
// Drops every pair the broad phase holds pending, creating no contact.
void FlushPendingContacts(b2World& world);
// Copies the velocity threshold into every fixture of the world.
void ApplyVelocityThreshold(b2World& world);

// Contacts.
void SetIgnored(b2Contact& contact, bool ignored);
bool IsIgnored(const b2Contact& contact);
uint32_t GetContactFlags(const b2Contact& contact);

// A bounding-box query that reports the broad-phase proxy (so a caller
// learns which child of a chain overlaps).
class b2QueryProxyCallback
{
public:
    virtual ~b2QueryProxyCallback() {}
    // False stops the query.
    virtual bool ReportFixtureProxy(const b2FixtureProxy* proxy) = 0;
};
void QueryProxyAABB(const b2World& world, b2QueryProxyCallback* callback, const b2AABB& aabb);
