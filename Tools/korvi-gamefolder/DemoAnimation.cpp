/*
 * Builds two animated demo objects and the assets they play: a probe with a legacy clip, and a rig
 * whose Animator moves a child cube from an idle state into a bobbing one. The clips, avatar and
 * controller live in the resources container under fixed local identifiers; the scene holders
 * reach them through placeholder IDs mapped to that external file. The bob curve, the avatar and
 * the scene's cube share one name, because the curve finds its target by path. The holders destroy
 * what they create, so they must outlive the writers' use of it.
 */
#include "Tools/korvi-gamefolder/DemoAnimation.h"
#include <cmath>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnivoraClipBuilder.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"

// Makes the clip for the Animation component: a full turn with two events. The caller owns the
// result. The curve's empty path targets the object that carries the component, not a child.
AnimationClip* MakeDemoLegacySwingClip()
{
    AnimationClip* clip = MakeDemoObject<AnimationClip>();
    clip->SetName(kDemoLegacyClipName);
    clip->SetLegacy(true);
    clip->SetWrapMode(2);
    // One turn about y: the half turn at 1 s, the full (-identity) at the end.
    AnimationCurveQuat turn;
    turn.AddKey(AnimationCurveQuat::Keyframe(0.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F)));
    // A turn by angle a about y is (0, sin(a/2), 0, cos(a/2)), so 180 degrees gives (0, 1, 0, 0)
    // and 360 gives (0, 0, 0, -1). Without this middle key the curve would run from w = 1 to w =
    // -1 with no y part, and so with no axis to turn about. Both ends show the same orientation,
    // so a repeat has no jump.
    turn.AddKey(AnimationCurveQuat::Keyframe(kDemoLegacyClipLength * 0.5F, Quaternionf(0.0F, 1.0F, 0.0F, 0.0F)));
    turn.AddKey(AnimationCurveQuat::Keyframe(kDemoLegacyClipLength, Quaternionf(0.0F, 0.0F, 0.0F, -1.0F)));
    clip->AddQuaternionCurve(turn, "");
    AnimationClip::Events events(2);
    for (int i = 0; i < 2; i++)
    {
        // Both events call the same function; the parameter, 1 for the first and 2 for the second,
        // tells them apart.
        events[i].time = kDemoLegacyClipEventTimes[i];
        events[i].functionName = kDemoLegacyClipEvent;
        events[i].intParameter = i + 1;
    }
    clip->SetRuntimeEvents(events);
    return clip;
}

// Gives the clip its muscle form, the data an Animator plays. The callback runs once, before this
// returns, so it may capture locals by reference. If preparing or building fails, the clip is left
// without a runtime asset and the caller gets no signal. The muscle data comes from the clip's own
// allocator, so it must not be freed separately.
void BuildDemoLoopingMuscleClip(AnimationClip& clip, float length, const std::function<void(AnivoraClipBuilder&)>& addCurves)
{
    AnivoraClipBuilder builder;
    builder.startTime = 0.0F;
    builder.stopTime = length;
    builder.sampleRate = clip.GetSampleRate();
    addCurves(builder);
    if (!PrepareClipBuilder(builder))
        return;
    anivora::animation::ClipMuscleConstant* muscle = BuildMuscleClip(builder, clip.GetBindingConstant(), clip.GetClipAllocator());
    if (muscle == nullptr)
        return;
    AnimationClipSettings settings;
    settings.startTime = 0.0F;
    settings.stopTime = length;
    settings.loopTime = true;
    // The loop flag and time range are patched into the finished muscle data, so this has to
    // follow the build.
    PatchMuscleClipWithInfo(settings, false, *muscle);
    // The size is the reader's first reservation; it grows past it if needed.
    const uint32_t kMuscleClipReservation = 16384;
    clip.SetRuntimeAsset(muscle, kMuscleClipReservation);
}

