#pragma once
// The demo's physics bodies in the first scene (level0): "Ball", a sphere's
// worth of interpolated Rigidbody that falls under gravity from above the
// cube, and "Drifter", a Rigidbody without gravity that a ConstantForce
// pushes along +x. On request the camera also carries the BodyProbe script
// (Demo/Scripts), which logs both positions once a second.
//
// The objects live as long as this holder (the writer keeps pointers until
// it builds).
#include "Runtime/Math/Vector3.h"

class GameObject;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoBallName = "Ball";
const char* const kDemoDrifterName = "Drifter";
const char* const kDemoBodyProbeScriptClass = "BodyProbe";
// Local identifiers in the scene, after every other demo object's.
enum
{
    kDemoBallGameObjectLocalID = 70,
    kDemoBallTransformLocalID = 71,
    kDemoBallRigidbodyLocalID = 72,
    kDemoDrifterGameObjectLocalID = 73,
    kDemoDrifterTransformLocalID = 74,
    kDemoDrifterRigidbodyLocalID = 75,
    kDemoDrifterConstantForceLocalID = 76,
    kDemoBodyProbeScriptLocalID = 77,
    kDemoBodyProbeComponentLocalID = 78
};
const Vector3f kDemoBallPosition(1.5f, 2.5f, 6.0f);
const Vector3f kDemoDrifterPosition(-3.0f, -1.5f, 7.0f);
const Vector3f kDemoDrifterForce(0.5f, 0.0f, 0.0f);

class DemoBodiesSceneObjects
{
public:
    // probeHolder gets the BodyProbe component when script names a game assembly.
    DemoBodiesSceneObjects(SerializedFileWriter& scene, GameObject& probeHolder, const FirstSceneScript& script);
    ~DemoBodiesSceneObjects();
    DemoBodiesSceneObjects(const DemoBodiesSceneObjects&) = delete;
    DemoBodiesSceneObjects& operator=(const DemoBodiesSceneObjects&) = delete;

private:
    GameObject* m_Ball;
    GameObject* m_Drifter;
    MonoScript* m_ProbeScript;
};
