#pragma once
// The physics kit layer as the engine calls it: foundation, physics, scenes,
// rigid actors, shapes, materials, meshes, reports, queries and cooking.
//
// Conventions:
// - Every allocation of the layer (and of the simulation library beneath it)
//   goes through the allocator callback given to PxCreateFoundation; every
//   error goes to its error callback with a PxErrorCode, filtered by
//   setErrorLevel's mask.
// - Non-finite poses, velocities, forces, masses and geometry sizes are
//   refused with eINVALID_PARAMETER and leave the object unchanged: the
//   solver beneath does not survive them.
// - Objects are created by PxPhysics (or a scene) and end with release();
//   a released actor leaves its scene first. Null means failure.
// - Calls come from one thread at a time (the engine's main thread), except
//   PxCooking, which may cook on any thread: each cook takes its parameters
//   once, at the call.
// - Which implementation is behind these interfaces (the simulation or the
//   recording fake for tests) is chosen in PxKitBackend.h.
#include "External/PhysX/PxMath.h"

namespace korvipx
{
// The one kit version the engine is built against.
constexpr PxU32 PX_PHYSICS_VERSION = 0x03030100;

struct PxErrorCode
{
    enum Enum
    {
        eNO_ERROR = 0,
        eDEBUG_INFO = 1,
        eDEBUG_WARNING = 2,
        eINVALID_PARAMETER = 4,
        eINVALID_OPERATION = 8,
        eOUT_OF_MEMORY = 16,
        eINTERNAL_ERROR = 32,
        eABORT = 64,
        ePERF_WARNING = 128,
        eMASK_ALL = -1
    };
};

class PxAllocatorCallback
{
public:
    virtual ~PxAllocatorCallback() {}
    // Must return 16-byte aligned memory.
    virtual void* allocate(size_t size, const char* typeName, const char* filename, int line) = 0;
    virtual void deallocate(void* ptr) = 0;
};

class PxErrorCallback
{
public:
    virtual ~PxErrorCallback() {}
    virtual void reportError(PxErrorCode::Enum code, const char* message, const char* file, int line) = 0;
};

class PxFoundation
{
public:
    virtual void setErrorLevel(PxU32 mask) = 0;
    virtual PxU32 getErrorLevel() const = 0;
    virtual PxAllocatorCallback& getAllocatorCallback() = 0;
    virtual PxErrorCallback& getErrorCallback() = 0;
    virtual void release() = 0;
protected:
    virtual ~PxFoundation() {}
};

// Refuses any version but PX_PHYSICS_VERSION, and a second live foundation.
PxFoundation* PxCreateFoundation(PxU32 version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback);

struct PxTolerancesScale
{
    PxReal length = 1.0f;
    PxReal mass = 1000.0f;
    PxReal speed = 10.0f;
    bool isValid() const { return length > 0 && mass > 0 && speed > 0; }
};

// ---------------------------------------------------------------------------
// Kit numbers the engine passes and tests.
struct PxPairFlag
{
    enum Enum
    {
        eSOLVE_CONTACT = 0x1,
        eMODIFY_CONTACTS = 0x2,
        eNOTIFY_TOUCH_FOUND = 0x4,
        eNOTIFY_TOUCH_PERSISTS = 0x8,
        eNOTIFY_TOUCH_LOST = 0x10,
        eNOTIFY_CONTACT_POINTS = 0x200,
        eDETECT_DISCRETE_CONTACT = 0x400,
        eDETECT_CCD_CONTACT = 0x800
    };
};
typedef PxU16 PxPairFlags;

struct PxFilterFlag
{
    enum Enum { eKILL = 1, eSUPPRESS = 2, eCALLBACK = 4, eNOTIFY = 12, eDEFAULT = 0 };
};
typedef PxU16 PxFilterFlags;

struct PxFilterObjectType
{
    enum Enum { eRIGID_STATIC = 0, eRIGID_DYNAMIC = 1, eCLOTH = 5 };
};
struct PxFilterObjectFlag
{
    enum Enum { eKINEMATIC = 0x10, eTRIGGER = 0x20 };
};
typedef PxU32 PxFilterObjectAttributes;

typedef PxFilterFlags (*PxSimulationFilterShader)(PxFilterObjectAttributes attributes0, PxFilterData filterData0,
                                                  PxFilterObjectAttributes attributes1, PxFilterData filterData1,
                                                  PxPairFlags& pairFlags, const void* constantBlock, PxU32 constantBlockSize);

struct PxSceneFlag
{
    enum Enum { eENABLE_ACTIVETRANSFORMS = 1, eENABLE_CCD = 4, eADAPTIVE_FORCE = 16 };
};

struct PxActorTypeSelectionFlag
{
    enum Enum { eRIGID_STATIC = 1, eRIGID_DYNAMIC = 2, eCLOTH = 32 };
};

struct PxActorType
{
    enum Enum { eRIGID_STATIC = 0, eRIGID_DYNAMIC = 1, eCLOTH = 5 };
};

struct PxActorFlag
{
    enum Enum { eVISUALIZATION = 1, eDISABLE_GRAVITY = 2, eSEND_SLEEP_NOTIFIES = 4, eDISABLE_SIMULATION = 8 };
};

struct PxRigidBodyFlag
{
    enum Enum { eKINEMATIC = 1, eUSE_KINEMATIC_TARGET_FOR_SCENE_QUERIES = 2, eENABLE_CCD = 4 };
};

struct PxShapeFlag
{
    enum Enum { eSIMULATION_SHAPE = 1, eSCENE_QUERY_SHAPE = 2, eTRIGGER_SHAPE = 4, eVISUALIZATION = 8 };
};

struct PxForceMode
{
    enum Enum { eFORCE = 0, eIMPULSE = 1, eVELOCITY_CHANGE = 2, eACCELERATION = 3 };
};

struct PxCombineMode
{
    // The larger code of the two materials decides.
    enum Enum { eAVERAGE = 0, eMIN = 1, eMULTIPLY = 2, eMAX = 3 };
};

struct PxMaterialFlag
{
    enum Enum { eDISABLE_FRICTION = 1, eDISABLE_STRICT_FRICTION = 2 };
};

struct PxGeometryType
{
    enum Enum { eSPHERE = 0, ePLANE, eCAPSULE, eBOX, eCONVEXMESH, eTRIANGLEMESH, eHEIGHTFIELD, eGEOMETRY_COUNT, eINVALID = -1 };
};

struct PxConcreteType
{
    // The engine tells a D6 joint apart by this number.
    enum Enum { eREVOLUTE_JOINT = 257, eFIXED_JOINT = 259, eDISTANCE_JOINT = 260, eD6_JOINT = 261 };
};

struct PxContactPairHeaderFlag
{
    enum Enum { eREMOVED_ACTOR_0 = 1, eREMOVED_ACTOR_1 = 2 };
};
struct PxContactPairFlag
{
    enum Enum { eREMOVED_SHAPE_0 = 1, eREMOVED_SHAPE_1 = 2, eACTOR_PAIR_HAS_FIRST_TOUCH = 4, eACTOR_PAIR_LOST_TOUCH = 8, eINTERNAL_HAS_FACE_INDICES = 0x10, eINTERNAL_HAS_IMPULSES = 0x20 };
};
struct PxTriggerPairFlag
{
    enum Enum { eREMOVED_SHAPE_TRIGGER = 1, eREMOVED_SHAPE_OTHER = 2 };
};

// No face on a shape that is not a mesh.
constexpr PxU32 PX_INVALID_FACE_INDEX = 0xFFFFFFFFu;
// The most contact points one pair report carries to the engine.
constexpr PxU32 PX_MAX_PAIR_CONTACTS = 16;

// ---------------------------------------------------------------------------
// Tasks: the engine's dispatcher runs the layer's work (inline here).
class PxBaseTask
{
public:
    virtual ~PxBaseTask() {}
    virtual void run() = 0;
    virtual const char* getName() const = 0;
    virtual void release() {}
};

class PxCpuDispatcher
{
public:
    virtual ~PxCpuDispatcher() {}
    virtual void submitTask(PxBaseTask& task) = 0;
    virtual PxU32 getWorkerCount() const = 0;
};

class PxTaskManager
{
public:
    virtual PxCpuDispatcher* getCpuDispatcher() const = 0;
protected:
    virtual ~PxTaskManager() {}
};

// ---------------------------------------------------------------------------
class PxPhysics;
class PxScene;
class PxActor;
class PxRigidActor;
class PxRigidBody;
class PxRigidDynamic;
class PxRigidStatic;
class PxShape;
class PxMaterial;
class PxConvexMesh;
class PxTriangleMesh;
class PxHeightField;
class PxConstraint;
class PxCloth;
class PxClothFabric;
struct PxClothParticle;

struct PxMeshScale
{
    PxVec3 scale = PxVec3(1, 1, 1);
    PxQuat rotation;
    PxMeshScale() = default;
    explicit PxMeshScale(PxReal s) : scale(s, s, s) {}
    PxMeshScale(const PxVec3& s, const PxQuat& r) : scale(s), rotation(r) {}
    bool isValid() const { return scale.isFinite() && rotation.isSane() && scale.x != 0 && scale.y != 0 && scale.z != 0; }
};

class PxGeometry
{
public:
    PxGeometryType::Enum getType() const { return mType; }
protected:
    explicit PxGeometry(PxGeometryType::Enum type) : mType(type) {}
    PxGeometryType::Enum mType;
};

class PxSphereGeometry : public PxGeometry
{
public:
    PxSphereGeometry() : PxGeometry(PxGeometryType::eSPHERE) {}
    explicit PxSphereGeometry(PxReal r) : PxGeometry(PxGeometryType::eSPHERE), radius(r) {}
    bool isValid() const { return std::isfinite(radius) && radius > 0; }
    PxReal radius = 0;
};

class PxBoxGeometry : public PxGeometry
{
public:
    PxBoxGeometry() : PxGeometry(PxGeometryType::eBOX) {}
    explicit PxBoxGeometry(const PxVec3& h) : PxGeometry(PxGeometryType::eBOX), halfExtents(h) {}
    PxBoxGeometry(PxReal x, PxReal y, PxReal z) : PxGeometry(PxGeometryType::eBOX), halfExtents(x, y, z) {}
    bool isValid() const { return halfExtents.isFinite() && halfExtents.x > 0 && halfExtents.y > 0 && halfExtents.z > 0; }
    PxVec3 halfExtents;
};

// A capsule lies along its local X axis.
class PxCapsuleGeometry : public PxGeometry
{
public:
    PxCapsuleGeometry() : PxGeometry(PxGeometryType::eCAPSULE) {}
    PxCapsuleGeometry(PxReal r, PxReal hh) : PxGeometry(PxGeometryType::eCAPSULE), radius(r), halfHeight(hh) {}
    bool isValid() const { return std::isfinite(radius) && std::isfinite(halfHeight) && radius > 0 && halfHeight >= 0; }
    PxReal radius = 0, halfHeight = 0;
};

// The plane x = 0 with its normal along +X.
class PxPlaneGeometry : public PxGeometry
{
public:
    PxPlaneGeometry() : PxGeometry(PxGeometryType::ePLANE) {}
    bool isValid() const { return true; }
};

class PxConvexMeshGeometry : public PxGeometry
{
public:
    PxConvexMeshGeometry() : PxGeometry(PxGeometryType::eCONVEXMESH) {}
    explicit PxConvexMeshGeometry(PxConvexMesh* mesh, const PxMeshScale& s = PxMeshScale())
        : PxGeometry(PxGeometryType::eCONVEXMESH), scale(s), convexMesh(mesh) {}
    bool isValid() const { return convexMesh && scale.isValid(); }
    PxMeshScale scale;
    PxConvexMesh* convexMesh = nullptr;
};

class PxTriangleMeshGeometry : public PxGeometry
{
public:
    PxTriangleMeshGeometry() : PxGeometry(PxGeometryType::eTRIANGLEMESH) {}
    explicit PxTriangleMeshGeometry(PxTriangleMesh* mesh, const PxMeshScale& s = PxMeshScale())
        : PxGeometry(PxGeometryType::eTRIANGLEMESH), scale(s), triangleMesh(mesh) {}
    bool isValid() const { return triangleMesh && scale.isValid(); }
    PxMeshScale scale;
    PxU8 meshFlags = 0;
    PxTriangleMesh* triangleMesh = nullptr;
};

class PxHeightFieldGeometry : public PxGeometry
{
public:
    PxHeightFieldGeometry() : PxGeometry(PxGeometryType::eHEIGHTFIELD) {}
    PxHeightFieldGeometry(PxHeightField* hf, PxReal hs, PxReal rs, PxReal cs)
        : PxGeometry(PxGeometryType::eHEIGHTFIELD), heightField(hf), heightScale(hs), rowScale(rs), columnScale(cs) {}
    bool isValid() const { return heightField && std::isfinite(heightScale) && std::isfinite(rowScale) && std::isfinite(columnScale) && heightScale > 0 && rowScale != 0 && columnScale != 0; }
    PxHeightField* heightField = nullptr;
    PxReal heightScale = 1, rowScale = 1, columnScale = 1;
};

// Holds any one geometry by value.
class PxGeometryHolder
{
public:
    PxGeometryHolder() : mSphere() {}
    explicit PxGeometryHolder(const PxGeometry& g) : mSphere() { storeAny(g); }
    PxGeometryType::Enum getType() const { return any().getType(); }
    const PxGeometry& any() const { return *reinterpret_cast<const PxGeometry*>(&mSphere); }
    const PxSphereGeometry& sphere() const { return mSphere; }
    const PxBoxGeometry& box() const { return mBox; }
    const PxCapsuleGeometry& capsule() const { return mCapsule; }
    const PxPlaneGeometry& plane() const { return mPlane; }
    const PxConvexMeshGeometry& convexMesh() const { return mConvex; }
    const PxTriangleMeshGeometry& triangleMesh() const { return mMesh; }
    const PxHeightFieldGeometry& heightField() const { return mHeightField; }
    void storeAny(const PxGeometry& g);
private:
    union
    {
        PxSphereGeometry mSphere;
        PxBoxGeometry mBox;
        PxCapsuleGeometry mCapsule;
        PxPlaneGeometry mPlane;
        PxConvexMeshGeometry mConvex;
        PxTriangleMeshGeometry mMesh;
        PxHeightFieldGeometry mHeightField;
    };
};

// True when the geometry's sizes are finite and usable.
bool PxGeometryIsValid(const PxGeometry& geometry);

// ---------------------------------------------------------------------------
class PxMaterial
{
public:
    virtual void setDynamicFriction(PxReal f) = 0;
    virtual PxReal getDynamicFriction() const = 0;
    virtual void setStaticFriction(PxReal f) = 0;
    virtual PxReal getStaticFriction() const = 0;
    virtual void setRestitution(PxReal r) = 0;
    virtual PxReal getRestitution() const = 0;
    virtual void setFrictionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getFrictionCombineMode() const = 0;
    virtual void setRestitutionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getRestitutionCombineMode() const = 0;
    virtual void setFlag(PxMaterialFlag::Enum flag, bool value) = 0;
    virtual PxU32 getFlags() const = 0;
    virtual void release() = 0;
    void* userData = nullptr;
protected:
    virtual ~PxMaterial() {}
};

class PxShape
{
public:
    virtual PxGeometryType::Enum getGeometryType() const = 0;
    // Refused (false, geometry unchanged) when the new geometry is of another
    // type or not valid.
    virtual bool setGeometry(const PxGeometry& geometry) = 0;
    virtual PxGeometryHolder getGeometry() const = 0;
    virtual bool getSphereGeometry(PxSphereGeometry& g) const = 0;
    virtual bool getBoxGeometry(PxBoxGeometry& g) const = 0;
    virtual bool getCapsuleGeometry(PxCapsuleGeometry& g) const = 0;
    virtual bool getConvexMeshGeometry(PxConvexMeshGeometry& g) const = 0;
    virtual bool getTriangleMeshGeometry(PxTriangleMeshGeometry& g) const = 0;
    virtual bool getHeightFieldGeometry(PxHeightFieldGeometry& g) const = 0;
    virtual PxRigidActor* getActor() const = 0;
    virtual void setLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getLocalPose() const = 0;
    virtual void setSimulationFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getSimulationFilterData() const = 0;
    virtual void setQueryFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getQueryFilterData() const = 0;
    virtual void setMaterials(PxMaterial* const* materials, PxU16 count) = 0;
    virtual PxU16 getNbMaterials() const = 0;
    virtual PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize) const = 0;
    virtual void setContactOffset(PxReal offset) = 0;
    virtual PxReal getContactOffset() const = 0;
    virtual void setRestOffset(PxReal offset) = 0;
    virtual PxReal getRestOffset() const = 0;
    virtual void setFlag(PxShapeFlag::Enum flag, bool value) = 0;
    virtual void setFlags(PxU8 flags) = 0;
    virtual PxU8 getFlags() const = 0;
    virtual void release() = 0;
    void* userData = nullptr;
protected:
    virtual ~PxShape() {}
};

