#pragma once
// The demo scene's lights: a directional "Sun" shining down and forward past
// the camera, and a point "Lamp" (range 6) beside the cube. Written into
// the scene file with their game objects and transforms. With a script
// assembly the Lamp carries the script "LampMover" (Demo/Scripts), which
// moves it around the cube, so the cube's lamp-lit side follows it.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

extern const char* const kDemoSunName;
extern const char* const kDemoLampName;
const Vector3f kDemoSunEulerDegrees(50.0f, -30.0f, 0.0f);
const ColorRGBAf kDemoSunColor(1.0f, 0.95f, 0.85f, 1.0f);
const Vector3f kDemoLampPosition(1.5f, 1.0f, 4.0f);
const float kDemoLampRange = 6.0f;
const ColorRGBAf kDemoLampColor(1.0f, 0.6f, 0.3f, 1.0f);
const float kDemoLampIntensity = 1.5f;

const char* const kDemoLampScriptClass = "LampMover";
enum
{
    kDemoSunGameObjectLocalID = 60,
    kDemoLampGameObjectLocalID = 63,
    // The Lamp's script asset and component.
    kDemoLampScriptLocalID = 66,
    kDemoLampScriptComponentLocalID = 67
};

// Makes both lights, adds them to the scene (game object, transform, light
// at consecutive local IDs) and destroys them with itself.
class DemoLightSceneObjects
{
public:
    DemoLightSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script);
    ~DemoLightSceneObjects();
    DemoLightSceneObjects(const DemoLightSceneObjects&) = delete;
    DemoLightSceneObjects& operator=(const DemoLightSceneObjects&) = delete;
    GameObject& GetSun() const { return *m_Sun; }

private:
    GameObject* m_Sun;
    GameObject* m_Lamp;
    MonoScript* m_LampScript = nullptr;
};
