/*
 * Builds the demo's 2D joints as live engine objects and adds them to the scene's writer: a
 * motorised gate, a chain of rods, a driven cart, a sliding lift and a body pulled to a point. One
 * local identifier runs through the calls, each starting where the last ended. An object is added
 * only once its components are complete, which is why the cart follows its wheels and the gate,
 * which may carry the probe script, comes last. The holder owns the objects and must outlive the
 * writer's build.
 */
#include "Tools/korvi-gamefolder/DemoJoints2D.h"
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/DistanceJoint2D.h"
#include "Runtime/Physics2D/HingeJoint2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/SliderJoint2D.h"
#include "Runtime/Physics2D/TargetJoint2D.h"
#include "Runtime/Physics2D/WheelJoint2D.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    GameObject& MakeJointObject(std::vector<GameObject*>& objects, const std::string& name, const Vector3f& position)
    {
        GameObject& object = CreateGameObject(name.c_str(), "Transform", nullptr);
        objects.push_back(&object);
        object.GetComponentTransform().SetLocalPosition(position);
        return object;
    }

    // The class name comes from T itself, so the component created and the type cast to cannot
    // drift apart.
    template<class T>
    T& Add(GameObject& object)
    {
        return *static_cast<T*>(AddComponent(object, T::GetClassStringStatic()));
    }

    void AddBox(GameObject& object, const Vector2f& size) { Add<BoxCollider2D>(object).SetSize(size); }
}

