// WheelCollider: a wheel slot of the body's kit vehicle, its placement and
// its share of the body's mass, the setters that keep the kit in step, and
// the tire model.
#include "Runtime/Dynamics/WheelCollider.h"
#include <algorithm>
#include <cmath>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;
using Korvi::ClampVectorToFiniteRange;
using Korvi::JointClamp;
using Korvi::JointSpring;

namespace
{
    const char* const kWheelNeedsBody = "WheelCollider requires an attached Rigidbody to function.";
    const char* const kWheelCouldNotCreateActor = "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";
    const char* const kWheelTooMany = "Could not create wheel collider.  Maximum number of wheels per actor is 20.";
    const char* const kWheelBadSubsteps = "Invalid configuration of vehicle substeps.";

    const float kPi = 3.14159265358979f;
    // The same defaults serve the constructor, Reset, SmartReset and the repair of damaged stored
    // values, so a change here reaches all four.
    const float kDefaultRadius = 0.5f;
    const float kDefaultSuspensionDistance = 0.3f;
    const float kDefaultMass = 20.0f;
    const float kDefaultDampingRate = 0.25f;
    const float kWheelWidth = 0.1f;
    const float kMaxBrakeTorque = 1500.0f;
    // Adding a wheel writes this threshold and the two step counts to the whole vehicle, so they
    // also replace what ConfigureVehicleSubsteps set on it before.
    const float kSubstepThreshold = 5.0f;
    const PxU32 kSubstepsBelow = 5, kSubstepsAbove = 1;
    const float kMinLongSlipDenominator = 4.0f;
    // A unit vector in the body's frame. Offsets along it go down, and a compressed wheel is found
    // by going against it, as GetLocalPose does.
    const PxVec3 kTravelDirection(0.0f, -1.0f, 0.0f);

    const ProfilerInformation gWheelCreate("Dynamic WheelCollider.Create", 3);

    // A target position of 0.5 splits the travel evenly: with the default distance of 0.3 the
    // wheel can go 0.15 up and 0.15 down from its rest offset.
    JointSpring DefaultSuspensionSpring()
    {
        JointSpring spring;
        spring.spring = 35000.0f;
        spring.damper = 4500.0f;
        spring.targetPosition = 0.5f;
        return spring;
    }

    // The comparison is exact, and a NaN member makes the springs differ. AwakeFromLoad relies on
    // that to get an unchanged spring past the setter's early return.
    bool SameSpring(const JointSpring& a, const JointSpring& b)
    {
        return a.spring == b.spring && a.damper == b.damper && a.targetPosition == b.targetPosition;
    }

    // Replaces both NaN and the infinities. It runs before std::max in the sanitizer because
    // std::max with NaN as its first argument returns the NaN.
    float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

    void WheelOnLayersChanged(void* receiver, int, MessageData&)
    {
        static_cast<WheelCollider*>(receiver)->SetupLayer();
    }
    void WheelOnForceRecreate(void* receiver, int, MessageData&)
    {
        static_cast<WheelCollider*>(receiver)->CreateWithoutIgnoreAttach();
    }
    // The message's integer is the mask of change bits that TransformChanged tests.
    void WheelOnTransformChanged(void* receiver, int, MessageData& data)
    {
        static_cast<WheelCollider*>(receiver)->TransformChanged(data.GetInt());
    }

    // The macro returns raw memory, so each entry is constructed in place before use. The array
    // belongs to the body once it is stored there and goes back through FreeWheelResults.
    PxWheelQueryResult* AllocateWheelResults(PxU32 count)
    {
        void* memory = KORVI_MALLOC_ALIGNED(kMemPhysics, sizeof(PxWheelQueryResult) * count, 16);
        PxWheelQueryResult* results = static_cast<PxWheelQueryResult*>(memory);
        for (PxU32 i = 0; i < count; i++)
            ::new (&results[i]) PxWheelQueryResult();
        return results;
    }

    // Takes null, which is what a body without a vehicle holds. No destructors are run on the
    // entries.
    void FreeWheelResults(PxWheelQueryResult* results)
    {
        if (results != nullptr)
            KORVI_FREE(kMemPhysics, results);
    }

    // The body's unscaled frame: its transform's position and rotation.
    PxTransform BodyFrame(const Rigidbody& body)
    {
        Transform& transform = body.GetTransform();
        // Leaving the scale out keeps distances in this frame in world units, which is why the
        // wheel's scaled sizes can be added to them directly.
        return PxTransform(ToPx(transform.GetPosition()), ToPx(transform.GetRotation()));
    }
}

// An index of -1 means that the wheel holds no slot. Create, Cleanup and IsInitialized all decide
// by it, so it must be set before any of them can run.
WheelCollider::WheelCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode),
      m_Center(Vector3f::zero),
      m_Radius(kDefaultRadius),
      m_SuspensionSpring(DefaultSuspensionSpring()),
      m_SuspensionDistance(kDefaultSuspensionDistance),
      m_ForceAppPointDistance(0.0f),
      m_Mass(kDefaultMass),
      m_WheelDampingRate(kDefaultDampingRate),
      m_AttachedRigidbody(nullptr),
      m_WheelIndex(-1)
{
    m_ForwardFriction.SetToDefault(WheelFrictionCurve::kForwardCurve);
    m_SidewaysFriction.SetToDefault(WheelFrictionCurve::kSidewaysCurve);
}

// Nothing is released here. The vehicle's slot keeps raw pointers to this object, and it is
// Cleanup, run from Deactivate and MainThreadCleanup, that clears them.
WheelCollider::~WheelCollider()
{
}

template<class TransferFunction>
void WheelCollider::Transfer(TransferFunction& transfer)
{
    // None of the Collider's material and trigger fields.
    Korvi::Component::Transfer(transfer);
    const int kHideInInspector = 2048;
    const int kEnabledMetaFlags = 257;
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Radius, "m_Radius", kHideInInspector);
    transfer.Transfer(m_SuspensionSpring, "m_SuspensionSpring");
    transfer.Transfer(m_SuspensionDistance, "m_SuspensionDistance", kHideInInspector);
    transfer.Transfer(m_ForceAppPointDistance, "m_ForceAppPointDistance", kHideInInspector);
    transfer.Transfer(m_Mass, "m_Mass", kHideInInspector);
    transfer.Transfer(m_WheelDampingRate, "m_WheelDampingRate", kHideInInspector);
    transfer.Transfer(m_ForwardFriction, "m_ForwardFriction");
    transfer.Transfer(m_SidewaysFriction, "m_SidewaysFriction");
    transfer.Transfer(m_Enabled, "m_Enabled", kEnabledMetaFlags);
    transfer.Align();
    // Repair happens on reading alone, so writing stores the fields exactly as they are.
    if (transfer.IsReading())
        SanitizeStoredValues();
}

