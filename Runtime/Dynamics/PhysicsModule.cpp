#include "Runtime/Dynamics/PhysicsModule.h"
#include "External/PhysX/PxDefaultStreams.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

using namespace korvipx;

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
    PhysicsCookMeshFunction* s_CookMesh = nullptr;
    PhysicsBakeMeshFunction* s_BakeMesh = nullptr;
    PhysicsMeshColliderMeshIDFunction* s_MeshColliderMeshID = nullptr;

    // Every operation forwards to the manager, a body or the kit.
    class PhysicsModule final : public IPhysics
    {
    public:
        void SetRigidBodyState(Rigidbody& body, const RigidBodyState& state) override
        {
            body.SetPosition(state.position);
            body.SetRotation(state.rotation);
            body.SetVelocity(state.velocity);
            body.SetAngularVelocity(state.avelocity);
        }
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
            cloth.SetUpSkinnedBuffers(vertices, normals, tangents, stride);
            if (readBackNow)
                cloth.ReadBackSkinnedBuffers();
        }
        ScriptingObjectPtr ConvertContactToMono(Collision* collision) override { return ::ConvertContactToMono(collision); }
        int GetColliderMaterialInstanceID(Collider& collider) override { return collider.GetMaterial().GetInstanceID(); }
        Vector3f GetGravity() override
        {
            PhysicsManager* manager = GetPhysicsManagerPtr();
            return manager != nullptr ? manager->GetGravity() : Vector3f::zero;
        }
        void GetProfilerStats(PhysicsStats& stats) override
        {
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                manager->GetPerformanceStats(stats);
            else
                stats = PhysicsStats();
        }
        PhysicsMeshHandle CreateNxMeshFromKorviMesh(Mesh& mesh, bool convex, const Matrix4x4f& matrix, int transformType) override
        {
            return s_CookMesh != nullptr ? s_CookMesh(mesh, convex, matrix, transformType) : nullptr;
        }
        void BakeNxMeshStreamFromKorviMesh(Mesh& mesh, bool convex, bool platform, dynamic_array<uint8_t>& out) override
        {
            if (s_BakeMesh != nullptr)
                s_BakeMesh(mesh, convex, platform, out);
            else
                out.clear();
        }
        int GetColliderSharedMeshInstanceID(MeshCollider& collider) override
        {
            return s_MeshColliderMeshID != nullptr ? s_MeshColliderMeshID(collider) : 0;
        }
        PhysicsMeshHandle CreateNxMeshFromNxStream(bool convex, const uint8_t* bytes, size_t size) override
        {
            PxPhysics* sdk = GetDynamicsSDK();
            if (sdk == nullptr || bytes == nullptr || size > 0xFFFFFFFFu)
                return nullptr;
            // The stream reads the caller's bytes and owns none of them.
            PxDefaultMemoryInputData stream(bytes, static_cast<PxU32>(size));
            if (convex)
                return sdk->createConvexMesh(stream);
            return sdk->createTriangleMesh(stream);
        }
        void ReleaseNxTriangleMesh(PhysicsMeshHandle mesh) override
        {
            if (mesh != nullptr && GetDynamicsSDK() != nullptr)
                static_cast<PxTriangleMesh*>(mesh)->release();
        }
        void ReleaseNxConvexMesh(PhysicsMeshHandle mesh) override
        {
            if (mesh != nullptr && GetDynamicsSDK() != nullptr)
                static_cast<PxConvexMesh*>(mesh)->release();
        }
    };

    PhysicsModule* s_PhysicsModule = nullptr;

    void RegisterPhysicsClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, Rigidbody::GetClassIDStatic(), "Rigidbody");
        RegisterClass_Rigidbody();
        ValidateRegisteredClassID(context, PhysicsManager::GetClassIDStatic(), "PhysicsManager");
        RegisterClass_PhysicsManager();
        ValidateRegisteredClassID(context, 56, "Collider");
        RegisterClass_Collider();
        ValidateRegisteredClassID(context, 57, "Joint");
        RegisterClass_Joint();
        ValidateRegisteredClassID(context, 59, "HingeJoint");
        RegisterClass_HingeJoint();
        ValidateRegisteredClassID(context, 65, "BoxCollider");
        RegisterClass_BoxCollider();
        ValidateRegisteredClassID(context, 75, "ConstantForce");
        RegisterClass_ConstantForce();
        ValidateRegisteredClassID(context, 134, "PhysicMaterial");
        RegisterClass_PhysicMaterial();
        ValidateRegisteredClassID(context, 135, "SphereCollider");
        RegisterClass_SphereCollider();
        ValidateRegisteredClassID(context, 136, "CapsuleCollider");
        RegisterClass_CapsuleCollider();
        ValidateRegisteredClassID(context, 138, "FixedJoint");
        RegisterClass_FixedJoint();
        ValidateRegisteredClassID(context, 143, "CharacterController");
        RegisterClass_CharacterController();
        ValidateRegisteredClassID(context, 144, "CharacterJoint");
        RegisterClass_CharacterJoint();
        ValidateRegisteredClassID(context, 145, "SpringJoint");
        RegisterClass_SpringJoint();
        ValidateRegisteredClassID(context, 146, "WheelCollider");
        RegisterClass_WheelCollider();
        ValidateRegisteredClassID(context, 153, "ConfigurableJoint");
        RegisterClass_ConfigurableJoint();
    }
}

void SetPhysicsMeshFunctions(PhysicsCookMeshFunction* cook, PhysicsBakeMeshFunction* bake, PhysicsMeshColliderMeshIDFunction* sharedMeshID)
{
    s_CookMesh = cook;
    s_BakeMesh = bake;
    s_MeshColliderMeshID = sharedMeshID;
}

const dynamic_array<ClassIDType>& GetPhysicsModuleClassIDs()
{
    static const dynamic_array<ClassIDType> kClasses = [] {
        dynamic_array<ClassIDType> classes(kMemPhysics);
        classes.push_back(Rigidbody::GetClassIDStatic());
        classes.push_back(PhysicsManager::GetClassIDStatic());
        for (ClassIDType classID : {56, 57, 59, 64, 65, 75, 134, 135, 136, 138, 143, 144, 145, 146, 153, 183})
            classes.push_back(classID);
        return classes;
    }();
    return kClasses;
}

void InitializePhysicsModule()
{
    if (s_PhysicsModule == nullptr)
    {
        const bool rootPushed = MemoryProfiler::s_MemoryProfiler != nullptr;
        void* memory = operator new(sizeof(PhysicsModule), kMemPhysics, 16, "PhysicsInterface", "PhysicsModule", __FILE__, __LINE__);
        s_PhysicsModule = ::new (memory) PhysicsModule();
        if (rootPushed)
            pop_allocation_root();
    }
    SetIPhysics(s_PhysicsModule);
}

void CleanupPhysicsModule()
{
    if (GetIPhysics() == s_PhysicsModule)
        SetIPhysics(nullptr);
    if (s_PhysicsModule != nullptr)
    {
        s_PhysicsModule->~PhysicsModule();
        KORVI_FREE(kMemPhysics, s_PhysicsModule);
    }
    s_PhysicsModule = nullptr;
}

void RegisterModule_Physics()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterPhysicsClasses);
    manager.m_ExportCallbacks.Register(&ExportDynamicsBindings);
    manager.m_InitializeCallbacks.Register(&InitializePhysicsModule);
    manager.m_CleanupCallbacks.Register(&CleanupPhysicsModule);
}
