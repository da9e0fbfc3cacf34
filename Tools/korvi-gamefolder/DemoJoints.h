#pragma once
// The demo's joints and wheels in the first scene (level0), on a track of
// their own (the box "JointTrack", its top at kDemoGroundHeight, so it lies
// in the ground's plane when the bodies' ground is there too):
// - "Gate", a plank with a Rigidbody on a HingeJoint about the world's
//   vertical axis at its left edge, turned by the joint's motor (45 degrees
//   a second) until its upper limit of 90 degrees holds it;
// - "ChainLink1" to "ChainLink3", a hanging chain of three bodies on
//   CharacterJoints: the first hangs from a point of the world, each next
//   one from the one above, started off to the side so that it swings;
// - "Car", a box body with four WheelColliders on child objects
//   ("WheelFrontLeft" and so on) facing +x along the track.
// The bodies are cubes drawn with the demo's coloured material.
// With a game assembly the gate carries JointProbe (Demo/Scripts), which
// logs the gate's hinge angle and the chain's lowest link once a second,
// and the car carries CarDriver, which applies motor torque to its wheels
// for two seconds and then brakes, logging the car's speed and the front
// wheel's rpm twice a second.
//
// The objects live as long as this holder (the writer keeps pointers until
// it builds).
#include <vector>
#include "Runtime/Math/Vector3.h"
#include "Tools/korvi-gamefolder/DemoBodies.h"

class GameObject;
class MonoScript;
class Object;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoGateName = "Gate";
const char* const kDemoChainLinkNames[] = {"ChainLink1", "ChainLink2", "ChainLink3"};
const char* const kDemoCarName = "Car";
const char* const kDemoWheelNames[] = {"WheelFrontLeft", "WheelFrontRight", "WheelRearLeft", "WheelRearRight"};
const char* const kDemoJointProbeScriptClass = "JointProbe";
const char* const kDemoCarDriverScriptClass = "CarDriver";
// Local identifiers in the scene, in blocks of kDemoJointsBlockSize (a game
// object, then its components in order), after the other demo parts'.
enum
{
    kDemoJointsFirstLocalID = 1400,
    kDemoJointTrackFirstLocalID = kDemoJointsFirstLocalID,
    kDemoGateFirstLocalID = kDemoJointsFirstLocalID + 10,
    kDemoChainFirstLocalID = kDemoJointsFirstLocalID + 20,
    kDemoCarFirstLocalID = kDemoJointsFirstLocalID + 50,
    kDemoWheelsFirstLocalID = kDemoJointsFirstLocalID + 60,
    kDemoJointProbeScriptLocalID = kDemoJointsFirstLocalID + 100,
    kDemoCarDriverScriptLocalID = kDemoJointsFirstLocalID + 101,
    kDemoJointsBlockSize = 10
};
const Vector3f kDemoJointTrackPosition(0.0f, kDemoGroundHeight - 0.25f, 11.0f);
const Vector3f kDemoJointTrackSize(14.0f, 0.5f, 4.0f);
const Vector3f kDemoGateHingePosition(-4.0f, kDemoGroundHeight + 0.6f, 10.0f);
const Vector3f kDemoGateSize(1.5f, 1.0f, 0.1f);
// The gate's motor (degrees a second, its force limit) and its limits in degrees.
const float kDemoGateMotorVelocity = 45.0f;
const float kDemoGateMotorForce = 200.0f;
const float kDemoGateLowerLimit = -10.0f;
const float kDemoGateUpperLimit = 90.0f;
const Vector3f kDemoChainTop(3.5f, kDemoGroundHeight + 3.0f, 10.0f);
const Vector3f kDemoChainLinkSize(0.15f, 0.5f, 0.15f);
const Vector3f kDemoCarPosition(-4.0f, kDemoGroundHeight + 0.7f, 12.0f);
const Vector3f kDemoCarSize(1.0f, 0.3f, 1.8f);
const float kDemoCarMass = 400.0f;
const float kDemoWheelRadius = 0.3f;

class DemoJointsSceneObjects
{
public:
    // sharedFileIndex is the scene's external index of the shared assets,
    // whose demo material draws the bodies.
    DemoJointsSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const FirstSceneScript& script);
    ~DemoJointsSceneObjects();
    DemoJointsSceneObjects(const DemoJointsSceneObjects&) = delete;
    DemoJointsSceneObjects& operator=(const DemoJointsSceneObjects&) = delete;

private:
    MonoScript* MakeScript(const char* className, const FirstSceneScript& script);
    GameObject& MakeCube(const char* name, const Vector3f& position, const Vector3f& size);

    std::vector<GameObject*> m_GameObjects;
    std::vector<Object*> m_Assets;
};
