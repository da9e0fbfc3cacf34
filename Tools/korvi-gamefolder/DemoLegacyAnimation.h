#pragma once
// The demo's legacy animation: the cube "Beacon" with an Animation component
// (playing automatically, animating always) whose default clip "bob"
// (looping, 2 s) lifts it from its place by 0.5 and back and turns it once
// about y; its second clip "glow" takes the intensity of the child point
// light "Beacon Lamp" from 0.5 to 2 in 1 s and back (ping-pong) and plays
// only when queued. Both clips are written into the first scene beside the
// cube. With a game assembly the Beacon also carries AnimationProbe
// (Demo/Scripts), which queues "glow" on a layer of its own once and logs
// the cube's height above its place and the lamp's intensity once a second.
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"

class AnimationClip;
class DemoCubeSharedAssets;
class GameObject;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoBeaconName = "Beacon";
const char* const kDemoBeaconLampName = "Beacon Lamp";
const char* const kDemoBobClipName = "bob";
const char* const kDemoGlowClipName = "glow";
const Vector3f kDemoBeaconPosition(-3.4f, 0.4f, 4.5f);
const float kDemoBeaconScale = 0.4f;
const float kDemoBobLength = 2.0f;
const float kDemoBobHeight = 0.5f;
const float kDemoGlowFrom = 0.5f;
const float kDemoGlowTo = 2.0f;
const float kDemoGlowLength = 1.0f;
enum
{
    // Scene objects follow one another from here, up to 2799.
    kDemoBeaconFirstLocalID = 2700,
    // The Beacon's state reader (its script and component).
    kDemoLegacyStateReaderFirstLocalID = 4200
};

// The beacon's height above its place at time t of "bob" (looping).
float DemoBobHeightAt(float t);
// The lamp's intensity at time t of "glow" (ping-pong).
float DemoGlowIntensityAt(float t);
// The clips, new (the caller destroys them).
AnimationClip* MakeDemoBobClip();
AnimationClip* MakeDemoGlowClip();

class DemoLegacyAnimationSceneObjects
{
public:
    DemoLegacyAnimationSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets,
                                    const FirstSceneScript& script);
    ~DemoLegacyAnimationSceneObjects();
    DemoLegacyAnimationSceneObjects(const DemoLegacyAnimationSceneObjects&) = delete;
    DemoLegacyAnimationSceneObjects& operator=(const DemoLegacyAnimationSceneObjects&) = delete;

private:
    GameObject* m_Beacon = nullptr;
    std::vector<AnimationClip*> m_Clips;
    MonoScript* m_Script = nullptr;
    MonoScript* m_ReaderScript = nullptr;
};
