/*
 * Puts the engine's IPhysics service in front of the physics manager, the bodies and the PhysX
 * SDK, and registers the physics classes. RegisterModule_Physics only queues callbacks with the
 * module manager: the class callback walks one ordered list, the initialise callback creates and
 * publishes a single service object, and the cleanup callback withdraws and frees it. Mesh
 * cooking, the mesh collider and the cloth are reached through function pointers held in static
 * variables. The mesh functions are looked up at each call, but the two class registrations count
 * only if they are set before the class callback runs.
 */
#include "Runtime/Dynamics/PhysicsModule.h"
#include "External/PhysX/PxDefaultStreams.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/MemoryStream.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Modules/ModuleManager.h"

using namespace korvipx;

// Declared here so that RegisterPhysicsClasses can take their addresses; a further class needs
// both a declaration here and an entry in that list.
void RegisterClass_Rigidbody();
void RegisterClass_PhysicsManager();
void RegisterClass_ConstantForce();
void RegisterClass_Collider();
void RegisterClass_BoxCollider();
void RegisterClass_PhysicMaterial();
void RegisterClass_SphereCollider();
void RegisterClass_CapsuleCollider();
void RegisterClass_CharacterController();
void RegisterClass_Joint();
void RegisterClass_HingeJoint();
void RegisterClass_FixedJoint();
void RegisterClass_SpringJoint();
void RegisterClass_CharacterJoint();
void RegisterClass_WheelCollider();
void RegisterClass_ConfigurableJoint();

namespace
{
    // Read afresh at each service call, so installing or clearing a function takes effect on the
    // next call, even while the service is already published.
    PhysicsCookMeshFunction* s_CookMesh = nullptr;
    PhysicsBakeMeshFunction* s_BakeMesh = nullptr;
    PhysicsMeshColliderMeshIDFunction* s_MeshColliderMeshID = nullptr;