IMPLEMENT_OBJECT_SERIALIZE(WheelCollider)

void WheelCollider::SanitizeStoredValues()
{
    // A damaged centre component puts the wheel at its transform on that
    // axis (not at the float limit).
    m_Center = Vector3f(FiniteOr(m_Center.x, 0.0f), FiniteOr(m_Center.y, 0.0f), FiniteOr(m_Center.z, 0.0f));
    // A negative or zero radius is kept: GetGlobalRadius takes the absolute value and applies the
    // smallest size when the kit needs it.
    m_Radius = FiniteOr(m_Radius, kDefaultRadius);
    const JointSpring spring = DefaultSuspensionSpring();
    m_SuspensionSpring.spring = std::max(FiniteOr(m_SuspensionSpring.spring, spring.spring), 0.0f);
    m_SuspensionSpring.damper = std::max(FiniteOr(m_SuspensionSpring.damper, spring.damper), 0.0f);
    // The range 0 to 1 keeps both parts of the travel, (1 - t) * D and t * D, from going negative.
    m_SuspensionSpring.targetPosition = JointClamp(FiniteOr(m_SuspensionSpring.targetPosition, spring.targetPosition), 0.0f, 1.0f);
    m_SuspensionDistance = FiniteOr(m_SuspensionDistance, kDefaultSuspensionDistance);
    m_ForceAppPointDistance = FiniteOr(m_ForceAppPointDistance, 0.0f);
    // The floor turns a stored zero or negative mass into kMinMass, so the moment of inertia
    // derived from it stays above zero.
    m_Mass = std::max(FiniteOr(m_Mass, kDefaultMass), kMinMass);
    m_WheelDampingRate = std::max(FiniteOr(m_WheelDampingRate, kDefaultDampingRate), kMinDampingRate);
    // The five numbers describe one curve together, so a single non-finite one replaces them all.
    // Mixing a default into the remaining values could give a shape that fits neither curve.
    auto finiteCurve = [](WheelFrictionCurve& curve, int type) {
        const float values[] = {curve.m_ExtremumSlip, curve.m_ExtremumValue, curve.m_AsymptoteSlip, curve.m_AsymptoteValue, curve.m_Stiffness};
        for (float v : values)
            if (!std::isfinite(v))
            {
                curve.SetToDefault(type);
                return;
            }
    };
    finiteCurve(m_ForwardFriction, WheelFrictionCurve::kForwardCurve);
    finiteCurve(m_SidewaysFriction, WheelFrictionCurve::kSidewaysCurve);
}

// Runs as the class's initialize callback, set in RegisterClass_WheelCollider. The handlers get
// the component as an untyped receiver and cast it straight to WheelCollider, so they must be
// registered under this class's ID.
void WheelCollider::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kLayerChanged, &WheelOnLayersChanged, kMessageParameterNone);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kForceRecreateCollider, &WheelOnForceRecreate, kMessageParameterNone);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &WheelOnTransformChanged, kMessageParameterInt);
}

// Writes the fields directly and leaves the kit alone. SmartReset is the variant that brings a
// live wheel along.
void WheelCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f::zero;
    m_Radius = kDefaultRadius;
    m_SuspensionSpring = DefaultSuspensionSpring();
    m_SuspensionDistance = kDefaultSuspensionDistance;
    m_ForceAppPointDistance = 0.0f;
    m_Mass = kDefaultMass;
    m_WheelDampingRate = kDefaultDampingRate;
    m_ForwardFriction.SetToDefault(WheelFrictionCurve::kForwardCurve);
    m_SidewaysFriction.SetToDefault(WheelFrictionCurve::kSidewaysCurve);
}

// Goes through the setters, so that a wheel with a slot gets the defaults in the kit and its body
// is woken. Without a slot the setters just store the values.
void WheelCollider::SmartReset()
{
    Super::SmartReset();
    SetCenter(Vector3f::zero);
    SetRadius(kDefaultRadius);
    SetSuspensionSpring(DefaultSuspensionSpring());
    SetSuspensionDistance(kDefaultSuspensionDistance);
    SetForceAppPointDistance(0.0f);
    SetMass(kDefaultMass);
    SetWheelDampingRate(kDefaultDampingRate);
    WheelFrictionCurve curve;
    curve.SetToDefault(WheelFrictionCurve::kForwardCurve);
    SetForwardFriction(curve);
    curve.SetToDefault(WheelFrictionCurve::kSidewaysCurve);
    SetSidewaysFriction(curve);
}

void WheelCollider::CheckConsistency()
{
    Super::CheckConsistency();
    // Repeats the clamp for values that did not come through Transfer's repair, as the travel
    // split depends on the range.
    m_SuspensionSpring.targetPosition = JointClamp(m_SuspensionSpring.targetPosition, 0.0f, 1.0f);
}

void WheelCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A wheel without a live vehicle needs none of this, because creation reads the stored fields
    // itself.
    if (IsInitialized())
    {
        // The setters skip equal values: each stored value is made to
        // differ just before its setter gets it back.
        const Vector3f center = m_Center;
        // NaN is unequal to everything, itself included. It may stand in one field for the length
        // of one setter call only: SetCenter, for example, also reads the radius, the suspension
        // distance and the spring, and a NaN in those would reach the kit's offsets.
        m_Center.x = NAN;
        SetCenter(center);
        const float radius = m_Radius;
        m_Radius = NAN;
        SetRadius(radius);
        const JointSpring spring = m_SuspensionSpring;
        // One NaN member is enough for SameSpring to report a difference.
        m_SuspensionSpring.spring = NAN;
        SetSuspensionSpring(spring);
        const float distance = m_SuspensionDistance;
        m_SuspensionDistance = NAN;
        SetSuspensionDistance(distance);
        const float forceAt = m_ForceAppPointDistance;
        m_ForceAppPointDistance = NAN;
        SetForceAppPointDistance(forceAt);
        const float mass = m_Mass;
        m_Mass = NAN;
        SetMass(mass);
        const float damping = m_WheelDampingRate;
        m_WheelDampingRate = NAN;
        SetWheelDampingRate(damping);
        const WheelFrictionCurve forward = m_ForwardFriction, sideways = m_SidewaysFriction;
        // Both curves can be marked at once, since their setters store the curve and wake the body
        // without computing anything from the other one.
        m_ForwardFriction.m_Stiffness = m_SidewaysFriction.m_Stiffness = NAN;
        SetForwardFriction(forward);
        SetSidewaysFriction(sideways);
    }
    Super::AwakeFromLoad(mode);
}

