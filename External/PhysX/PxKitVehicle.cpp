// Vehicles without a drive train: suspension rays through a scene's batch
// query, and an update that works the springs, wheel spin and tire forces
// into the chassis actor's velocities in sub-steps. The chassis does not
// move during the update (the scene's step moves it), so every sub-step
// sees the contacts of the one raycast; its velocities do change from
// sub-step to sub-step.
//
// Stability at the step lengths the engine uses (a fiftieth of a second in
// one sub-step at speed): wheel damping is taken implicitly, and every
// damping or friction impulse is held to what would stop the motion it
// acts against at its point (its share among the wheels on the ground), so
// no impulse turns that motion round within a sub-step.
#include <algorithm>
#include <cmath>
#include "External/PhysX/PxKitInternal.h"
#include "External/PhysX/PxVehicle.h"

namespace korvipx
{
namespace
{
constexpr PxReal kPi = 3.1415927f;
// setSubStepCount cuts larger requests down to this without an error, so 1000 steps are stored as
// 255. It bounds the work of one update.
constexpr PxU32 kMaxSubSteps = 255;

bool FiniteVec(const PxVec3& v) { return v.isFinite(); }

// The chassis as the update sees it: its velocities change, its pose not.
struct Chassis
{
    PxTransform pose;
    // Centre of mass in world space. It is computed once per update, which holds because the pose
    // does not change while the sub-steps run.
    PxVec3 com;
    // Turns mass-space vectors into world space: the actor's rotation times that of its
    // centre-of-mass frame. invInertia is only meaningful after turning a vector back through it.
    PxQuat massFrame;
    PxVec3 invInertia;  // in the mass frame
    // Zero stands for a chassis that impulses cannot push. A zero component of invInertia likewise
    // locks the turn about that axis.
    PxReal invMass = 0;
    PxVec3 linear, angular;

    // The inertia tensor is diagonal only along the mass frame's axes, so the vector is turned
    // into that frame, scaled per axis and turned back.
    PxVec3 InvInertiaWorld(const PxVec3& v) const
    {
        const PxVec3 local = massFrame.rotateInv(v);
        return massFrame.rotate(PxVec3(local.x * invInertia.x, local.y * invInertia.y, local.z * invInertia.z));
    }
    PxVec3 VelocityAt(const PxVec3& point) const { return linear + angular.cross(point - com); }
    // 1 / the mass the chassis shows at the point along the unit direction.
    PxReal InvMassAt(const PxVec3& point, const PxVec3& dir) const
    {
        // The turning part makes a chassis feel lighter away from its centre of mass. With 1000
        // kg, a lever arm of 1 m across the direction and an inertia of 500 about the resulting
        // axis, this gives 0.001 + 0.002 = 0.003, so the point reacts like 333 kg.
        const PxVec3 r = (point - com).cross(dir);
        return invMass + r.dot(InvInertiaWorld(r));
    }
    void ApplyImpulse(const PxVec3& impulse, const PxVec3& point)
    {
        // A single infinite or NaN impulse would spoil the velocities for the rest of the update,
        // so it is dropped whole.
        if (!FiniteVec(impulse))
            return;
        const PxVec3 dv = impulse * invMass, dw = InvInertiaWorld((point - com).cross(impulse));
        // Both changes are tested before either is added. The chassis takes the full impulse or
        // nothing, not a push without its turn.
        if (FiniteVec(dv) && FiniteVec(dw))
            linear += dv, angular += dw;
    }
};

// Zero, negative, infinite and NaN input all give 0, which the update reads as infinite mass or
// inertia. The comparison is false for NaN, so that needs no test of its own.
PxReal SafeInverse(PxReal v) { return v > 0 && std::isfinite(v) ? 1.0f / v : 0.0f; }

// An impulse of magnitude `impulse` against a motion of speed `speed`,
// kept to what stops the motion for a point of mass 1 / invMass.
PxReal HoldToStop(PxReal impulse, PxReal speed, PxReal invMass)
{
    // Written as a negation so that NaN lands here too. With no inverse mass there is no finite
    // stopping impulse, and the division below would fail.
    if (!(invMass > 0))
        return impulse;
    // Only the size is limited; the impulse keeps its sign and the sign of the speed is not looked
    // at. At speed 2 and invMass 0.01 the stop is 200: an impulse of 500 becomes 200, -500 becomes
    // -200 and 150 passes unchanged.
    const PxReal stop = std::fabs(speed) / invMass;
    return impulse > stop ? stop : (impulse < -stop ? -stop : impulse);
}

// Maps a load (1 = the load at rest) through one straight line that is flat beyond both ends. With
// 0..2 mapped to 0.5..1.5, a load of 1 gives 1.0 and a load of 5 gives 1.5.
PxReal FilteredLoad(const PxVehicleTireLoadFilterData& f, PxReal normalised)
{
    if (normalised <= f.mMinNormalisedLoad)
        return f.mMinFilteredNormalisedLoad;
    if (normalised >= f.mMaxNormalisedLoad)
        return f.mMaxFilteredNormalisedLoad;
    // Equal ends are allowed by setTireLoadFilterData. Every ordinary load then leaves through one
    // of the returns above, and the guard keeps a NaN load from causing a division by zero.
    const PxReal span = f.mMaxNormalisedLoad - f.mMinNormalisedLoad;
    const PxReal t = span > 0 ? (normalised - f.mMinNormalisedLoad) / span : 0;
    return f.mMinFilteredNormalisedLoad + t * (f.mMaxFilteredNormalisedLoad - f.mMinFilteredNormalisedLoad);
}

PxReal WrapAngle(PxReal a)
{
    // fmod of an infinity is NaN, which would stay in the stored angle, so such input restarts at
    // 0.
    if (!std::isfinite(a))
        return 0;
    // fmod keeps the sign and leaves less than one full turn, so a single shift is enough to reach
    // the range above -pi up to and including pi. An angle of 4 becomes 4 - 6.283 = -2.283.
    a = std::fmod(a, 2 * kPi);
    if (a > kPi)
        a -= 2 * kPi;
    else if (a <= -kPi)
        a += 2 * kPi;
    return a;
}

// Asks for a length above about 1e-6, so that callers can normalise the vector without dividing by
// almost nothing.
bool ValidDirection(const PxVec3& v) { return v.isFinite() && v.magnitudeSquared() > 1e-12f; }
} // namespace

// --- Simulation data ---

PxVehicleWheelsSimData::PxVehicleWheelsSimData() {}

PxVehicleWheelsSimData* PxVehicleWheelsSimData::allocate(PxU32 nbWheels)
{
    // At least one wheel is required: the getters answer an out-of-range id with wheel 0.
    if (nbWheels == 0 || nbWheels > PX_MAX_NB_WHEELS)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxVehicleWheelsSimData::allocate: %u wheels (1 to %u)", nbWheels, PX_MAX_NB_WHEELS);
        return nullptr;
    }
    PxVehicleWheelsSimData* data = kit::New<PxVehicleWheelsSimData>();
    if (data != nullptr)
        data->m_NbWheels = nbWheels;
    return data;
}

void PxVehicleWheelsSimData::free()
{
    // The object must have come from allocate, which pairs kit::New with this kit::Delete. The
    // pointer is dead once the call returns.
    kit::Delete(this);
}

