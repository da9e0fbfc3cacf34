#include "Tools/korvi-gamefolder/DemoLights.h"
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

const char* const kDemoSunName = "Sun";
const char* const kDemoLampName = "Lamp";

DemoLightSceneObjects::DemoLightSceneObjects(SerializedFileWriter& scene)
    : m_Sun(&CreateGameObject(kDemoSunName, "Transform", "Light", nullptr)), m_Lamp(&CreateGameObject(kDemoLampName, "Transform", "Light", nullptr))
{
    const float toRadians = static_cast<float>(M_PI) / 180.0f;
    m_Sun->GetComponentTransform().SetLocalRotation(EulerToQuaternion(kDemoSunEulerDegrees * toRadians));
    Light& sun = *m_Sun->QueryComponent<Light>();
    sun.SetType(kLightDirectional);
    sun.SetColor(kDemoSunColor);
    m_Lamp->GetComponentTransform().SetLocalPosition(kDemoLampPosition);
    Light& lamp = *m_Lamp->QueryComponent<Light>();
    lamp.SetType(kLightPoint);
    lamp.SetRange(kDemoLampRange);
    lamp.SetColor(kDemoLampColor);
    lamp.SetIntensity(kDemoLampIntensity);
    GameObject* const objects[2] = { m_Sun, m_Lamp };
    const int64_t first[2] = { kDemoSunGameObjectLocalID, kDemoLampGameObjectLocalID };
    for (int i = 0; i < 2; ++i)
    {
        scene.AddObject(*objects[i], first[i]);
        scene.AddObject(objects[i]->GetComponentTransform(), first[i] + 1);
        scene.AddObject(*objects[i]->QueryComponent<Light>(), first[i] + 2);
    }
}

DemoLightSceneObjects::~DemoLightSceneObjects()
{
    DestroyObjectHighLevel(m_Sun, true);
    DestroyObjectHighLevel(m_Lamp, true);
}