void WheelCollider::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Cleanup();
}

void WheelCollider::MainThreadCleanup()
{
    // The slot is given back before the base class tears down its part. If Deactivate has already
    // done so, the index is -1 and this call does nothing.
    Cleanup();
    Super::MainThreadCleanup();
}

// --- State ---

bool WheelCollider::IsInitialized() const
{
    // The index alone is not enough: the body can be without its actor or vehicle while the wheel
    // still remembers a slot. The tests run from left to right, so the body pointer is checked
    // before it is used.
    return m_WheelIndex != -1 && m_AttachedRigidbody != nullptr && m_AttachedRigidbody->GetActor() != nullptr &&
           m_AttachedRigidbody->GetVehicle() != nullptr;
}

PxVehicleNoDrive* WheelCollider::GetVehicle() const
{
    // Null tells the setters to store the value without touching the kit, and the getters to
    // return zero.
    return IsInitialized() ? m_AttachedRigidbody->GetVehicle() : nullptr;
}

void WheelCollider::WakeBody() const
{
    // PhysX allows wakeUp only on an actor that is in a scene, so one outside a scene is left as
    // it is.
    if (PxVehicleNoDrive* vehicle = GetVehicle())
        if (PxRigidDynamic* actor = vehicle->getRigidDynamicActor())
            if (actor->getScene() != nullptr)
                actor->wakeUp();
}

float WheelCollider::GetGlobalRadius() const
{
    // Just the y scale counts, whatever x and z are. A radius of 0.5 under a y scale of -2 gives
    // 1.0, and a scale of 0 gives kMinSize, so the kit gets no zero radius.
    const float sy = GetComponentTransform().GetWorldScaleLossy().y;
    return std::max(std::fabs(m_Radius * sy), kMinSize);
}

float WheelCollider::GetGlobalSuspensionDistance() const
{
    const float sy = GetComponentTransform().GetWorldScaleLossy().y;
    // Same rule as for the radius: the floor leaves the suspension some travel even when the
    // stored distance or the scale is zero.
    return std::max(std::fabs(m_SuspensionDistance * sy), kMinSize);
}

float WheelCollider::GetGlobalForceAppPointDistance() const
{
    // Has no floor and keeps its sign: -0.1 under a y scale of -2 gives -0.2, which puts the point
    // below the bottom of the tire.
    return m_ForceAppPointDistance * std::fabs(GetComponentTransform().GetWorldScaleLossy().y);
}

Vector3f WheelCollider::GetGlobalCenter() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

// --- Creation ---