// The check of the setters and of copy, which reports the bad id under the caller's name. The
// getters do not use it; they fall back quietly to wheel 0.
bool PxVehicleWheelsSimData::Valid(PxU32 id, const char* call) const
{
    if (id < m_NbWheels)
        return true;
    KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "%s: wheel %u of %u", call, id, m_NbWheels);
    return false;
}

void PxVehicleWheelsSimData::copy(const PxVehicleWheelsSimData& src, PxU32 srcWheel, PxU32 trgWheel)
{
    // Copies the whole wheel record, including its disabled flag, shape mapping and filter data.
    // When both ids are bad only the source is reported, as the second check is then skipped.
    if (src.Valid(srcWheel, "PxVehicleWheelsSimData::copy") && Valid(trgWheel, "PxVehicleWheelsSimData::copy"))
        m_Wheels[trgWheel] = src.m_Wheels[srcWheel];
}

void PxVehicleWheelsSimData::setSuspensionData(PxU32 id, const PxVehicleSuspensionData& d)
{
    // The data is taken whole or not at all. Zero is allowed for strength, damping, travel and
    // sprung mass; the update puts a floor under the rest load for the last case. The camber
    // angles may have either sign and need only be finite.
    KIT_REFUSE_IF(!Valid(id, "setSuspensionData") || !kit::Finite(d.mSpringStrength) || d.mSpringStrength < 0 ||
                      !kit::Finite(d.mSpringDamperRate) || d.mSpringDamperRate < 0 || !kit::Finite(d.mMaxCompression) ||
                      d.mMaxCompression < 0 || !kit::Finite(d.mMaxDroop) || d.mMaxDroop < 0 || !kit::Finite(d.mSprungMass) ||
                      d.mSprungMass < 0 || !kit::Finite(d.mCamberAtRest) || !kit::Finite(d.mCamberAtMaxCompression) ||
                      !kit::Finite(d.mCamberAtMaxDroop),
                  "PxVehicleWheelsSimData::setSuspensionData");
    m_Wheels[id].suspension = d;
}

const PxVehicleSuspensionData& PxVehicleWheelsSimData::getSuspensionData(PxU32 id) const
{
    // A reference has to refer to something, so an id out of range answers with wheel 0 and no
    // error. Callers that need to know must compare with the wheel count themselves.
    return m_Wheels[id < m_NbWheels ? id : 0].suspension;
}

void PxVehicleWheelsSimData::setWheelData(PxU32 id, const PxVehicleWheelData& d)
{
    // Radius, mass and moment of inertia must be above zero, not merely non-negative. The update
    // divides by the radius, and a zero moment of inertia would turn into a wheel that no torque
    // can spin.
    KIT_REFUSE_IF(!Valid(id, "setWheelData") || !kit::Finite(d.mRadius) || d.mRadius <= 0 || !kit::Finite(d.mWidth) || d.mWidth < 0 ||
                      !kit::Finite(d.mMass) || d.mMass <= 0 || !kit::Finite(d.mMOI) || d.mMOI <= 0 || !kit::Finite(d.mDampingRate) ||
                      d.mDampingRate < 0 || !kit::Finite(d.mMaxBrakeTorque) || d.mMaxBrakeTorque < 0 ||
                      !kit::Finite(d.mMaxHandBrakeTorque) || d.mMaxHandBrakeTorque < 0 || !kit::Finite(d.mMaxSteer) ||
                      !kit::Finite(d.mToeAngle),
                  "PxVehicleWheelsSimData::setWheelData");
    m_Wheels[id].wheel = d;
}

const PxVehicleWheelData& PxVehicleWheelsSimData::getWheelData(PxU32 id) const
{
    return m_Wheels[id < m_NbWheels ? id : 0].wheel;
}

void PxVehicleWheelsSimData::setTireData(PxU32 id, const PxVehicleTireData& d)
{
    // Only finiteness is asked of tire data; signs and the order of the graph points are not
    // checked. The tire type is not checked either: getTypePairFriction answers 1 for a type
    // outside its table.
    bool finite = kit::Finite(d.mLatStiffX) && kit::Finite(d.mLatStiffY) && kit::Finite(d.mLongitudinalStiffnessPerUnitGravity) &&
                  kit::Finite(d.mCamberStiffnessPerUnitGravity);
    for (const auto& point : d.mFrictionVsSlipGraph)
        finite = finite && kit::Finite(point[0]) && kit::Finite(point[1]);
    KIT_REFUSE_IF(!Valid(id, "setTireData") || !finite, "PxVehicleWheelsSimData::setTireData");
    m_Wheels[id].tire = d;
}

const PxVehicleTireData& PxVehicleWheelsSimData::getTireData(PxU32 id) const
{
    return m_Wheels[id < m_NbWheels ? id : 0].tire;
}

void PxVehicleWheelsSimData::setSuspTravelDirection(PxU32 id, const PxVec3& dir)
{
    KIT_REFUSE_IF(!Valid(id, "setSuspTravelDirection") || !ValidDirection(dir), "PxVehicleWheelsSimData::setSuspTravelDirection");
    // Stored at unit length, which LineOf relies on when it measures travel and ray length along
    // it. The getter therefore returns the normalised vector: (0, -2, 0) comes back as (0, -1, 0).
    m_Wheels[id].travelDirection = dir.getNormalized();
}

const PxVec3& PxVehicleWheelsSimData::getSuspTravelDirection(PxU32 id) const
{
    return m_Wheels[id < m_NbWheels ? id : 0].travelDirection;
}