    // Every operation forwards to the manager, a body or the kit.
    class PhysicsModule final : public IPhysics
    {
    public:
        // Hands the four parts to the body's own setters, pose first and velocities after. Nothing
        // is checked or normalised on the way, so the caller's state reaches the body as given.
        void SetRigidBodyState(Rigidbody& body, const RigidBodyState& state) override
        {
            body.SetPosition(state.position);
            body.SetRotation(state.rotation);
            body.SetVelocity(state.velocity);
            body.SetAngularVelocity(state.avelocity);
        }
        // Writes all four fields, so the caller may pass an uninitialised state.
        void GetRigidBodyState(Rigidbody& body, RigidBodyState& state) override
        {
            state.position = body.GetPosition();
            state.rotation = body.GetRotation();
            state.velocity = body.GetVelocity();
            state.avelocity = body.GetAngularVelocity();
        }
        Vector3f GetRigidBodyVelocity(Rigidbody& body) override { return body.GetVelocity(); }
        void CapsuleColliderSetHeight(CapsuleCollider& capsule, float height) override { capsule.SetHeight(height); }
        void SetUpSkinnedBuffersOnSkinnedCloth(ISkinnedCloth& cloth, void* vertices, void* normals, void* tangents, size_t stride,
                                               bool readBackNow) override
        {
            // Must come before the read-back, which takes no pointers and so relies on the buffers
            // set here.
            cloth.SetUpSkinnedBuffers(vertices, normals, tangents, stride);
            if (readBackNow)
                cloth.ReadBackSkinnedBuffers();
        }
        // The leading :: picks the free function; without it the name would resolve to this
        // member, which would call itself without end.
        ScriptingObjectPtr ConvertContactToMono(Collision* collision) override { return ::ConvertContactToMono(collision); }
        int GetColliderMaterialInstanceID(Collider& collider) override { return collider.GetMaterial().GetInstanceID(); }
        Vector3f GetGravity() override
        {
            // The manager can be absent, in which case gravity reads as zero rather than as a
            // default downward pull.
            PhysicsManager* manager = GetPhysicsManagerPtr();
            return manager != nullptr ? manager->GetGravity() : Vector3f::zero;
        }
        void GetProfilerStats(PhysicsStats& stats) override
        {
            // Without a manager the stats are overwritten with a fresh PhysicsStats, so the caller
            // does not go on showing numbers from an earlier call.
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                manager->GetPerformanceStats(stats);
            else
                stats = PhysicsStats();
        }
        PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh& mesh, bool convex, const Matrix4x4f& matrix, int transformType) override
        {
            return s_CookMesh != nullptr ? s_CookMesh(mesh, convex, matrix, transformType) : nullptr;
        }
        void BakeNxMeshStreamFromKorviMesh(Mesh& mesh, bool convex, bool platform, dynamic_array<uint8_t>& out) override
        {
            // Without a bake function the output is emptied, so bytes left from an earlier bake
            // cannot pass for this mesh's result.
            if (s_BakeMesh != nullptr)
                s_BakeMesh(mesh, convex, platform, out);
            else
                out.clear();
        }
        int GetColliderSharedMeshInstanceID(MeshCollider& collider) override
        {
            return s_MeshColliderMeshID != nullptr ? s_MeshColliderMeshID(collider) : 0;
        }
        // The convex flag decides which kind of mesh the bytes are read as. The caller has to
        // remember it, because the handle must later go to the matching release method, and
        // neither of those checks the kind.
        PhysicsModuleMesh* CreateNxMeshFromNxStream(bool convex, const uint8_t* bytes, size_t size) override
        {
            PxPhysics* sdk = GetDynamicsSDK();
            // The kit's stream takes a 32-bit length. A size of 0x100000001 would be cut down to 1
            // by the cast below, so larger sizes are refused.
            if (sdk == nullptr || bytes == nullptr || size > 0xFFFFFFFFu)
                return nullptr;
            // The stream reads the caller's bytes and owns none of them.
            PxDefaultMemoryInputData stream(bytes, static_cast<PxU32>(size));
            if (convex)
                return sdk->createConvexMesh(stream);
            return sdk->createTriangleMesh(stream);
        }
        // The handle must come from CreateNxHeightField, as the cast is unchecked. With no SDK the
        // handle is left alone, since kit objects cannot be released after their SDK is gone.
        void ReleaseHeightField(PhysicsHeightFieldHandle heightField) override
        {
            if (heightField != nullptr && GetDynamicsSDK() != nullptr)
                static_cast<PxHeightField*>(heightField)->release();
        }
        PxHeightField* CreateNxHeightField(const PxHeightFieldDesc& description) override
        {
            PxPhysics* sdk = GetDynamicsSDK();
            if (sdk == nullptr)
                return nullptr;
            return sdk->createHeightField(description);
        }
        void DeleteMemoryStream(PhysicsModuleStream* stream) override
        {
            // An unchecked cast: the stream has to be a MemoryStream allocated under kMemPhysics,
            // the label it is deleted with. Null is accepted and does nothing.
            MemoryStream* memoryStream = static_cast<MemoryStream*>(stream);
            if (memoryStream != nullptr)
                KORVI_DELETE(memoryStream, kMemPhysics);
        }
        void ReleaseNxTriangleMesh(PhysicsModuleMesh* mesh) override
        {
            // Only for meshes made with convex false; a convex mesh goes to ReleaseNxConvexMesh.
            if (mesh != nullptr && GetDynamicsSDK() != nullptr)
                static_cast<PxTriangleMesh*>(mesh)->release();
        }
        void ReleaseNxConvexMesh(PhysicsModuleMesh* mesh) override
        {
            if (mesh != nullptr && GetDynamicsSDK() != nullptr)
                static_cast<PxConvexMesh*>(mesh)->release();
        }
    };

    // The one service object: set by InitializePhysicsModule, null before it and again after
    // CleanupPhysicsModule.
    PhysicsModule* s_PhysicsModule = nullptr;

    // The mesh collider and the cloth stand with the meshes, above this
    // module: the meshes' side hands over their registrations.
    ClassCallbackFunction* s_RegisterMeshCollider = nullptr;
    ClassCallbackFunction* s_RegisterCloth = nullptr;
    // What the last class registration did, in its order.
    dynamic_array<ClassIDType> s_RegisteredClasses(kMemPhysics);

    // A null function is skipped before the ID is validated, so that class is neither checked nor
    // listed. The ID is recorded last, which keeps s_RegisteredClasses to the classes whose
    // function has run.
    void Register(ClassRegistrationContext& context, ClassIDType classID, const char* className, ClassCallbackFunction* registerClass)
    {
        if (registerClass == nullptr)
            return;
        ValidateRegisteredClassID(context, classID, className);
        registerClass();
        s_RegisteredClasses.push_back(classID);
    }

    void RegisterPhysicsClasses(ClassRegistrationContext& context)
    {
        // Starts the list over, so a second registration run does not list each class twice.
        s_RegisteredClasses.clear();
        Register(context, Rigidbody::GetClassIDStatic(), "Rigidbody", &RegisterClass_Rigidbody);
        Register(context, PhysicsManager::GetClassIDStatic(), "PhysicsManager", &RegisterClass_PhysicsManager);
        // From here on the IDs are literals. Each must agree with the class named beside it, as
        // nothing here derives one from the other; they rise from 56 to 183, and a new entry
        // changes what GetPhysicsModuleClassIDs reports.
        Register(context, 56, "Collider", &RegisterClass_Collider);
        Register(context, 57, "Joint", &RegisterClass_Joint);
        Register(context, 59, "HingeJoint", &RegisterClass_HingeJoint);
        // This pointer, like the cloth's at the end, may be null; the entry then drops out and the
        // others keep their order.
        Register(context, 64, "MeshCollider", s_RegisterMeshCollider);
        Register(context, 65, "BoxCollider", &RegisterClass_BoxCollider);
        Register(context, 75, "ConstantForce", &RegisterClass_ConstantForce);
        Register(context, 134, "PhysicMaterial", &RegisterClass_PhysicMaterial);
        Register(context, 135, "SphereCollider", &RegisterClass_SphereCollider);
        Register(context, 136, "CapsuleCollider", &RegisterClass_CapsuleCollider);
        Register(context, 138, "FixedJoint", &RegisterClass_FixedJoint);
        Register(context, 143, "CharacterController", &RegisterClass_CharacterController);
        Register(context, 144, "CharacterJoint", &RegisterClass_CharacterJoint);
        Register(context, 145, "SpringJoint", &RegisterClass_SpringJoint);
        Register(context, 146, "WheelCollider", &RegisterClass_WheelCollider);
        Register(context, 153, "ConfigurableJoint", &RegisterClass_ConfigurableJoint);
        Register(context, 183, "Cloth", s_RegisterCloth);
    }
}