class PxActor
{
public:
    virtual PxActorType::Enum getType() const = 0;
    virtual PxScene* getScene() const = 0;
    virtual void setActorFlag(PxActorFlag::Enum flag, bool value) = 0;
    virtual PxU8 getActorFlags() const = 0;
    virtual PxBounds3 getWorldBounds(PxReal inflation = 1.01f) const = 0;
    virtual void release() = 0;
    void* userData = nullptr;
    template <class T> T* is() { return dynamic_cast<T*>(this); }
protected:
    virtual ~PxActor() {}
};

class PxRigidActor : public PxActor
{
public:
    virtual PxTransform getGlobalPose() const = 0;
    virtual void setGlobalPose(const PxTransform& pose, bool autowake = true) = 0;
    // The shape is owned by the actor; null when the geometry is not valid.
    virtual PxShape* createShape(const PxGeometry& geometry, PxMaterial* const* materials, PxU16 materialCount, PxU8 shapeFlags) = 0;
    PxShape* createShape(const PxGeometry& geometry, const PxMaterial& material,
                         PxU8 flags = PxShapeFlag::eVISUALIZATION | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eSIMULATION_SHAPE)
    {
        PxMaterial* m = const_cast<PxMaterial*>(&material);
        return createShape(geometry, &m, 1, flags);
    }
    virtual void detachShape(PxShape& shape, bool wakeOnLostTouch = true) = 0;
    virtual PxU32 getNbShapes() const = 0;
    virtual PxU32 getShapes(PxShape** buffer, PxU32 bufferSize, PxU32 startIndex = 0) const = 0;
};

