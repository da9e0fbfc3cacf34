/*
 * Builds the demo's 3D joints and wheels as live engine objects and adds them to the scene's
 * writer under fixed local identifiers. The constructor first maps two placeholder instance IDs to
 * the built-in cube mesh and the shared material, then makes the track, the gate, the chain and
 * the car in turn. Each object gets its joint and optional script before it is added, so its block
 * of identifiers holds them all. The game objects and scripts made on the way are kept in two
 * lists, which the destructor empties of living objects.
 */
#include "Tools/korvi-gamefolder/DemoJoints.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterJoint.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for the built-in cube mesh and
    // the shared assets' material while the scene is written.
    const int kJointsCubePlaceholderID = -3000060;
    // Must differ from the mesh's placeholder, as the writer tells the two references apart by
    // instance ID.
    const int kJointsMaterialPlaceholderID = -3000061;

    // The object must already have a MeshFilter and a MeshRenderer; neither lookup is checked for
    // null. The references resolve through the mappings made at the start of the constructor.
    void DrawAsCube(GameObject& gameObject)
    {
        gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(kJointsCubePlaceholderID));
        MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(kJointsMaterialPlaceholderID), 0);
    }

    Korvi::SoftJointLimit Limit(float degrees)
    {
        Korvi::SoftJointLimit limit;
        limit.limit = degrees;
        return limit;
    }
}

// Only creates the script and notes it for the destructor; the caller adds it to the scene under
// its own identifier.
MonoScript* DemoJointsSceneObjects::MakeScript(const char* className, const FirstSceneScript& script)
{
    MonoScript* asset = MakeDemoScript(className, script);
    m_Assets.push_back(asset);
    return asset;
}

// A body drawn as a cube of `size`: its transform is scaled, so its box
// collider (and a joint's anchor) scale with it.
GameObject& DemoJointsSceneObjects::MakeCube(const char* name, const Vector3f& position, const Vector3f& size)
{
    // The order of the components decides their identifiers. The gate fills 1410 to 1415 with
    // these, then 1416 with its joint and 1417 with its probe, inside the block of ten.
    GameObject& gameObject = CreateGameObject(name, "Transform", "MeshFilter", "MeshRenderer", "BoxCollider", "Rigidbody", nullptr);
    m_GameObjects.push_back(&gameObject);
    Transform& transform = gameObject.GetComponentTransform();
    transform.SetLocalPosition(position);
    transform.SetLocalScale(size);
    DrawAsCube(gameObject);
    return gameObject;
}