// Makes the bob clip, with the same position curve stored twice: once as an ordinary curve on the
// clip and once in its muscle form.
AnimationClip* MakeDemoCubeBobClip()
{
    AnimationClip* clip = MakeDemoObject<AnimationClip>();
    clip->SetName(kDemoCubeBobClipName);
    // Keys every 1/8 s with the sine's own slopes: the segments follow it
    // to well within a millimetre.
    AnimationCurveVec3 bob;
    const int kKeys = 16;
    const double pi = 3.14159265358979323846;
    // The bound is inclusive, which makes 17 keys for 16 segments. The sine has a period of 2 s:
    // at t = 0.5 the height is the full amplitude with slope 0, and at t = 2 height and slope are
    // back at their values for t = 0. The loop is seamless only while the clip length is a whole
    // number of periods.
    for (int i = 0; i <= kKeys; i++)
    {
        const double t = kDemoBobClipLength * i / kKeys;
        const float y = float(kDemoBobClipAmplitude * std::sin(pi * t));
        const float slope = float(kDemoBobClipAmplitude * pi * std::cos(pi * t));
        bob.AddKey(AnimationCurveVec3::Keyframe(float(t), Vector3f(0.0F, y, 0.0F), Vector3f(0.0F, slope, 0.0F), Vector3f(0.0F, slope, 0.0F)));
    }
    clip->AddPositionCurve(bob, kDemoDancerRootName);
    AnimationEvent top;
    top.time = kDemoBobClipEventTime;
    top.functionName = kDemoBobClipEvent;
    top.floatParameter = kDemoBobClipEventValue;
    clip->SetRuntimeEvents(AnimationClip::Events(1, top));

    BuildDemoLoopingMuscleClip(*clip, kDemoBobClipLength,
                               [&bob](AnivoraClipBuilder& builder) { AddPositionCurveToClipBuilder(bob, kDemoDancerRootName, builder, false); });
    return clip;
}