void WheelCollider::CreatePhysXObjIfNeeded()
{
    // Does nothing for a wheel that already has a slot, so repeated calls are harmless. The game
    // object is tested before the active state is asked for.
    if (m_WheelIndex == -1 && GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
        Create(nullptr);
}

// Usable on a live wheel too: the old slot goes back first, so one collider does not hold two. The
// wheel then stays without a slot if the SDK, the scene or a body is missing.
void WheelCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_WheelIndex != -1)
        Cleanup();
    if (GetDynamicsSDK() == nullptr || GetDynamicsScene() == nullptr)
        return;
    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    if (body == nullptr)
    {
        // The index is still -1 here, so a later CreatePhysXObjIfNeeded tries again once a body is
        // there.
        DebugStringToFile(kWheelNeedsBody, 0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    FinalizeCreate(*body);
}

// Gets the body an actor, then finds the wheel a slot. On the failure paths m_AttachedRigidbody is
// set back to null, so that a wheel without a slot does not keep a pointer to a body.
void WheelCollider::FinalizeCreate(Rigidbody& body)
{
    PROFILER_AUTO(gWheelCreate, this);
    // Must come before the actor test below, since the body may not have been created yet.
    body.Create(true);
    m_AttachedRigidbody = &body;
    if (body.GetActor() == nullptr)
    {
        DebugStringToFile(kWheelCouldNotCreateActor, 0, __FILE__, __LINE__, kError, GetInstanceID());
        m_AttachedRigidbody = nullptr;
        return;
    }
    // Slots of removed wheels are taken first, as this avoids rebuilding the vehicle. If wheel 2
    // of 4 was removed, the new wheel becomes wheel 2 and the others keep their indices.
    if (PxVehicleNoDrive* vehicle = body.GetVehicle())
        for (PxU32 slot = 0; slot < vehicle->getNbWheels(); slot++)
            if (vehicle->mWheelsSimData.getIsWheelDisabled(slot))
            {
                AddWheelToExistingVehicle(body, vehicle->mWheelsSimData, vehicle->mWheelsDynData, static_cast<int>(slot));
                if (PhysicsManager* manager = GetPhysicsManagerPtr())
                    manager->InvalidateVehicle(body.GetVehicleIndex());
                return;
            }
    AddWheelToRecreatedVehicle(body);
}

// A vehicle's wheel count is fixed when it is allocated, so one more wheel means a new vehicle of
// n + 1 slots. The old wheels are copied to the same slots, which keeps their m_WheelIndex valid,
// the new one takes slot n, and the old vehicle goes last because it is read until then. A body
// without a vehicle takes the same path with n = 0.
void WheelCollider::AddWheelToRecreatedVehicle(Rigidbody& body)
{
    PxVehicleNoDrive* old = body.GetVehicle();
    const PxU32 n = old != nullptr ? old->getNbWheels() : 0;
    // At this point no slot is disabled, so the slot count equals the number of live wheels.
    if (n >= static_cast<PxU32>(kMaxWheelsPerVehicle))
    {
        DebugStringToFile(kWheelTooMany, 0, __FILE__, __LINE__, kError, GetInstanceID());
        m_AttachedRigidbody = nullptr;
        return;
    }
    PhysicsManager* manager = GetPhysicsManagerPtr();
    PxVehicleNoDrive* vehicle = PxVehicleNoDrive::allocate(n + 1);
    PxVehicleWheelsSimData* sim = PxVehicleWheelsSimData::allocate(n + 1);
    // Everything that can fail is tested before the body is changed. On failure whichever half was
    // allocated is freed, and the body keeps its old vehicle and wheels.
    if (vehicle == nullptr || sim == nullptr || manager == nullptr)
    {
        if (vehicle != nullptr)
            vehicle->free();
        if (sim != nullptr)
            sim->free();
        m_AttachedRigidbody = nullptr;
        return;
    }

    // The results of the old wheels stay; the new one is in the air.
    PxWheelQueryResult* results = AllocateWheelResults(n + 1);
    // The array has one entry per slot, so it has to grow with the vehicle. The old entries are
    // copied before their memory is freed.
    PxWheelQueryResult* oldResults = body.GetWheelQueryResults();
    for (PxU32 j = 0; j < n && oldResults != nullptr; j++)
        results[j] = oldResults[j];
    FreeWheelResults(oldResults);
    body.SetWheelQueryResults(results);
    body.SetVehicle(vehicle);

    const int oldIndex = body.GetVehicleIndex();
    // The index is needed before the wheels are filled in, because it goes into their query filter
    // words. The old vehicle is still registered now and is removed by its own index at the end.
    const int index = manager->AddVehicle(vehicle, static_cast<int>(n + 1), results);
    body.SetVehicleIndex(index);
    m_WheelIndex = static_cast<int>(n);

    sim->setMinLongSlipDenominator(kMinLongSlipDenominator);
    if (old != nullptr)
    {
        // This belongs to the vehicle as a whole, so the copying of single wheels below is kept
        // apart from it.
        sim->setTireLoadFilterData(old->mWheelsSimData.getTireLoadFilterData());
        for (PxU32 j = 0; j < n; j++)
        {
            sim->copy(old->mWheelsSimData, j, j);
            vehicle->mWheelsDynData.setUserData(j, old->mWheelsDynData.getUserData(j));
            PxFilterData words = old->mWheelsSimData.getSceneQueryFilterData(j);
            // The upper 16 bits hold the vehicle index plus one and the lower 16 are kept. Index 2
            // gives 0x00030000 there. The plus one keeps vehicle 0 apart from the zero words of a
            // disabled slot.
            words.word2 = (words.word2 & 0xFFFF) | (static_cast<PxU32>(index + 1) << 16);
            sim->setSceneQueryFilterData(j, words);
        }
    }
    // Has to run before setup, which takes the simulation data over into the vehicle. The rate,
    // layer and pointers of the new wheel are then in place when it does.
    AddWheelToExistingVehicle(body, *sim, vehicle->mWheelsDynData, static_cast<int>(n));

    vehicle->setup(GetDynamicsSDK(), body.GetActor(), *sim);
    // Clears speeds, torques and steering, so the values of the old wheels can be restored only
    // after it. Restoring them earlier would stop a moving car's wheels whenever a wheel is added.
    vehicle->setToRestState();
    // The vehicle has its own copy after setup, so this working copy is no longer needed.
    sim->free();
    if (old != nullptr)
        for (PxU32 j = 0; j < n; j++)
        {
            vehicle->mWheelsDynData.setWheelRotationSpeed(j, old->mWheelsDynData.getWheelRotationSpeed(j));
            vehicle->mWheelsDynData.setWheelRotationAngle(j, old->mWheelsDynData.getWheelRotationAngle(j));
            vehicle->mWheelsDynData.setTireForceShaderData(j, old->mWheelsDynData.getTireForceShaderData(j));
            // Set by scripts on the old vehicle alone, which goes below.
            vehicle->setDriveTorque(j, old->getDriveTorque(j));
            vehicle->setBrakeTorque(j, old->getBrakeTorque(j));
            vehicle->setSteerAngle(j, old->getSteerAngle(j));
        }
    vehicle->mWheelsDynData.setTireForceShaderData(n, this);
    // The function is shared by the whole vehicle; the shader data of the slot tells it which
    // wheel's curves to use.
    vehicle->mWheelsDynData.setTireForceShaderFunction(&WheelCollider::VehicleComputeTireForce);
    // Runs once the vehicle is complete, since the share of an old wheel changes when a new one
    // joins it.
    UpdateVehicleSpringCMOffsetsAndMasses(body, *vehicle, body.GetMass());

    if (old != nullptr)
    {
        // The body already carries the new index, so the old one saved above is used. The vehicle
        // is taken from the manager before its memory goes.
        manager->RemoveVehicle(old, oldIndex);
        old->free();
    }
}

// Fills one slot from the stored fields. The simulation data is either that of the live vehicle or
// the separate copy that AddWheelToRecreatedVehicle passes to setup afterwards, so this code must
// write to the given sim and not to the body's vehicle.
void WheelCollider::AddWheelToExistingVehicle(Rigidbody& body, PxVehicleWheelsSimData& sim, PxVehicleWheelsDynData& dyn, int index)
{
    const PxU32 id = static_cast<PxU32>(index);
    const float R = GetGlobalRadius(), D = GetGlobalSuspensionDistance(), t = m_SuspensionSpring.targetPosition;

    sim.enableWheel(id);
    sim.setSubStepCount(kSubstepThreshold, kSubstepsBelow, kSubstepsAbove);
    m_WheelIndex = index;

    PxVehicleSuspensionData suspension;
    suspension.mSpringStrength = m_SuspensionSpring.spring;
    suspension.mSpringDamperRate = m_SuspensionSpring.damper;
    // The two parts add up to D. With D = 0.3 and t = 0.25 the wheel can compress by 0.225 and
    // droop by 0.075.
    suspension.mMaxCompression = (1.0f - t) * D;
    suspension.mMaxDroop = t * D;
    // A first value, replaced by the wheel's share when the masses are distributed.
    suspension.mSprungMass = body.GetMass();
    suspension.mCamberAtRest = suspension.mCamberAtMaxCompression = suspension.mCamberAtMaxDroop = 0.0f;
    sim.setSuspensionData(id, suspension);

    PxVehicleWheelData wheel;
    wheel.mRadius = R;
    wheel.mWidth = kWheelWidth;
    wheel.mMass = std::max(m_Mass, kMinMass);
    // Moment of inertia of a solid cylinder about its axle. The default mass of 20 and a radius of
    // 0.5 give 0.5 * 20 * 0.25 = 2.5.
    wheel.mMOI = 0.5f * wheel.mMass * R * R;
    // The stored rate (kept at least the smallest one by the reader and
    // the setter), as the other stored values.
    wheel.mDampingRate = std::max(m_WheelDampingRate, kMinDampingRate);
    wheel.mMaxBrakeTorque = kMaxBrakeTorque;
    wheel.mMaxHandBrakeTorque = 0.0f;
    wheel.mMaxSteer = 0.0f;
    wheel.mToeAngle = 0.0f;
    sim.setWheelData(id, wheel);

    sim.setTireData(id, PxVehicleTireData());
    // Must be set before the offsets are computed, because ComputeWheelCentreOfMassOffset reads
    // the direction back from the slot.
    sim.setSuspTravelDirection(id, kTravelDirection);
    ComputeWheelCentreOfMassOffset(body, sim, index);

    // Lets code that walks the vehicle's slots get back to the component. Cleanup sets it to null
    // again, so it lasts no longer than the wheel's hold on the slot.
    dyn.setUserData(id, this);
    // With -1 no shape of the actor follows this wheel. Its pose is worked out on request by
    // GetLocalPose.
    sim.setWheelShapeMapping(id, -1);

    PxFilterData words;
    words.word0 = static_cast<PxU32>(GetGameObject().GetLayer());
    SelfPointerToWords(words.word1, words.word3);
    // Same layout as in the rebuild: vehicle index plus one in the upper half. The body's index
    // must therefore be set before this runs.
    words.word2 = static_cast<PxU32>(body.GetVehicleIndex() + 1) << 16;
    sim.setSceneQueryFilterData(id, words);

    // An existing vehicle's sprung masses are shared anew; a new one's are
    // shared when it is set up from this data.
    if (PxVehicleNoDrive* vehicle = body.GetVehicle())
        if (&vehicle->mWheelsSimData == &sim)
            UpdateVehicleSpringCMOffsetsAndMasses(body, *vehicle, body.GetMass());
    dyn.setTireForceShaderData(id, this);
}

// Writes the wheel's centre and the points where its forces act, all relative to the body's centre
// of mass and along the body's axes. It depends on the transform, the centre, the radius, the
// spring's target and both distances, so a change to any of them has to lead back here or to
// UpdateForceAppPoints.
void WheelCollider::ComputeWheelCentreOfMassOffset(const Rigidbody& body, PxVehicleWheelsSimData& sim, int index) const
{
    const PxU32 id = static_cast<PxU32>(index);
    const PxTransform frame = BodyFrame(body);
    const PxVec3 centreOfMass = frame.transform(ToPx(body.GetCenterOfMass()));
    // The difference is taken in world space, where scaling is already applied, and then turned
    // into the body's axes. It thus stays in world units.
    const PxVec3 offset = frame.q.rotateInv(ToPx(GetGlobalCenter()) - centreOfMass);
    const float R = GetGlobalRadius(), D = GetGlobalSuspensionDistance(), F = GetGlobalForceAppPointDistance();
    const float t = m_SuspensionSpring.targetPosition;
    const PxVec3 dir = sim.getSuspTravelDirection(id);
    // The rest position lies (1 - t) * D below the collider's centre, which is exactly the allowed
    // compression. With D = 0.3 and t = 0.5 that is 0.15 below: fully compressed the wheel is at
    // the centre, fully drooped 0.3 under it.
    const PxVec3 centre = offset + dir * ((1.0f - t) * D);
    sim.setWheelCentreOffset(id, centre);
    // R below the wheel's centre is the bottom of the tire, and F raises the point from there. R =
    // 0.5 and F = 0.1 put it 0.4 below the wheel's centre.
    sim.setTireForceAppPointOffset(id, centre + dir * (R - F));
    sim.setSuspForceAppPointOffset(id, centre + dir * (R - F));
}

void WheelCollider::UpdateTravel(PxVehicleWheelsSimData& sim) const
{
    const PxU32 id = static_cast<PxU32>(m_WheelIndex);
    const float D = GetGlobalSuspensionDistance(), t = m_SuspensionSpring.targetPosition;
    // Reads the slot's data and changes just the spring and travel, so the sprung mass and camber
    // survive.
    PxVehicleSuspensionData suspension = sim.getSuspensionData(id);
    suspension.mSpringStrength = m_SuspensionSpring.spring;
    suspension.mSpringDamperRate = m_SuspensionSpring.damper;
    suspension.mMaxCompression = (1.0f - t) * D;
    suspension.mMaxDroop = t * D;
    sim.setSuspensionData(id, suspension);
}

void WheelCollider::UpdateForceAppPoints(PxVehicleWheelsSimData& sim) const
{
    const PxU32 id = static_cast<PxU32>(m_WheelIndex);
    const PxVec3 dir = sim.getSuspTravelDirection(id);
    // Starts from the centre offset stored in the slot. It is therefore enough when the centre
    // itself has not moved; otherwise ComputeWheelCentreOfMassOffset is needed.
    const PxVec3 at = sim.getWheelCentreOffset(id) + dir * (GetGlobalRadius() - GetGlobalForceAppPointDistance());
    sim.setTireForceAppPointOffset(id, at);
    sim.setSuspForceAppPointOffset(id, at);
}

void WheelCollider::UpdateWheelSize(PxVehicleWheelsSimData& sim) const
{
    const PxU32 id = static_cast<PxU32>(m_WheelIndex);
    PxVehicleWheelData wheel = sim.getWheelData(id);
    const float R = GetGlobalRadius();
    wheel.mRadius = R;
    // Inertia grows with the square of the radius, so it has to be written together with it: twice
    // the radius gives four times the inertia for the same mass.
    wheel.mMOI = 0.5f * wheel.mMass * R * R;
    sim.setWheelData(id, wheel);
}

// Distributes the body's mass over the enabled wheels. A wheel's share depends on where all the
// others are, so one wheel that moves or joins means computing the whole vehicle again.
void WheelCollider::UpdateVehicleSpringCMOffsetsAndMasses(Rigidbody& body, PxVehicleNoDrive& vehicle, float bodyMass)
{
    PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    PxVec3 offsets[PX_MAX_NB_WHEELS];
    PxU32 ids[PX_MAX_NB_WHEELS];
    PxU32 count = 0;
    for (PxU32 i = 0; i < vehicle.getNbWheels(); i++)
    {
        if (sim.getIsWheelDisabled(i))
            continue;
        // Offsets are refreshed first because the shares are computed from them. A slot without a
        // component keeps the offset it has.
        if (const WheelCollider* wheel = static_cast<const WheelCollider*>(vehicle.mWheelsDynData.getUserData(i)))
            wheel->ComputeWheelCentreOfMassOffset(body, sim, static_cast<int>(i));
        offsets[count] = sim.getWheelCentreOffset(i);
        // The kit wants the offsets without gaps, so this array leads back from the packed
        // position to the slot. With slot 1 of 4 disabled it holds 0, 2, 3.
        ids[count++] = i;
    }
    // Also keeps the even split below from dividing by zero.
    if (count == 0)
        return;
    PxReal masses[PX_MAX_NB_WHEELS];
    // The offsets are already relative to the centre of mass, hence the zero vector for it. The 1
    // selects y as the axis of gravity.
    PxVehicleComputeSprungMasses(count, offsets, PxVec3(0, 0, 0), bodyMass, 1, masses);
    bool negative = false;
    // A centre of mass outside the wheels' footprint can give a wheel a negative share. One
    // unusable share drops the whole result in favour of an even split: a body of 1200 on 4 wheels
    // then puts 300 on each.
    for (PxU32 k = 0; k < count; k++)
        negative = negative || masses[k] < 0.0f || !std::isfinite(masses[k]);
    for (PxU32 k = 0; k < count; k++)
    {
        PxVehicleSuspensionData suspension = sim.getSuspensionData(ids[k]);
        const float mass = negative ? bodyMass / static_cast<float>(count) : masses[k];
        suspension.mSprungMass = std::max(mass, kMinMass);
        sim.setSuspensionData(ids[k], suspension);
    }
}

// --- Removal ---

void WheelCollider::Cleanup()
{
    // Makes repeated calls harmless, as the index is -1 after the first one.
    if (m_WheelIndex == -1)
        return;
    Rigidbody* body = m_AttachedRigidbody;
    PxVehicleNoDrive* vehicle = body != nullptr ? body->GetVehicle() : nullptr;
    // If the body has lost its vehicle, or the vehicle has no such slot, there is nothing to undo
    // in the kit and just this object's own fields are cleared.
    if (vehicle != nullptr && static_cast<PxU32>(m_WheelIndex) < vehicle->getNbWheels())
    {
        const PxU32 id = static_cast<PxU32>(m_WheelIndex);
        // Both pointers to this component are cleared here. Left in place, they would still be
        // followed by the mass distribution and the tire model after the component is gone.
        vehicle->mWheelsDynData.setUserData(id, nullptr);
        vehicle->mWheelsDynData.setTireForceShaderData(id, nullptr);
        // The next wheel in this slot starts as a new one: none of this
        // wheel's driving and spin.
        vehicle->setDriveTorque(id, 0.0f);
        vehicle->setBrakeTorque(id, 0.0f);
        vehicle->setSteerAngle(id, 0.0f);
        vehicle->mWheelsDynData.setWheelRotationSpeed(id, 0.0f);
        vehicle->mWheelsDynData.setWheelRotationAngle(id, 0.0f);
        // The vehicle does not shrink: the disabled slot stays and is the one FinalizeCreate looks
        // for.
        vehicle->mWheelsSimData.disableWheel(id);
        vehicle->mWheelsSimData.setSceneQueryFilterData(id, PxFilterData());
        // The wheel that leaves last takes the vehicle with it. It is taken from the manager while
        // the body still knows its index, then freed, and the body's vehicle, results and index
        // are reset together so that none of them outlives the others.
        bool anyEnabled = false;
        for (PxU32 i = 0; i < vehicle->getNbWheels() && !anyEnabled; i++)
            anyEnabled = !vehicle->mWheelsSimData.getIsWheelDisabled(i);
        if (!anyEnabled)
        {
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                manager->RemoveVehicle(vehicle, body->GetVehicleIndex());
            vehicle->free();
            FreeWheelResults(body->GetWheelQueryResults());
            body->SetWheelQueryResults(nullptr);
            body->SetVehicle(nullptr);
            body->SetVehicleIndex(-1);
        }
    }
    m_WheelIndex = -1;
    m_AttachedRigidbody = nullptr;
}

// --- Changes ---

void WheelCollider::TransformChanged(int changeMask)
{
    if (changeMask & kParentChanged)
    {
        // Compares the body found from the new parents with the current one, so moving within the
        // same body costs no rebuild. When it differs, Create gives the slot back to the old body
        // before it takes one from the new.
        if (FindNewAttachedRigidbody(nullptr) != m_AttachedRigidbody && GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
            Create(nullptr);
        return;
    }
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr)
        return;
    Rigidbody& body = *m_AttachedRigidbody;
    ComputeWheelCentreOfMassOffset(body, vehicle->mWheelsSimData, m_WheelIndex);
    // A moved wheel changes how the weight is spread, so the shares of the other wheels are
    // computed again too.
    UpdateVehicleSpringCMOffsetsAndMasses(body, *vehicle, body.GetMass());
    // Radius and travel depend on the transform through its scale alone, so moving or turning
    // leaves them as they are.
    if (changeMask & kScaleChanged)
    {
        UpdateWheelSize(vehicle->mWheelsSimData);
        UpdateTravel(vehicle->mWheelsSimData);
    }
    WakeBody();
}

void WheelCollider::SetupLayer()
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr || GetGameObjectPtr() == nullptr)
        return;
    const PxU32 id = static_cast<PxU32>(m_WheelIndex);
    // Replaces word0 alone. The other words hold the pointer and the vehicle index and must
    // survive a change of layer.
    PxFilterData words = vehicle->mWheelsSimData.getSceneQueryFilterData(id);
    words.word0 = static_cast<PxU32>(GetGameObject().GetLayer());
    vehicle->mWheelsSimData.setSceneQueryFilterData(id, words);
}

