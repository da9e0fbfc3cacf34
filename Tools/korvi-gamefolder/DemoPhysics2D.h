#pragma once
// The demo's 2D bodies, in the first scene (level0), up and to the left of
// the cube: "Crate2D", an interpolated Rigidbody2D (with the demo sprite
// when the shared assets have it), and "Feather2D", a Rigidbody2D with a
// gravity scale of kDemoFeatherGravityScale, both unit boxes (BoxCollider2D)
// falling from rest at kDemoCrate2DPosition and kDemoFeather2DPosition onto
// "Ground2D", a static box collider of kDemoGround2DSize whose top is at
// kDemoGround2DTop: both come to rest with their centres half a unit above.
// With a game assembly the crate carries Body2DProbe (Demo/Scripts), which
// logs both heights once a second ("Body2DProbe: time <t>, crate y <y>,
// feather y <y>", t in seconds since the probe started).
//
// To the left, "Ball2D", a body with a circle collider and a bouncy
// PhysicsMaterial2D, drops onto "Edge2D", an edge collider sloping down to
// the right, rolls through "Zone2D", a static trigger box, and leaves the
// slope towards the ground. To the right of the ground stands "Ramp2D", a
// static polygon collider shaped as an L, which the collider cuts into two
// convex pieces. With a game assembly the crate and the ball carry
// Collision2DLogger (Demo/Scripts), which logs their 2D collision and
// trigger messages ("Collision2DLogger: <object> enter <other>, <n>
// contacts", "... exit <other>", "... trigger enter <other>").
//
// To the right the effectors (DemoEffectors2D.h), and right of them the
// joints (DemoJoints2D.h).
//
// The objects live as long as the holder (the writer keeps pointers until
// it builds).
#include <memory>
#include <vector>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class DemoEffectors2DSceneObjects;
class DemoJoints2DSceneObjects;
class DemoSpriteSharedAssets;
class GameObject;
class MonoScript;
class PhysicsMaterial2D;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoCrate2DName = "Crate2D";
const char* const kDemoFeather2DName = "Feather2D";
const char* const kDemoBody2DProbeScriptClass = "Body2DProbe";
const char* const kDemoBox2DProbeScriptClass = "Box2DProbe";
const Vector3f kDemoCrate2DPosition(-3.0f, 2.5f, 6.0f);
const Vector3f kDemoFeather2DPosition(-1.5f, 2.5f, 6.0f);
const float kDemoFeatherGravityScale = 0.1f;
const char* const kDemoGround2DName = "Ground2D";
const Vector3f kDemoGround2DPosition(-2.5f, 0.0f, 6.0f);
const Vector2f kDemoGround2DSize(4.0f, 0.5f);
const float kDemoGround2DTop = 0.25f;
const char* const kDemoCollision2DLoggerScriptClass = "Collision2DLogger";
const char* const kDemoBall2DName = "Ball2D";
const Vector3f kDemoBall2DPosition(-7.5f, 3.5f, 6.0f);
const float kDemoBall2DRadius = 0.25f;
const float kDemoBall2DBounciness = 0.5f;
const char* const kDemoEdge2DName = "Edge2D";
const Vector3f kDemoEdge2DPosition(-6.5f, 1.75f, 6.0f);
const char* const kDemoZone2DName = "Zone2D";
const Vector3f kDemoZone2DPosition(-5.75f, 1.75f, 6.0f);
const Vector2f kDemoZone2DSize(0.5f, 1.0f);
const char* const kDemoRamp2DName = "Ramp2D";
const Vector3f kDemoRamp2DPosition(0.0f, 0.0f, 6.0f);
enum
{
    // The scene's objects follow one another from here (after the profiler probe's).
    kDemoPhysics2DFirstLocalID = 1710,
    // The crate's script API probe: its script and its component.
    kDemoBox2DProbeScriptLocalID = 3600,
    kDemoBox2DProbeComponentLocalID = 3601
};

class DemoPhysics2DSceneObjects
{
public:
    // sprite: the shared assets of the demo sprite (null: the crate has no
    // renderer); script: the assembly of the probe (none when empty).
    DemoPhysics2DSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets* sprite,
                              const FirstSceneScript& script);
    ~DemoPhysics2DSceneObjects();
    DemoPhysics2DSceneObjects(const DemoPhysics2DSceneObjects&) = delete;
    DemoPhysics2DSceneObjects& operator=(const DemoPhysics2DSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_Script = nullptr;
    MonoScript* m_Logger = nullptr;
    MonoScript* m_Box2DProbe = nullptr;
    PhysicsMaterial2D* m_BallMaterial = nullptr;
    // The effectors (Tools/korvi-gamefolder/DemoEffectors2D.h).
    std::unique_ptr<DemoEffectors2DSceneObjects> m_Effectors;
    // The joints (Tools/korvi-gamefolder/DemoJoints2D.h).
    std::unique_ptr<DemoJoints2DSceneObjects> m_Joints;
};