// Makes a setter and getter pair for one offset field, with the setter's name turned into the
// error text. The raycast and the update add these offsets to the local centre of mass, so they
// are measured from there along the actor's axes, not from the actor's origin.
#define KIT_WHEEL_OFFSET(Set, Get, field)                                                     \
    void PxVehicleWheelsSimData::Set(PxU32 id, const PxVec3& offset)                          \
    {                                                                                         \
        KIT_REFUSE_IF(!Valid(id, #Set) || !offset.isFinite(), "PxVehicleWheelsSimData::" #Set); \
        m_Wheels[id].field = offset;                                                          \
    }                                                                                         \
    const PxVec3& PxVehicleWheelsSimData::Get(PxU32 id) const { return m_Wheels[id < m_NbWheels ? id : 0].field; }
// Three separate points: where the spring pushes the chassis, where the tire forces push it, and
// where the wheel's centre sits at rest. Moving one leaves the others alone.
KIT_WHEEL_OFFSET(setSuspForceAppPointOffset, getSuspForceAppPointOffset, suspForceAppPointOffset)
KIT_WHEEL_OFFSET(setTireForceAppPointOffset, getTireForceAppPointOffset, tireForceAppPointOffset)
KIT_WHEEL_OFFSET(setWheelCentreOffset, getWheelCentreOffset, wheelCentreOffset)
#undef KIT_WHEEL_OFFSET

void PxVehicleWheelsSimData::setWheelShapeMapping(PxU32 id, PxI32 shapeId)
{
    // Any shape id is accepted, negatives included. The raycast and the update do not read it.
    if (Valid(id, "setWheelShapeMapping"))
        m_Wheels[id].shapeMapping = shapeId;
}

PxI32 PxVehicleWheelsSimData::getWheelShapeMapping(PxU32 id) const
{
    return m_Wheels[id < m_NbWheels ? id : 0].shapeMapping;
}

void PxVehicleWheelsSimData::setSceneQueryFilterData(PxU32 id, const PxFilterData& data)
{
    // Handed to the batch query with this wheel's suspension ray, so each wheel can filter what it
    // stands on.
    if (Valid(id, "setSceneQueryFilterData"))
        m_Wheels[id].queryFilterData = data;
}

const PxFilterData& PxVehicleWheelsSimData::getSceneQueryFilterData(PxU32 id) const
{
    return m_Wheels[id < m_NbWheels ? id : 0].queryFilterData;
}

void PxVehicleWheelsSimData::setTireLoadFilterData(const PxVehicleTireLoadFilterData& f)
{
    // Only the input range must be in order, and equal ends pass. The filtered values may run
    // downwards, which gives a load curve that falls.
    KIT_REFUSE_IF(!kit::Finite(f.mMinNormalisedLoad) || !kit::Finite(f.mMinFilteredNormalisedLoad) || !kit::Finite(f.mMaxNormalisedLoad) ||
                      !kit::Finite(f.mMaxFilteredNormalisedLoad) || f.mMaxNormalisedLoad < f.mMinNormalisedLoad,
                  "PxVehicleWheelsSimData::setTireLoadFilterData");
    m_TireLoadFilter = f;
}

void PxVehicleWheelsSimData::setSubStepCount(PxReal thresholdSpeed, PxU32 stepsBelow, PxU32 stepsAbove)
{
    // Recorded ahead of the check, so a refused call is passed to the recording as well.
    KIT_RECORD("setSubStepCount(" + kit::Str(thresholdSpeed) + ", " + std::to_string(stepsBelow) + ", " + std::to_string(stepsAbove) + ")");
    // Zero steps cannot be asked for: the update uses a count of zero itself, for a chassis that
    // is not being simulated.
    KIT_REFUSE_IF(!kit::Finite(thresholdSpeed) || thresholdSpeed <= 0 || stepsBelow == 0 || stepsAbove == 0,
                  "PxVehicleWheelsSimData::setSubStepCount");
    m_ThresholdSpeed = thresholdSpeed;
    m_StepsBelow = std::min(stepsBelow, kMaxSubSteps);
    m_StepsAbove = std::min(stepsAbove, kMaxSubSteps);
}

void PxVehicleWheelsSimData::getSubStepCount(PxReal& thresholdSpeed, PxU32& stepsBelow, PxU32& stepsAbove) const
{
    thresholdSpeed = m_ThresholdSpeed, stepsBelow = m_StepsBelow, stepsAbove = m_StepsAbove;
}

void PxVehicleWheelsSimData::setMinLongSlipDenominator(PxReal value)
{
    // The update divides slip by at least this value. It must be above zero so that a car standing
    // still, with a ground speed of 0, still gets a finite slip.
    KIT_REFUSE_IF(!kit::Finite(value) || value <= 0, "PxVehicleWheelsSimData::setMinLongSlipDenominator");
    m_MinLongSlipDenominator = value;
}

void PxVehicleWheelsSimData::disableWheel(PxU32 id)
{
    // The wheel keeps its index, so the ids of the others do not shift. It casts no ray, gives no
    // force, holds its spin and is reported as in the air.
    if (Valid(id, "disableWheel"))
        m_Wheels[id].disabled = true;
}

void PxVehicleWheelsSimData::enableWheel(PxU32 id)
{
    if (Valid(id, "enableWheel"))
        m_Wheels[id].disabled = false;
}

bool PxVehicleWheelsSimData::getIsWheelDisabled(PxU32 id) const
{
    // An id past the end counts as disabled, which makes loops that ask here pass over it.
    return id >= m_NbWheels || m_Wheels[id].disabled;
}

// --- Dynamic data ---

void PxVehicleWheelsDynData::setToRestState()
{
    // Clearing the contact leaves a wheel in the air until the next raycast. The shader and user
    // pointers are kept.
    for (PxU32 i = 0; i < m_NbWheels; i++)
    {
        m_Wheels[i].rotationSpeed = m_Wheels[i].rotationAngle = 0;
        m_Wheels[i].contact = Contact();
    }
}

void PxVehicleWheelsDynData::copy(const PxVehicleWheelsDynData& src, PxU32 srcWheel, PxU32 trgWheel)
{
    // Moves everything across: spin, angle, contact and both pointers. A bad id on either side is
    // ignored without an error.
    if (srcWheel < src.m_NbWheels && trgWheel < m_NbWheels)
        m_Wheels[trgWheel] = src.m_Wheels[srcWheel];
}

void PxVehicleWheelsDynData::setTireForceShaderData(PxU32 id, const void* data)
{
    // Only the pointer is kept. Each sub-step passes it to the tire function for a grounded wheel,
    // so the data must live for as long as the vehicle is updated.
    if (id < m_NbWheels)
        m_Wheels[id].shaderData = data;
}

const void* PxVehicleWheelsDynData::getTireForceShaderData(PxU32 id) const
{
    return id < m_NbWheels ? m_Wheels[id].shaderData : nullptr;
}

void PxVehicleWheelsDynData::setWheelRotationSpeed(PxU32 id, PxReal speed)
{
    KIT_REFUSE_IF(id >= m_NbWheels || !kit::Finite(speed), "PxVehicleWheelsDynData::setWheelRotationSpeed");
    m_Wheels[id].rotationSpeed = speed;
}

PxReal PxVehicleWheelsDynData::getWheelRotationSpeed(PxU32 id) const
{
    return id < m_NbWheels ? m_Wheels[id].rotationSpeed : 0;
}

void PxVehicleWheelsDynData::setWheelRotationAngle(PxU32 id, PxReal angle)
{
    KIT_REFUSE_IF(id >= m_NbWheels || !kit::Finite(angle), "PxVehicleWheelsDynData::setWheelRotationAngle");
    // Wrapping keeps the angle small, so adding a little each sub-step does not lose float
    // precision after a long drive. A caller who sets 4 reads back about -2.283.
    m_Wheels[id].rotationAngle = WrapAngle(angle);
}

PxReal PxVehicleWheelsDynData::getWheelRotationAngle(PxU32 id) const
{
    return id < m_NbWheels ? m_Wheels[id].rotationAngle : 0;
}

void PxVehicleWheelsDynData::setUserData(PxU32 id, void* data)
{
    if (id < m_NbWheels)
        m_Wheels[id].userData = data;
}

void* PxVehicleWheelsDynData::getUserData(PxU32 id) const
{
    return id < m_NbWheels ? m_Wheels[id].userData : nullptr;
}

void PxVehicleWheelsDynData::setContact(PxU32 id, const Contact& contact)
{
    // Replaces the whole contact, so a default one also wipes the hit of an earlier raycast.
    if (id < m_NbWheels)
        m_Wheels[id].contact = contact;
}

// --- The vehicle ---

PxVehicleNoDrive* PxVehicleNoDrive::allocate(PxU32 nbWheels)
{
    KIT_RECORD("PxVehicleNoDrive::allocate(" + std::to_string(nbWheels) + ")");
    if (nbWheels == 0 || nbWheels > PX_MAX_NB_WHEELS)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxVehicleNoDrive::allocate: %u wheels (1 to %u)", nbWheels, PX_MAX_NB_WHEELS);
        return nullptr;
    }
    // A scripted failure follows the count check and returns null with no error report, so callers
    // have to handle null even for a valid count.
    if (kit::ScriptedFailure("PxVehicleNoDrive::allocate"))
        return nullptr;
    PxVehicleNoDrive* vehicle = kit::New<PxVehicleNoDrive>();
    if (vehicle == nullptr)
        return nullptr;
    // The two halves keep their own counts and check ids against them. They must be equal, because
    // the update uses one wheel index for both.
    vehicle->mWheelsSimData.m_NbWheels = nbWheels;
    vehicle->mWheelsDynData.m_NbWheels = nbWheels;
    return vehicle;
}

void PxVehicleNoDrive::free()
{
    KIT_RECORD("PxVehicleNoDrive::free()");
    kit::Delete(this);
}

void PxVehicleNoDrive::setup(PxPhysics*, PxRigidDynamic* vehicleActor, const PxVehicleWheelsSimData& wheelsData)
{
    KIT_RECORD(std::string("PxVehicleNoDrive::setup(") + kit::Str(vehicleActor) + ", " + std::to_string(wheelsData.getNbWheels()) + ")");
    // The vehicle's own wheel count decides. Data for more wheels is accepted and the extra ones
    // are out of reach; data for fewer is refused, as some wheels would be left without settings.
    const PxU32 n = mWheelsSimData.getNbWheels();
    if (vehicleActor == nullptr || wheelsData.getNbWheels() < n)
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxVehicleNoDrive::setup: an actor and the data of %u wheels are needed", n);
    m_Actor = vehicleActor;
    // The assignment below overwrites the count along with the settings, so it is saved and put
    // back. A vehicle of 4 wheels given data for 6 stays at 4, in step with its dynamic data.
    const PxU32 kept = mWheelsSimData.m_NbWheels;
    mWheelsSimData = wheelsData;
    mWheelsSimData.m_NbWheels = kept;
    // Torques and steering set before setup are lost here, so they must be set after it.
    setToRestState();
}

// Stops the wheels and clears contacts, torques and steering, over the full arrays and not just
// the wheels in use. The chassis actor's own velocities are not touched.
void PxVehicleNoDrive::setToRestState()
{
    mWheelsDynData.setToRestState();
    std::fill(m_DriveTorque, m_DriveTorque + PX_MAX_NB_WHEELS, 0.0f);
    std::fill(m_BrakeTorque, m_BrakeTorque + PX_MAX_NB_WHEELS, 0.0f);
    std::fill(m_SteerAngle, m_SteerAngle + PX_MAX_NB_WHEELS, 0.0f);
}

bool PxVehicleNoDrive::Valid(PxU32 id, const char* call) const
{
    if (id < getNbWheels())
        return true;
    KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "%s: wheel %u of %u", call, id, getNbWheels());
    return false;
}

