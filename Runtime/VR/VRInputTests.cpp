// Tracked nodes and reference transforms: the nodes a device reports, the
// centre eye between the eyes, nodes that stop being reported, and the
// local poses and view matrices relative to registered transforms.
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/VR/VRInput.h"
#include "Runtime/VR/VRTestSupport.h"

namespace
{
    // Builds a record as a plug-in would fill it. The zeroed array and the copy limit of one less
    // than its size keep the name terminated, cutting a longer one.
    KorviVRTrackedNode VRTestNode(const char* name, Vector3f position, Quaternionf rotation)
    {
        KorviVRTrackedNode node;
        memset(&node, 0, sizeof(node));
        strncpy(node.name, name, sizeof(node.name) - 1);
        node.position[0] = position.x; node.position[1] = position.y; node.position[2] = position.z;
        node.rotation[0] = rotation.x; node.rotation[1] = rotation.y; node.rotation[2] = rotation.z; node.rotation[3] = rotation.w;
        return node;
    }

    // Copies the names into standard strings in the order the input gives them, so a test can
    // compare the whole list at once and checks the order too.
    std::vector<std::string> VRNodeNames(const VRInput& input)
    {
        std::vector<core::string> names;
        input.GetTrackedNodeNames(names);
        std::vector<std::string> out;
        for (const core::string& n : names)
            out.push_back(n.c_str());
        return out;
    }

    // Compares each axis on its own with a small tolerance, because the poses pass through matrix
    // arithmetic.
    void VRExpectVector(const Vector3f& expected, const Vector3f& actual, const char* what = "")
    {
        EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
        EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
        EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
    }
}

// Each test starts with the test headset running. Report only sets what the device will say; the
// input still holds the old poses until an update reads them.
class VRInputTest : public VRTest
{
protected:
    void SetUp() override
    {
        VRTest::SetUp();
        StartTestHMD();
    }
    VRInput& Input() { return *Device()->GetInput(); }
    void Report(std::initializer_list<KorviVRTrackedNode> nodes)
    {
        // Each report replaces the whole list, so an empty one stands for a device that has
        // stopped reporting everything.
        Control().nodeCount = 0;
        for (const KorviVRTrackedNode& node : nodes)
            Control().nodes[Control().nodeCount++] = node;
    }
};

TEST_F(VRInputTest, TheCentreEyeIsTheMeanOfTheEyesAndUnreportedNodesGo)
{
    // The eyes differ in rotation and in z, so a centre copied from just one eye would fail the
    // checks below.
    const Quaternionf turned = AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.4f);
    Report({ VRTestNode("HMD1_LeftEye", Vector3f(-0.03f, 1.6f, 0), Quaternionf(0, 0, 0, 1)),
             VRTestNode("HMD1_RightEye", Vector3f(0.03f, 1.6f, 0.02f), turned),
             VRTestNode("Controller", Vector3f(0.2f, 1.0f, 0.3f), Quaternionf(0, 0, 0, 1)) });
    Input().Update();
    // The list is in name order, not in the order reported, and contains the centre eye although
    // the device never sent it.
    EXPECT_EQ(VRNodeNames(Input()), (std::vector<std::string>{"Controller", "HMD1_CenterEye", "HMD1_LeftEye", "HMD1_RightEye"}));
    // The x values cancel out, y stays 1.6, and z is half of 0.02.
    VRExpectVector(Vector3f(0.0f, 1.6f, 0.01f), Input().GetLocalPosition("HMD1_CenterEye", nullptr));
    const Quaternionf centre = Input().GetLocalRotation("HMD1_CenterEye", nullptr);
    const Quaternionf expected = Lerp(Quaternionf(0, 0, 0, 1), turned, 0.5f);
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // with 1.
    EXPECT_NEAR(std::fabs(Dot(centre, expected)), 1.0f, 1e-5f);
    VRExpectVector(Vector3f(0.2f, 1.0f, 0.3f), Input().GetLocalPosition("Controller", nullptr));
    VRExpectVector(Vector3f(0, 0, 0), Device()->GetLocalPosition(99), "an unknown node number");
    // Node number 0 reads the left eye through the device's numbered lookup.
    VRExpectVector(Vector3f(-0.03f, 1.6f, 0), Device()->GetLocalPosition(0));

    Report({});
    Input().Update();
    EXPECT_EQ(VRNodeNames(Input()), (std::vector<std::string>{"HMD1_CenterEye", "HMD1_LeftEye", "HMD1_RightEye"}))
        << "a node no longer reported goes; the eyes stay";
    VRExpectVector(Vector3f(0, 0, 0), Input().GetLocalPosition("Controller", nullptr));
    EXPECT_EQ(Input().GetLocalRotation("Controller", nullptr).w, 1.0f);
    VRExpectVector(Vector3f(0, 0, 0), Input().GetLocalPosition("hmd1_lefteye", nullptr), "names are case-sensitive");
}

