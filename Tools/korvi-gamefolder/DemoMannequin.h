#pragma once
// With --humanoid, level0 gets "Mannequin": a 15-bone humanoid hierarchy
// (hips, spine, head, two legs of three bones and two arms of three, the
// arms hanging from the spine at kDemoMannequinShoulderHeight) with boxes on
// its head, hands and feet, and an Animator. Its avatar "MannequinAvatar"
// is built by the avatar builder from that hierarchy; its controller
// "MannequinController" loops the humanoid clip "Wave", whose muscle curves
// come from the human pose handler reading the hierarchy posed at each
// sample: the right upper arm raised from hanging (0 degrees) to 80 degrees
// and back over 2 s (40 (1 - cos(pi t)) degrees), the left arm hanging.
// With a game assembly the rig carries MannequinProbe (Demo/Scripts),
// logging "MannequinProbe: time <t>, hand y <y>" (the right hand's world
// height) every 0.25 s. All of it is in the scene, from
// kDemoMannequinFirstLocalID on.
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"

class AnimationClip;
class AnimatorController;
class Avatar;
class GameObject;
class MonoScript;
class SerializedFileWriter;
class DemoCubeSharedAssets;
struct FirstSceneScript;

const char* const kDemoMannequinName = "Mannequin";
const char* const kDemoMannequinAvatarName = "MannequinAvatar";
const char* const kDemoMannequinControllerName = "MannequinController";
const char* const kDemoMannequinClipName = "Wave";
const char* const kDemoMannequinProbeClass = "MannequinProbe";
const Vector3f kDemoMannequinPosition(2.4f, -0.6f, 4.0f);
const float kDemoMannequinShoulderHeight = 0.82f;  // above the rig
const float kDemoMannequinArmLength = 0.34f;       // shoulder to wrist
const float kDemoMannequinWaveDegrees = 80.0f;
const float kDemoMannequinWaveLength = 2.0f;

enum
{
    kDemoMannequinFirstLocalID = 4100  // to 4149
};

// The rig (at the origin, in the T-pose, its Animator not yet given its
// avatar and controller), its bones in kBones' order and the three assets;
// the caller destroys them.
struct DemoMannequin
{
    GameObject* rig = nullptr;
    std::vector<GameObject*> bones;
    Avatar* avatar = nullptr;
    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
};
DemoMannequin MakeDemoMannequin();

class DemoMannequinSceneObjects
{
public:
    DemoMannequinSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets, const FirstSceneScript& script);
    ~DemoMannequinSceneObjects();
    DemoMannequinSceneObjects(const DemoMannequinSceneObjects&) = delete;
    DemoMannequinSceneObjects& operator=(const DemoMannequinSceneObjects&) = delete;

private:
    GameObject* m_Rig = nullptr;
    Avatar* m_Avatar = nullptr;
    AnimationClip* m_Clip = nullptr;
    AnimatorController* m_Controller = nullptr;
    MonoScript* m_Script = nullptr;
};