void PxVehicleNoDrive::setDriveTorque(PxU32 id, PxReal torque)
{
    KIT_RECORD("setDriveTorque(" + std::to_string(id) + ", " + kit::Str(torque) + ")");
    // Either sign is accepted: a negative torque drives the wheel backwards. The value holds for
    // each update until it is changed or the vehicle is reset.
    KIT_REFUSE_IF(!Valid(id, "setDriveTorque") || !kit::Finite(torque), "PxVehicleNoDrive::setDriveTorque");
    m_DriveTorque[id] = torque;
}

PxReal PxVehicleNoDrive::getDriveTorque(PxU32 id) const
{
    return id < getNbWheels() ? m_DriveTorque[id] : 0;
}

void PxVehicleNoDrive::setBrakeTorque(PxU32 id, PxReal torque)
{
    KIT_RECORD("setBrakeTorque(" + std::to_string(id) + ", " + kit::Str(torque) + ")");
    // Negative values are refused because the update subtracts the brake against the direction of
    // spin; a negative one would speed the wheel up.
    KIT_REFUSE_IF(!Valid(id, "setBrakeTorque") || !kit::Finite(torque) || torque < 0, "PxVehicleNoDrive::setBrakeTorque");
    m_BrakeTorque[id] = torque;
}

PxReal PxVehicleNoDrive::getBrakeTorque(PxU32 id) const
{
    return id < getNbWheels() ? m_BrakeTorque[id] : 0;
}

void PxVehicleNoDrive::setSteerAngle(PxU32 id, PxReal angle)
{
    KIT_RECORD("setSteerAngle(" + std::to_string(id) + ", " + kit::Str(angle) + ")");
    // The angle is in radians, as the quaternion built from it expects. It is not limited to the
    // wheel's mMaxSteer.
    KIT_REFUSE_IF(!Valid(id, "setSteerAngle") || !kit::Finite(angle), "PxVehicleNoDrive::setSteerAngle");
    m_SteerAngle[id] = angle;
}

PxReal PxVehicleNoDrive::getSteerAngle(PxU32 id) const
{
    return id < getNbWheels() ? m_SteerAngle[id] : 0;
}

// --- Friction pairs ---

PxVehicleDrivableSurfaceToTireFrictionPairs* PxVehicleDrivableSurfaceToTireFrictionPairs::allocate(PxU32 nbTireTypes, PxU32 nbSurfaceTypes)
{
    KIT_RECORD("PxVehicleDrivableSurfaceToTireFrictionPairs::allocate(" + std::to_string(nbTireTypes) + ", " + std::to_string(nbSurfaceTypes) + ")");
    // The friction table has a fixed size of kMaxTypes each way, so a larger count would index
    // past its rows.
    if (nbTireTypes == 0 || nbSurfaceTypes == 0 || nbTireTypes > kMaxTypes || nbSurfaceTypes > kMaxTypes)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxVehicleDrivableSurfaceToTireFrictionPairs::allocate: 1 to %u types each", kMaxTypes);
        return nullptr;
    }
    auto* pairs = kit::New<PxVehicleDrivableSurfaceToTireFrictionPairs>();
    if (pairs == nullptr)
        return nullptr;
    pairs->m_NbTireTypes = nbTireTypes, pairs->m_NbSurfaceTypes = nbSurfaceTypes;
    // The maxima stay as allocated while the current counts follow setup. A table allocated for 4
    // surfaces can be set up with 2 and later with 4 again, but not with 5.
    pairs->m_MaxTireTypes = nbTireTypes, pairs->m_MaxSurfaceTypes = nbSurfaceTypes;
    // The whole table starts at friction 1, unused rows included. That is also what
    // getTypePairFriction answers for types out of range.
    for (auto& row : pairs->m_Friction)
        std::fill(row, row + kMaxTypes, 1.0f);
    return pairs;
}