void WheelCollider::SetCenter(const Vector3f& center)
{
    if (center == m_Center)
        return;
    m_Center = center;
    // A new centre acts like a move of the transform. The scale bit is left out because the
    // wheel's size does not depend on its centre.
    if (IsInitialized())
        TransformChanged(kPositionChanged | kRotationChanged);
}

void WheelCollider::SetRadius(float radius)
{
    if (radius == m_Radius)
        return;
    m_Radius = radius;
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        // The wheel's centre does not depend on the radius, but the bottom of the tire does, so
        // the force points move and the centre stays.
        UpdateForceAppPoints(vehicle->mWheelsSimData);
        UpdateWheelSize(vehicle->mWheelsSimData);
        WakeBody();
    }
}

void WheelCollider::SetSuspensionSpring(const JointSpring& spring)
{
    if (SameSpring(spring, m_SuspensionSpring))
        return;
    m_SuspensionSpring = spring;
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        // The target position is part of the centre offset: with D = 0.3, going from t = 0.5 to
        // 0.25 lowers the rest centre from 0.15 to 0.225 below the collider's centre.
        ComputeWheelCentreOfMassOffset(*m_AttachedRigidbody, vehicle->mWheelsSimData, m_WheelIndex);
        UpdateTravel(vehicle->mWheelsSimData);
        WakeBody();
    }
}

