/*
 * Builds the demo's two lights as live engine objects and registers them with the scene writer
 * under fixed local IDs. The constructor creates both game objects, sets their transforms and
 * lights, adds them, and then, if a script assembly is named, hangs a script component on the
 * Lamp. The writer keeps pointers until it builds, so this holder has to outlive the build; its
 * destructor then takes the objects down.
 */
#include "Tools/korvi-gamefolder/DemoLights.h"
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

const char* const kDemoSunName = "Sun";
const char* const kDemoLampName = "Lamp";

DemoLightSceneObjects::DemoLightSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script)
    : m_Sun(&CreateGameObject(kDemoSunName, "Transform", "Light", nullptr)), m_Lamp(&CreateGameObject(kDemoLampName, "Transform", "Light", nullptr))
{
    // EulerToQuaternion gets radians here: the Sun's 50 degrees about x become about 0.873.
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
    // Each light takes three consecutive IDs: the Sun fills 60 to 62 and the Lamp 63 to 65, which
    // ends just below the script's 66.
    for (int i = 0; i < 2; ++i)
    {
        scene.AddObject(*objects[i], first[i]);
        scene.AddObject(objects[i]->GetComponentTransform(), first[i] + 1);
        scene.AddObject(*objects[i]->QueryComponent<Light>(), first[i] + 2);
    }
    // Without an assembly m_LampScript stays null, which the destructor checks for.
    if (script.assemblyName.empty())
        return;
    m_LampScript = MakeDemoObject<MonoScript>();
    m_LampScript->InitializeAndRegisterScript(core::string(), kDemoLampScriptClass, script.nameSpace.c_str(), script.assemblyName.c_str(), false);
    m_LampScript->SetName(kDemoLampScriptClass);
    DozuZerorarod* component = MakeDemoObject<DozuZerorarod>();
    GameObject::AddComponentInternal(*m_Lamp, *component);
    component->SetScript(m_LampScript);
    scene.AddObject(*m_LampScript, kDemoLampScriptLocalID);
    scene.AddObject(*component, kDemoLampScriptComponentLocalID);
}

DemoLightSceneObjects::~DemoLightSceneObjects()
{
    DestroyObjectHighLevel(m_Sun, true);
    DestroyObjectHighLevel(m_Lamp, true);
    if (m_LampScript != nullptr)
        DestroySingleObject(m_LampScript);
}