void PxVehicleDrivableSurfaceToTireFrictionPairs::setup(PxU32 nbTireTypes, PxU32 nbSurfaceTypes, const PxMaterial** drivableSurfaceMaterials,
                                                        const PxVehicleDrivableSurfaceType* drivableSurfaceTypes)
{
    if (kit::Recording())
    {
        std::string materials, types;
        // Recording runs before the arguments are checked, so the loop itself has to guard against
        // null arrays and an oversized count.
        for (PxU32 i = 0; drivableSurfaceMaterials != nullptr && drivableSurfaceTypes != nullptr && i < nbSurfaceTypes && i < kMaxTypes; i++)
        {
            materials += (i > 0 ? ", " : "") + kit::Str(drivableSurfaceMaterials[i]);
            types += (i > 0 ? ", " : "") + std::to_string(drivableSurfaceTypes[i].mType);
        }
        kit::Record("PxVehicleDrivableSurfaceToTireFrictionPairs::setup(" + std::to_string(nbTireTypes) + ", " + std::to_string(nbSurfaceTypes) +
                    ", [" + materials + "], [" + types + "])");
    }
    KIT_REFUSE_IF(nbTireTypes == 0 || nbSurfaceTypes == 0 || nbTireTypes > m_MaxTireTypes || nbSurfaceTypes > m_MaxSurfaceTypes ||
                      drivableSurfaceMaterials == nullptr || drivableSurfaceTypes == nullptr,
                  "PxVehicleDrivableSurfaceToTireFrictionPairs::setup");
    // Friction values already set survive a new setup. Entries beyond a reduced count are hidden,
    // not erased, and return when the count grows back.
    m_NbTireTypes = nbTireTypes, m_NbSurfaceTypes = nbSurfaceTypes;
    for (PxU32 i = 0; i < nbSurfaceTypes; i++)
    {
        m_SurfaceMaterials[i] = drivableSurfaceMaterials[i];
        m_SurfaceTypes[i] = drivableSurfaceTypes[i].mType;
    }
}

void PxVehicleDrivableSurfaceToTireFrictionPairs::release()
{
    kit::Delete(this);
}

void PxVehicleDrivableSurfaceToTireFrictionPairs::setTypePairFriction(PxU32 surfaceType, PxU32 tireType, PxReal value)
{
    // The surface comes first and the tire second, here and in the getter. Both are checked
    // against the current counts, not the allocated maxima.
    KIT_REFUSE_IF(surfaceType >= m_NbSurfaceTypes || tireType >= m_NbTireTypes || !kit::Finite(value) || value < 0,
                  "PxVehicleDrivableSurfaceToTireFrictionPairs::setTypePairFriction");
    m_Friction[surfaceType][tireType] = value;
}

PxReal PxVehicleDrivableSurfaceToTireFrictionPairs::getTypePairFriction(PxU32 surfaceType, PxU32 tireType) const
{
    // Pairs outside the counts answer with plain friction 1 and no error, so an unknown tire type
    // still grips.
    return surfaceType < m_NbSurfaceTypes && tireType < m_NbTireTypes ? m_Friction[surfaceType][tireType] : 1.0f;
}

// --- Sprung masses ---

void PxVehicleComputeSprungMasses(PxU32 n, const PxVec3* coordinates, const PxVec3& centreOfMass, PxReal totalMass, PxU32 gravityDirection,
                                  PxReal* sprungMasses)
{
    // Returns without an error and leaves the output array as it was.
    if (n == 0 || coordinates == nullptr || sprungMasses == nullptr)
        return;
    // The two axes across gravity.
    const int a = gravityDirection == 0 ? 1 : 0, b = gravityDirection == 2 ? 1 : 2;
    auto at = [](const PxVec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); };
    double meanA = 0, meanB = 0;
    for (PxU32 i = 0; i < n; i++)
        meanA += at(coordinates[i], a), meanB += at(coordinates[i], b);
    // Measuring from the mean makes the offsets sum to zero, so the two correction terms below
    // shift load between wheels without changing the total.
    meanA /= n, meanB /= n;
    // m_i = M / n + l1 a_i + l2 b_i (about the mean): the sum stays M; the
    // moments give S l = r, solved through S's eigenvalues so that wheels
    // on one line (or a single wheel) keep the share they can.
    double saa = 0, sab = 0, sbb = 0;
    for (PxU32 i = 0; i < n; i++)
    {
        const double da = at(coordinates[i], a) - meanA, db = at(coordinates[i], b) - meanB;
        saa += da * da, sab += da * db, sbb += db * db;
    }
    // The moment that the shares must balance. For 1200 kg on wheels at x = ±1, z = ±2 with the
    // centre of mass at z = 0.5 and gravity along y, rb is 600 and sbb is 16, so l2 = 37.5: 300 +
    // 75 = 375 kg on each front wheel and 225 on each rear one.
    const double ra = totalMass * (at(centreOfMass, a) - meanA), rb = totalMass * (at(centreOfMass, b) - meanB);
    const double trace = saa + sbb, det = saa * sbb - sab * sab;
    // Mathematically this is not below zero, but rounding can make it so when both eigenvalues are
    // equal; the max keeps the root from giving NaN.
    const double disc = std::sqrt(std::max(0.0, trace * trace / 4 - det));
    const double e1 = trace / 2 + disc, e2 = trace / 2 - disc;
    // Eigenvectors of the symmetric 2 x 2 matrix.
    double v1a = 1, v1b = 0;
    // This formula needs a cross term: without one both components can be zero and the division by
    // the length would fail. The matrix is then already diagonal, so the axis with the larger
    // spread is taken.
    if (std::fabs(sab) > 1e-12)
        v1a = e1 - sbb, v1b = sab;
    else if (sbb > saa)
        v1a = 0, v1b = 1;
    const double len = std::sqrt(v1a * v1a + v1b * v1b);
    v1a /= len, v1b /= len;
    // A symmetric matrix has perpendicular eigenvectors, so a quarter turn of the first gives the
    // second.
    const double v2a = -v1b, v2b = v1a;
    // An eigenvalue of nearly zero means that the wheels have no spread in that direction and no
    // split of the load can balance it. That part is dropped instead of divided by almost zero; a
    // single wheel loses both parts and carries the total mass.
    const double tolerance = 1e-9 * std::max(1.0, trace);
    double l1 = 0, l2 = 0;
    const double p1 = v1a * ra + v1b * rb, p2 = v2a * ra + v2b * rb;
    if (e1 > tolerance)
        l1 += v1a * p1 / e1, l2 += v1b * p1 / e1;
    if (e2 > tolerance)
        l1 += v2a * p2 / e2, l2 += v2b * p2 / e2;
    // The shares are not clamped. A centre of mass outside the wheels can give a negative one: at
    // z = 2.5 in the example above the rear wheels get 300 - 375 = -75, which setSuspensionData
    // refuses.
    for (PxU32 i = 0; i < n; i++)
        sprungMasses[i] = static_cast<PxReal>(totalMass / n + l1 * (at(coordinates[i], a) - meanA) + l2 * (at(coordinates[i], b) - meanB));
}

// --- Raycasts ---