// Without a script assembly nothing is created or written, and the destructor's null tests cover
// that case. Otherwise the probe takes consecutive local identifiers, starting at the fixed first
// one.
DemoAnimationSceneObjects::DemoAnimationSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script)
{
    if (script.assemblyName.empty())
        return;
    int64_t id = kDemoClipProbeFirstLocalID;
    m_Probe = &CreateGameObject(kDemoClipProbeName, "Transform", "Animation", nullptr);
    // The clip lives in the resources container: the scene refers to it there.
    const int kClipPlaceholderID = -2400002;
    // The placeholder stands for a clip that has no object here. It has to be mapped to the
    // external file's identifier so that the two references set below can be written.
    scene.MapReference(kClipPlaceholderID, scene.AddExternal(kDemoResourcesFile), kDemoLegacyClipLocalID);
    Animation& animation = *m_Probe->QueryComponent<Animation>();
    animation.SetClip(PPtr<AnimationClip>(kClipPlaceholderID));
    animation.SetClips(Animation::Animations(1, PPtr<AnimationClip>(kClipPlaceholderID)));
    animation.SetPlayAutomatically(true);
    // Returns the next free identifier. The script component is attached after this call, so it is
    // added and numbered by hand below.
    id = AddDemoObjectWithComponents(scene, *m_Probe, id);
    m_Script = MakeDemoScript(kDemoClipProbeName, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*m_Probe, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

// The game object goes first, taking the script component with it, and then the script asset which
// that component refers to.
DemoAnimationSceneObjects::~DemoAnimationSceneObjects()
{
    if (m_Probe != nullptr)
        DestroyObjectHighLevel(m_Probe, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}

// Gives the full path, layer name, dot, state name. Its hash identifies the state and also keys
// the behaviour table, so both must be built from this function. The index is not range-checked.
std::string DemoDancerStatePath(int state) { return std::string(kDemoDancerLayerName) + "." + kDemoDancerStateNames[state]; }

// Makes an avatar with a skeleton of one node. If the scratch data cannot be built, the caller
// still gets a named avatar, but one without an asset.
Avatar* MakeDemoDancerAvatar()
{
    // Built in scratch memory; the avatar keeps its own copy.
    anivora::memory::ChainedAllocator scratch;
    anivora::skeleton::Skeleton* skeleton = anivora::skeleton::CreateSkeleton(1, 0, scratch);
    anivora::skeleton::SkeletonPose* pose = anivora::skeleton::CreateSkeletonPose<math::trsX>(skeleton, scratch);
    anivora::animation::AvatarConstant* constant =
        skeleton != nullptr && pose != nullptr
            ? anivora::animation::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, math::trsIdentity(), scratch)
            : nullptr;
    Avatar* avatar = MakeDemoObject<Avatar>();
    avatar->SetName(kDemoDancerAvatarName);
    if (constant == nullptr)
        return avatar;
    // The root's path is empty; its name is the dancer's.
    skeleton->m_ID[0] = anivora::crc32("");
    uint32_t* names = static_cast<uint32_t*>(scratch.Allocate(sizeof(uint32_t), 4));
    // The count is raised only once the array is in place, so it never announces an entry that is
    // not there.
    if (names != nullptr && constant->m_SkeletonNameIDArray.Set(names))
    {
        names[0] = anivora::crc32(kDemoDancerRootName);
        constant->m_SkeletonNameIDCount = 1;
    }
    TOSVector tos;
    // Both strings hashed above are entered in the table that goes with the asset.
    ProccessString(tos, "");
    ProccessString(tos, kDemoDancerRootName);
    avatar->SetAsset(constant, tos);
    return avatar;
}

// Assembles the controller from the inside out: parameter, states, state machine, layer, then the
// constant that ties them together. The parts come from the controller's own allocator and so live
// as long as it does. When a part cannot be allocated, the early returns hand back a controller
// with name and clips but no asset. defaultState must be a valid state index, and bobBehaviour, if
// given, must be a DozuZerorarod, because its ID is stored as a reference to one.
AnimatorController* MakeDemoDancerController(const AnimationClipVector& clips, Object* bobBehaviour, int defaultState)
{
    using namespace anivora::statemachine;
    AnimatorController* controller = MakeDemoObject<AnimatorController>();
    controller->SetName(kDemoDancerControllerName);
    controller->SetAnimationClips(clips);
    anivora::memory::ChainedAllocator& a = controller->GetControllerAllocator();
    TOSVector tos;
    const uint32_t speedID = ProccessString(tos, kDemoDancerSpeedParameter);
    const uint32_t types[1] = {anivora::kValueTypeFloat};
    anivora::ValueArrayConstant* values = anivora::CreateValueArrayConstant(types, 1, a);
    anivora::ValueArray* defaults = values != nullptr ? anivora::CreateValueArray(values, a) : nullptr;
    if (defaults == nullptr)
        return controller;
    values->m_ValueArray[0].m_ID = speedID;
    // The default is stored through the parameter's m_Index, its slot among the float values,
    // rather than by its position in the parameter list.
    defaults->m_FloatValues[values->m_ValueArray[0].m_Index] = 1.0F;

    StateConstant* states[kDemoDancerStateCount] = {};
    for (int s = 0; s < kDemoDancerStateCount; s++)
    {
        const uint32_t nameID = ProccessString(tos, kDemoDancerStateNames[s]);
        const uint32_t pathID = ProccessString(tos, DemoDancerStatePath(s).c_str());
        TransitionConstant* toBob = nullptr;
        if (s == 0)
        {
            // Idle -> Bob when Idle has played once, blended over 0.25 s.
            const std::string name = BuildTransitionName(kDemoDancerStateNames[0], kDemoDancerStateNames[kDemoDancerBobState]).c_str();
            const uint32_t transitionID = ProccessString(tos, name.c_str());
            toBob = CreateTransitionConstant(nullptr, 0, kDemoDancerBobState, 0.25F, 0.0F, 1.0F, true, false, 0, true, false, transitionID,
                                             transitionID, 0, a);
        }
        // Bob alone gets a tree, for clip 0, and only if the list has a clip for that index to
        // name. Other states pass a null tree in their single motion slot and so play nothing.
        anivora::animation::BlendTreeConstant* tree =
            s == kDemoDancerBobState && !clips.empty() ? anivora::animation::CreateBlendTreeConstant(0u, a) : nullptr;
        states[s] = CreateStateConstant(toBob != nullptr ? &toBob : nullptr, toBob != nullptr ? 1 : 0, 1.0F, true, true, &tree, 1, nameID, pathID,
                                        pathID, 0, true, false, a);
        if (states[s] == nullptr)
            return controller;
    }
    // The loop above returned on any null state, so this access is valid. Bob's speed now follows
    // the parameter, whose default of 1.0 leaves it at normal rate.
    states[kDemoDancerBobState]->m_SpeedParamID = speedID;
    StateMachineConstant* machine = CreateStateMachineConstant(states, kDemoDancerStateCount, uint32_t(defaultState), nullptr, 0, nullptr, 0, 1, a);
    anivora::animation::LayerConstant* layer = machine != nullptr ? anivora::animation::CreateLayerConstant(0, 0, a) : nullptr;
    if (layer == nullptr)
        return controller;
    layer->m_Binding = ProccessString(tos, kDemoDancerLayerName);
    layer->m_DefaultWeight = 1.0F;
    anivora::animation::ControllerConstant* constant = anivora::animation::CreateControllerConstant(1, &layer, 1, &machine, values, defaults, 0, a);
    // Set only now, since states, transition and layer kept adding strings to the table up to this
    // point.
    controller->SetTOS(tos);
    controller->SetControllerAsset(constant, 0);
    if (bobBehaviour != nullptr)
    {
        StateMachineBehaviourVector behaviours(kMemDynamicArray);
        behaviours.push_back(PPtr<DozuZerorarod>(bobBehaviour->GetInstanceID()));
        StateMachineBehaviourVectorDescription description;
        // One logger on both states: it tells them apart by the state's hash.
        uint32_t keys[2] = {anivora::crc32(DemoDancerStatePath(0).c_str()), anivora::crc32(DemoDancerStatePath(kDemoDancerBobState).c_str())};
        // The ranges are appended in ascending key order. Which path hashes lower cannot be told
        // from the state order, so the two are compared and swapped if needed.
        if (keys[1] < keys[0])
            std::swap(keys[0], keys[1]);
        for (uint32_t key : keys)
            description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{key, 0}, StateRange{0, 1}));
        // The lookup goes state key, range {0, 1}, one index starting at 0, and that index is 0:
        // the logger in behaviours. Both states share this single entry.
        description.m_StateMachineBehaviourIndices.push_back(0);
        controller->SetBehaviours(behaviours, description);
    }
    return controller;
}

