/*
 * Plain structs that mirror the field layout of serialized 2D components, so a test can set public
 * members and write data the live classes would no longer write. GetTypeString returns the live
 * class's name, and Transfer hands the members to the transfer in stored order under their stored
 * names. Members such as version, oldName or form are not fields themselves: they choose which
 * names and fields are written, so set them before Transfer runs. The effectors inherit their
 * shared leading fields, while the joints hold theirs in a member, and both are written flat in
 * front of the type's own. Nothing here clamps or checks a value, so out-of-range data reaches the
 * output as set.
 */
#pragma once
// Stored forms of the 2D settings and bodies as older or damaged files hold
// them, for the readers' tests and fuzz target to write: settings of
// version 1 (the query flags under their old names, the callback flag under
// its oldest name, a matrix of any length) and of version 2, bodies of
// version 1 (the rotation freeze as one bool) and of version 2, and the
// polygon collider's paths under their current or their former name, and
// the effectors and the constant force, the area effector at version 1 or 2
// and the renamed fields under their former names.
#include <cmath>
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/JointValues2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Utilities/BitField.h"

// Together the two iteration counts and the eleven floats are the 13 tunables of the live
// settings. The display values and colours are not written at all, so a reader meets data without
// them.
struct Physics2DSettingsStored
{
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template<class T> void Transfer(T& transfer)
    {
        // The version is declared ahead of the fields because it also decides two of the names
        // below. Only version 1 exactly picks the old query names; any other number, 3 for
        // example, goes out with the current ones.
        transfer.SetVersion(version);
        transfer.Transfer(gravity, "m_Gravity");
        transfer.Transfer(defaultMaterial, "m_DefaultMaterial");
        transfer.Transfer(velocityIterations, "m_VelocityIterations");
        transfer.Transfer(positionIterations, "m_PositionIterations");
        // This list runs parallel to the tunables array, so a position must mean the same in both.
        // Index 7, for example, pairs m_BaumgarteTimeOfImpactScale with 0.75 and index 8 pairs
        // m_TimeToSleep with 0.5.
        const char* names[] = {"m_VelocityThreshold", "m_MaxLinearCorrection", "m_MaxAngularCorrection", "m_MaxTranslationSpeed",
                               "m_MaxRotationSpeed", "m_MinPenetrationForPenalty", "m_BaumgarteScale", "m_BaumgarteTimeOfImpactScale",
                               "m_TimeToSleep", "m_LinearSleepTolerance", "m_AngularSleepTolerance"};
        // The bound is written out by hand and has to equal the length of both arrays: a larger
        // one would read past their ends, a smaller one would drop the last tunables.
        for (int i = 0; i < 11; i++)
            transfer.Transfer(tunables[i], names[i]);
        transfer.Transfer(queriesHitTriggers, version == 1 ? "m_RaycastsHitTriggers" : "m_QueriesHitTriggers");
        transfer.Transfer(queriesStartInColliders, version == 1 ? "m_RaycastsStartInColliders" : "m_QueriesStartInColliders");
        // The callback name has its own switch and does not follow the version, so a version 1
        // form can be written with either name, and so can a version 2 form.
        transfer.Transfer(changeStopsCallbacks, oldCallbackName ? "m_DeleteStopsCallbacks" : "m_ChangeStopsCallbacks");
        // The three flags are packed one after another and share this single Align, which puts the
        // matrix that follows on an aligned position.
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
    int version = 2;
    bool oldCallbackName = false;
    Vector2f gravity = Vector2f(0.0f, -9.81f);
    PPtr<PhysicsMaterial2DStoredName> defaultMaterial;
    int32_t velocityIterations = 8, positionIterations = 3;
    float tunables[11] = {1.0f, 0.2f, 8.0f, 100.0f, 360.0f, 0.01f, 0.2f, 0.75f, 0.5f, 0.01f, 2.0f};
    bool queriesHitTriggers = true, queriesStartInColliders = true, changeStopsCallbacks = false;
    // A vector rather than a fixed array, so a test can write 0, 5 or 40 rows and see that the
    // reader ends up with exactly 32. The default has every bit set, which means each layer
    // collides with each.
    std::vector<uint32_t> matrix = std::vector<uint32_t>(32, 0xFFFFFFFFu);
};

// Among the forms here this is the one that writes its game object reference.
struct Rigidbody2DStored
{
    static const char* GetTypeString() { return "Rigidbody2D"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(useAutoMass, "m_UseAutoMass");
        transfer.Align();
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(linearDrag, "m_LinearDrag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        transfer.Transfer(gravityScale, "m_GravityScale");
        // This flag and the three byte-sized modes after it are packed together and share the one
        // Align before the constraints.
        transfer.Transfer(isKinematic, "m_IsKinematic");
        transfer.Transfer(interpolate, "m_Interpolate");
        transfer.Transfer(sleepingMode, "m_SleepingMode");
        transfer.Transfer(collisionDetection, "m_CollisionDetection");
        transfer.Align();
        transfer.Transfer(constraints, "m_Constraints");
        // Version 1 adds the freeze flag after the constraints and does not replace them, so such
        // a form holds both and they may disagree: constraints 0 with fixedAngle true is possible.
        // At any other version fixedAngle is ignored.
        if (version == 1)
            transfer.Transfer(fixedAngle, "m_FixedAngle");
    }
    int version = 2;
    PPtr<GameObject> gameObject;
    bool useAutoMass = false;
    float mass = 1.0f, linearDrag = 0.0f, angularDrag = 0.05f, gravityScale = 1.0f;
    bool isKinematic = false;
    uint8_t interpolate = 0, sleepingMode = 1, collisionDetection = 0;
    int32_t constraints = 0;
    bool fixedAngle = false;
};

// No version is declared here, so the field's name is the only thing that tells the older form
// from the current one; the points are the same in both.
struct PolygonCollider2DStored
{
    static const char* GetTypeString() { return "PolygonCollider2D"; }
    template<class T> void Transfer(T& transfer) { transfer.Transfer(points, oldName ? "m_Poly" : "m_Points"); }
    bool oldName = false;
    Polygon2D points;
};

// What every effector stores first: the behaviour's switch (its game
// object reference is left out: the reader keeps the one it has), then the
// mask.
struct Effector2DStoredBase
{
    // Each effector calls this before its own fields, which keeps the shared ones first. It sets
    // no version, so a type that has one must declare it before the call, as the area effector
    // does.
    template<class T> void TransferBase(T& transfer)
    {
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(useColliderMask, "m_UseColliderMask");
        transfer.Align();
        transfer.Transfer(colliderMask, "m_ColliderMask");
    }
    // A byte rather than a bool, so a test can also store values other than 0 and 1.
    uint8_t enabled = 1;
    bool useColliderMask = true;
    BitField colliderMask = BitField(0xFFFFFFFFu);
};

struct AreaEffector2DStored : Effector2DStoredBase
{
    static const char* GetTypeString() { return "AreaEffector2D"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        TransferBase(transfer);
        // Versions below 2 have no global-angle flag, and its Align goes with it, so the angle
        // then directly follows the mask. Setting useGlobalAngle on a version 1 form has no effect
        // on the output.
        if (version >= 2)
        {
            transfer.Transfer(useGlobalAngle, "m_UseGlobalAngle");
            transfer.Align();
        }
        // Only the name changes with the version. The number is not converted: a forceAngle of 90
        // is written as 90 under either name.
        transfer.Transfer(forceAngle, version >= 2 ? "m_ForceAngle" : "m_ForceDirection");
        transfer.Transfer(forceMagnitude, "m_ForceMagnitude");
        transfer.Transfer(forceVariation, "m_ForceVariation");
        transfer.Transfer(drag, "m_Drag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        transfer.Transfer(forceTarget, "m_ForceTarget");
        transfer.Align();
    }
    int version = 2;
    bool useGlobalAngle = false;
    float forceAngle = 0.0f, forceMagnitude = 10.0f, forceVariation = 0.0f, drag = 0.0f, angularDrag = 0.0f;
    uint8_t forceTarget = 0;
};

struct PointEffector2DStored : Effector2DStoredBase
{
    static const char* GetTypeString() { return "PointEffector2D"; }
    template<class T> void Transfer(T& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(forceMagnitude, "m_ForceMagnitude");
        transfer.Transfer(forceVariation, "m_ForceVariation");
        transfer.Transfer(distanceScale, "m_DistanceScale");
        transfer.Transfer(drag, "m_Drag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        // The three byte-sized choices come last and are packed, so one Align after the third
        // closes the record.
        transfer.Transfer(forceSource, "m_ForceSource");
        transfer.Transfer(forceTarget, "m_ForceTarget");
        transfer.Transfer(forceMode, "m_ForceMode");
        transfer.Align();
    }
    float forceMagnitude = -10.0f, forceVariation = 0.0f, distanceScale = 1.0f, drag = 0.0f, angularDrag = 0.0f;
    uint8_t forceSource = 0, forceTarget = 0, forceMode = 0;
};

// One switch renames four fields together: the one-way flag, both side flags and the side arc. The
// grouping flag and the surface arc keep their names in both forms. No version is declared, so the
// names alone mark the older form.
struct PlatformEffector2DStored : Effector2DStoredBase
{
    static const char* GetTypeString() { return "PlatformEffector2D"; }
    template<class T> void Transfer(T& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(useOneWay, oldNames ? "m_OneWay" : "m_UseOneWay");
        transfer.Transfer(useOneWayGrouping, "m_UseOneWayGrouping");
        transfer.Align();
        transfer.Transfer(surfaceArc, "m_SurfaceArc");
        transfer.Transfer(useSideFriction, oldNames ? "m_SideFriction" : "m_UseSideFriction");
        transfer.Transfer(useSideBounce, oldNames ? "m_SideBounce" : "m_UseSideBounce");
        transfer.Align();
        // The value goes out unchanged under both names, so the default of 1 is stored as 1 in the
        // old form too.
        transfer.Transfer(sideArc, oldNames ? "m_SideAngleVariance" : "m_SideArc");
    }
    bool oldNames = false;
    bool useOneWay = true, useOneWayGrouping = false, useSideFriction = false, useSideBounce = false;
    float surfaceArc = 180.0f, sideArc = 1.0f;
};

struct SurfaceEffector2DStored : Effector2DStoredBase
{
    static const char* GetTypeString() { return "SurfaceEffector2D"; }
    template<class T> void Transfer(T& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(speed, "m_Speed");
        transfer.Transfer(speedVariation, "m_SpeedVariation");
        transfer.Transfer(forceScale, "m_ForceScale");
        transfer.Transfer(useContactForce, "m_UseContactForce");
        transfer.Transfer(useFriction, "m_UseFriction");
        transfer.Transfer(useBounce, "m_UseBounce");
        transfer.Align();
    }
    float speed = 1.0f, speedVariation = 0.0f, forceScale = 0.1f;
    bool useContactForce = false, useFriction = true, useBounce = true;
};

struct BuoyancyEffector2DStored : Effector2DStoredBase
{
    static const char* GetTypeString() { return "BuoyancyEffector2D"; }
    template<class T> void Transfer(T& transfer)
    {
        TransferBase(transfer);
        // Position ties each name to its entry in values: index 1 is the density, 2 by default,
        // and indices 2 and 3 are the two drags, both 5. The loop bound of 7 has to match both
        // arrays. All seven are floats, so no Align is needed after them.
        const char* names[] = {"m_SurfaceLevel", "m_Density", "m_LinearDrag", "m_AngularDrag", "m_FlowAngle", "m_FlowMagnitude", "m_FlowVariation"};
        for (int i = 0; i < 7; i++)
            transfer.Transfer(values[i], names[i]);
    }
    float values[7] = {0.0f, 2.0f, 5.0f, 5.0f, 0.0f, 0.0f, 0.0f};
};

// Stands apart from the effector base because it stores no collider mask; it writes the enabled
// byte and its Align itself.
struct ConstantForce2DStored
{
    static const char* GetTypeString() { return "ConstantForce2D"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(force, "m_Force");
        transfer.Transfer(relativeForce, "m_RelativeForce");
        transfer.Transfer(torque, "m_Torque");
    }
    uint8_t enabled = 1;
    Vector2f force = Vector2f(0.0f, 0.0f), relativeForce = Vector2f(0.0f, 0.0f);
    float torque = 0.0f;
};

// The 2D joints' shared fields at any version: the collide flag under its
// current or former name, the anchored fields where the type has them.
struct Joint2DStoredBase
{
    // Declares the version before any field, so a joint's Transfer must start here or in
    // TransferAnchored. The version and the collide flag's name are set separately and can be
    // combined freely.
    template<class T> void TransferJoint(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(enableCollision, oldCollideName ? "m_CollideConnected" : "m_EnableCollision");
        transfer.Align();
        transfer.Transfer(connectedBody, "m_ConnectedRigidBody");
        transfer.Transfer(breakForce, "m_BreakForce");
        transfer.Transfer(breakTorque, "m_BreakTorque");
    }
    // Calls TransferJoint itself, so a joint uses one of the two and not both; calling both would
    // write the shared fields twice.
    template<class T> void TransferAnchored(T& transfer)
    {
        TransferJoint(transfer);
        transfer.Transfer(autoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor");
        transfer.Align();
        transfer.Transfer(anchor, "m_Anchor");
        transfer.Transfer(connectedAnchor, "m_ConnectedAnchor");
    }
    // Of the joints here only the slider changes its fields with this number; for the others it
    // alters nothing but the declared version.
    int version = 4;
    bool oldCollideName = false;
    uint8_t enabled = 1;
    bool enableCollision = false;
    // Typed as a plain Object reference, so a form can name something other than a rigid body as
    // the connected body.
    PPtr<Object> connectedBody;
    // No finite force or torque exceeds infinity, so by default there is no finite breaking limit.
    float breakForce = INFINITY, breakTorque = INFINITY;
    bool autoConfigureConnectedAnchor = true;
    Vector2f anchor = Vector2f(0.0f, 0.0f), connectedAnchor = Vector2f(0.0f, 0.0f);
};

// The shared part is a member, but it is transferred without a name of its own, so its fields sit
// at the top level of the record and not inside a nested struct.
struct DistanceJoint2DStored
{
    static const char* GetTypeString() { return "DistanceJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        joint.TransferAnchored(transfer);
        transfer.Transfer(autoConfigureDistance, "m_AutoConfigureDistance");
        transfer.Align();
        transfer.Transfer(distance, "m_Distance");
        transfer.Transfer(maxDistanceOnly, "m_MaxDistanceOnly");
        transfer.Align();
    }
    Joint2DStoredBase joint;
    bool autoConfigureDistance = true, maxDistanceOnly = false;
    float distance = 1.0f;
};

struct SpringJoint2DStored
{
    static const char* GetTypeString() { return "SpringJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        joint.TransferAnchored(transfer);
        transfer.Transfer(autoConfigureDistance, "m_AutoConfigureDistance");
        transfer.Align();
        transfer.Transfer(distance, "m_Distance");
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
    }
    Joint2DStoredBase joint;
    bool autoConfigureDistance = true;
    float distance = 1.0f, dampingRatio = 0.0f, frequency = 1.0f;
};

struct SliderJoint2DStored
{
    static const char* GetTypeString() { return "SliderJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        joint.TransferAnchored(transfer);
        // The oldest form holds no auto-angle flag.
        if (joint.version >= 2)
        {
            // With the default version of 4 the flag is written; set joint.version to 1 to get the
            // form without it.
            transfer.Transfer(autoConfigureAngle, "m_AutoConfigureAngle");
            transfer.Align();
        }
        transfer.Transfer(angle, "m_Angle");
        transfer.Transfer(useMotor, "m_UseMotor");
        transfer.Align();
        // The motor and the limits use the live value types, so their inner layout follows
        // JointValues2D.h and changes with it. Only the wheel's suspension has a stored form of
        // its own.
        transfer.Transfer(motor, "m_Motor");
        transfer.Transfer(useLimits, "m_UseLimits");
        transfer.Align();
        transfer.Transfer(limits, "m_TranslationLimits");
    }
    Joint2DStoredBase joint;
    bool autoConfigureAngle = true, useMotor = false, useLimits = false;
    float angle = 0.0f;
    JointMotor2D motor;
    JointTranslationLimits2D limits;
};

// The suspension as current data (an angle), older data (an axis vector)
// or damaged data (neither) holds it.
struct JointSuspension2DStored
{
    static const char* GetTypeString() { return "JointSuspension2D"; }
    enum Form { kAngle, kAxis, kNeither };
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
        // At most one of the two directions is written, and kNeither leaves out both. No version
        // is declared for this struct, so the field that is present is what tells the forms apart.
        if (form == kAngle)
            transfer.Transfer(angle, "m_Angle");
        else if (form == kAxis)
            transfer.Transfer(axis, "m_LocalAxis");
    }
    Form form = kAngle;
    float dampingRatio = 0.7f, frequency = 2.0f, angle = 90.0f;
    // Matches the default angle: 90 degrees from the x axis points along (0, 1), so the two forms
    // describe the same direction until a test changes one of them.
    Vector2f axis = Vector2f(0.0f, 1.0f);
};

struct WheelJoint2DStored
{
    static const char* GetTypeString() { return "WheelJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        joint.TransferAnchored(transfer);
        // Written as a nested struct under its own type name, so the suspension's form can be
        // varied independently of the joint's version.
        transfer.Transfer(suspension, "m_Suspension");
        transfer.Transfer(useMotor, "m_UseMotor");
        transfer.Align();
        transfer.Transfer(motor, "m_Motor");
    }
    Joint2DStoredBase joint;
    JointSuspension2DStored suspension;
    bool useMotor = false;
    JointMotor2D motor;
};

struct HingeJoint2DStored
{
    static const char* GetTypeString() { return "HingeJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        joint.TransferAnchored(transfer);
        transfer.Transfer(useMotor, "m_UseMotor");
        transfer.Align();
        transfer.Transfer(motor, "m_Motor");
        transfer.Transfer(useLimits, "m_UseLimits");
        transfer.Align();
        // The hinge's limits are angles and are stored under a different name and type from the
        // slider's translation limits, though both follow a use flag in the same way.
        transfer.Transfer(limits, "m_AngleLimits");
    }
    Joint2DStoredBase joint;
    bool useMotor = false, useLimits = false;
    JointMotor2D motor;
    JointAngleLimits2D limits;
};

struct TargetJoint2DStored
{
    static const char* GetTypeString() { return "TargetJoint2D"; }
    template<class T> void Transfer(T& transfer)
    {
        // Uses the unanchored part, so no connected anchor is stored, though the connected body
        // still is. The anchor comes from this struct's own member: setting joint.anchor,
        // joint.connectedAnchor or joint.autoConfigureConnectedAnchor does nothing here.
        joint.TransferJoint(transfer);
        transfer.Transfer(anchor, "m_Anchor");
        transfer.Transfer(target, "m_Target");
        transfer.Transfer(autoConfigureTarget, "m_AutoConfigureTarget");
        transfer.Align();
        transfer.Transfer(maxForce, "m_MaxForce");
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
    }
    Joint2DStoredBase joint;
    Vector2f anchor = Vector2f(0.0f, 0.0f), target = Vector2f(0.0f, 0.0f);
    bool autoConfigureTarget = true;
    float maxForce = 10000.0f, dampingRatio = 1.0f, frequency = 5.0f;
};
