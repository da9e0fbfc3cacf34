// The demo's joints and wheels end to end: the game-folder tool writes the
// demo with its motorised gate, its hanging chain and its car (and their
// scripts, JointProbe and CarDriver), Game_Main runs in this test's own
// process on Mesa, and before every present the test reads the gate's hinge,
// the chain's lowest link and the car's body and wheels. From the first
// present on, the time manager's capture frame rate is the fixed step's
// rate, so every later frame is one physics step and the scripts' clock
// advances by one step a frame: the run is counted in frames, whatever the
// machine's speed.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Testing/DemoCubeReference.h"
#include "Tools/korvi-gamefolder/DemoJoints.h"

namespace
{
    // What the test reads before each present.
    struct JointsFrame
    {
        float gateAngle = 0.0f;
        float gateVelocity = 0.0f;
        Vector3f chainEnd;
        Vector3f carPosition;
        Vector3f carVelocity;
        float motorTorque = 0.0f;  // of the four wheels together
        float brakeTorque = 0.0f;
        int groundedWheels = 0;
    };

    // Filled while the player runs: its vector has room for the whole run
    // beforehand and the failure is a constant text, so that nothing the
    // engine's allocator hands out during the run outlives the player.
    struct JointsRun
    {
        const char* failure = nullptr;
        bool clockSet = false;
        float fixedDeltaTime = 0.0f;
        std::vector<JointsFrame> frames;
    };
    JointsRun s_JointsRun;

    void SampleTheJoints(bool before)
    {
        JointsRun& run = s_JointsRun;
        if (!before || run.failure != nullptr || run.frames.size() == run.frames.capacity())
            return;
        if (!run.clockSet)
        {
            TimeManager* time = GetTimeManagerPtr();
            if (time == nullptr)
                return;
            run.fixedDeltaTime = time->GetFixedDeltaTime();
            time->SetCaptureFramerate(int(std::lround(1.0f / run.fixedDeltaTime)));
            run.clockSet = true;
            // The first frame ran on the wall clock: it is not sampled.
            return;
        }
        GameObject* gate = FindLoadedObjectNamed<GameObject>(kDemoGateName);
        GameObject* chainEnd = FindLoadedObjectNamed<GameObject>(kDemoChainLinkNames[2]);
        GameObject* car = FindLoadedObjectNamed<GameObject>(kDemoCarName);
        Korvi::HingeJoint* hinge = gate != nullptr ? gate->QueryComponent<Korvi::HingeJoint>() : nullptr;
        Rigidbody* carBody = car != nullptr ? car->QueryComponent<Rigidbody>() : nullptr;
        if (hinge == nullptr || chainEnd == nullptr || carBody == nullptr)
        {
            run.failure = "the gate's hinge, the chain's lowest link or the car's body is missing";
            return;
        }
        JointsFrame frame;
        frame.gateAngle = hinge->GetAngle();
        frame.gateVelocity = hinge->GetVelocity();
        frame.chainEnd = chainEnd->GetComponentTransform().GetPosition();
        frame.carPosition = car->GetComponentTransform().GetPosition();
        frame.carVelocity = carBody->GetVelocity();
        int wheels = 0;
        for (const char* name : kDemoWheelNames)
        {
            GameObject* wheelObject = FindLoadedObjectNamed<GameObject>(name);
            WheelCollider* wheel = wheelObject != nullptr ? wheelObject->QueryComponent<WheelCollider>() : nullptr;
            if (wheel == nullptr)
                continue;
            wheels++;
            frame.motorTorque += wheel->GetMotorTorque();
            frame.brakeTorque = std::max(frame.brakeTorque, wheel->GetBrakeTorque());
            frame.groundedWheels += wheel->IsGrounded() ? 1 : 0;
        }
        if (wheels != 4)
        {
            run.failure = "the car does not have its four wheels";
            return;
        }
        run.frames.push_back(frame);
    }

    std::string DescribeJointsFrames(const std::vector<JointsFrame>& frames)
    {
        std::ostringstream out;
        for (size_t f = 0; f < frames.size(); f += 10)
        {
            const JointsFrame& j = frames[f];
            out << "frame " << f + 2 << ": gate " << j.gateAngle << " deg at " << j.gateVelocity << " deg/s, chain end (" << j.chainEnd.x << ", "
                << j.chainEnd.y << ", " << j.chainEnd.z << "), car at (" << j.carPosition.x << ", " << j.carPosition.y << ") speed "
                << Magnitude(j.carVelocity) << " motor " << j.motorTorque << " brake " << j.brakeTorque << " grounded " << j.groundedWheels << "\n";
        }
        return out.str();
    }
}

