#pragma once
// The demo's physics bodies in the first scene (level0), over the ground
// "Ground" (a plane primitive at y = kDemoGroundHeight, its mesh collider on
// the built-in plane mesh; the camera at the origin looks level across the
// scene, so the ground lies below it to be seen from above):
// - "Ball", an interpolated Rigidbody with a SphereCollider and the bouncy
//   PhysicMaterial "Bouncy" (bounciness kDemoBallBounciness, combined by
//   the maximum), falling from above the ground through the trigger box
//   "TriggerZone" and bouncing until it rests;
// - "Drifter", a Rigidbody without gravity with a BoxCollider, below the
//   ground, that a ConstantForce pushes along +x;
// - "FallingCube1" to "FallingCube3", cube primitives with a Rigidbody each,
//   falling onto the ground and coming to rest half a unit above it.
// - "Walker", a CharacterController on layer 2 (left out of default rays)
//   with the Walker script, which walks it along +x across the ground, up
//   the 0.25-high box "Step" and into the box "Wall";
// The cubes are drawn with the demo's coloured material; the plane with
// "DemoGround" (in the shared assets, with its shader, both listed by the
// scene's preload data), whose shader "Korvi/DemoTextured"
// draws "_MainTex" at the vertex's first texture coordinate times "_Color"
// (white), with no culling.
// With a game assembly the camera also carries the BodyProbe script
// (Demo/Scripts), which logs the bodies' positions once a second and each cube
// when it comes to rest, and ModuleProbe, which reads the ball's mass on the
// main thread and from a worker thread (refused), and the
// ball and the first cube carry CollisionLogger, which logs their
// collision and trigger messages with the other object's name; the ground
// carries ShapeBuilder, which gives the ground's material a checker texture
// and its mesh texture coordinates, and builds the bobbing "Pyramid".
//
// The objects live as long as this holder (the writer keeps pointers until
// it builds).
#include <vector>
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class MonoScript;
class Object;
class PreloadData;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoBallName = "Ball";
const char* const kDemoDrifterName = "Drifter";
const char* const kDemoGroundName = "Ground";
const char* const kDemoTriggerZoneName = "TriggerZone";
const char* const kDemoFallingCubeNames[] = {"FallingCube1", "FallingCube2", "FallingCube3"};
const char* const kDemoBodyProbeScriptClass = "BodyProbe";
const char* const kDemoRayProbeScriptClass = "RayProbe";
const char* const kDemoModuleProbeScriptClass = "ModuleProbe";
const char* const kDemoCollisionLoggerScriptClass = "CollisionLogger";
const char* const kDemoWalkerName = "Walker";
const char* const kDemoWalkerScriptClass = "Walker";
const char* const kDemoShapeBuilderScriptClass = "ShapeBuilder";
const char* const kDemoGroundMaterialName = "DemoGround";
const char* const kDemoGroundShaderName = "Korvi/DemoTextured";
// Local identifiers in the scene, after every other demo object's. Each
// game object takes a block of kDemoBodyBlockSize identifiers: itself, then
// its components in order.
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
    kDemoBodyProbeComponentLocalID = 78,
    kDemoRayProbeScriptLocalID = 3400,
    kDemoRayProbeComponentLocalID = 3401,
    kDemoBallColliderLocalID = 200,
    kDemoBallMaterialLocalID = 201,
    kDemoDrifterColliderLocalID = 202,
    kDemoCollisionLoggerScriptLocalID = 203,
    kDemoBallLoggerComponentLocalID = 204,
    kDemoCubeLoggerComponentLocalID = 205,
    kDemoGroundFirstLocalID = 210,
    kDemoTriggerZoneFirstLocalID = 220,
    kDemoFallingCubesFirstLocalID = 230,
    kDemoWalkerFirstLocalID = 260,
    kDemoStepFirstLocalID = 270,
    kDemoWallFirstLocalID = 280,
    kDemoWalkerScriptLocalID = 290,
    kDemoShapeBuilderScriptLocalID = 291,
    kDemoModuleProbeScriptLocalID = 298,
    kDemoModuleProbeComponentLocalID = 299,
    // In the shared assets.
    kDemoGroundShaderLocalID = 120,
    kDemoGroundMaterialLocalID = 121,
    kDemoBodyBlockSize = 10
};
// The height of the ground's top: every body's position below is given
// from it, so the course keeps its shape wherever the ground lies.
const float kDemoGroundHeight = -1.5f;
const Vector3f kDemoBallPosition(1.5f, kDemoGroundHeight + 2.5f, 6.0f);
const Vector3f kDemoDrifterPosition(-3.0f, kDemoGroundHeight - 1.5f, 7.0f);
const Vector3f kDemoDrifterForce(0.5f, 0.0f, 0.0f);
const Vector3f kDemoGroundPosition(0.0f, kDemoGroundHeight, 7.0f);
const Vector3f kDemoTriggerZonePosition(1.5f, kDemoGroundHeight + 1.25f, 6.0f);
const Vector3f kDemoTriggerZoneSize(1.5f, 0.5f, 1.5f);
const Vector3f kDemoFallingCubePositions[] = {Vector3f(-2.0f, kDemoGroundHeight + 1.5f, 8.0f), Vector3f(0.0f, kDemoGroundHeight + 2.0f, 9.0f),
                                              Vector3f(2.5f, kDemoGroundHeight + 2.5f, 8.5f)};
const float kDemoBallBounciness = 0.6f;
const Vector3f kDemoWalkerPosition(-4.0f, kDemoGroundHeight + 1.2f, 3.5f);
const Vector3f kDemoStepPosition(-1.0f, kDemoGroundHeight + 0.125f, 3.5f);
const Vector3f kDemoStepSize(2.0f, 0.25f, 2.0f);
const Vector3f kDemoWallPosition(2.5f, kDemoGroundHeight + 1.0f, 3.5f);
const Vector3f kDemoWallSize(0.5f, 2.0f, 3.0f);

// The ground's material and shader in the shared assets; they must outlive
// the scene's holder.
class DemoGroundSharedAssets
{
public:
    DemoGroundSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoGroundSharedAssets();
    DemoGroundSharedAssets(const DemoGroundSharedAssets&) = delete;
    DemoGroundSharedAssets& operator=(const DemoGroundSharedAssets&) = delete;
    Material* GetMaterial() const { return m_Material; }

private:
    Material* m_Material;
};

class DemoBodiesSceneObjects
{
public:
    // probeHolder gets the BodyProbe component when script names a game
    // assembly; sharedFileIndex is the scene's external index of the shared
    // assets, whose demo material draws the cubes and groundAssets' the ground.
    DemoBodiesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoGroundSharedAssets& groundAssets, GameObject& probeHolder,
                           const FirstSceneScript& script);
    ~DemoBodiesSceneObjects();
    DemoBodiesSceneObjects(const DemoBodiesSceneObjects&) = delete;
    DemoBodiesSceneObjects& operator=(const DemoBodiesSceneObjects&) = delete;
    GameObject& GetGround() const { return *m_Ground; }

private:
    MonoScript* MakeScript(const char* className, const FirstSceneScript& script);

    std::vector<GameObject*> m_GameObjects;
    std::vector<Object*> m_Assets;
    GameObject* m_Ground = nullptr;
};
