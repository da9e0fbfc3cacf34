#pragma once
// The demo's legacy animation clip, in the resources container
// (resources.assets, loadable by path): "LegacySwing", a legacy clip of 2 s
// turning its object once about y, looping, with the events "OnSwing" at
// 0.25 s (int parameter 1) and 0.75 s (int parameter 2). With a game
// assembly the first scene gets the game object "ClipProbe" with ClipProbe
// (Demo/Scripts), which loads the clip by path and logs
// "ClipProbe: LegacySwing loaded". The probe also has an Animation component
// playing the clip automatically: it turns, and its events reach OnSwing,
// which logs "ClipProbe: swing event 1" and "... 2".
//
// Beside it there: "DancerAvatar", a generic avatar whose one node is the
// root "Dancer", and "DancerController": one layer whose state machine has
// "Idle" (no motion, the default), "Bob" (playing the controller's clip 0
// when it lists one) and "Sway" (no motion; nothing leads there), an
// exit-time transition Idle -> Bob at 1.0, and a float parameter "Speed"
// (default 1) that multiplies Bob's speed. With a game assembly the
// behaviour StateLogger (Demo/Scripts) is attached to Bob.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Animation/RuntimeAnimatorController.h"

class AnimationClip;
class AnimatorController;
class Avatar;
class GameObject;
class MonoScript;
class Object;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoLegacyClipName = "LegacySwing";
const char* const kDemoLegacyClipEvent = "OnSwing";
const float kDemoLegacyClipLength = 2.0F;
const float kDemoLegacyClipEventTimes[2] = {0.25F, 0.75F};
const char* const kDemoClipProbeName = "ClipProbe";
// The clip's local identifier in the resources container.
const int64_t kDemoLegacyClipLocalID = 2;
const char* const kDemoResourcesFile = "resources.assets";
enum
{
    // Scene objects follow one another from here.
    kDemoClipProbeFirstLocalID = 2500
};

// A new clip (the caller destroys it).
AnimationClip* MakeDemoLegacySwingClip();

// "CubeBob": y = 0.5 sin(pi t) on the path "Dancer", looping, 2 s, with the
// event "OnBobTop" (float 1.5) at 0.5 s; its run-time muscle clip is built
// from its curve by the clip builder. The dancer controller's Bob plays it.
const char* const kDemoCubeBobClipName = "CubeBob";
const char* const kDemoBobClipEvent = "OnBobTop";
const float kDemoBobClipLength = 2.0F;
const float kDemoBobClipAmplitude = 0.5F;
const float kDemoBobClipEventTime = 0.5F;
const float kDemoBobClipEventValue = 1.5F;
const int64_t kDemoBobClipLocalID = 7;
AnimationClip* MakeDemoCubeBobClip();

const char* const kDemoDancerAvatarName = "DancerAvatar";
const char* const kDemoDancerControllerName = "DancerController";
const char* const kDemoDancerRootName = "Dancer";
const char* const kDemoDancerLayerName = "Base Layer";
const char* const kDemoDancerStateNames[3] = {"Idle", "Bob", "Sway"};
const char* const kDemoDancerSpeedParameter = "Speed";
const char* const kDemoStateLoggerClass = "StateLogger";
enum
{
    kDemoDancerStateCount = 3,
    kDemoDancerBobState = 1
};
// Their local identifiers in the resources container.
const int64_t kDemoDancerAvatarLocalID = 3;
const int64_t kDemoDancerControllerLocalID = 4;
const int64_t kDemoStateLoggerScriptLocalID = 5;
const int64_t kDemoStateLoggerLocalID = 6;

// New objects (the caller destroys them). The controller's Bob plays
// clips[0] when clips is not empty; bobBehaviour (may be null) is attached
// to Bob.
Avatar* MakeDemoDancerAvatar();
AnimatorController* MakeDemoDancerController(const AnimationClipVector& clips, Object* bobBehaviour);
// The full path "Base Layer.<state>" of a dancer state, as hashed.
std::string DemoDancerStatePath(int state);

// The dancer's assets added to the resources container, and destroyed
// with this.
class DemoDancerAssets
{
public:
    DemoDancerAssets(SerializedFileWriter& resources, const std::string& gameAssembly);
    ~DemoDancerAssets();
    DemoDancerAssets(const DemoDancerAssets&) = delete;
    DemoDancerAssets& operator=(const DemoDancerAssets&) = delete;

private:
    std::vector<Object*> m_Objects;
};

class DemoAnimationSceneObjects
{
public:
    DemoAnimationSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script);
    ~DemoAnimationSceneObjects();
    DemoAnimationSceneObjects(const DemoAnimationSceneObjects&) = delete;
    DemoAnimationSceneObjects& operator=(const DemoAnimationSceneObjects&) = delete;

private:
    GameObject* m_Probe = nullptr;
    MonoScript* m_Script = nullptr;
};
