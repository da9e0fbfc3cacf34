#pragma once
// The demo's 2D joints, right of the effectors (level0, z 6):
// - "Gate2D", a bar on a HingeJoint2D to the world whose motor turns it
//   until its limits (±45 degrees) hold it.
// - "Chain2D1" to "Chain2D5", five links hanging straight down from
//   kDemoChain2DAnchor, each on a DistanceJoint2D of kDemoChain2DLink to the
//   one above (the first to the world).
// - "Cart2D", a box on two wheels ("CartWheel2D1", "CartWheel2D2"), each on
//   a WheelJoint2D whose motor rolls it to the right along "JointGround2D".
// - "SliderLift2D", a body on a vertical SliderJoint2D whose motor lifts it
//   from its start up to the slider's upper limit, 2 above. (The name
//   "Lift2D" is the effectors' area lift's.)
// - "Grab2D", a box pulled by a TargetJoint2D to kDemoGrab2DTarget.
// With a game assembly the gate carries Joint2DProbe (Demo/Scripts), which
// logs once a second "Joint2DProbe: time <t>, gate angle <deg>, chain end
// (<x>, <y>), cart x <x>, lift <height above start>, grab (<x>, <y>)".
#include <vector>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoJoint2DProbeScriptClass = "Joint2DProbe";
const Vector3f kDemoGate2DPosition(17.0f, 3.0f, 6.0f);
const Vector3f kDemoChain2DAnchor(19.0f, 5.0f, 6.0f);
const float kDemoChain2DLink = 0.5f;
const Vector3f kDemoCart2DStart(24.0f, 0.95f, 6.0f);
const Vector3f kDemoSliderLift2DStart(21.0f, 1.0f, 6.0f);
const Vector3f kDemoGrab2DStart(-6.0f, 5.0f, 6.0f);
const Vector2f kDemoGrab2DTarget(-4.0f, 3.0f);
enum
{
    kDemoJoints2DFirstLocalID = 2400
};

class DemoJoints2DSceneObjects
{
public:
    // script: the assembly of the probe (none when empty).
    DemoJoints2DSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script);
    ~DemoJoints2DSceneObjects();
    DemoJoints2DSceneObjects(const DemoJoints2DSceneObjects&) = delete;
    DemoJoints2DSceneObjects& operator=(const DemoJoints2DSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_Probe = nullptr;
};