DemoJoints2DSceneObjects::DemoJoints2DSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script)
{
    int64_t id = kDemoJoints2DFirstLocalID;
    std::vector<GameObject*>& objects = m_GameObjects;

    // The gate hangs from its top; the motor turns it until a limit holds.
    GameObject& gate = MakeJointObject(objects, "Gate2D", kDemoGate2DPosition);
    Add<Rigidbody2D>(gate);
    HingeJoint2D& hinge = Add<HingeJoint2D>(gate);
    // Switched off so that the world anchor given below is kept. Both anchors name the same point,
    // 0.75 above the gate's centre, so the joint starts without a jerk.
    hinge.SetAutoConfigureConnectedAnchor(false);
    hinge.SetAnchor(Vector2f(0.0f, 0.75f));
    hinge.SetConnectedAnchor(Vector2f(kDemoGate2DPosition.x, kDemoGate2DPosition.y + 0.75f));
    JointMotor2D motor;
    // From 0 to a limit 45 degrees away takes about 1.5 seconds at this speed.
    motor.m_MotorSpeed = 30.0f;
    motor.m_MaximumMotorForce = 100.0f;
    hinge.SetMotor(motor);
    JointAngleLimits2D limits;
    limits.m_LowerAngle = -45.0f;
    limits.m_UpperAngle = 45.0f;
    hinge.SetLimits(limits);

    // The chain: each link measures its rod at creation.
    Rigidbody2D* above = nullptr;
    for (int i = 1; i <= 5; i++)
    {
        // Counting from 1 puts the first link one rod length below the anchor and each next one a
        // rod length lower.
        const Vector3f position(kDemoChain2DAnchor.x, kDemoChain2DAnchor.y - kDemoChain2DLink * i, kDemoChain2DAnchor.z);
        GameObject& link = MakeJointObject(objects, "Chain2D" + std::to_string(i), position);
        Rigidbody2D& body = Add<Rigidbody2D>(link);
        body.SetDrag(0.5f);
        DistanceJoint2D& rod = Add<DistanceJoint2D>(link);
        // Without a connected body the connected anchor is a world point, so only the first link
        // sets it; the others hang from the body above.
        if (above != nullptr)
            rod.SetConnectedBody(above);
        else
            rod.SetConnectedAnchor(Vector2f(kDemoChain2DAnchor.x, kDemoChain2DAnchor.y));
        id = AddDemoObjectWithComponents(scene, link, id);
        above = &body;
    }

    // The cart on its own stretch of ground, long enough for a minute's
    // roll.
    GameObject& ground = MakeJointObject(objects, "JointGround2D", Vector3f(42.0f, 0.0f, 6.0f));
    // Spans x 22 to 62 with its top at 0.25, which the tyres touch from the start: centre 0.55
    // less radius 0.3.
    AddBox(ground, Vector2f(40.0f, 0.5f));
    id = AddDemoObjectWithComponents(scene, ground, id);
    GameObject& cart = MakeJointObject(objects, "Cart2D", kDemoCart2DStart);
    Add<Rigidbody2D>(cart);
    AddBox(cart, Vector2f(1.6f, 0.4f));
    for (int i = 0; i < 2; i++)
    {
        const float side = i == 0 ? -0.6f : 0.6f;
        GameObject& tyre = MakeJointObject(objects, "CartWheel2D" + std::to_string(i + 1),
                                           Vector3f(kDemoCart2DStart.x + side, 0.55f, kDemoCart2DStart.z));
        Rigidbody2D& tyreBody = Add<Rigidbody2D>(tyre);
        Add<CircleCollider2D>(tyre).SetRadius(0.3f);
        id = AddDemoObjectWithComponents(scene, tyre, id);
        WheelJoint2D& wheel = Add<WheelJoint2D>(cart);
        // The tyre's centre in the cart's space. With the connected anchor at the tyre's own
        // centre, both ends meet at one point.
        wheel.SetAnchor(Vector2f(side, 0.55f - kDemoCart2DStart.y));
        wheel.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
        wheel.SetConnectedBody(&tyreBody);
        JointMotor2D drive;
        // 90 degrees is 1.571 radians, times the radius 0.3 gives 0.47 units a second, or some 28
        // units in a minute.
        drive.m_MotorSpeed = -90.0f;  // clockwise: rolling right, about 0.5 units/s
        drive.m_MaximumMotorForce = 20.0f;
        wheel.SetMotor(drive);
    }
    // Only now does the cart have both wheel joints; adding it inside the loop would be too early.
    id = AddDemoObjectWithComponents(scene, cart, id);

    // The lift slides along its own downward axis, so rising is a growing
    // translation from 0 at the start to the upper limit 2.
    GameObject& lift = MakeJointObject(objects, "SliderLift2D", kDemoSliderLift2DStart);
    Add<Rigidbody2D>(lift);
    SliderJoint2D& slider = Add<SliderJoint2D>(lift);
    slider.SetAutoConfigureConnectedAnchor(true);
    // Otherwise the angle set next could be replaced by one worked out from the bodies' positions.
    slider.SetAutoConfigureAngle(false);
    slider.SetAngle(-90.0f);
    JointTranslationLimits2D travel;
    travel.m_LowerTranslation = 0.0f;
    travel.m_UpperTranslation = 2.0f;
    slider.SetLimits(travel);
    JointMotor2D lifter;
    // Covers the 2 units of travel in about four seconds.
    lifter.m_MotorSpeed = 0.5f;
    lifter.m_MaximumMotorForce = 100.0f;
    slider.SetMotor(lifter);
    id = AddDemoObjectWithComponents(scene, lift, id);

    // Pulled to a fixed world point.
    GameObject& grab = MakeJointObject(objects, "Grab2D", kDemoGrab2DStart);
    Add<Rigidbody2D>(grab);
    TargetJoint2D& target = Add<TargetJoint2D>(grab);
    // Keeps the target at the point given below instead of having it follow the body's own
    // position.
    target.SetAutoConfigureTarget(false);
    target.SetTarget(kDemoGrab2DTarget);
    target.SetMaxForce(1000.0f);
    id = AddDemoObjectWithComponents(scene, grab, id);

    if (!script.assemblyName.empty())
    {
        m_Probe = MakeDemoScript(kDemoJoint2DProbeScriptClass, script);
        AddDemoScriptComponent(gate, *m_Probe);
        // The script takes one identifier, so the gate's block starts one later when an assembly
        // is named.
        scene.AddObject(*m_Probe, id++);
    }
    AddDemoObjectWithComponents(scene, gate, id);
}

DemoJoints2DSceneObjects::~DemoJoints2DSceneObjects()
{
    // The objects are not parented to each other, so each pointer is still valid when its turn
    // comes. The script goes after the gate that uses it.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Probe != nullptr)
        DestroySingleObject(m_Probe);
}