class PxRigidStatic : public PxRigidActor
{
};

class PxRigidBody : public PxRigidActor
{
public:
    virtual void setCMassLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getCMassLocalPose() const = 0;
    virtual void setMass(PxReal mass) = 0;
    virtual PxReal getMass() const = 0;
    virtual void setMassSpaceInertiaTensor(const PxVec3& m) = 0;
    virtual PxVec3 getMassSpaceInertiaTensor() const = 0;
    virtual void setLinearVelocity(const PxVec3& v, bool autowake = true) = 0;
    virtual PxVec3 getLinearVelocity() const = 0;
    virtual void setAngularVelocity(const PxVec3& v, bool autowake = true) = 0;
    virtual PxVec3 getAngularVelocity() const = 0;
    virtual void addForce(const PxVec3& force, PxForceMode::Enum mode = PxForceMode::eFORCE, bool autowake = true) = 0;
    virtual void addTorque(const PxVec3& torque, PxForceMode::Enum mode = PxForceMode::eFORCE, bool autowake = true) = 0;
    virtual void clearForce(PxForceMode::Enum mode = PxForceMode::eFORCE) = 0;
    virtual void clearTorque(PxForceMode::Enum mode = PxForceMode::eFORCE) = 0;
    virtual void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) = 0;
    virtual PxU8 getRigidBodyFlags() const = 0;
};