TEST_F(VRInputTest, EyeSeparationIsMeasuredInTheEyesOwnFrames)
{
    // Without rotation the eye frames match tracking space, so the distance is simply 0.032 plus
    // 0.032.
    Report({ VRTestNode("HMD1_LeftEye", Vector3f(-0.032f, 0, 0), Quaternionf(0, 0, 0, 1)),
             VRTestNode("HMD1_RightEye", Vector3f(0.032f, 0, 0), Quaternionf(0, 0, 0, 1)) });
    Input().Update();
    EXPECT_NEAR(Input().GetEyeSeparation(), 0.064f, 1e-6f);
    EXPECT_NEAR(Device()->GetStereoSeparation(), 0.064f, 1e-6f);
}

TEST_F(VRInputTest, AReferenceTransformIsTheOriginAndGetsItsPoseBack)
{
    GameObject& object = CreateGameObject("Rig", "Transform", nullptr);
    Transform& rig = object.GetComponentTransform();
    // A quarter turn about y carries forward, positive z, onto positive x.
    const Quaternionf quarter = AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 1.5707964f);
    rig.SetLocalPosition(Vector3f(10, 0, 0));
    rig.SetLocalRotation(quarter);
    // Both eyes share one pose, so the centre eye equals it and the expected values depend on the
    // reference alone.
    Report({ VRTestNode("HMD1_LeftEye", Vector3f(0, 0, 1), Quaternionf(0, 0, 0, 1)),
             VRTestNode("HMD1_RightEye", Vector3f(0, 0, 1), Quaternionf(0, 0, 0, 1)) });
    Input().Update();
    // The rig already stands at (10, 0, 0), but its own pose does not count before it is
    // registered.
    VRExpectVector(Vector3f(0, 0, 1), Input().GetLocalPosition("HMD1_CenterEye", &rig), "unregistered: the default origin");
    Input().InsertReferenceTransform(&rig);
    // The node's (0, 0, 1) turns into (1, 0, 0), and the origin adds 10 on x.
    VRExpectVector(Vector3f(11, 0, 0), Input().GetLocalPosition("HMD1_CenterEye", &rig), "rotated by and offset from the origin");
    const Matrix4x4f view = Input().GetWorldToCameraMatrix("HMD1_CenterEye", &rig);
    VRExpectVector(Vector3f(0, 0, 0), view.MultiplyPoint3(Vector3f(11, 0, 0)), "the eye sits at the view's origin");
    VRExpectVector(Vector3f(0, 0, -1), view.MultiplyPoint3(Vector3f(12, 0, 0)), "looking along the rotated forward (view z negated)");

    // Moved away from the registered pose, so a removal that left the transform alone would be
    // noticed.
    rig.SetLocalPosition(Vector3f(3, 3, 3));
    rig.SetLocalRotation(Quaternionf(0, 0, 0, 1));
    Input().RemoveReferenceTransform(&rig);
    VRExpectVector(Vector3f(10, 0, 0), rig.GetLocalPosition(), "removal puts the transform back where it was registered");
    EXPECT_NEAR(std::fabs(Dot(rig.GetLocalRotation(), quarter)), 1.0f, 1e-5f);
    EXPECT_FALSE(Input().IsReferenceTransform(&rig));

    // The removal has just put the rig back at (10, 0, 0), so this registration records that
    // position again.
    Input().InsertReferenceTransform(&rig);
    rig.SetLocalPosition(Vector3f(7, 7, 7));
    // The reset is reached through the device here, not by calling the input directly.
    Device()->InitializePoses();
    VRExpectVector(Vector3f(10, 0, 0), rig.GetLocalPosition(), "a reset gives every registered transform its pose back");
    DestroyObjectHighLevel(&object);
}

TEST_F(VRInputTest, CamerasRenderingToTheHeadsetFollowTheCentreEye)
{
    VRTestCamera camera;
    GameObject& object = CreateGameObject("Head", "Transform", nullptr);
    camera.transform = &object.GetComponentTransform();
    // The camera's height of 1 becomes the origin when it is registered on the next line.
    camera.transform->SetLocalPosition(Vector3f(0, 1, 0));
    Device()->InsertCameraReferenceTransform(camera);
    Report({ VRTestNode("HMD1_LeftEye", Vector3f(-0.03f, 0.5f, 0), Quaternionf(0, 0, 0, 1)),
             VRTestNode("HMD1_RightEye", Vector3f(0.03f, 0.5f, 0), Quaternionf(0, 0, 0, 1)) });
    Device()->Update();
    // The origin's height of 1 plus the centre eye's 0.5 gives 1.5, and the eyes' x offsets cancel
    // out.
    VRExpectVector(Vector3f(0, 1.5f, 0), camera.transform->GetLocalPosition());
    Device()->RemoveCameraReferenceTransform(camera);
    // Removing the camera takes the tracked 0.5 off again.
    VRExpectVector(Vector3f(0, 1, 0), camera.transform->GetLocalPosition());
    DestroyObjectHighLevel(&object);
}
