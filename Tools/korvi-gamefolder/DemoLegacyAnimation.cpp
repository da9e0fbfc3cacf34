/*
 * Builds an animated beacon for the demo scene: a small cube that bobs and turns, with a child
 * point light whose intensity glows up and down. Two legacy clips drive it, and two plain
 * functions compute the same height and intensity for a given time, so clips and functions must be
 * changed together. The scene holder creates the beacon, its lamp and the clips, adds them to the
 * writer under consecutive local identifiers, and attaches two script components when a game
 * assembly is given. It owns all of these until its destructor runs.
 */
#include "Tools/korvi-gamefolder/DemoLegacyAnimation.h"
#include <cmath>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    const char* const kDemoAnimationProbeName = "AnimationProbe";
    const char* const kDemoLegacyStateReaderName = "LegacyStateReader";
    const int kLightClassID = 108;

    // Linear keys: each key's slopes point at its neighbours.
    template<class Curve, class Value>
    Curve Linear(const std::vector<std::pair<float, Value> >& points)
    {
        // Times must rise strictly, since equal neighbours would divide by zero. From (0, 1) to
        // (0.5, 3) both facing slopes are 2 * (1 / 0.5) = 4, which makes the segment a straight
        // line. The first key's inSlope and the last key's outSlope keep the key's defaults.
        Curve curve;
        for (size_t i = 0; i < points.size(); i++)
        {
            typename Curve::Keyframe key(points[i].first, points[i].second);
            if (i > 0)
                key.inSlope = (points[i].second - points[i - 1].second) * (1.0f / (points[i].first - points[i - 1].first));
            if (i + 1 < points.size())
                key.outSlope = (points[i + 1].second - points[i].second) * (1.0f / (points[i + 1].first - points[i].first));
            curve.AddKey(key);
        }
        return curve;
    }
}

// Mirrors the ping-pong glow clip in closed form, for t of zero or more. The phase runs from 0 to
// 2: at one and a half lengths it is 1.5, so up is 0.5 and the intensity is halfway back down.
float DemoGlowIntensityAt(float t)
{
    const float phase = std::fmod(t, 2.0f * kDemoGlowLength) / kDemoGlowLength;
    const float up = phase < 1.0f ? phase : 2.0f - phase;
    return kDemoGlowFrom + (kDemoGlowTo - kDemoGlowFrom) * up;
}

// Gives the height above kDemoBeaconPosition, not a world height, for t of zero or more. A quarter
// and three quarters of the period both give half of kDemoBobHeight, and the middle gives all of
// it.
float DemoBobHeightAt(float t)
{
    const float phase = std::fmod(t, kDemoBobLength) / kDemoBobLength;
    return phase < 0.5f ? 2.0f * kDemoBobHeight * phase : 2.0f * kDemoBobHeight * (1.0f - phase);
}

AnimationClip* MakeDemoBobClip()
{
    AnimationClip* clip = MakeDemoObject<AnimationClip>();
    clip->SetName(kDemoBobClipName);
    clip->SetLegacy(true);
    // DemoBobHeightAt starts over after each kDemoBobLength, so the wrap mode has to keep
    // repeating the clip.
    clip->SetWrapMode(2);
    const Vector3f base = kDemoBeaconPosition;
    const Vector3f up(0.0f, kDemoBobHeight, 0.0f);
    // The curve replaces the local position rather than adding to it, hence the base in each key.
    // Equal first and last keys avoid a jump when the clip restarts.
    clip->AddPositionCurve(Linear<AnimationCurveVec3, Vector3f>({{0.0f, base}, {0.5f * kDemoBobLength, base + up}, {kDemoBobLength, base}}), "");
    // Euler keys keep the full turn; as quaternions, 0 and 360 degrees would be the same rotation
    // and nothing would move.
    clip->AddEulerCurve(Linear<AnimationCurveVec3, Vector3f>({{0.0f, Vector3f(0, 0, 0)}, {kDemoBobLength, Vector3f(0, 360.0f, 0)}}), "");
    clip->ClipWasModified();
    return clip;
}