class PxRigidDynamic : public PxRigidBody
{
public:
    virtual void setKinematicTarget(const PxTransform& destination) = 0;
    virtual bool getKinematicTarget(PxTransform& target) const = 0;
    virtual void setLinearDamping(PxReal d) = 0;
    virtual PxReal getLinearDamping() const = 0;
    virtual void setAngularDamping(PxReal d) = 0;
    virtual PxReal getAngularDamping() const = 0;
    virtual void setMaxAngularVelocity(PxReal v) = 0;
    virtual PxReal getMaxAngularVelocity() const = 0;
    virtual bool isSleeping() const = 0;
    virtual void setSleepThreshold(PxReal threshold) = 0;
    virtual PxReal getSleepThreshold() const = 0;
    virtual void wakeUp() = 0;
    virtual void putToSleep() = 0;
    virtual void setSolverIterationCounts(PxU32 positionIters, PxU32 velocityIters = 1) = 0;
    virtual void getSolverIterationCounts(PxU32& positionIters, PxU32& velocityIters) const = 0;
    virtual void setMaxDepenetrationVelocity(PxReal v) = 0;
    virtual PxReal getMaxDepenetrationVelocity() const = 0;
    // Kept as the engine's rigid-dynamic flag eKINEMATIC.
    void setRigidDynamicFlag(PxRigidBodyFlag::Enum flag, bool value) { setRigidBodyFlag(flag, value); }
};

// ---------------------------------------------------------------------------
// Meshes and streams.
class PxOutputStream
{
public:
    virtual ~PxOutputStream() {}
    virtual PxU32 write(const void* src, PxU32 count) = 0;
};

class PxInputStream
{
public:
    virtual ~PxInputStream() {}
    // Returns the bytes read; fewer than asked means the stream ended.
    virtual PxU32 read(void* dest, PxU32 count) = 0;
};

class PxConvexMesh
{
public:
    virtual PxU32 getNbVertices() const = 0;
    virtual const PxVec3* getVertices() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;
    virtual void release() = 0;
protected:
    virtual ~PxConvexMesh() {}
};

struct PxTriangleMeshFlag
{
    enum Enum { eHAS_16BIT_TRIANGLE_INDICES = 2 };
};

class PxTriangleMesh
{
public:
    virtual PxU32 getNbVertices() const = 0;
    virtual const PxVec3* getVertices() const = 0;
    virtual PxU32 getNbTriangles() const = 0;
    // 16-bit indices when getTriangleMeshFlags has eHAS_16BIT_TRIANGLE_INDICES.
    virtual const void* getTriangles() const = 0;
    virtual PxU8 getTriangleMeshFlags() const = 0;
    // For each stored triangle, the index of the input triangle it came from.
    virtual const PxU32* getTrianglesRemap() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;
    virtual void release() = 0;
protected:
    virtual ~PxTriangleMesh() {}
};

// A height sample: the height in the first 16 bits, then two material bytes
// whose top bit (materialIndex0's) is the cell's tessellation flag. With the
// flag set the cell from (row, column) is split along its diagonal to
// (row + 1, column + 1); without it along the other one. This layer splits
// every cell of a field alike, as the flag of its first sample says.
struct PxHeightFieldSample
{
    enum { kTessellationFlag = 0x80 };
    PxI16 height = 0;
    PxU8 materialIndex0 = 0;
    PxU8 materialIndex1 = 0;
    bool tessFlag() const { return (materialIndex0 & kTessellationFlag) != 0; }
};

