#include "Tools/korvi-gamefolder/DemoAnimation.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

AnimationClip* MakeDemoLegacySwingClip()
{
    AnimationClip* clip = MakeDemoObject<AnimationClip>();
    clip->SetName(kDemoLegacyClipName);
    clip->SetLegacy(true);
    clip->SetWrapMode(2);
    // One turn about y: the half turn at 1 s, the full (-identity) at the end.
    AnimationCurveQuat turn;
    turn.AddKey(AnimationCurveQuat::Keyframe(0.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F)));
    turn.AddKey(AnimationCurveQuat::Keyframe(kDemoLegacyClipLength * 0.5F, Quaternionf(0.0F, 1.0F, 0.0F, 0.0F)));
    turn.AddKey(AnimationCurveQuat::Keyframe(kDemoLegacyClipLength, Quaternionf(0.0F, 0.0F, 0.0F, -1.0F)));
    clip->AddQuaternionCurve(turn, "");
    AnimationClip::Events events(2);
    for (int i = 0; i < 2; i++)
    {
        events[i].time = kDemoLegacyClipEventTimes[i];
        events[i].functionName = kDemoLegacyClipEvent;
        events[i].intParameter = i + 1;
    }
    clip->SetRuntimeEvents(events);
    return clip;
}

DemoAnimationSceneObjects::DemoAnimationSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script)
{
    if (script.assemblyName.empty())
        return;
    int64_t id = kDemoClipProbeFirstLocalID;
    m_Probe = &CreateGameObject(kDemoClipProbeName, "Transform", "Animation", nullptr);
    // The clip lives in the resources container: the scene refers to it there.
    const int kClipPlaceholderID = -2400002;
    scene.MapReference(kClipPlaceholderID, scene.AddExternal(kDemoResourcesFile), kDemoLegacyClipLocalID);
    Animation& animation = *m_Probe->QueryComponent<Animation>();
    animation.SetClip(PPtr<AnimationClip>(kClipPlaceholderID));
    animation.SetClips(Animation::Animations(1, PPtr<AnimationClip>(kClipPlaceholderID)));
    animation.SetPlayAutomatically(true);
    id = AddDemoObjectWithComponents(scene, *m_Probe, id);
    m_Script = MakeDemoScript(kDemoClipProbeName, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*m_Probe, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

DemoAnimationSceneObjects::~DemoAnimationSceneObjects()
{
    if (m_Probe != nullptr)
        DestroyObjectHighLevel(m_Probe, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}