void WheelCollider::SetSuspensionDistance(float distance)
{
    if (distance == m_SuspensionDistance)
        return;
    m_SuspensionDistance = distance;
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        // Both the offset and the travel limits contain D. They must be written together, or full
        // compression would no longer end at the collider's centre.
        ComputeWheelCentreOfMassOffset(*m_AttachedRigidbody, vehicle->mWheelsSimData, m_WheelIndex);
        UpdateTravel(vehicle->mWheelsSimData);
        WakeBody();
    }
}

void WheelCollider::SetForceAppPointDistance(float distance)
{
    if (distance == m_ForceAppPointDistance)
        return;
    m_ForceAppPointDistance = distance;
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        UpdateForceAppPoints(vehicle->mWheelsSimData);
        WakeBody();
    }
}

void WheelCollider::SetMass(float mass)
{
    if (mass == m_Mass)
        return;
    // The clamp comes after the comparison, so a value below the minimum still passes through here
    // and is stored as kMinMass.
    m_Mass = std::max(mass, kMinMass);
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        PxVehicleWheelData wheel = vehicle->mWheelsSimData.getWheelData(static_cast<PxU32>(m_WheelIndex));
        const float R = GetGlobalRadius();
        wheel.mMass = m_Mass;
        // Inertia is proportional to the mass, so both change in the same write.
        wheel.mMOI = 0.5f * m_Mass * R * R;
        vehicle->mWheelsSimData.setWheelData(static_cast<PxU32>(m_WheelIndex), wheel);
        WakeBody();
    }
}