struct PxHeightFieldFormat
{
    // 16-bit heights with two materials and the tessellation flag.
    enum Enum { eS16_TM = 1 };
};

struct PxHeightFieldFlag
{
    enum Enum { eNO_BOUNDARY_EDGES = 1 };
};
typedef PxU16 PxHeightFieldFlags;

struct PxHeightFieldDesc
{
    PxU32 nbRows = 0, nbColumns = 0;
    PxHeightFieldFormat::Enum format = PxHeightFieldFormat::eS16_TM;
    // nbRows × nbColumns samples, row-major, `stride` bytes apart.
    const void* samples = nullptr;
    PxU32 stride = sizeof(PxHeightFieldSample);
    // How far below the surface (negative) or above it the field is solid;
    // kept and answered, the contact generation of this layer ignores it.
    PxReal thickness = -1.0f;
    PxReal convexEdgeThreshold = 0.0f;
    PxHeightFieldFlags flags = 0;
    bool isValid() const
    {
        return nbRows >= 2 && nbColumns >= 2 && samples && stride >= sizeof(PxHeightFieldSample) &&
               format == PxHeightFieldFormat::eS16_TM && std::isfinite(thickness) && std::isfinite(convexEdgeThreshold) &&
               convexEdgeThreshold >= 0.0f;
    }
};

class PxHeightField
{
public:
    virtual PxU32 getNbRows() const = 0;
    virtual PxU32 getNbColumns() const = 0;
    virtual PxReal getHeight(PxReal x, PxReal z) const = 0;
    virtual PxReal getThickness() const = 0;
    virtual PxReal getConvexEdgeThreshold() const = 0;
    // The sample at (row, column); a zero sample outside the field.
    virtual PxHeightFieldSample getSample(PxU32 row, PxU32 column) const = 0;
    // Overwrites the rectangle of subfield.nbRows × subfield.nbColumns
    // samples from (startRow, startCol). A rectangle not wholly inside the
    // field is refused (false, an eINVALID_PARAMETER report), the field
    // unchanged. The height range grows to the new samples; with
    // shrinkBounds it is computed afresh. Shapes made on the field before
    // the change keep the old range until they are made again.
    virtual bool modifySamples(PxI32 startCol, PxI32 startRow, const PxHeightFieldDesc& subfield, bool shrinkBounds = false) = 0;
    virtual void release() = 0;
protected:
    virtual ~PxHeightField() {}
};

// ---------------------------------------------------------------------------
// Reports.
struct PxContactPairPoint
{
    PxVec3 position;
    PxReal separation = 0;
    PxVec3 normal;
    PxU32 internalFaceIndex0 = PX_INVALID_FACE_INDEX;
    PxVec3 impulse;
    PxU32 internalFaceIndex1 = PX_INVALID_FACE_INDEX;
};

struct PxContactPairHeader
{
    PxRigidActor* actors[2] = {nullptr, nullptr};
    PxU16 flags = 0;
};

struct PxContactPair
{
    PxShape* shapes[2] = {nullptr, nullptr};
    PxU16 contactCount = 0;
    PxU16 flags = 0;   // PxContactPairFlag
    PxU16 events = 0;  // PxPairFlag: touch found, persists, lost
    // The layer's own points of this pair, `contactCount` of them.
    const PxContactPairPoint* points = nullptr;
    // Copies at most `bufferSize` points; impulses are zero unless the pair
    // carries them (eINTERNAL_HAS_IMPULSES).
    PxU32 extractContacts(PxContactPairPoint* buffer, PxU32 bufferSize) const;
};

struct PxTriggerPair
{
    PxShape* triggerShape = nullptr;
    PxRigidActor* triggerActor = nullptr;
    PxShape* otherShape = nullptr;
    PxRigidActor* otherActor = nullptr;
    PxPairFlag::Enum status = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    PxU8 flags = 0;  // PxTriggerPairFlag
};

struct PxConstraintInfo
{
    PxConstraint* constraint = nullptr;
    void* externalReference = nullptr;
    PxU32 type = 0;
};

class PxSimulationEventCallback
{
public:
    virtual ~PxSimulationEventCallback() {}
    virtual void onConstraintBreak(PxConstraintInfo* constraints, PxU32 count) = 0;
    virtual void onWake(PxActor** actors, PxU32 count) = 0;
    virtual void onSleep(PxActor** actors, PxU32 count) = 0;
    virtual void onContact(const PxContactPairHeader& header, const PxContactPair* pairs, PxU32 count) = 0;
    virtual void onTrigger(PxTriggerPair* pairs, PxU32 count) = 0;
};

// ---------------------------------------------------------------------------
// Queries.
struct PxHitFlag
{
    enum Enum
    {
        ePOSITION = 1, eDISTANCE = 2, eNORMAL = 4, eUV = 8, eASSUME_NO_INITIAL_OVERLAP = 16,
        eMESH_MULTIPLE = 32, eMESH_ANY = 64, eMESH_BOTH_SIDES = 128, ePRECISE_SWEEP = 256, eMTD = 512,
        eDEFAULT = 1 | 2 | 4
    };
};
typedef PxU16 PxHitFlags;

struct PxQueryFlag
{
    enum Enum { eSTATIC = 1, eDYNAMIC = 2, ePREFILTER = 4, ePOSTFILTER = 8, eANY_HIT = 16, eNO_BLOCK = 32 };
};
typedef PxU16 PxQueryFlags;

struct PxQueryHitType
{
    enum Enum { eNONE = 0, eTOUCH = 1, eBLOCK = 2 };
};

