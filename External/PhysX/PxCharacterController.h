#pragma once
// Character controllers of the physics kit layer: upright capsules moved by
// sweep-and-slide (an up pass for the step offset, a sliding side pass, a
// down pass with the slope test), kept one contact offset away from what
// they touch, each with a kinematic capsule actor in the scene so that other
// queries and bodies see it. One manager per scene makes them.
//
// Conventions: main thread only, between simulation steps. Values that are
// not finite, and sizes or positions of 1e18 or more, are refused (the call
// does nothing); a controller's moves see the scene as it is at the call.
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{
struct PxExtendedVec3
{
    double x = 0, y = 0, z = 0;
    PxExtendedVec3() = default;
    PxExtendedVec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
};

struct PxControllerCollisionFlag
{
    enum Enum { eCOLLISION_SIDES = 1, eCOLLISION_UP = 2, eCOLLISION_DOWN = 4 };
};
typedef PxU8 PxControllerCollisionFlags;

struct PxCapsuleClimbingMode
{
    enum Enum { eEASY = 0, eCONSTRAINED = 1 };
};

class PxController;
class PxControllerManager;
class PxObstacleContext;

struct PxControllerHit
{
    PxController* controller = nullptr;
    PxExtendedVec3 worldPos;
    PxVec3 worldNormal;
    // Direction and length of the motion of the pass that touched.
    PxVec3 dir;
    PxReal length = 0;
};

struct PxControllerShapeHit : PxControllerHit
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
    PxU32 triangleIndex = PX_INVALID_FACE_INDEX;
};

struct PxControllersHit : PxControllerHit
{
    PxController* other = nullptr;
};

struct PxControllerObstacleHit : PxControllerHit
{
    const void* userData = nullptr;
};

class PxUserControllerHitReport
{
public:
    virtual void onShapeHit(const PxControllerShapeHit& hit) = 0;
    virtual void onControllerHit(const PxControllersHit& hit) = 0;
    virtual void onObstacleHit(const PxControllerObstacleHit& hit) = 0;
protected:
    virtual ~PxUserControllerHitReport() {}
};

class PxControllerFilterCallback
{
public:
    virtual ~PxControllerFilterCallback() {}
    // False: the two controllers pass through each other.
    virtual bool filter(const PxController& a, const PxController& b) = 0;
};

struct PxControllerFilters
{
    const PxFilterData* mFilterData = nullptr;
    PxQueryFilterCallback* mFilterCallback = nullptr;
    PxQueryFlags mFilterFlags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER;
    PxControllerFilterCallback* mCCTFilterCallback = nullptr;
};

struct PxCapsuleControllerDesc
{
    PxExtendedVec3 position;
    PxVec3 upDirection = PxVec3(0, 1, 0);
    // Cosine of the steepest walkable slope; 0 walks every slope.
    PxReal slopeLimit = 0.707f;
    PxReal contactOffset = 0.1f;
    PxReal stepOffset = 0.5f;
    PxReal radius = 0;
    // Of the cylinder between the caps.
    PxReal height = 0;
    PxCapsuleClimbingMode::Enum climbingMode = PxCapsuleClimbingMode::eEASY;
    PxMaterial* material = nullptr;
    PxUserControllerHitReport* reportCallback = nullptr;
    bool registerDeletionListener = true;
    void* userData = nullptr;
    bool isValid() const;
};

class PxController
{
public:
    // Moves by the displacement (nothing below minDist); the sides, up and
    // down collisions of the move.
    virtual PxControllerCollisionFlags move(const PxVec3& disp, PxReal minDist, PxReal elapsedTime, const PxControllerFilters& filters,
                                            const PxObstacleContext* obstacles = nullptr) = 0;
    // The capsule's centre.
    virtual bool setPosition(const PxExtendedVec3& position) = 0;
    virtual const PxExtendedVec3& getPosition() const = 0;
    virtual PxRigidDynamic* getActor() const = 0;
    virtual void setStepOffset(PxReal offset) = 0;
    virtual PxReal getStepOffset() const = 0;
    virtual void setContactOffset(PxReal offset) = 0;
    virtual PxReal getContactOffset() const = 0;
    virtual void invalidateCache() = 0;
    virtual void* getUserData() const = 0;
    virtual void release() = 0;
protected:
    virtual ~PxController() {}
};

class PxCapsuleController : public PxController
{
public:
    virtual PxReal getRadius() const = 0;
    virtual bool setRadius(PxReal radius) = 0;
    virtual PxReal getHeight() const = 0;
    virtual bool setHeight(PxReal height) = 0;
    virtual PxCapsuleClimbingMode::Enum getClimbingMode() const = 0;
};

class PxControllerManager
{
public:
    virtual PxScene& getScene() const = 0;
    virtual PxU32 getNbControllers() const = 0;
    virtual PxController* getController(PxU32 index) = 0;
    // Null when the description is not valid.
    virtual PxController* createController(const PxCapsuleControllerDesc& desc) = 0;
    // When on (the default), a move starts by pushing its capsule out of
    // whatever it overlaps.
    virtual void setOverlapRecoveryModule(bool enable) = 0;
    virtual bool getOverlapRecoveryModule() const = 0;
    // Releases its controllers too.
    virtual void release() = 0;
protected:
    virtual ~PxControllerManager() {}
};

PxControllerManager* PxCreateControllerManager(PxScene& scene);
} // namespace korvipx