void SetPhysicsMeshClassRegistrations(ClassCallbackFunction* registerMeshCollider, ClassCallbackFunction* registerCloth)
{
    // Only stored here: RegisterPhysicsClasses reads both when it runs, so a later call does not
    // alter classes already registered.
    s_RegisterMeshCollider = registerMeshCollider;
    s_RegisterCloth = registerCloth;
}

void SetPhysicsMeshFunctions(PhysicsCookMeshFunction* cook, PhysicsBakeMeshFunction* bake, PhysicsMeshColliderMeshIDFunction* sharedMeshID)
{
    // Replaces all three together; a null in one place switches off that operation alone.
    s_CookMesh = cook;
    s_BakeMesh = bake;
    s_MeshColliderMeshID = sharedMeshID;
}

const dynamic_array<ClassIDType>& GetPhysicsModuleClassIDs()
{
    // A reference to the live list, which the next class registration empties and refills; copy it
    // to keep it.
    return s_RegisteredClasses;
}

void InitializePhysicsModule()
{
    // A repeated call keeps the existing object and merely publishes it again.
    if (s_PhysicsModule == nullptr)
    {
        s_PhysicsModule = NewAsNamedRoot<PhysicsModule>(kMemPhysics, "PhysicsInterface", "PhysicsModule", __FILE__, __LINE__);
    }
    SetIPhysics(s_PhysicsModule);
}

void CleanupPhysicsModule()
{
    // Withdraws the service before destroying it, so GetIPhysics does not hand out a freed object.
    // If another IPhysics has been installed meanwhile, it stays in place.
    if (GetIPhysics() == s_PhysicsModule)
        SetIPhysics(nullptr);
    if (s_PhysicsModule != nullptr)
    {
        // Destructor and free are separate steps, and the label must be the one NewAsNamedRoot was
        // given.
        s_PhysicsModule->~PhysicsModule();
        KORVI_FREE(kMemPhysics, s_PhysicsModule);
    }
    // Lets a second cleanup pass do nothing and a later initialise build a new object.
    s_PhysicsModule = nullptr;
}

void RegisterModule_Physics()
{
    // Nothing is created or registered at this point; the manager runs the three callbacks later.
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterPhysicsClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializePhysicsModule);
    manager.m_CleanupCallbacks.Register(&CleanupPhysicsModule);
}