struct PxQueryFilterData
{
    PxFilterData data;
    PxQueryFlags flags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC;
    PxQueryFilterData() = default;
    explicit PxQueryFilterData(PxQueryFlags f) : flags(f) {}
    PxQueryFilterData(const PxFilterData& d, PxQueryFlags f) : data(d), flags(f) {}
};

struct PxActorShape
{
    PxRigidActor* actor = nullptr;
    PxShape* shape = nullptr;
};

struct PxQueryHit : PxActorShape
{
    PxU32 faceIndex = PX_INVALID_FACE_INDEX;
};

struct PxLocationHit : PxQueryHit
{
    PxHitFlags flags = 0;
    PxVec3 position;
    PxVec3 normal;
    PxReal distance = 0;
};

struct PxRaycastHit : PxLocationHit
{
    PxReal u = 0, v = 0;
};
struct PxSweepHit : PxLocationHit
{
};
struct PxOverlapHit : PxQueryHit
{
};

class PxQueryFilterCallback
{
public:
    virtual ~PxQueryFilterCallback() {}
    virtual PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, PxHitFlags& queryFlags) = 0;
    virtual PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxQueryHit& hit) = 0;
};

// Receives a query's hits: the closest blocking hit in `block`, touching hits
// in `touches`; when that buffer fills, processTouches is called with it and
// the query goes on while it returns true.
template <class HitType>
struct PxHitCallback
{
    HitType block;
    bool hasBlock = false;
    HitType* touches;
    PxU32 maxNbTouches;
    PxU32 nbTouches = 0;
    PxHitCallback(HitType* touchBuffer, PxU32 touchBufferSize) : touches(touchBuffer), maxNbTouches(touchBufferSize) {}
    virtual ~PxHitCallback() {}
    virtual bool processTouches(const HitType* buffer, PxU32 nbHits) = 0;
    virtual void finalizeQuery() {}
    bool hasAnyHits() const { return hasBlock || nbTouches > 0; }
};

template <class HitType, PxU32 N = 1>
struct PxHitBuffer : PxHitCallback<HitType>
{
    HitType buffer[N];
    explicit PxHitBuffer(HitType* touchBuffer = nullptr, PxU32 size = 0) : PxHitCallback<HitType>(touchBuffer, size) {}
    bool processTouches(const HitType*, PxU32) override { return false; }
};

typedef PxHitCallback<PxRaycastHit> PxRaycastCallback;
typedef PxHitCallback<PxSweepHit> PxSweepCallback;
typedef PxHitCallback<PxOverlapHit> PxOverlapCallback;
typedef PxHitBuffer<PxRaycastHit> PxRaycastBuffer;
typedef PxHitBuffer<PxSweepHit> PxSweepBuffer;
typedef PxHitBuffer<PxOverlapHit> PxOverlapBuffer;

// The touch-buffer size the engine's queries use.
constexpr PxU32 PX_QUERY_TOUCH_BUFFER_SIZE = 128;

typedef PxQueryHitType::Enum (*PxBatchQueryPreFilterShader)(PxFilterData queryFilterData, PxFilterData objectFilterData,
                                                             const void* constantBlock, PxU32 constantBlockSize, PxHitFlags& hitFlags);

struct PxRaycastQueryResult
{
    PxRaycastHit block;
    PxRaycastHit* touches = nullptr;
    PxU32 nbTouches = 0;
    void* userData = nullptr;
    PxU8 queryStatus = 0;  // 0 pending, 1 ok, 2 overflow
    bool hasBlock = false;
};

struct PxBatchQueryDesc
{
    PxU32 maxRaycastsPerExecute = 0;
    PxRaycastQueryResult* userRaycastResultBuffer = nullptr;
    PxRaycastHit* userRaycastTouchBuffer = nullptr;
    PxU32 raycastTouchBufferSize = 0;
    PxBatchQueryPreFilterShader preFilterShader = nullptr;
    const void* filterShaderData = nullptr;
    PxU32 filterShaderDataSize = 0;
};

class PxBatchQuery
{
public:
    virtual void raycast(const PxVec3& origin, const PxVec3& unitDir, PxReal distance, PxU16 maxTouchHits,
                         PxHitFlags hitFlags, const PxQueryFilterData& filterData, void* userData = nullptr) = 0;
    virtual void execute() = 0;
    virtual void release() = 0;
protected:
    virtual ~PxBatchQuery() {}
};

// ---------------------------------------------------------------------------
struct PxSceneDesc
{
    PxVec3 gravity;
    PxSimulationEventCallback* simulationEventCallback = nullptr;
    PxSimulationFilterShader filterShader = nullptr;
    const void* filterShaderData = nullptr;
    PxU32 filterShaderDataSize = 0;
    PxCpuDispatcher* cpuDispatcher = nullptr;
    PxU32 flags = 0;  // PxSceneFlag
    PxReal bounceThresholdVelocity = 2.0f;
    PxTolerancesScale tolerances;
    explicit PxSceneDesc(const PxTolerancesScale& scale) : tolerances(scale) {}
    bool isValid() const { return filterShader && cpuDispatcher && gravity.isFinite() && std::isfinite(bounceThresholdVelocity) && bounceThresholdVelocity > 0; }
};

struct PxSimulationStatistics
{
    PxU32 nbActiveConstraints = 0;
    PxU32 nbActiveDynamicBodies = 0;
    PxU32 nbActiveKinematicBodies = 0;
    PxU32 nbStaticBodies = 0;
    PxU32 nbDynamicBodies = 0;
    PxU32 nbShapes[PxGeometryType::eGEOMETRY_COUNT] = {};
    PxU32 nbDiscreteContactPairsTotal = 0;
    PxU32 nbNewPairs = 0;
    PxU32 nbLostPairs = 0;
};

