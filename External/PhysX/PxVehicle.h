#pragma once
// Wheeled vehicles of the physics kit layer: a vehicle without a drive
// train (PxVehicleNoDrive) on a rigid dynamic actor, its per-wheel
// simulation data (wheel, suspension, tire, placement, scene-query words)
// and dynamic data (spin, angle, the tire-force function and its data), the
// suspension raycasts over a scene's batch query and the update that turns
// them into forces.
//
// Conventions:
// - Offsets and directions are in the actor's frame, offsets measured from
//   its centre of mass. The suspension direction points from the chassis
//   towards the ground (usually (0, -1, 0)); the vehicle's forward axis is
//   the actor's +z and its up axis the opposite of the suspension.
// - A wheel's suspension runs from full compression (the top of its travel,
//   mMaxCompression above the wheel centre offset) to full droop
//   (mMaxDroop below it); its spring is relaxed at full droop, so a
//   suspension carrying a load F stands F / mSpringStrength above full
//   droop. Jounce is measured from the wheel centre offset, positive when
//   compressed.
// - The suspension raycasts must come before each update: the update uses
//   the contacts the raycasts found (a wheel without one is in the air).
// - The tire forces come from the vehicle's tire-force function, called
//   once per wheel and sub-step with the slips and the load; forces and
//   torques it returns that are not finite are ignored. The update spins
//   the wheels from drive, brake and tire torques and changes the actor's
//   velocities; the step that follows moves it.
// - A vehicle holds at most PX_MAX_NB_WHEELS wheels. Values outside their
//   ranges (non-finite, negative masses or radii) are refused with
//   eINVALID_PARAMETER and leave the old value. Nothing here allocates
//   after allocate().
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{
constexpr PxU32 PX_MAX_NB_WHEELS = 20;

struct PxVehicleWheelData
{
    PxReal mRadius = 0.5f;
    PxReal mWidth = 0.1f;
    PxReal mMass = 20.0f;
    PxReal mMOI = 2.5f;  // moment of inertia about the axle
    PxReal mDampingRate = 0.25f;
    PxReal mMaxBrakeTorque = 1500.0f;
    PxReal mMaxHandBrakeTorque = 0.0f;
    PxReal mMaxSteer = 3.1415927f / 3.0f;
    PxReal mToeAngle = 0.0f;
};

struct PxVehicleSuspensionData
{
    PxReal mSpringStrength = 35000.0f;
    PxReal mSpringDamperRate = 4500.0f;
    PxReal mMaxCompression = 0.3f;
    PxReal mMaxDroop = 0.1f;
    PxReal mSprungMass = 0.0f;
    PxReal mCamberAtRest = 0.0f;
    PxReal mCamberAtMaxCompression = 0.0f;
    PxReal mCamberAtMaxDroop = 0.0f;
};

struct PxVehicleTireData
{
    PxReal mLatStiffX = 2.0f;
    PxReal mLatStiffY = 17.904932f;
    PxReal mLongitudinalStiffnessPerUnitGravity = 1000.0f;
    PxReal mCamberStiffnessPerUnitGravity = 5.7295780f;
    // Friction against longitudinal slip: (slip, friction) at three points.
    PxReal mFrictionVsSlipGraph[3][2] = {{0.0f, 1.0f}, {0.1f, 1.0f}, {1.0f, 1.0f}};
    PxU32 mType = 0;
};

// The load the tire function sees: the load over the rest load (sprung mass
// times gravity) is mapped from [mMinNormalisedLoad, mMaxNormalisedLoad]
// onto [mMinFilteredNormalisedLoad, mMaxFilteredNormalisedLoad] and
// clamped there.
struct PxVehicleTireLoadFilterData
{
    PxReal mMinNormalisedLoad = 0.0f;
    PxReal mMinFilteredNormalisedLoad = 0.0f;
    PxReal mMaxNormalisedLoad = 10.0f;
    PxReal mMaxFilteredNormalisedLoad = 10.0f;
};

// The tire model: from the slips and loads, the torque on the wheel, the
// longitudinal and lateral force magnitudes and the aligning moment.
typedef void (*PxVehicleComputeTireForce)(const void* shaderData, PxReal tireFriction, PxReal longSlip, PxReal latSlip, PxReal camber,
                                          PxReal wheelOmega, PxReal wheelRadius, PxReal recipWheelRadius, PxReal restTireLoad,
                                          PxReal normalisedTireLoad, PxReal tireLoad, PxReal gravity, PxReal recipGravity,
                                          PxReal& wheelTorque, PxReal& tireLongForceMag, PxReal& tireLatForceMag, PxReal& tireAlignMoment);

class PxVehicleWheelsSimData
{
public:
    // Null (and an error) for no wheels or more than PX_MAX_NB_WHEELS.
    static PxVehicleWheelsSimData* allocate(PxU32 nbWheels);
    void free();
    PxU32 getNbWheels() const { return m_NbWheels; }
    // Wheel trgWheel takes every per-wheel value of src's wheel srcWheel.
    void copy(const PxVehicleWheelsSimData& src, PxU32 srcWheel, PxU32 trgWheel);

    void setSuspensionData(PxU32 id, const PxVehicleSuspensionData& data);
    const PxVehicleSuspensionData& getSuspensionData(PxU32 id) const;
    void setWheelData(PxU32 id, const PxVehicleWheelData& data);
    const PxVehicleWheelData& getWheelData(PxU32 id) const;
    void setTireData(PxU32 id, const PxVehicleTireData& data);
    const PxVehicleTireData& getTireData(PxU32 id) const;
    void setSuspTravelDirection(PxU32 id, const PxVec3& dir);  // normalised on the way in
    const PxVec3& getSuspTravelDirection(PxU32 id) const;
    void setSuspForceAppPointOffset(PxU32 id, const PxVec3& offset);
    const PxVec3& getSuspForceAppPointOffset(PxU32 id) const;
    void setTireForceAppPointOffset(PxU32 id, const PxVec3& offset);
    const PxVec3& getTireForceAppPointOffset(PxU32 id) const;
    void setWheelCentreOffset(PxU32 id, const PxVec3& offset);
    const PxVec3& getWheelCentreOffset(PxU32 id) const;
    // The actor's shape that draws the wheel (-1: none); kept, not used.
    void setWheelShapeMapping(PxU32 id, PxI32 shapeId);
    PxI32 getWheelShapeMapping(PxU32 id) const;
    // The query words of the wheel's suspension raycast.
    void setSceneQueryFilterData(PxU32 id, const PxFilterData& data);
    const PxFilterData& getSceneQueryFilterData(PxU32 id) const;
    void setTireLoadFilterData(const PxVehicleTireLoadFilterData& data);
    const PxVehicleTireLoadFilterData& getTireLoadFilterData() const { return m_TireLoadFilter; }
    // Sub-steps of the update: stepsBelow while the forward speed is below
    // thresholdSpeed, stepsAbove from it on.
    // Counts of 0 or a threshold that is not positive are refused; counts
    // above 255 are taken as 255.
    void setSubStepCount(PxReal thresholdSpeed, PxU32 stepsBelow, PxU32 stepsAbove);
    void getSubStepCount(PxReal& thresholdSpeed, PxU32& stepsBelow, PxU32& stepsAbove) const;
    // The smallest forward speed the longitudinal slip is divided by.
    void setMinLongSlipDenominator(PxReal value);
    PxReal getMinLongSlipDenominator() const { return m_MinLongSlipDenominator; }
    // A disabled wheel casts no ray and takes no part in the update.
    void disableWheel(PxU32 id);
    void enableWheel(PxU32 id);
    bool getIsWheelDisabled(PxU32 id) const;

    PxVehicleWheelsSimData();

private:
    friend class PxVehicleNoDrive;
    bool Valid(PxU32 id, const char* call) const;
    struct Wheel
    {
        PxVehicleWheelData wheel;
        PxVehicleSuspensionData suspension;
        PxVehicleTireData tire;
        PxVec3 travelDirection = PxVec3(0, -1, 0);
        PxVec3 suspForceAppPointOffset, tireForceAppPointOffset, wheelCentreOffset;
        PxI32 shapeMapping = -1;
        PxFilterData queryFilterData;
        bool disabled = false;
    };
    Wheel m_Wheels[PX_MAX_NB_WHEELS];
    PxU32 m_NbWheels = 0;
    PxVehicleTireLoadFilterData m_TireLoadFilter;
    PxReal m_ThresholdSpeed = 5.0f;
    PxU32 m_StepsBelow = 3, m_StepsAbove = 1;
    PxReal m_MinLongSlipDenominator = 4.0f;
};

class PxVehicleWheelsDynData
{
public:
    PxU32 getNbWheels() const { return m_NbWheels; }
    // Spin and angle of every wheel to 0, contacts forgotten.
    void setToRestState();
    void copy(const PxVehicleWheelsDynData& src, PxU32 srcWheel, PxU32 trgWheel);
    void setTireForceShaderFunction(PxVehicleComputeTireForce function) { m_TireForceFunction = function; }
    PxVehicleComputeTireForce getTireForceShaderFunction() const { return m_TireForceFunction; }
    void setTireForceShaderData(PxU32 id, const void* data);
    const void* getTireForceShaderData(PxU32 id) const;
    // Radians per second about the axle; positive rolls the vehicle forward.
    void setWheelRotationSpeed(PxU32 id, PxReal speed);
    PxReal getWheelRotationSpeed(PxU32 id) const;
    void setWheelRotationAngle(PxU32 id, PxReal angle);
    PxReal getWheelRotationAngle(PxU32 id) const;
    void setUserData(PxU32 id, void* data);
    void* getUserData(PxU32 id) const;

    // What the last suspension raycast of each wheel found (the update's input).
    struct Contact
    {
        bool hit = false;
        PxReal distance = 0;
        PxVec3 point, normal;
        PxRigidActor* actor = nullptr;
        PxShape* shape = nullptr;
    };
    const Contact& getContact(PxU32 id) const { return m_Wheels[id < m_NbWheels ? id : 0].contact; }
    void setContact(PxU32 id, const Contact& contact);

private:
    friend class PxVehicleNoDrive;
    struct Wheel
    {
        PxReal rotationSpeed = 0, rotationAngle = 0;
        void* userData = nullptr;
        const void* shaderData = nullptr;
        Contact contact;
    };
    Wheel m_Wheels[PX_MAX_NB_WHEELS];
    PxU32 m_NbWheels = 0;
    PxVehicleComputeTireForce m_TireForceFunction = nullptr;
};

struct PxVehicleTypes
{
    enum Enum { eNODRIVE = 3 };
};

class PxVehicleNoDrive
{
public:
    // Null (and an error) for no wheels or more than PX_MAX_NB_WHEELS.
    static PxVehicleNoDrive* allocate(PxU32 nbWheels);
    void free();
    // Takes the wheels' simulation data (as many wheels as this vehicle
    // has) and the actor; every wheel at rest.
    void setup(PxPhysics* physics, PxRigidDynamic* vehicleActor, const PxVehicleWheelsSimData& wheelsData);
    // Wheels at rest and every torque and steer angle 0.
    void setToRestState();
    PxU32 getVehicleType() const { return PxVehicleTypes::eNODRIVE; }
    PxRigidDynamic* getRigidDynamicActor() const { return m_Actor; }
    PxU32 getNbWheels() const { return mWheelsSimData.getNbWheels(); }

    // Torques in newton metres; brake torques are not negative. Steer
    // angles in radians about the vehicle's up axis.
    void setDriveTorque(PxU32 id, PxReal torque);
    PxReal getDriveTorque(PxU32 id) const;
    void setBrakeTorque(PxU32 id, PxReal torque);
    PxReal getBrakeTorque(PxU32 id) const;
    void setSteerAngle(PxU32 id, PxReal angle);
    PxReal getSteerAngle(PxU32 id) const;

    PxVehicleWheelsSimData mWheelsSimData;
    PxVehicleWheelsDynData mWheelsDynData;

private:
    bool Valid(PxU32 id, const char* call) const;
    PxRigidDynamic* m_Actor = nullptr;
    PxReal m_DriveTorque[PX_MAX_NB_WHEELS] = {};
    PxReal m_BrakeTorque[PX_MAX_NB_WHEELS] = {};
    PxReal m_SteerAngle[PX_MAX_NB_WHEELS] = {};
};

// What one wheel met at its last update.
struct PxWheelQueryResult
{
    PxVec3 suspLineStart, suspLineDir;
    PxReal suspLineLength = 0;
    bool isInAir = true;
    PxRigidActor* tireContactActor = nullptr;
    PxShape* tireContactShape = nullptr;
    const PxMaterial* tireSurfaceMaterial = nullptr;
    PxU32 tireSurfaceType = 0xFFFFFFFFu;
    PxVec3 tireContactPoint, tireContactNormal;
    PxReal tireFriction = 0;
    PxReal suspJounce = 0;
    PxReal suspSpringForce = 0;
    PxVec3 tireLongitudinalDir, tireLateralDir;
    PxReal longitudinalSlip = 0, lateralSlip = 0;
    PxReal steerAngle = 0;
    PxTransform localPose;
};

struct PxVehicleWheelQueryResult
{
    PxWheelQueryResult* wheelQueryResults = nullptr;
    PxU32 nbWheelQueryResults = 0;
};

// The surface type a drivable material stands for.
struct PxVehicleDrivableSurfaceType
{
    PxU32 mType = 0;
};

// Tire friction per surface type and tire type (1 for pairs never set).
class PxVehicleDrivableSurfaceToTireFrictionPairs
{
public:
    static PxVehicleDrivableSurfaceToTireFrictionPairs* allocate(PxU32 nbTireTypes, PxU32 nbSurfaceTypes);
    void release();
    // Sets the counts in use (at most the allocated ones, else refused) and
    // which surface type each of the nbSurfaceTypes materials stands for (a
    // null material: every material without one of its own).
    void setup(PxU32 nbTireTypes, PxU32 nbSurfaceTypes, const PxMaterial** drivableSurfaceMaterials,
               const PxVehicleDrivableSurfaceType* drivableSurfaceTypes);
    const PxMaterial* getDrivableSurfaceMaterial(PxU32 i) const { return i < m_NbSurfaceTypes ? m_SurfaceMaterials[i] : nullptr; }
    PxU32 getDrivableSurfaceType(PxU32 i) const { return i < m_NbSurfaceTypes ? m_SurfaceTypes[i] : 0xFFFFFFFFu; }
    void setTypePairFriction(PxU32 surfaceType, PxU32 tireType, PxReal value);
    PxReal getTypePairFriction(PxU32 surfaceType, PxU32 tireType) const;
    PxU32 getNbTireTypes() const { return m_NbTireTypes; }
    PxU32 getNbSurfaceTypes() const { return m_NbSurfaceTypes; }

private:
    static constexpr PxU32 kMaxTypes = 16;
    PxReal m_Friction[kMaxTypes][kMaxTypes];
    const PxMaterial* m_SurfaceMaterials[kMaxTypes] = {};
    PxU32 m_SurfaceTypes[kMaxTypes] = {};
    PxU32 m_NbTireTypes = 0, m_NbSurfaceTypes = 0;
    PxU32 m_MaxTireTypes = 0, m_MaxSurfaceTypes = 0;
};

// Sprung masses of wheels at the given points (actor frame, relative to any
// origin) carrying totalMass with its centre at centreOfMass: their sum is
// the total and their moments balance about the centre in the plane across
// gravity (gravityDirection 0, 1 or 2: the x, y or z axis). Of the many
// solutions for more than three wheels, the one closest to an even share.
// A centre outside the wheels' footprint gives negative masses.
void PxVehicleComputeSprungMasses(PxU32 nbSprungMasses, const PxVec3* sprungMassCoordinates, const PxVec3& centreOfMass, PxReal totalMass,
                                  PxU32 gravityDirection, PxReal* sprungMasses);

// One ray per enabled wheel of every vehicle (with an actor), from the top
// of the wheel's travel down through full droop and the radius, cast
// through the batch query with the wheel's query words, then executed.
// sceneQueryResults is the batch query's own result buffer: the k-th ray
// cast takes its entry k. Rays past nbSceneQueryResults are not cast and
// their wheels find nothing.
void PxVehicleSuspensionRaycasts(PxBatchQuery* batchQuery, PxU32 nbVehicles, PxVehicleNoDrive* const* vehicles, PxU32 nbSceneQueryResults,
                                 PxRaycastQueryResult* sceneQueryResults);

// One update of every vehicle over `timestep`: suspension, wheel spin and
// tire forces, written into each vehicle's actor velocities, and each
// wheel's result into vehicleWheelQueryResults[vehicle] (as many as it
// holds; null arrays are skipped). frictionPairs may be null (friction 1).
void PxVehicleUpdates(PxReal timestep, const PxVec3& gravity, const PxVehicleDrivableSurfaceToTireFrictionPairs* frictionPairs,
                      PxU32 nbVehicles, PxVehicleNoDrive* const* vehicles, PxVehicleWheelQueryResult* vehicleWheelQueryResults);
} // namespace korvipx
