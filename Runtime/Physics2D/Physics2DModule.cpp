/*
 * Registers the 2D physics classes and brings the physics manager up and down through callbacks
 * given to the module manager. RegisterModule_Physics2D creates nothing itself; it stores three
 * function pointers for the manager to call later. The class callback walks a fixed table and
 * records the IDs it registered in s_RegisteredClasses, the state that GetPhysics2DModuleClassIDs
 * exposes. The initialise and cleanup callbacks mirror each other, with the Box2D log hook set
 * before the manager is created and removed after it is destroyed.
 */
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Utilities/LogAssert.h"

void RegisterClass_Physics2DSettings();
void RegisterClass_Rigidbody2D();
void RegisterClass_PhysicsMaterial2D();
void RegisterClass_Collider2D();
void RegisterClass_CircleCollider2D();
void RegisterClass_BoxCollider2D();
void RegisterClass_EdgeCollider2D();
void RegisterClass_PolygonCollider2D();
void RegisterClass_PhysicsUpdateBehaviour2D();
void RegisterClass_ConstantForce2D();
void RegisterClass_Effector2D();
void RegisterClass_AreaEffector2D();
void RegisterClass_BuoyancyEffector2D();
void RegisterClass_PointEffector2D();
void RegisterClass_PlatformEffector2D();
void RegisterClass_SurfaceEffector2D();
void RegisterClass_Joint2D();
void RegisterClass_AnchoredJoint2D();
void RegisterClass_DistanceJoint2D();
void RegisterClass_SpringJoint2D();
void RegisterClass_HingeJoint2D();
void RegisterClass_SliderJoint2D();
void RegisterClass_WheelJoint2D();
void RegisterClass_FrictionJoint2D();
void RegisterClass_FixedJoint2D();
void RegisterClass_RelativeJoint2D();
void RegisterClass_TargetJoint2D();

namespace
{
    // Rebuilt by RegisterPhysics2DClasses and handed out by reference, so a holder of that
    // reference sees the list change if registration runs again.
    dynamic_array<ClassIDType> s_RegisteredClasses(kMemPhysics2D);

    // One row of the registration table. The ID and name are passed to validation together, so
    // they must describe the class that registerClass registers.
    struct ModuleClass
    {
        ClassIDType classID;
        const char* name;
        ClassCallbackFunction* registerClass;
    };
    // The module's order; each class that is built takes its place here.
    const ModuleClass kModuleClasses[] = {
        {19, "Physics2DSettings", &RegisterClass_Physics2DSettings},
        {50, "Rigidbody2D", &RegisterClass_Rigidbody2D},
        {62, "PhysicsMaterial2D", &RegisterClass_PhysicsMaterial2D},
        {53, "Collider2D", &RegisterClass_Collider2D},
        {58, "CircleCollider2D", &RegisterClass_CircleCollider2D},
        {60, "PolygonCollider2D", &RegisterClass_PolygonCollider2D},
        {61, "BoxCollider2D", &RegisterClass_BoxCollider2D},
        {68, "EdgeCollider2D", &RegisterClass_EdgeCollider2D},
        {230, "Joint2D", &RegisterClass_Joint2D},
        {229, "AnchoredJoint2D", &RegisterClass_AnchoredJoint2D},
        {232, "DistanceJoint2D", &RegisterClass_DistanceJoint2D},
        {256, "FrictionJoint2D", &RegisterClass_FrictionJoint2D},
        {233, "HingeJoint2D", &RegisterClass_HingeJoint2D},
        {254, "RelativeJoint2D", &RegisterClass_RelativeJoint2D},
        {234, "SliderJoint2D", &RegisterClass_SliderJoint2D},
        {231, "SpringJoint2D", &RegisterClass_SpringJoint2D},
        {257, "TargetJoint2D", &RegisterClass_TargetJoint2D},
        {255, "FixedJoint2D", &RegisterClass_FixedJoint2D},
        {235, "WheelJoint2D", &RegisterClass_WheelJoint2D},
        {246, "PhysicsUpdateBehaviour2D", &RegisterClass_PhysicsUpdateBehaviour2D},
        {247, "ConstantForce2D", &RegisterClass_ConstantForce2D},
        {248, "Effector2D", &RegisterClass_Effector2D},
        {249, "AreaEffector2D", &RegisterClass_AreaEffector2D},
        {253, "BuoyancyEffector2D", &RegisterClass_BuoyancyEffector2D},
        {250, "PointEffector2D", &RegisterClass_PointEffector2D},
        {251, "PlatformEffector2D", &RegisterClass_PlatformEffector2D},
        {252, "SurfaceEffector2D", &RegisterClass_SurfaceEffector2D},
    };
    // Adding or removing a row fails to compile until this count is changed too, which catches a
    // row dropped by accident.
    static_assert(sizeof(kModuleClasses) / sizeof(kModuleClasses[0]) == 27, "the module registers 27 classes");

    // Walks the table from top to bottom, so the row order is both the registration order and the
    // order of the recorded IDs.
    void RegisterPhysics2DClasses(ClassRegistrationContext& context)
    {
        // Without this a second run would append the same IDs again.
        s_RegisteredClasses.clear();
        for (const ModuleClass& entry : kModuleClasses)
        {
            // A row without a function is skipped before validation, and its ID stays out of the
            // recorded list.
            if (entry.registerClass == nullptr)
                continue;
            // The ID is checked against the context before the class registers itself, and is
            // recorded after that.
            ValidateRegisteredClassID(context, entry.classID, entry.name);
            entry.registerClass();
            s_RegisteredClasses.push_back(entry.classID);
        }
    }

    // Box2D's refusals reach the log as the module's own lines.
    void LogBox2DRefusal(const char* message) { ErrorString(message); }
}

const dynamic_array<ClassIDType>& GetPhysics2DModuleClassIDs() { return s_RegisteredClasses; }

void InitializePhysics2DModule()
{
    // The hook goes in first, so a refusal raised while the manager is being created already
    // reaches the log.
    SetBox2DRefusalLog(&LogBox2DRefusal);
    CreatePhysicsManager2D();
}

void CleanupPhysics2DModule()
{
    // Reverse of initialisation: the hook outlives the manager, so refusals during its destruction
    // are still logged.
    DestroyPhysicsManager2D();
    SetBox2DRefusalLog(nullptr);
}

void RegisterModule_Physics2D()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterPhysics2DClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializePhysics2DModule);
    manager.m_CleanupCallbacks.Register(&CleanupPhysics2DModule);
}