class PxScene
{
public:
    virtual void setGravity(const PxVec3& g) = 0;
    virtual PxVec3 getGravity() const = 0;
    virtual void setBounceThresholdVelocity(PxReal v) = 0;
    virtual PxReal getBounceThresholdVelocity() const = 0;
    virtual void setSimulationEventCallback(PxSimulationEventCallback* callback, PxU32 client = 0) = 0;
    virtual PxSimulationEventCallback* getSimulationEventCallback(PxU32 client = 0) const = 0;
    virtual PxU32 getFlags() const = 0;

    // One step of `elapsedTime`, run as a task of the scene's dispatcher;
    // `completionTask` follows it. Reports are delivered by fetchResults.
    virtual void simulate(PxReal elapsedTime, PxBaseTask* completionTask = nullptr, void* scratch = nullptr,
                          PxU32 scratchSize = 0, bool controlSimulation = true) = 0;
    virtual bool checkResults(bool block = false) = 0;
    virtual bool fetchResults(bool block = false, PxU32* errorState = nullptr) = 0;
    virtual void getSimulationStatistics(PxSimulationStatistics& stats) const = 0;
    virtual PxTaskManager* getTaskManager() const = 0;

    virtual void addActor(PxActor& actor) = 0;
    virtual void removeActor(PxActor& actor, bool wakeOnLostTouch = true) = 0;
    virtual PxU32 getNbActors(PxU32 selection) const = 0;
    virtual PxU32 getActors(PxU32 selection, PxActor** buffer, PxU32 bufferSize, PxU32 startIndex = 0) const = 0;
    // The dynamic actors awake after the last step, in the scene's order;
    // valid until the next step or until one of them leaves the scene.
    virtual PxActor** getActiveActors(PxU32& nbActorsOut) = 0;
    // The actor's pairs are filtered again at the next step.
    virtual void resetFiltering(PxActor& actor) = 0;

    virtual PxBatchQuery* createBatchQuery(const PxBatchQueryDesc& desc) = 0;
    virtual bool raycast(const PxVec3& origin, const PxVec3& unitDir, PxReal distance, PxRaycastCallback& hits,
                         PxHitFlags hitFlags = PxHitFlag::eDEFAULT, const PxQueryFilterData& filterData = PxQueryFilterData(),
                         PxQueryFilterCallback* filterCall = nullptr, const void* cache = nullptr) const = 0;
    virtual bool sweep(const PxGeometry& geometry, const PxTransform& pose, const PxVec3& unitDir, PxReal distance,
                       PxSweepCallback& hits, PxHitFlags hitFlags = PxHitFlag::eDEFAULT,
                       const PxQueryFilterData& filterData = PxQueryFilterData(), PxQueryFilterCallback* filterCall = nullptr,
                       const void* cache = nullptr, PxReal inflation = 0) const = 0;
    virtual bool overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hits,
                         const PxQueryFilterData& filterData = PxQueryFilterData(), PxQueryFilterCallback* filterCall = nullptr) const = 0;
    bool overlapAny(const PxGeometry& geometry, const PxTransform& pose, PxOverlapHit& hit,
                    const PxQueryFilterData& filterData = PxQueryFilterData(), PxQueryFilterCallback* filterCall = nullptr) const;
    bool sweepSingle(const PxGeometry& geometry, const PxTransform& pose, const PxVec3& unitDir, PxReal distance,
                     PxHitFlags outputFlags, PxSweepHit& hit, const PxQueryFilterData& filterData = PxQueryFilterData(),
                     PxQueryFilterCallback* filterCall = nullptr, const void* cache = nullptr, PxReal inflation = 0) const;
    virtual PxPhysics& getPhysics() = 0;
    virtual void release() = 0;
    void* userData = nullptr;
protected:
    virtual ~PxScene() {}
};

// ---------------------------------------------------------------------------
struct PxConvexFlag
{
    enum Enum { eFLIPNORMALS = 1, e16_BIT_INDICES = 2, eCOMPUTE_CONVEX = 4, eINFLATE_CONVEX = 8 };
};
struct PxMeshFlag
{
    enum Enum { eFLIPNORMALS = 1, e16_BIT_INDICES = 2 };
};

struct PxBoundedData
{
    PxU32 stride = 0;
    const void* data = nullptr;
    PxU32 count = 0;
};

struct PxConvexMeshDesc
{
    PxBoundedData points;
    PxU16 flags = 0;           // PxConvexFlag
    PxU16 vertexLimit = 256;   // at most this many hull vertices
};

struct PxTriangleMeshDesc
{
    PxBoundedData points;
    PxBoundedData triangles;  // three indices each; 16-bit with e16_BIT_INDICES
    PxU16 flags = 0;          // PxMeshFlag
};

struct PxCookingParams
{
    PxTolerancesScale scale;
    PxReal skinWidth = 0.025f;
    // Edges whose faces meet flatter than this (cosine distance from flat)
    // count as flat for contact generation.
    PxReal convexEdgeThreshold = 0.001f;
    PxU32 meshPreprocessParams = 0;
    PxReal meshWeldTolerance = 0;
    // Kept as given; the cooked format here is the same on every platform.
    PxU32 targetPlatform = 0;
    PxReal areaTestEpsilon = 0.06f;
    bool suppressTriangleMeshRemapTable = false;
    bool buildTriangleAdjacencies = false;
    PxU32 meshCookingHint = 0;
    PxReal meshSizePerformanceTradeOff = 0.55f;
    PxCookingParams() = default;
    explicit PxCookingParams(const PxTolerancesScale& s) : scale(s) {}
};

struct PxConvexMeshCookingResult
{
    enum Enum { eSUCCESS = 0, eZERO_AREA_TEST_FAILED = 1, eFAILURE = 2 };
};

// Cooks meshes into the layer's own stream format. Thread-safe: each cook
// takes a copy of the parameters (or the ones passed) at the call, so a
// setParams on another thread never changes a cook in progress.
class PxCooking
{
public:
    virtual bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream,
                                PxConvexMeshCookingResult::Enum* condition = nullptr) const = 0;
    virtual bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream, const PxCookingParams& params,
                                PxConvexMeshCookingResult::Enum* condition = nullptr) const = 0;
    virtual bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) const = 0;
    virtual bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream, const PxCookingParams& params) const = 0;
    virtual PxCookingParams getParams() const = 0;
    virtual void setParams(const PxCookingParams& params) = 0;
    virtual void release() = 0;