void WheelCollider::SetWheelDampingRate(float rate)
{
    if (rate == m_WheelDampingRate)
        return;
    m_WheelDampingRate = std::max(rate, kMinDampingRate);
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        PxVehicleWheelData wheel = vehicle->mWheelsSimData.getWheelData(static_cast<PxU32>(m_WheelIndex));
        wheel.mDampingRate = m_WheelDampingRate;
        vehicle->mWheelsSimData.setWheelData(static_cast<PxU32>(m_WheelIndex), wheel);
        WakeBody();
    }
}

void WheelCollider::SetForwardFriction(const WheelFrictionCurve& curve)
{
    if (!(curve != m_ForwardFriction))
        return;
    // Nothing goes to the kit: the tire model reads the curves from this component when it runs.
    // Waking the body lets a resting one feel the new grip.
    m_ForwardFriction = curve;
    WakeBody();
}

void WheelCollider::SetSidewaysFriction(const WheelFrictionCurve& curve)
{
    if (!(curve != m_SidewaysFriction))
        return;
    m_SidewaysFriction = curve;
    WakeBody();
}

// --- Driving ---

void WheelCollider::SetMotorTorque(float torque)
{
    // The torque lives in the vehicle and not in this component. Without a live vehicle the call
    // has no effect, and the value is not kept for later.
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        vehicle->setDriveTorque(static_cast<PxU32>(m_WheelIndex), torque);
        WakeBody();
    }
}

float WheelCollider::GetMotorTorque() const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    return vehicle != nullptr ? vehicle->getDriveTorque(static_cast<PxU32>(m_WheelIndex)) : 0.0f;
}

void WheelCollider::SetBrakeTorque(float torque)
{
    if (PxVehicleNoDrive* vehicle = GetVehicle())
    {
        vehicle->setBrakeTorque(static_cast<PxU32>(m_WheelIndex), torque);
        WakeBody();
    }
}

float WheelCollider::GetBrakeTorque() const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    return vehicle != nullptr ? vehicle->getBrakeTorque(static_cast<PxU32>(m_WheelIndex)) : 0.0f;
}

void WheelCollider::SetSteerAngle(float degrees)
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr)
        return;
    // Limits the angle in both directions before it is converted.
    float a = JointClamp(degrees, -kMaxSteerDegrees, kMaxSteerDegrees);
    // Tests the argument itself for NaN and infinity, which therefore steer straight ahead. Angles
    // under 0.00001 degrees count as zero.
    if (!std::isfinite(degrees) || std::fabs(a) < 1e-5f)
        a = 0.0f;
    // The kit works in radians: 30 degrees becomes about 0.524.
    vehicle->setSteerAngle(static_cast<PxU32>(m_WheelIndex), a / 360.0f * 2.0f * kPi);
    WakeBody();
}

float WheelCollider::GetSteerAngle() const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    // The reverse of the conversion in SetSteerAngle, so a value comes back clamped and with the
    // rounding of both steps.
    return vehicle != nullptr ? vehicle->getSteerAngle(static_cast<PxU32>(m_WheelIndex)) * 0.5f / kPi * 360.0f : 0.0f;
}

float WheelCollider::GetRpm() const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr)
        return 0.0f;
    const double speed = vehicle->mWheelsDynData.getWheelRotationSpeed(static_cast<PxU32>(m_WheelIndex));
    // Radians per second to turns per minute: 10 becomes about 95.5. The division runs in double
    // and is rounded to float once.
    return static_cast<float>(speed / (2.0 * 3.14159265358979323846) * 60.0);
}

bool WheelCollider::IsGrounded() const
{
    // The results array is tested separately because IsInitialized does not cover it.
    if (!IsInitialized() || m_AttachedRigidbody->GetWheelQueryResults() == nullptr)
        return false;
    return !m_AttachedRigidbody->GetWheelQueryResults()[m_WheelIndex].isInAir;
}