// Creates the dancer's assets and adds them to the resources file. Without a game assembly the
// logger is left out, and the controller is built with no behaviours.
DemoDancerAssets::DemoDancerAssets(SerializedFileWriter& resources, const std::string& gameAssembly)
{
    Object* logger = nullptr;
    if (!gameAssembly.empty())
    {
        FirstSceneScript script;
        script.className = kDemoStateLoggerClass;
        script.nameSpace = kDemoCameraScriptNamespace;
        script.assemblyName = gameAssembly;
        MonoScript* asset = MakeDemoScript(kDemoStateLoggerClass, script);
        DozuZerorarod* behaviour = MakeDemoObject<DozuZerorarod>();
        behaviour->SetScript(asset);
        behaviour->SetName(kDemoStateLoggerClass);
        resources.AddObject(*asset, kDemoStateLoggerScriptLocalID);
        resources.AddObject(*behaviour, kDemoStateLoggerLocalID);
        m_Objects.push_back(asset);
        m_Objects.push_back(behaviour);
        logger = behaviour;
    }
    Avatar* avatar = MakeDemoDancerAvatar();
    AnimationClip* bob = MakeDemoCubeBobClip();
    resources.AddObject(*bob, kDemoBobClipLocalID);
    m_Objects.push_back(bob);
    AnimationClipVector clips(kMemDynamicArray);
    // The bob must be the first clip, because the controller's blend tree refers to it by index 0.
    clips.push_back(PPtr<AnimationClip>(bob->GetInstanceID()));
    AnimatorController* controller = MakeDemoDancerController(clips, logger);
    resources.AddObject(*avatar, kDemoDancerAvatarLocalID);
    resources.AddObject(*controller, kDemoDancerControllerLocalID);
    m_Objects.push_back(avatar);
    m_Objects.push_back(controller);
}