protected:
    virtual ~PxCooking() {}
};

PxCooking* PxCreateCooking(PxU32 version, PxFoundation& foundation, const PxCookingParams& params);

// ---------------------------------------------------------------------------
class PxPhysics
{
public:
    virtual PxScene* createScene(const PxSceneDesc& desc) = 0;
    virtual PxMaterial* createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution) = 0;
    virtual PxU32 getNbMaterials() const = 0;
    virtual PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex = 0) const = 0;
    virtual PxRigidDynamic* createRigidDynamic(const PxTransform& pose) = 0;
    virtual PxRigidStatic* createRigidStatic(const PxTransform& pose) = 0;
    // Reads the layer's own stream; null for anything else (the kit's cooked
    // bytes of built games included), truncated or damaged streams.
    virtual PxConvexMesh* createConvexMesh(PxInputStream& stream) = 0;
    virtual PxTriangleMesh* createTriangleMesh(PxInputStream& stream) = 0;
    virtual PxHeightField* createHeightField(const PxHeightFieldDesc& desc) = 0;
    // A cloth of the fabric's particles (positions in the pose's frame, one
    // per fabric particle); null when they are not finite. flags: PxClothFlag.
    virtual PxCloth* createCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles, PxU16 flags) = 0;
    virtual const PxTolerancesScale& getTolerancesScale() const = 0;
    virtual PxFoundation& getFoundation() = 0;
    virtual void release() = 0;
protected:
    virtual ~PxPhysics() {}
};

PxPhysics* PxCreateBasePhysics(PxU32 version, PxFoundation& foundation, const PxTolerancesScale& scale,
                               bool trackOutstandingAllocations = false, void* profileZoneManager = nullptr);
void PxRegisterArticulations(PxPhysics& physics);
void PxRegisterHeightFields(PxPhysics& physics);
void PxRegisterCloth(PxPhysics& physics);
void PxRegisterParticles(PxPhysics& physics);
bool PxInitExtensions(PxPhysics& physics);
void PxCloseExtensions();
bool PxInitVehicleSDK(PxPhysics& physics);
void PxCloseVehicleSDK();

struct PxVisualDebuggerConnectionFlag
{
    enum Enum { eDEBUG = 1, ePROFILE = 2, eMEMORY = 4 };
};
class PxVisualDebuggerConnection;
struct PxVisualDebuggerExt
{
    // There is no visual debugger: always null.
    static PxVisualDebuggerConnection* createConnection(void* connectionManager, const char* host, int port,
                                                        unsigned int timeoutMs, PxU32 flags = PxVisualDebuggerConnectionFlag::eDEBUG);
};

// ---------------------------------------------------------------------------
// Extensions.
struct PxRigidBodyExt
{
    // Mass, centre of mass and inertia from the simulation shapes and a density.
    static bool updateMassAndInertia(PxRigidBody& body, PxReal density, const PxVec3* massLocalPose = nullptr, bool includeNonSimShapes = false);
    static bool setMassAndUpdateInertia(PxRigidBody& body, PxReal mass, const PxVec3* massLocalPose = nullptr, bool includeNonSimShapes = false);
    static void addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos, PxForceMode::Enum mode = PxForceMode::eFORCE, bool wakeup = true);
    static void addLocalForceAtLocalPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos, PxForceMode::Enum mode = PxForceMode::eFORCE, bool wakeup = true);
    static PxVec3 getVelocityAtPos(const PxRigidBody& body, const PxVec3& pos);
    // Sweeps every scene-query shape of the body; the closest hit.
    static bool linearSweepSingle(PxRigidBody& body, PxScene& scene, const PxVec3& unitDir, PxReal distance,
                                  PxHitFlags outputFlags, PxSweepHit& closestHit, PxU32& shapeIndex,
                                  const PxQueryFilterData& filterData = PxQueryFilterData(), PxQueryFilterCallback* filterCall = nullptr,
                                  const void* cache = nullptr, PxReal inflation = 0);
    // Every hit of every shape as touches (up to touchHitsSize; overflow set
    // beyond), the closest blocking one in `block`.
    static PxU32 linearSweepMultiple(PxRigidBody& body, PxScene& scene, const PxVec3& unitDir, PxReal distance,
                                     PxHitFlags outputFlags, PxSweepHit* touchHits, PxU32* touchHitShapeIndices, PxU32 touchHitsSize,
                                     PxSweepHit& block, PxI32& blockingShapeIndex, bool& overflow,
                                     const PxQueryFilterData& filterData = PxQueryFilterData(), PxQueryFilterCallback* filterCall = nullptr,
                                     const void* cache = nullptr, PxReal inflation = 0);
};

struct PxShapeExt
{
    static PxTransform getGlobalPose(const PxShape& shape, const PxRigidActor& actor);
    static bool sweep(const PxShape& shape, const PxRigidActor& actor, const PxVec3& unitDir, PxReal distance,
                      const PxGeometry& otherGeometry, const PxTransform& otherPose, PxSweepHit& sweepHit, PxHitFlags hitFlags);
};

struct PxGeometryQuery
{
    static PxBounds3 getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, PxReal inflation = 1.01f);
    static PxU32 raycast(const PxVec3& origin, const PxVec3& unitDir, const PxGeometry& geometry, const PxTransform& pose,
                         PxReal maxDist, PxHitFlags hitFlags, PxU32 maxHits, PxRaycastHit* rayHits, bool anyHit = false);
};
} // namespace korvipx
#include "External/PhysX/PxJoints.h"
#include "External/PhysX/PxVehicle.h"
#include "External/PhysX/PxCloth.h"