namespace
{
// One wheel's suspension ray in world space, from the wheel's centre at full compression to the
// tire's lowest point at full droop.
struct SuspensionLine
{
    PxVec3 start, dir;
    PxReal length = 0;
};

SuspensionLine LineOf(const PxVehicleWheelsSimData& sim, PxU32 i, const PxTransform& pose, const PxVec3& cmLocal)
{
    const PxVehicleSuspensionData& s = sim.getSuspensionData(i);
    const PxVec3& dir = sim.getSuspTravelDirection(i);
    SuspensionLine line;
    // The travel direction points from the chassis to the ground, so going against it by the
    // maximum compression reaches the top of the travel.
    line.start = pose.transform(cmLocal + sim.getWheelCentreOffset(i) - dir * s.mMaxCompression);
    line.dir = pose.q.rotate(dir);
    // The radius is included because the ray starts at the wheel's centre but must find the ground
    // under the tire. With compression 0.3, droop 0.1 and radius 0.5 the ray is 0.9 long, and a
    // hit at 0.8 means the wheel is at rest height.
    line.length = s.mMaxCompression + s.mMaxDroop + sim.getWheelData(i).mRadius;
    return line;
}

// Gives rays their numbers. The raycast function walks it twice, once to queue and once to read
// back, and both walks must skip the same wheels or results would go to the wrong ones.
template <class Visit>
void ForEachRay(PxU32 nbVehicles, PxVehicleNoDrive* const* vehicles, PxU32 nbResults, Visit visit)
{
    PxU32 ray = 0;
    for (PxU32 v = 0; v < nbVehicles; v++)
    {
        PxVehicleNoDrive* vehicle = vehicles[v];
        // Takes no ray numbers, so the next vehicle's rays follow on directly.
        if (vehicle == nullptr || vehicle->getRigidDynamicActor() == nullptr)
            continue;
        const PxRigidDynamic& actor = *vehicle->getRigidDynamicActor();
        const PxTransform pose = actor.getGlobalPose();
        const PxVec3 cm = actor.getCMassLocalPose().p;
        for (PxU32 i = 0; i < vehicle->getNbWheels(); i++)
        {
            // Numbers are packed: with wheel 1 of 4 disabled, the wheels see 0, -1, 1 and 2. Once
            // the result array is used up, the remaining wheels get -1 and end up without a
            // contact.
            const bool cast = !vehicle->mWheelsSimData.getIsWheelDisabled(i) && ray < nbResults;
            visit(*vehicle, i, cast ? LineOf(vehicle->mWheelsSimData, i, pose, cm) : SuspensionLine(), cast ? PxI32(ray) : -1);
            if (cast)
                ray++;
        }
    }
}
} // namespace

void PxVehicleSuspensionRaycasts(PxBatchQuery* batchQuery, PxU32 nbVehicles, PxVehicleNoDrive* const* vehicles, PxU32 nbSceneQueryResults,
                                 PxRaycastQueryResult* sceneQueryResults)
{
    if (batchQuery == nullptr || vehicles == nullptr || sceneQueryResults == nullptr)
        return;
    const PxHitFlags flags = PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE;
    const PxQueryFlags queryFlags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER;
    ForEachRay(nbVehicles, vehicles, nbSceneQueryResults, [&](PxVehicleNoDrive& vehicle, PxU32 i, const SuspensionLine& line, PxI32 ray) {
        if (ray >= 0 && line.start.isFinite() && line.dir.isFinite() && kit::Finite(line.length))
            batchQuery->raycast(line.start, line.dir, line.length, 0, flags, PxQueryFilterData(vehicle.mWheelsSimData.getSceneQueryFilterData(i), queryFlags));
        else if (ray >= 0)
            sceneQueryResults[ray].hasBlock = false;
    });
    // Results are read from sceneQueryResults but the array is not handed over here, so the batch
    // query must have been set up to write its raycast results there.
    batchQuery->execute();
    ForEachRay(nbVehicles, vehicles, nbSceneQueryResults, [&](PxVehicleNoDrive& vehicle, PxU32 i, const SuspensionLine&, PxI32 ray) {
        // Starts empty and is stored on a miss too, so a wheel that left the ground does not keep
        // its last contact.
        PxVehicleWheelsDynData::Contact contact;
        if (ray >= 0 && sceneQueryResults[ray].hasBlock)
        {
            const PxRaycastHit& hit = sceneQueryResults[ray].block;
            contact.hit = true;
            contact.distance = hit.distance;
            contact.point = hit.position;
            contact.normal = hit.normal;
            // Actor and shape are kept until the next raycast. The update passes these pointers on
            // to the results without reading through them.
            contact.actor = hit.actor;
            contact.shape = hit.shape;
        }
        vehicle.mWheelsDynData.setContact(i, contact);
    });
}

// --- Update ---