bool WheelCollider::GetGroundHit(WheelHit& hit) const
{
    if (!IsInitialized() || m_AttachedRigidbody->GetWheelQueryResults() == nullptr)
        return false;
    const PxWheelQueryResult& result = m_AttachedRigidbody->GetWheelQueryResults()[m_WheelIndex];
    // The shape decides and not the in-air flag, because it is followed below to find the
    // collider. On false the caller's hit is left unchanged.
    if (result.tireContactShape == nullptr)
        return false;
    hit.point = FromPx(result.tireContactPoint);
    hit.normal = FromPx(result.tireContactNormal);
    hit.forwardDir = FromPx(result.tireLongitudinalDir);
    hit.sidewaysDir = FromPx(result.tireLateralDir);
    hit.force = result.suspSpringForce;
    hit.forwardSlip = result.longitudinalSlip;
    hit.sidewaysSlip = result.lateralSlip;
    hit.collider = static_cast<Collider*>(result.tireContactShape->userData);
    return true;
}

float WheelCollider::GetSprungMass() const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    // This is the share set by the mass distribution, not the wheel's own mass.
    return vehicle != nullptr ? vehicle->mWheelsSimData.getSuspensionData(static_cast<PxU32>(m_WheelIndex)).mSprungMass : 0.0f;
}

// Gives the pose in the body's frame without scale. Without a vehicle neither argument is written,
// so the caller's values stay.
void WheelCollider::GetLocalPose(Vector3f& position, Quaternionf& rotation) const
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr)
        return;
    const PxU32 id = static_cast<PxU32>(m_WheelIndex);
    const PxVehicleWheelsSimData& sim = vehicle->mWheelsSimData;
    const PxWheelQueryResult* results = m_AttachedRigidbody->GetWheelQueryResults();
    const float jounce = results != nullptr ? results[id].suspJounce : 0.0f;
    const float steer = results != nullptr ? results[id].steerAngle : 0.0f;
    // The travel direction points down, so subtracting the jounce moves the wheel up: an offset of
    // -0.5 in y with a jounce of 0.1 gives -0.4. The centre of mass is added because the slot's
    // offsets start from it.
    position = FromPx(sim.getWheelCentreOffset(id) - sim.getSuspTravelDirection(id) * jounce) + m_AttachedRigidbody->GetCenterOfMass();
    const float angle = vehicle->mWheelsDynData.getWheelRotationAngle(id);
    const Quaternionf aroundY(0.0f, std::sin(steer * 0.5f), 0.0f, std::cos(steer * 0.5f));
    const Quaternionf aroundX(std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f));
    // The spin about x is applied first and the steering then turns the spinning wheel. In the
    // other order the steering axis would roll round with the wheel.
    rotation = aroundY * aroundX;
}

void WheelCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation) const
{
    if (m_AttachedRigidbody == nullptr || !IsInitialized())
        return;
    Vector3f localPosition;
    Quaternionf localRotation;
    GetLocalPose(localPosition, localRotation);
    const Transform& transform = m_AttachedRigidbody->GetTransform();
    // The local position is already in world units, so a matrix with scale would apply the scale a
    // second time.
    position = transform.GetLocalToWorldMatrixNoScale().MultiplyPoint3(localPosition);
    rotation = transform.GetRotation() * localRotation;
}

void WheelCollider::ConfigureVehicleSubsteps(float speedThreshold, int stepsBelowThreshold, int stepsAboveThreshold)
{
    PxVehicleNoDrive* vehicle = GetVehicle();
    if (vehicle == nullptr)
        return;
    // The counts are tested while still signed, as a negative one would become a huge number in
    // the cast. A NaN threshold fails its comparison as well and ends in the error. The setting
    // applies to all wheels of the vehicle.
    if (speedThreshold > 0.0f && stepsBelowThreshold > 0 && stepsAboveThreshold > 0)
        vehicle->mWheelsSimData.setSubStepCount(speedThreshold, static_cast<PxU32>(stepsBelowThreshold), static_cast<PxU32>(stepsAboveThreshold));
    else
        DebugStringToFile(kWheelBadSubsteps, 0, __FILE__, __LINE__, kError, GetInstanceID());
}

// --- Tire model ---

void WheelCollider::VehicleComputeTireForce(const void* shaderData, float, float longSlip, float latSlip, float, float, float wheelRadius,
                                            float, float, float, float tireLoad, float, float, float& wheelTorque, float& tireLongForceMag,
                                            float& tireLatForceMag, float& tireAlignMoment)
{
    // The outputs are cleared before the early return, so a slot whose shader data is null gives
    // no force and no torque.
    wheelTorque = tireLongForceMag = tireLatForceMag = tireAlignMoment = 0.0f;
    const WheelCollider* wheel = static_cast<const WheelCollider*>(shaderData);
    if (wheel == nullptr)
        return;
    const WheelFrictionCurve& forward = wheel->m_ForwardFriction;
    const WheelFrictionCurve& sideways = wheel->m_SidewaysFriction;
    const float fx = forward.hermiteEval(longSlip);
    const float fy = sideways.hermiteEval(latSlip);
    float Fx = fx * tireLoad;
    // The sign makes the sideways force act against the slip, while the forward force keeps the
    // sign of its curve.
    float Fy = -fy * tireLoad;
    // Each force is measured against the peak of its own curve, so that the two can be joined in
    // one ellipse of grip.
    const float ex = fx / forward.m_ExtremumValue, ey = -fy / sideways.m_ExtremumValue;
    const float e = ex * ex + ey * ey;
    // Outside the ellipse both forces are cut by the same factor, which keeps their proportion.
    // With both at their peak, e = 2 and the root is about 1.414, so each keeps about 71 percent.
    if (e > 1.0f)
    {
        const float root = std::sqrt(e);
        Fx /= root;
        Fy /= root;
    }
    // Stiffness comes after the limit, so it scales the resulting grip without changing when the
    // limit applies.
    tireLongForceMag = forward.m_Stiffness * Fx;
    tireLatForceMag = sideways.m_Stiffness * Fy;
    // The ground's force turns the wheel the opposite way: a force of 300 at a radius of 0.5 gives
    // a torque of -150.
    wheelTorque = -(tireLongForceMag * wheelRadius);
    tireAlignMoment = 0.0f;
}

// Hands over the two callbacks for the class; the message handlers are not in place until
// InitializeClass has been called through the second.
void RegisterClass_WheelCollider()
{
    RegisterInitializeClassCallback(WheelCollider::GetClassIDStatic(), &WheelCollider::RegisterClass, &WheelCollider::InitializeClass, nullptr,
                                    nullptr);
}
