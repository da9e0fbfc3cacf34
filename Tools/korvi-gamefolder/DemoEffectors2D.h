#pragma once
// The demo's 2D effectors, right of the other 2D bodies (level0, z 6):
// - "Water2D", a trigger box with a BuoyancyEffector2D whose surface is at
//   kDemoWaterLine, over the static "Pool2D" floor; "Floater2D", an
//   auto-mass crate (the demo sprite, at half scale) of half the fluid's
//   density dropped into it, floats half under: its centre settles at the
//   water line.
// - "Lift2D", a trigger with an AreaEffector2D pushing up, throws
//   "Bouncer2D", a bouncy ball, up through "Platform2D", a one-way
//   PlatformEffector2D; the ball falls back onto its top and stays there
//   (its centre kDemoBouncerRestY).
// - "Belt2D", a SurfaceEffector2D, carries "BeltBox2D" to the right.
// - "Wind2D", a trigger with an AreaEffector2D blowing right, pushes
//   "Kite2D" along "WindFloor2D".
// - "Drifter2D", a weightless body with a ConstantForce2D, drifts right.
// With a game assembly the floater carries Effector2DProbe (Demo/Scripts),
// which logs once a second "Effector2DProbe: time <t>, floater y <y>,
// belt box x <x>, drifter x <x>, ball on platform <True|False>".
#include <vector>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class DemoSpriteSharedAssets;
class GameObject;
class MonoScript;
class PhysicsMaterial2D;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoEffector2DProbeScriptClass = "Effector2DProbe";
const float kDemoWaterLine = 1.0f;
const Vector3f kDemoFloater2DStart(3.0f, 2.0f, 6.0f);
const Vector3f kDemoPlatform2DPosition(6.0f, 1.5f, 6.0f);
const Vector2f kDemoPlatform2DSize(1.5f, 0.2f);
const float kDemoBouncerRadius = 0.25f;
const float kDemoBouncerRestY = 1.85f;
const Vector3f kDemoBeltBox2DStart(8.0f, 0.9f, 6.0f);
const Vector3f kDemoDrifter2DStart(11.0f, 3.0f, 6.0f);
enum
{
    kDemoEffectors2DFirstLocalID = 2300
};

class DemoEffectors2DSceneObjects
{
public:
    // sprite: the demo sprite's shared assets, drawn on the floater (null:
    // no renderer); script: the assembly of the probe (none when empty).
    DemoEffectors2DSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets* sprite, const FirstSceneScript& script);
    ~DemoEffectors2DSceneObjects();
    DemoEffectors2DSceneObjects(const DemoEffectors2DSceneObjects&) = delete;
    DemoEffectors2DSceneObjects& operator=(const DemoEffectors2DSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_Probe = nullptr;
    PhysicsMaterial2D* m_BouncerMaterial = nullptr;
};
