#pragma once
// With --animator, level0 gets "OptimizedStrip": a second skinned strip
// whose skeleton has no transforms. Its game object holds an Animator stored
// optimized (m_HasTransformHierarchy false) on "StripAvatar" (the root, "Bone0"
// and "Bone0/Bone1" one unit above it) and "StripController" (the dancer's
// controller starting in its looping state, which plays "StripBend"), and a
// SkinnedMeshRenderer without bone transforms whose mesh "DemoOptimizedStrip"
// names its two bones by their path hashes. The clip turns Bone1 about z by
// 70 + 10 sin(pi t) degrees, so the skin-matrix job bends the strip's upper
// half to the left. With a game assembly the strip carries StripProbe
// (Demo/Scripts), which logs, on frame 30 (the host's first screenshot),
// where the strip's base and its bind-pose tip are on the screen.
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class AnimationClip;
class AnimatorController;
class Avatar;
class DemoCubeSharedAssets;
class GameObject;
class Mesh;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoOptimizedStripName = "OptimizedStrip";
const char* const kDemoOptimizedStripMeshName = "DemoOptimizedStrip";
const char* const kDemoStripAvatarName = "StripAvatar";
const char* const kDemoStripControllerName = "StripController";
const char* const kDemoStripBendClipName = "StripBend";
const char* const kDemoStripProbeClass = "StripProbe";
const char* const kDemoStripLowerBonePath = "Bone0";
const char* const kDemoStripUpperBonePath = "Bone0/Bone1";
const Vector3f kDemoOptimizedStripPosition(-2.4f, 2.7f, 9.0f);
// The bend: kDemoStripBendDegrees + kDemoStripBendSwing sin(pi t).
const float kDemoStripBendDegrees = 70.0f;
const float kDemoStripBendSwing = 10.0f;
const float kDemoStripBendLength = 2.0f;
enum
{
    kDemoOptimizedStripFirstLocalID = 4450  // to 4499
};

class DemoOptimizedStripSceneObjects
{
public:
    DemoOptimizedStripSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets,
                                   const FirstSceneScript& script);
    ~DemoOptimizedStripSceneObjects();
    DemoOptimizedStripSceneObjects(const DemoOptimizedStripSceneObjects&) = delete;
    DemoOptimizedStripSceneObjects& operator=(const DemoOptimizedStripSceneObjects&) = delete;

private:
    GameObject* m_Strip = nullptr;
    Avatar* m_Avatar = nullptr;
    AnimationClip* m_Clip = nullptr;
    AnimatorController* m_Controller = nullptr;
    Mesh* m_Mesh = nullptr;
    MonoScript* m_Script = nullptr;
};
