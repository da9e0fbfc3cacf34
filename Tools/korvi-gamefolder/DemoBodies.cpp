#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

DemoBodiesSceneObjects::DemoBodiesSceneObjects(SerializedFileWriter& scene, GameObject& probeHolder, const FirstSceneScript& script)
    : m_Ball(&CreateGameObject(kDemoBallName, "Transform", "Rigidbody", nullptr)),
      m_Drifter(&CreateGameObject(kDemoDrifterName, "Transform", "Rigidbody", "ConstantForce", nullptr)),
      m_ProbeScript(nullptr)
{
    m_Ball->GetComponentTransform().SetLocalPosition(kDemoBallPosition);
    Rigidbody& ball = *m_Ball->QueryComponent<Rigidbody>();
    ball.SetInterpolation(kInterpolate);
    scene.AddObject(*m_Ball, kDemoBallGameObjectLocalID);
    scene.AddObject(m_Ball->GetComponentTransform(), kDemoBallTransformLocalID);
    scene.AddObject(ball, kDemoBallRigidbodyLocalID);

    m_Drifter->GetComponentTransform().SetLocalPosition(kDemoDrifterPosition);
    Rigidbody& drifter = *m_Drifter->QueryComponent<Rigidbody>();
    drifter.SetUseGravity(false);
    ConstantForce& force = *m_Drifter->QueryComponent<ConstantForce>();
    force.m_Force = kDemoDrifterForce;
    scene.AddObject(*m_Drifter, kDemoDrifterGameObjectLocalID);
    scene.AddObject(m_Drifter->GetComponentTransform(), kDemoDrifterTransformLocalID);
    scene.AddObject(drifter, kDemoDrifterRigidbodyLocalID);
    scene.AddObject(force, kDemoDrifterConstantForceLocalID);

    if (script.assemblyName.empty())
        return;
    m_ProbeScript = static_cast<MonoScript*>(Object::Produce(MonoScript::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_ProbeScript->InitializeAndRegisterScript(core::string(), kDemoBodyProbeScriptClass, script.nameSpace.c_str(),
                                               script.assemblyName.c_str(), false);
    m_ProbeScript->SetName(kDemoBodyProbeScriptClass);
    DozuZerorarod* probe = static_cast<DozuZerorarod*>(Object::Produce(DozuZerorarod::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    GameObject::AddComponentInternal(probeHolder, *probe);
    probe->SetScript(m_ProbeScript);
    scene.AddObject(*m_ProbeScript, kDemoBodyProbeScriptLocalID);
    scene.AddObject(*probe, kDemoBodyProbeComponentLocalID);
}

DemoBodiesSceneObjects::~DemoBodiesSceneObjects()
{
    DestroyObjectHighLevel(m_Ball, true);
    DestroyObjectHighLevel(m_Drifter, true);
    if (m_ProbeScript != nullptr)
        DestroySingleObject(m_ProbeScript);
}