AnimationClip* MakeDemoGlowClip()
{
    AnimationClip* clip = MakeDemoObject<AnimationClip>();
    clip->SetName(kDemoGlowClipName);
    clip->SetLegacy(true);
    clip->SetWrapMode(4);  // ping-pong: up in one second, down in the next
    AnimationCurve intensity = Linear<AnimationCurve, float>({{0.0f, kDemoGlowFrom}, {kDemoGlowLength, kDemoGlowTo}});
    // The path is relative to the object with the Animation, so the lamp must stay a direct child
    // of the beacon under exactly this name.
    clip->AddFloatCurve(intensity, kDemoBeaconLampName, kLightClassID, "m_Intensity");
    clip->ClipWasModified();
    return clip;
}

DemoLegacyAnimationSceneObjects::DemoLegacyAnimationSceneObjects(SerializedFileWriter& scene, int sharedFileIndex,
                                                                 const DemoCubeSharedAssets& cubeAssets, const FirstSceneScript& script)
{
    // Next free local identifier. The order of the additions below fixes each object's identifier,
    // so inserting one shifts those after it.
    int64_t id = kDemoBeaconFirstLocalID;
    m_Beacon = &CreateGameObject(kDemoBeaconName, "Transform", "MeshFilter", "MeshRenderer", "Animation", nullptr);
    Transform& transform = m_Beacon->GetComponentTransform();
    transform.SetLocalPosition(kDemoBeaconPosition);
    transform.SetLocalScale(Vector3f(kDemoBeaconScale, kDemoBeaconScale, kDemoBeaconScale));
    scene.MapReference(cubeAssets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoCubeMeshLocalID);
    scene.MapReference(cubeAssets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoCubeMaterialLocalID);

    m_Clips.push_back(MakeDemoBobClip());
    m_Clips.push_back(MakeDemoGlowClip());
    Animation& animation = *m_Beacon->QueryComponent<Animation>();
    // Automatic playing starts this default clip only; the glow clip is merely available by being
    // in the list.
    animation.SetClip(PPtr<AnimationClip>(m_Clips[0]));
    animation.SetClips(Animation::Animations{PPtr<AnimationClip>(m_Clips[0]), PPtr<AnimationClip>(m_Clips[1])});
    animation.SetPlayAutomatically(true);
    animation.SetCullingType(Animation::kCulling_AlwaysAnimate);
    // The mesh and material go in first: the four mesh objects take the block's first identifiers.
    AddMeshGameObjectToScene(scene, *m_Beacon, cubeAssets.GetMesh()->GetInstanceID(), cubeAssets.GetMaterial()->GetInstanceID(), id);
    id += 4;
    scene.AddObject(animation, id++);

    GameObject& lamp = CreateGameObject(kDemoBeaconLampName, "Transform", "Light", nullptr);
    lamp.GetComponentTransform().SetParent(&transform, Transform::kLocalPositionStays);
    // In the beacon's scaled and rotated space: the world distance is 2 * kDemoBeaconScale, and
    // the lamp circles as the beacon turns.
    lamp.GetComponentTransform().SetLocalPosition(Vector3f(0.0f, 0.0f, -2.0f));
    Light& light = *lamp.QueryComponent<Light>();
    light.SetType(kLightPoint);
    light.SetRange(1.5f);
    light.SetColor(ColorRGBAf(0.3f, 0.8f, 1.0f, 1.0f));
    // Equals the glow clip's first key, so the light does not jump when that clip starts.
    light.SetIntensity(kDemoGlowFrom);
    id = AddDemoObjectWithComponents(scene, lamp, id);
    for (AnimationClip* clip : m_Clips)
        scene.AddObject(*clip, id++);

    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoAnimationProbeName, script);
    DozuZerorarod* probe = &AddDemoScriptComponent(*m_Beacon, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*probe, id++);
    // The state reader takes its identifiers from a block of its own.
    m_ReaderScript = MakeDemoScript(kDemoLegacyStateReaderName, script);
    DozuZerorarod* reader = &AddDemoScriptComponent(*m_Beacon, *m_ReaderScript);
    scene.AddObject(*m_ReaderScript, kDemoLegacyStateReaderFirstLocalID);
    scene.AddObject(*reader, kDemoLegacyStateReaderFirstLocalID + 1);
}

// The beacon goes first, taking the lamp with it, because its components refer to the clips and
// scripts destroyed after it.
DemoLegacyAnimationSceneObjects::~DemoLegacyAnimationSceneObjects()
{
    if (m_Beacon != nullptr)
        DestroyObjectHighLevel(m_Beacon, true);
    for (AnimationClip* clip : m_Clips)
        DestroySingleObject(clip);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_ReaderScript != nullptr)
        DestroySingleObject(m_ReaderScript);
}