namespace
{
// One wheel's frame for the update: what stays through the sub-steps.
struct WheelState
{
    bool active = false;   // enabled
    // The ray hit something within the suspension's travel. Only then are the contact point,
    // normal and tire directions filled in.
    bool grounded = false;
    PxReal jounce = 0, compression = 0;  // from the rest point; from full droop
    PxVec3 up, suspPoint, tirePoint, contactPoint, normal, longDir, latDir;
    PxReal radius = 0.5f, invMOI = 0, damping = 0, restLoad = 1, friction = 1;
    // The last sub-step's values, for the results.
    PxReal springForce = 0, longSlip = 0, latSlip = 0;
};

// Works from the contacts the last raycast stored, so that call has to come first. It freezes each
// wheel's geometry, runs the sub-steps on a copy of the chassis velocities, writes them back once
// and then fills the results. The results are filled even when no sub-step runs, but not when the
// vehicle has no actor.
void UpdateVehicle(PxReal timestep, const PxVec3& gravityVector, const PxVehicleDrivableSurfaceToTireFrictionPairs* pairs, PxVehicleNoDrive& vehicle,
                   PxVehicleWheelQueryResult* results)
{
    PxRigidDynamic* actor = vehicle.getRigidDynamicActor();
    if (actor == nullptr)
        return;
    const PxReal gravity = gravityVector.magnitude();
    const PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    PxVehicleWheelsDynData& dyn = vehicle.mWheelsDynData;
    const PxU32 n = vehicle.getNbWheels();
    const PxTransform cmPose = actor->getCMassLocalPose();
    Chassis chassis;
    chassis.pose = actor->getGlobalPose();
    chassis.com = chassis.pose.transform(cmPose.p);
    chassis.massFrame = chassis.pose.q * cmPose.q;
    const PxVec3 inertia = actor->getMassSpaceInertiaTensor();
    chassis.invInertia = PxVec3(SafeInverse(inertia.x), SafeInverse(inertia.y), SafeInverse(inertia.z));
    chassis.invMass = SafeInverse(actor->getMass());
    chassis.linear = actor->getLinearVelocity();
    chassis.angular = actor->getAngularVelocity();
    // A sleeping, kinematic or sceneless chassis gets no sub-steps. Its springs do not wake it,
    // and wheel speeds and angles stay as they are.
    const bool simulate = actor->getScene() != nullptr && !actor->isSleeping() && !(actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC);
    // The scene's step adds gravity after the update: the sub-steps add it
    // as they go (so that the dampers see the chassis fall) and the
    // velocities written back leave it out again.
    const PxVec3 gravityStep = (actor->getActorFlags() & PxActorFlag::eDISABLE_GRAVITY) ? PxVec3(0, 0, 0) : gravityVector;

    WheelState wheels[PX_MAX_NB_WHEELS];
    PxU32 grounded = 0;
    for (PxU32 i = 0; i < n; i++)
    {
        WheelState& w = wheels[i];
        if (sim.getIsWheelDisabled(i))
            continue;
        w.active = true;
        const PxVehicleSuspensionData& s = sim.getSuspensionData(i);
        const PxVehicleWheelData& wd = sim.getWheelData(i);
        const PxVec3 dirLocal = sim.getSuspTravelDirection(i);
        w.up = chassis.pose.q.rotate(-dirLocal);
        w.suspPoint = chassis.pose.transform(cmPose.p + sim.getSuspForceAppPointOffset(i));
        w.tirePoint = chassis.pose.transform(cmPose.p + sim.getTireForceAppPointOffset(i));
        w.radius = wd.mRadius;
        w.invMOI = SafeInverse(wd.mMOI);
        w.damping = wd.mDampingRate;
        // The floor keeps the load ratio finite when the sprung mass or gravity is zero.
        w.restLoad = std::max(s.mSprungMass * gravity, 1e-5f);
        const PxVehicleWheelsDynData::Contact& c = dyn.getContact(i);
        const PxReal travel = s.mMaxCompression + s.mMaxDroop;
        // Distance of the wheel's centre below the top of its travel. With compression 0.3, droop
        // 0.1, radius 0.5 and a hit at 0.6 it is 0.1, so the jounce is 0.2 and the spring is
        // compressed by 0.3. Without a hit the wheel hangs at full droop.
        const PxReal fromTop = c.hit ? c.distance - wd.mRadius : travel;
        w.grounded = c.hit && fromTop <= travel;
        // A hit closer than the radius gives a negative distance. The wheel then still counts as
        // grounded, with the spring held at full compression.
        const PxReal x = std::min(std::max(fromTop, 0.0f), travel);
        w.jounce = s.mMaxCompression - x;
        w.compression = travel - x;
        if (!w.grounded)
            continue;
        grounded++;
        w.contactPoint = c.point;
        // Falls back to the suspension's up axis when the stored normal cannot be normalised, so
        // the spring still has a direction to push in.
        w.normal = ValidDirection(c.normal) ? c.normal.getNormalized() : w.up;
        // The tire rolls along the steered forward axis, in the ground's plane.
        const PxQuat steer(vehicle.getSteerAngle(i), -dirLocal);
        // The vehicle's forward axis is local +z. Steering turns it about the axis opposite the
        // travel direction.
        const PxVec3 forward = chassis.pose.q.rotate(steer.rotate(PxVec3(0, 0, 1)));
        const PxVec3 along = forward - w.normal * w.normal.dot(forward);
        // When forward points straight along the normal nothing is left in the ground's plane. The
        // direction is then zero, the lateral one with it, and the tire function is not called.
        w.longDir = ValidDirection(along) ? along.getNormalized() : PxVec3();
        w.latDir = w.normal.cross(w.longDir);
        // Without a friction table the tire function gets friction 1.
        w.friction = pairs != nullptr ? pairs->getTypePairFriction(0, sim.getTireData(i).mType) : 1.0f;
    }

    PxReal threshold;
    PxU32 below, above;
    sim.getSubStepCount(threshold, below, above);
    // The absolute value makes reversing count like driving forward. The speed is sampled once, so
    // the step count does not change within an update.
    const PxReal forwardSpeed = std::fabs(chassis.linear.dot(chassis.pose.q.rotate(PxVec3(0, 0, 1))));
    const PxU32 steps = simulate ? (forwardSpeed < threshold ? below : above) : 0;
    // With no sub-steps the division is by 1, not 0. Otherwise 0.02 s in 4 steps gives h = 0.005.
    const PxReal h = timestep / static_cast<PxReal>(std::max<PxU32>(steps, 1));
    // Dividing an inverse mass by the share makes each wheel see only its part of the chassis.
    // With 4 wheels down, 1000 kg and a fall of 1 m/s, each wheel may take out 250 and together
    // they stop the 1000 exactly.
    const PxReal share = grounded > 0 ? 1.0f / static_cast<PxReal>(grounded) : 1.0f;
    const PxVehicleComputeTireForce tireForce = dyn.getTireForceShaderFunction();
    const PxReal minDenominator = sim.getMinLongSlipDenominator();
    const PxVehicleTireLoadFilterData& loadFilter = sim.getTireLoadFilterData();

    for (PxU32 step = 0; step < steps; step++)
    {
        // Every wheel reads the chassis as the sub-step found it and the
        // impulses land together: applied one after another, each wheel's
        // spring would swing the chassis under the next wheel's tire.
        const Chassis start = chassis;
        for (PxU32 i = 0; i < n; i++)
        {
            WheelState& w = wheels[i];
            if (!w.active)
                continue;
            const PxVehicleSuspensionData& s = sim.getSuspensionData(i);
            // Spin carries over from the last sub-step. Dividing by one plus the damping term, not
            // subtracting it, means damping alone cannot reverse the wheel however strong it is: a
            // speed of 10 with a term of 0.25 becomes 8.
            PxReal omega = dyn.getWheelRotationSpeed(i);
            // Drive torque, then the wheel's own damping (implicit).
            omega = (omega + h * vehicle.getDriveTorque(i) * w.invMOI) / (1.0f + h * w.damping * w.invMOI);
            if (w.grounded)
            {
                // Suspension: the spring from full droop and the damper
                // against the chassis point's motion along the travel. The
                // ground pushes back along its normal: a tilted chassis is
                // not shoved sideways by its own springs (the tire forces
                // own the ground's plane).
                const PxReal closing = -start.VelocityAt(w.suspPoint).dot(w.up);
                const PxReal invMassUp = start.InvMassAt(w.suspPoint, w.up) / share;
                // Positive while the chassis sinks towards the ground, so it adds to the spring in
                // compression and takes from it in rebound.
                const PxReal damper = HoldToStop(s.mSpringDamperRate * closing * h, closing, invMassUp);
                // The ground can push but not pull. With a spring part of 70 and a rebound damper
                // of -90 the sum of -20 becomes 0.
                const PxReal springImpulse = std::max(s.mSpringStrength * w.compression * h + damper, 0.0f);
                chassis.ApplyImpulse(w.normal * springImpulse, w.suspPoint);
                // Turned back into a force because it serves as the tire's load and goes into the
                // results. It contains the damper's part as well as the spring's.
                w.springForce = springImpulse / h;

                const PxReal load = w.springForce;
                // Only the chassis's velocity enters, so slip is measured as if the ground stood
                // still.
                const PxVec3 at = start.VelocityAt(w.contactPoint);
                const PxReal vLong = at.dot(w.longDir), vLat = at.dot(w.latDir);
                // At low speed the ratio would blow up, so the divisor has a floor. Since it is
                // positive, the slip angle below stays within a quarter turn either way, in
                // reverse too.
                const PxReal denominator = std::max(std::fabs(vLong), minDenominator);
                // Positive when the wheel spins faster than it rolls, negative when it is braked.
                // At 10 m/s a locked wheel gives -10 and a slip of -1; with radius 0.5 and omega
                // 22 it gives 1 and a slip of 0.1.
                const PxReal slipSpeed = omega * w.radius - vLong;
                w.longSlip = slipSpeed / denominator;
                w.latSlip = std::atan2(vLat, denominator);
                PxReal wheelTorque = 0, longForce = 0, latForce = 0, align = 0;
                if (tireForce != nullptr && w.longDir.magnitudeSquared() > 0)
                {
                    // The tire sees the load relative to rest, passed through the filter, then
                    // scaled back by the rest load. This caps the grip from a brief spike in the
                    // suspension force.
                    const PxReal normalised = FilteredLoad(loadFilter, load / w.restLoad);
                    tireForce(dyn.getTireForceShaderData(i), w.friction, w.longSlip, w.latSlip, 0.0f, omega, w.radius,
                              1.0f / w.radius, w.restLoad, normalised, normalised * w.restLoad, gravity, SafeInverse(gravity),
                              wheelTorque, longForce, latForce, align);
                }
                // A result that is not finite drops the tire's whole effect for this sub-step, on
                // both chassis and wheel. The spring's push has already been given and stays.
                if (std::isfinite(wheelTorque) && std::isfinite(longForce) && std::isfinite(latForce))
                {
                    // The longitudinal impulse is held to what brings wheel
                    // and ground to the same speed; the wheel takes the
                    // tire's torque in the same proportion.
                    const PxReal invPair = start.InvMassAt(w.contactPoint, w.longDir) / share + w.radius * w.radius * w.invMOI;
                    // One impulse slows the slip from both sides, so both inverse masses are
                    // added. With 0.004 for the chassis, and 0.25 for a wheel of radius 0.5 and
                    // MOI 1, a slip speed of 1 needs 1 / 0.254 = 3.94; an impulse of 100 is cut to
                    // that.
                    const PxReal longImpulse = longForce * h;
                    const PxReal heldLong = HoldToStop(longImpulse, slipSpeed, invPair);
                    // In the example above the wheel takes about 4% of the tire's torque. With no
                    // longitudinal impulse there is nothing to scale, and the torque goes in full.
                    const PxReal part = longImpulse != 0 ? heldLong / longImpulse : 1.0f;
                    // Sideways the wheel cannot roll out of the way, so only the chassis's inverse
                    // mass counts.
                    const PxReal heldLat = HoldToStop(latForce * h, vLat, start.InvMassAt(w.contactPoint, w.latDir) / share);
                    // Slip and limits are measured at the contact point, but the impulse lands at
                    // the tire's application point. A point nearer the height of the centre of
                    // mass rolls the chassis less.
                    chassis.ApplyImpulse(w.longDir * heldLong + w.latDir * heldLat, w.tirePoint);
                    omega += wheelTorque * part * h * w.invMOI;
                }
            }
            // Brakes hold the wheel still at most.
            const PxReal brake = vehicle.getBrakeTorque(i) * h * w.invMOI;
            // Braking comes after the drive and tire torques, so a strong brake ends the sub-step
            // at exactly 0 instead of flipping the sign. With a brake step of 5, a speed of 3
            // becomes 0 and -8 becomes -3.
            omega = std::fabs(omega) <= brake ? 0.0f : omega - (omega > 0 ? brake : -brake);
            // Otherwise the wheel keeps its last speed and angle, and a bad value does not reach
            // the next sub-step.
            if (std::isfinite(omega))
            {
                dyn.setWheelRotationSpeed(i, omega);
                dyn.setWheelRotationAngle(i, dyn.getWheelRotationAngle(i) + omega * h);
            }
        }
        // Added after all wheels, so the dampers of the next sub-step see the fall but those of
        // this one do not.
        chassis.linear += gravityStep * h;
    }
    // Velocities that are not finite are not written, which leaves the actor with those it had
    // before the update.
    if (steps > 0 && chassis.linear.isFinite() && chassis.angular.isFinite())
    {
        // Takes out what the sub-steps added: at 0.02 s and -9.81 that is -0.196 m/s. Leaving it
        // in would apply gravity twice once the scene steps.
        actor->setLinearVelocity(chassis.linear - gravityStep * timestep, true);
        actor->setAngularVelocity(chassis.angular, true);
    }

    if (results == nullptr || results->wheelQueryResults == nullptr)
        return;
    // The caller's array may be shorter than the vehicle; the wheels beyond it are updated but not
    // reported.
    const PxU32 count = std::min(n, results->nbWheelQueryResults);
    for (PxU32 i = 0; i < count; i++)
    {
        const WheelState& w = wheels[i];
        PxWheelQueryResult& r = results->wheelQueryResults[i];
        const PxVehicleWheelsDynData::Contact& c = dyn.getContact(i);
        const SuspensionLine line = LineOf(sim, i, chassis.pose, cmPose.p);
        r.suspLineStart = line.start, r.suspLineDir = line.dir, r.suspLineLength = line.length;
        // Disabled wheels also report as in the air, since grounded is not set for them.
        r.isInAir = !w.grounded;
        r.tireContactActor = w.grounded ? c.actor : nullptr;
        r.tireContactShape = w.grounded ? c.shape : nullptr;
        r.tireSurfaceMaterial = nullptr;
        r.tireSurfaceType = w.grounded ? 0u : 0xFFFFFFFFu;
        r.tireContactPoint = w.grounded ? c.point : PxVec3();
        r.tireContactNormal = w.grounded ? w.normal : PxVec3();
        r.tireFriction = w.grounded ? w.friction : 0.0f;
        // A wheel in the air reports minus its maximum droop and so hangs down. A disabled one
        // reports 0, its rest height.
        r.suspJounce = w.active ? w.jounce : 0.0f;
        // No sub-step has filled in a force here, so the static spring force stands in, without a
        // damper part. A sleeping vehicle still reports the load on its wheels.
        if (w.grounded && steps == 0)
            r.suspSpringForce = sim.getSuspensionData(i).mSpringStrength * w.compression;
        else
            r.suspSpringForce = w.grounded ? w.springForce : 0.0f;
        // Both stay zero vectors for a wheel without ground contact.
        r.tireLongitudinalDir = w.longDir, r.tireLateralDir = w.latDir;
        r.longitudinalSlip = w.grounded ? w.longSlip : 0.0f;
        r.lateralSlip = w.grounded ? w.latSlip : 0.0f;
        r.steerAngle = vehicle.getSteerAngle(i);
        const PxVec3 dirLocal = sim.getSuspTravelDirection(i);
        // Relative to the actor, for placing a wheel shape. Positive jounce moves against the
        // travel direction, towards the chassis. The product works from right to left: the wheel
        // first rolls about its x axle and is then steered about y, so the axle turns with the
        // steering.
        r.localPose = PxTransform(cmPose.p + sim.getWheelCentreOffset(i) - dirLocal * r.suspJounce,
                                  PxQuat(r.steerAngle, PxVec3(0, 1, 0)) * PxQuat(dyn.getWheelRotationAngle(i), PxVec3(1, 0, 0)));
    }
}
} // namespace

void PxVehicleUpdates(PxReal timestep, const PxVec3& gravity, const PxVehicleDrivableSurfaceToTireFrictionPairs* frictionPairs,
                      PxU32 nbVehicles, PxVehicleNoDrive* const* vehicles, PxVehicleWheelQueryResult* vehicleWheelQueryResults)
{
    // A zero step would divide by zero when impulses are turned back into forces. Bad input leaves
    // vehicles and results untouched.
    if (vehicles == nullptr || !kit::Finite(timestep) || timestep <= 0 || !gravity.isFinite())
        return;
    // Results are indexed by the vehicle's place in the array, so a null vehicle still takes up an
    // entry, unlike the packed ray results.
    for (PxU32 v = 0; v < nbVehicles; v++)
        if (vehicles[v] != nullptr)
            UpdateVehicle(timestep, gravity, frictionPairs, *vehicles[v], vehicleWheelQueryResults != nullptr ? &vehicleWheelQueryResults[v] : nullptr);
}
} // namespace korvipx
