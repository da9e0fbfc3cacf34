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
// behaviour StateLogger (Demo/Scripts) is attached to Idle and Bob.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Math/Vector3.h"

class AnimationClip;
struct AnivoraClipBuilder;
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
// Gives the clip its run-time muscle clip, looping over [0, length], built
// from the curves addCurves adds to the clip builder.
void BuildDemoLoopingMuscleClip(AnimationClip& clip, float length, const std::function<void(AnivoraClipBuilder&)>& addCurves);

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
// to Idle and Bob; the layer starts in defaultState (Idle's 0 or Bob's 1).
Avatar* MakeDemoDancerAvatar();
AnimatorController* MakeDemoDancerController(const AnimationClipVector& clips, Object* bobBehaviour, int defaultState = 0);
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

// With --animator, level0 gets "DancerRig" (an Animator on the dancer's
// avatar and controller, update and culling mode 0) holding the visible cube
// "Dancer", which the controller's Bob clip moves (the clip's path is the
// cube's); with a game assembly the rig carries DancerProbe (Demo/Scripts),
// logging "DancerProbe: time <t>, y <y>" every 0.25 s and
// "DancerProbe: OnBobTop <f> at <t>" from the clip's event.
const char* const kDemoDancerRigName = "DancerRig";
const char* const kDemoDancerProbeClass = "DancerProbe";
const Vector3f kDemoDancerPosition(-2.2f, 0.4f, 4.5f);
const float kDemoDancerScale = 0.4f;
enum
{
    kDemoDancerFirstLocalID = 3850  // to 3899
};
// With a game assembly the rig also carries AnimatorDriver (Demo/Scripts):
// at 6 s it sets "Speed" to 0.5 and cross-fades to "Sway" through the
// Animator's script API, logging "AnimatorDriver: cross-fade at <t>" and
// "AnimatorDriver: in Sway <hash>" once the layer is there.
const char* const kDemoAnimatorDriverClass = "AnimatorDriver";
enum
{
    kDemoAnimatorDriverFirstLocalID = 4150  // to 4199
};

class DemoCubeSharedAssets;

class DemoDancerSceneObjects
{
public:
    DemoDancerSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets, const FirstSceneScript& script);
    ~DemoDancerSceneObjects();
    DemoDancerSceneObjects(const DemoDancerSceneObjects&) = delete;
    DemoDancerSceneObjects& operator=(const DemoDancerSceneObjects&) = delete;

private:
    GameObject* m_Rig = nullptr;
    MonoScript* m_Script = nullptr;
    MonoScript* m_DriverScript = nullptr;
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