DemoJointsSceneObjects::DemoJointsSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const FirstSceneScript& script)
{
    const int resources = scene.AddExternal(kDefaultResourcesPath);
    scene.MapReference(kJointsCubePlaceholderID, resources, kBuiltinCubeMeshFileID);
    scene.MapReference(kJointsMaterialPlaceholderID, sharedFileIndex, kDemoMaterialLocalID);
    const bool scripts = !script.assemblyName.empty();

    GameObject& track = CreateGameObject("JointTrack", "Transform", "BoxCollider", nullptr);
    m_GameObjects.push_back(&track);
    track.GetComponentTransform().SetLocalPosition(kDemoJointTrackPosition);
    track.QueryComponent<BoxCollider>()->SetSize(kDemoJointTrackSize);
    AddDemoObjectWithComponents(scene, track, kDemoJointTrackFirstLocalID);

    // The gate: hinged on the world at its left edge, its motor turning it
    // until the upper limit holds it.
    const Vector3f gateCentre = kDemoGateHingePosition + Vector3f(kDemoGateSize.x * 0.5f, 0, 0);
    GameObject& gate = MakeCube(kDemoGateName, gateCentre, kDemoGateSize);
    Korvi::HingeJoint& hinge = *static_cast<Korvi::HingeJoint*>(AddComponent(gate, "HingeJoint"));
    hinge.SetAxis(Vector3f(0, 1, 0));
    // The anchor is in the gate's scaled space: -0.5 times the width 1.5 is -0.75, and from the
    // centre at x -3.25 that is -4, the hinge position. No connected body is set, so the gate
    // hangs on the world.
    hinge.SetAnchor(Vector3f(-0.5f, 0, 0));
    Korvi::JointMotor motor;
    // At 45 degrees a second the gate needs about two seconds from its start at 0 to the upper
    // limit of 90.
    motor.targetVelocity = kDemoGateMotorVelocity;
    motor.force = kDemoGateMotorForce;
    hinge.SetMotor(motor);
    hinge.SetUseMotor(true);
    Korvi::JointLimits limits;
    limits.min = kDemoGateLowerLimit;
    limits.max = kDemoGateUpperLimit;
    hinge.SetLimits(limits);
    hinge.SetUseLimits(true);
    if (scripts)
    {
        MonoScript& probe = *MakeScript(kDemoJointProbeScriptClass, script);
        scene.AddObject(probe, kDemoJointProbeScriptLocalID);
        AddDemoScriptComponent(gate, probe);
    }
    AddDemoObjectWithComponents(scene, gate, kDemoGateFirstLocalID);

    // The chain, laid out along +x from its top so that it swings down:
    // each link's local +y (its upper end) points back at what holds it.
    Rigidbody* above = nullptr;
    // A quarter turn about z in radians, taking local +y to world -x, towards the holder.
    const Quaternionf lying = AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), 1.5707964f);
    for (int i = 0; i < 3; i++)
    {
        // Centres lie at x 3.75, 4.25 and 4.75, so each link of length 0.5 begins where the one
        // before ends.
        const Vector3f centre = kDemoChainTop + Vector3f(kDemoChainLinkSize.y * (0.5f + i), 0, 0);
        GameObject& link = MakeCube(kDemoChainLinkNames[i], centre, kDemoChainLinkSize);
        link.GetComponentTransform().SetLocalRotation(lying);
        Korvi::CharacterJoint& joint = *static_cast<Korvi::CharacterJoint*>(AddComponent(link, "CharacterJoint"));
        // Scaled by the link's length this is 0.25 from the centre: x 3.5 for the first link, the
        // chain's top, and 4.0 for the second, the far end of the first.
        joint.SetAnchor(Vector3f(0, 0.5f, 0));
        // Limits this wide leave nearly a full turn, so the chain swings without running into
        // them.
        joint.SetLowTwistLimit(Limit(-177.0f));
        joint.SetHighTwistLimit(Limit(177.0f));
        joint.SetSwing1Limit(Limit(177.0f));
        joint.SetSwing2Limit(Limit(177.0f));
        // The first link has nothing above it and stays joined to the world.
        if (above != nullptr)
            joint.SetConnectedBody(PPtr<Rigidbody>(above));
        above = link.QueryComponent<Rigidbody>();
        AddDemoObjectWithComponents(scene, link, kDemoChainFirstLocalID + i * kDemoJointsBlockSize);
    }

    // The car: an unscaled body (its wheels take its scale) facing +x, its
    // box drawn by a scaled child.
    GameObject& car = CreateGameObject(kDemoCarName, "Transform", "BoxCollider", "Rigidbody", nullptr);
    m_GameObjects.push_back(&car);
    Transform& carTransform = car.GetComponentTransform();
    carTransform.SetLocalPosition(kDemoCarPosition);
    // Turns local +z, the car's front, to world +x, so its length of 1.8 lies along the track.
    carTransform.SetLocalRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 1.5707964f));
    car.QueryComponent<BoxCollider>()->SetSize(kDemoCarSize);
    car.QueryComponent<Rigidbody>()->SetMass(kDemoCarMass);
    if (scripts)
    {
        MonoScript& driver = *MakeScript(kDemoCarDriverScriptClass, script);
        scene.AddObject(driver, kDemoCarDriverScriptLocalID);
        AddDemoScriptComponent(car, driver);
    }
    AddDemoObjectWithComponents(scene, car, kDemoCarFirstLocalID);

    GameObject& shell = CreateGameObject("CarBody", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&shell);
    shell.GetComponentTransform().SetParent(&carTransform, Transform::kLocalPositionStays);
    shell.GetComponentTransform().SetLocalPosition(Vector3f::zero);
    shell.GetComponentTransform().SetLocalScale(kDemoCarSize);
    DrawAsCube(shell);
    // The car's own block uses 1450 to 1453, and 1454 for the driver script, so the shell starts
    // at 1455. One more component on the car would collide with it.
    AddDemoObjectWithComponents(scene, shell, kDemoCarFirstLocalID + 5);

    // In the car's local space and in the order of kDemoWheelNames: front is +z, left is -x. At
    // 0.55 the wheels sit just outside the body's half width of 0.5.
    const Vector3f corners[4] = {Vector3f(-0.55f, 0, 0.7f), Vector3f(0.55f, 0, 0.7f), Vector3f(-0.55f, 0, -0.7f), Vector3f(0.55f, 0, -0.7f)};
    for (int i = 0; i < 4; i++)
    {
        GameObject& wheelObject = CreateGameObject(kDemoWheelNames[i], "Transform", nullptr);
        m_GameObjects.push_back(&wheelObject);
        Transform& wheelTransform = wheelObject.GetComponentTransform();
        wheelTransform.SetParent(&carTransform, Transform::kLocalPositionStays);
        // Set after parenting, since the corner is relative to the car.
        wheelTransform.SetLocalPosition(corners[i]);
        WheelCollider& wheel = *static_cast<WheelCollider*>(AddComponent(wheelObject, "WheelCollider"));
        wheel.SetRadius(kDemoWheelRadius);
        AddDemoObjectWithComponents(scene, wheelObject, kDemoWheelsFirstLocalID + i * kDemoJointsBlockSize);
    }
}

DemoJointsSceneObjects::~DemoJointsSceneObjects()
{
    // Children go with their parents: only objects still alive are destroyed.
    std::vector<int> ids;
    // All IDs are read before anything is destroyed: the car takes its shell and wheels with it,
    // and their pointers must not be followed afterwards. Looking up the ID of such a child gives
    // null.
    for (GameObject* gameObject : m_GameObjects)
        ids.push_back(gameObject->GetInstanceID());
    for (int id : ids)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectHighLevel(object, true);
    for (Object* asset : m_Assets)
        DestroySingleObject(asset);
}