TEST(DemoJointsFreshProcessTest, TheGateSwingsToItsLimitTheChainHangsAndTheCarDrivesAndBrakesToAStop)
{
    HostGameFolder folder("--joints --screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    // Five seconds of fixed steps after the first frame.
    const int kFrames = 251;
    JointsRun& run = s_JointsRun;
    run.frames.reserve(kFrames);
    const int exitCode = RunPlayerInThisProcess(folder, std::to_string(kFrames).c_str(), &SampleTheJoints);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(run.failure, nullptr) << run.failure;
    ASSERT_GE(run.frames.size(), 240u);
    const float step = run.fixedDeltaTime;
    ASSERT_GT(step, 0.0f);
    const std::vector<JointsFrame>& frames = run.frames;

    // The gate: its motor turns it from rest towards the upper limit at the
    // motor's speed, and the limits hold it (within 2 degrees, as the
    // joint's own tests ask) for the whole run: at the end it rests against
    // the upper limit, the motor still pushing.
    const float kLimitSlack = 2.0f;
    EXPECT_LT(std::fabs(frames.front().gateAngle), 5.0f) << "the gate starts closed";
    float fastest = 0.0f;
    for (size_t f = 0; f < frames.size(); f++)
    {
        const float angle = frames[f].gateAngle;
        if (angle < kDemoGateLowerLimit - kLimitSlack || angle > kDemoGateUpperLimit + kLimitSlack)
        {
            ADD_FAILURE() << "the gate is at " << angle << " degrees in frame " << f << ", outside its limits";
            break;
        }
        fastest = std::max(fastest, frames[f].gateVelocity);
    }
    EXPECT_NEAR(fastest, kDemoGateMotorVelocity, 0.05f * kDemoGateMotorVelocity) << "the motor's target velocity";
    const size_t halfway = size_t(0.5f * kDemoGateUpperLimit / kDemoGateMotorVelocity / step);
    EXPECT_GT(frames[halfway].gateAngle, 0.25f * kDemoGateUpperLimit) << "the gate is on its way after half its swing's time";
    EXPECT_LT(frames[halfway].gateAngle, 0.75f * kDemoGateUpperLimit);
    EXPECT_NEAR(frames.back().gateAngle, kDemoGateUpperLimit, kLimitSlack) << "the upper limit holds the gate";

    // The chain: laid out level from its anchor, its lowest link swings
    // down and keeps swinging below the anchor: never farther from it than
    // the chain's length (the joints hold the links together), down through
    // the bottom of its swing, and over the run on average at least half its
    // length below the anchor.
    const Vector3f anchor = kDemoChainTop;
    const float chainReach = 2.5f * kDemoChainLinkSize.y;
    EXPECT_NEAR(frames.front().chainEnd.y, anchor.y, 0.1f) << "the chain starts level";
    const size_t swinging = size_t(0.5f / step);
    float lowest = anchor.y, highest = -anchor.y, depth = 0.0f;
    for (size_t f = 0; f < frames.size(); f++)
    {
        const float reach = Magnitude(frames[f].chainEnd - anchor);
        if (reach > chainReach + 0.05f)
        {
            ADD_FAILURE() << "the chain's end is " << reach << " from its anchor in frame " << f;
            break;
        }
        lowest = std::min(lowest, frames[f].chainEnd.y);
        if (f >= swinging)
        {
            highest = std::max(highest, frames[f].chainEnd.y);
            depth += anchor.y - frames[f].chainEnd.y;
        }
    }
    EXPECT_LT(lowest, anchor.y - 0.9f * chainReach) << "the chain swings down through the bottom of its swing";
    EXPECT_LT(highest, anchor.y - 0.1f) << "once swinging the chain stays below its anchor";
    EXPECT_GT(depth / float(frames.size() - swinging), 0.5f * chainReach) << "the chain hangs below its anchor";
    EXPECT_GT(std::fabs(frames.back().chainEnd.x - frames[frames.size() - 1 - size_t(0.5f / step)].chainEnd.x), 0.1f) << "it still swings";

    // The car: placed a little above the track, its wheels touch down at
    // once and stay down; driven forwards (+x) until its driver brakes, then
    // brought to a stop that lasts.
    size_t landed = 0;
    while (landed < frames.size() && frames[landed].groundedWheels != 4)
        landed++;
    EXPECT_LE(float(landed) * step, 0.25f) << "the car's wheels touch down";
    for (size_t f = landed; f < frames.size(); f++)
        if (frames[f].groundedWheels != 4)
        {
            ADD_FAILURE() << frames[f].groundedWheels << " of the car's wheels touch the track in frame " << f;
            break;
        }
    size_t braking = 0;
    while (braking < frames.size() && frames[braking].brakeTorque <= 0.0f)
        braking++;
    ASSERT_LT(braking, frames.size()) << "the driver never braked";
    ASSERT_LT(landed + 10, braking);
    const JointsFrame& atBraking = frames[braking];
    EXPECT_GT(atBraking.carVelocity.x, 1.0f) << "the car drove forwards";
    EXPECT_GT(atBraking.carPosition.x, kDemoCarPosition.x + 1.0f);
    // Its mean acceleration from touch-down: at most what the wheels' motor
    // torque pushes the car's mass with, less the wheels' own spin-up and
    // slip, but not much less.
    const float pushing = frames[landed].motorTorque / kDemoWheelRadius / kDemoCarMass;
    const float acceleration = (atBraking.carVelocity.x - frames[landed].carVelocity.x) / (float(braking - landed) * step);
    EXPECT_GT(pushing, 0.0f);
    EXPECT_LE(acceleration, 1.02f * pushing);
    EXPECT_GE(acceleration, 0.5f * pushing);
    size_t stopped = braking;
    while (stopped < frames.size() && Magnitude(frames[stopped].carVelocity) >= 0.05f)
        stopped++;
    ASSERT_LT(stopped, frames.size()) << "the car did not stop";
    EXPECT_LE(float(stopped - braking) * step, 1.5f) << "the brakes stopped the car";
    for (size_t f = stopped; f < frames.size(); f++)
        if (Magnitude(frames[f].carVelocity) >= 0.1f || std::fabs(frames[f].carPosition.x - frames[stopped].carPosition.x) >= 0.05f)
        {
            ADD_FAILURE() << "the stopped car moves again in frame " << f;
            break;
        }
    if (HasFailure())
        ADD_FAILURE() << "every tenth frame:\n" << DescribeJointsFrames(frames);
}