DemoDancerAssets::~DemoDancerAssets()
{
    for (Object* object : m_Objects)
        DestroySingleObject(object);
}

// Writes the rig and its cube in every case, and the two script components only when an assembly
// is named. The position belongs on the rig: the clip overwrites the cube's local position with
// (0, y, 0), so an offset placed on the cube would be lost.
DemoDancerSceneObjects::DemoDancerSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets,
                                               const FirstSceneScript& script)
{
    int64_t id = kDemoDancerFirstLocalID;
    m_Rig = &CreateGameObject(kDemoDancerRigName, "Transform", "Animator", nullptr);
    m_Rig->GetComponentTransform().SetLocalPosition(kDemoDancerPosition);
    // The avatar and controller live in the resources container.
    const int kAvatarPlaceholderID = -2400004;
    const int kControllerPlaceholderID = -2400006;
    const int resources = scene.AddExternal(kDemoResourcesFile);
    scene.MapReference(kAvatarPlaceholderID, resources, kDemoDancerAvatarLocalID);
    scene.MapReference(kControllerPlaceholderID, resources, kDemoDancerControllerLocalID);
    Animator& animator = *m_Rig->QueryComponent<Animator>();
    animator.SetUpdateMode(Animator::kUpdateNormal);
    animator.SetCullingMode(Animator::kCullAlwaysAnimate);
    // Stored references only: the writer does not build the animator.
    animator.SetStoredReferences(PPtr<Avatar>(kAvatarPlaceholderID), PPtr<RuntimeAnimatorController>(kControllerPlaceholderID));

    // The name must equal the path used by the bob curve, which is resolved from the Animator's
    // object down to this child.
    GameObject& dancer = CreateGameObject(kDemoDancerRootName, "Transform", "MeshFilter", "MeshRenderer", nullptr);
    Transform& transform = dancer.GetComponentTransform();
    transform.SetParent(&m_Rig->GetComponentTransform(), Transform::kLocalPositionStays);
    transform.SetLocalPosition(Vector3f(0.0f, 0.0f, 0.0f));
    transform.SetLocalScale(Vector3f(kDemoDancerScale, kDemoDancerScale, kDemoDancerScale));
    scene.MapReference(cubeAssets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoCubeMeshLocalID);
    scene.MapReference(cubeAssets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoCubeMaterialLocalID);
    // The rig after its child is in place, so that its transform lists it.
    id = AddDemoObjectWithComponents(scene, *m_Rig, id);
    AddMeshGameObjectToScene(scene, dancer, cubeAssets.GetMesh()->GetInstanceID(), cubeAssets.GetMaterial()->GetInstanceID(), id);
    // The cube used four identifiers: game object, transform, filter and renderer.
    id += 4;

    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoDancerProbeClass, script);
    DozuZerorarod* probe = &AddDemoScriptComponent(*m_Rig, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*probe, id++);
    // The driver moves the controller through its script API.
    m_DriverScript = MakeDemoScript(kDemoAnimatorDriverClass, script);
    DozuZerorarod* driver = &AddDemoScriptComponent(*m_Rig, *m_DriverScript);
    // The driver's pair has its own fixed identifiers instead of continuing the run in id.
    scene.AddObject(*m_DriverScript, kDemoAnimatorDriverFirstLocalID);
    scene.AddObject(*driver, kDemoAnimatorDriverFirstLocalID + 1);
}

// No pointer to the cube is kept, since it is the rig's child and is destroyed with it. The script
// assets follow once their components are gone.
DemoDancerSceneObjects::~DemoDancerSceneObjects()
{
    if (m_Rig != nullptr)
        DestroyObjectHighLevel(m_Rig, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_DriverScript != nullptr)
        DestroySingleObject(m_DriverScript);
}
