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
#include <cstdint>

class AnimationClip;
class GameObject;
class MonoScript;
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
