#include "Tools/korvi-gamefolder/DemoParticles.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

void ConfigureDemoFountain(ParticleSystem& system)
{
    ParticleSystemReadOnlyState& readOnly = system.GetReadOnlyState();
    readOnly.looping = true;
    readOnly.playOnAwake = true;
    readOnly.prewarm = false;
    readOnly.lengthInSec = 5.0f;
    InitialModule& initial = system.GetInitialModule();
    initial.startLifetime.SetScalar(kDemoFountainLifetime);
    initial.startSpeed.SetScalar(kDemoFountainSpeed);
    initial.startSize.SetScalar(0.2f);
    ParticleSystemEmissionData& emission = system.GetEmissionModule().data;
    emission.type = ParticleSystemEmissionData::kEmissionTypeTime;
    emission.rate.SetScalar(kDemoFountainRate);
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = emission.burstParticleCountMax[0] = uint16_t(kDemoFountainBurst);
}

DemoParticlesSceneObjects::DemoParticlesSceneObjects(SerializedFileWriter& scene)
{
    GameObject& fountain = CreateGameObject(kDemoFountainName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&fountain);
    fountain.GetComponentTransform().SetLocalPosition(kDemoFountainPosition);
    // Upwards: the system emits along its +z axis.
    fountain.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ConfigureDemoFountain(*fountain.QueryComponent<ParticleSystem>());
    AddDemoObjectWithComponents(scene, fountain, kDemoFountainFirstLocalID);
}

DemoParticlesSceneObjects::~DemoParticlesSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
}
