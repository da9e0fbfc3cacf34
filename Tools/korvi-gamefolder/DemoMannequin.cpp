/*
 * Makes a small humanoid of bones and boxes, together with an avatar, a looping wave clip and a
 * controller that plays it, and writes them all into the scene. MakeDemoMannequin builds the
 * skeleton in T-pose first, because the avatar is built from that pose and the clip is then
 * recorded by posing the same bones and reading them back through the avatar. The scene holder
 * takes over the finished objects, hands out consecutive local IDs and destroys the objects in the
 * end. The bone table, the list of bone objects and the arm indices all rely on one shared order.
 */
#include "Tools/korvi-gamefolder/DemoMannequin.h"
#include <cmath>
#include <string>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnivoraClipBuilder.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // The x size alone decides whether a bone gets a box. A box is made by scaling the bone's own
    // transform, so only bones without children may have one; otherwise the scale would carry over
    // to the children's offsets.
    struct Bone
    {
        const char* name;
        // An index into kBones that must be smaller than the bone's own, as parents are looked up
        // among the bones already made.
        int parent;  // -1: the rig
        float x, y, z;  // T-pose, in the rig's space
        float box[3];   // a box's size on the bone, 0 for none
    };
    // Arms straight out (the T-pose the avatar is built in).
    const Bone kBones[] = {
        {"Hips", -1, 0.0f, 0.5f, 0.0f, {0, 0, 0}},
        {"LeftUpperLeg", 0, -0.08f, 0.47f, 0.0f, {0, 0, 0}},
        {"LeftLowerLeg", 1, -0.08f, 0.27f, 0.01f, {0, 0, 0}},
        {"LeftFoot", 2, -0.08f, 0.05f, 0.0f, {0.06f, 0.04f, 0.12f}},
        {"RightUpperLeg", 0, 0.08f, 0.47f, 0.0f, {0, 0, 0}},
        {"RightLowerLeg", 4, 0.08f, 0.27f, 0.01f, {0, 0, 0}},
        {"RightFoot", 5, 0.08f, 0.05f, 0.0f, {0.06f, 0.04f, 0.12f}},
        {"Spine", 0, 0.0f, 0.6f, 0.0f, {0, 0, 0}},
        {"Head", 7, 0.0f, 0.9f, 0.0f, {0.16f, 0.16f, 0.16f}},
        {"LeftUpperArm", 7, -0.1f, kDemoMannequinShoulderHeight, 0.0f, {0, 0, 0}},
        {"LeftLowerArm", 9, -0.28f, kDemoMannequinShoulderHeight, -0.01f, {0, 0, 0}},
        {"LeftHand", 10, -0.1f - kDemoMannequinArmLength, kDemoMannequinShoulderHeight, 0.0f, {0.07f, 0.07f, 0.07f}},
        {"RightUpperArm", 7, 0.1f, kDemoMannequinShoulderHeight, 0.0f, {0, 0, 0}},
        {"RightLowerArm", 12, 0.28f, kDemoMannequinShoulderHeight, -0.01f, {0, 0, 0}},
        {"RightHand", 13, 0.1f + kDemoMannequinArmLength, kDemoMannequinShoulderHeight, 0.0f, {0.07f, 0.07f, 0.07f}},
    };
    const int kBoneCount = int(sizeof(kBones) / sizeof(kBones[0]));
    // Positions in kBones, to be updated whenever rows are inserted before them.
    const int kLeftUpperArm = 9, kRightUpperArm = 12;
    const int kSamples = 32;  // over the clip's 2 s

    Quaternionf AboutZ(float degrees)
    {
        // Half the angle in radians, as a quaternion needs: 90 degrees give h = 0.785 and the
        // rotation (0, 0, 0.707, 0.707).
        const float h = degrees * 3.14159265f / 360.0f;
        return Quaternionf(0.0f, 0.0f, std::sin(h), std::cos(h));
    }
    // A raised cosine: 0 at the start, the full angle at half the length and 0 again at the end.
    // Its slope is also 0 at both ends, so the loop closes without a jerk.
    float WaveDegrees(float t) { return 0.5f * kDemoMannequinWaveDegrees * (1.0f - std::cos(3.14159265f * t * 2.0f / kDemoMannequinWaveLength)); }

    // Hanging arms: the T-pose's arms turned down about z; the right one
    // raised by the wave's angle.
    void Pose(std::vector<GameObject*>& bones, float waveDegrees)
    {
        // The left arm points along -x and the right one along +x, so they need opposite turns to
        // hang down. A wave angle of 90 would bring the right arm back to the T-pose.
        bones[kLeftUpperArm]->GetComponentTransform().SetLocalRotation(AboutZ(90.0f));
        bones[kRightUpperArm]->GetComponentTransform().SetLocalRotation(AboutZ(waveDegrees - 90.0f));
    }

    // Keys at each sample with central-difference slopes.
    AnimationCurve SampledCurve(const std::vector<float>& values)
    {
        AnimationCurve curve;
        const float step = kDemoMannequinWaveLength / float(kSamples);
        for (int i = 0; i <= kSamples; i++)
        {
            // The neighbours wrap around the loop. The last sample repeats the first, so the one
            // before sample 0 is 31 and the one after sample 32 is 1; the two end keys thus get
            // the same slope. The values must hold kSamples + 1 entries.
            const float before = values[size_t(i == 0 ? kSamples - 1 : i - 1)], after = values[size_t(i == kSamples ? 1 : i + 1)];
            const float slope = (after - before) / (2.0f * step);
            curve.AddKey(AnimationCurve::Keyframe(step * float(i), values[size_t(i)], slope, slope));
        }
        return curve;
    }

    // Records the wave by putting the real bones through it and storing what the pose handler
    // reads at each of the 33 samples, then turns every row into a curve and the curves into
    // muscle clip data. The avatar must be built beforehand. On a failure the clip comes back
    // named but without that data, never as null, and the bones may be left in mid-wave, which the
    // caller undoes.
    AnimationClip* MakeWaveClip(std::vector<GameObject*>& bones, Avatar& avatar, Transform& root)
    {
        AnimationClip* clip = MakeDemoObject<AnimationClip>();
        clip->SetName(kDemoMannequinClipName);
        // One row per muscle-clip slot: the root's seven values, then the
        // body muscles.
        const int kRootSlots = 7;
        std::vector<std::vector<float>> rows(size_t(kRootSlots + HumanPoseHandler::kBodyMuscleCount), std::vector<float>(kSamples + 1));
        HumanPoseHandler handler(&avatar, &root);
        for (int i = 0; i <= kSamples; i++)
        {
            Pose(bones, WaveDegrees(kDemoMannequinWaveLength * float(i) / float(kSamples)));
            Vector3f position;
            Quaternionf rotation;
            float muscles[HumanPoseHandler::kMuscleCount];
            if (!handler.GetHumanPose(position, rotation, muscles, HumanPoseHandler::kMuscleCount))
                return clip;
            const float root7[kRootSlots] = {position.x, position.y, position.z, rotation.x, rotation.y, rotation.z, rotation.w};
            for (int r = 0; r < kRootSlots; r++)
                rows[size_t(r)][size_t(i)] = root7[r];
            for (int m = 0; m < HumanPoseHandler::kBodyMuscleCount; m++)
                rows[size_t(kRootSlots + m)][size_t(i)] = muscles[m];
        }
        Pose(bones, 0.0f);

        std::vector<AnimationCurve> curves;
        // Reserving the full count keeps the curves already given to the builder from being moved
        // by a later push_back.
        curves.reserve(rows.size());
        AnivoraClipBuilder builder;
        builder.startTime = 0.0f;
        builder.stopTime = kDemoMannequinWaveLength;
        builder.sampleRate = clip->GetSampleRate();
        for (size_t r = 0; r < rows.size(); r++)
        {
            curves.push_back(SampledCurve(rows[r]));
            KorviEngine::Animation::GenericBinding binding;
            binding.classID = KorviEngine::Animation::kAnimatorBindingClassID;
            binding.customType = KorviEngine::Animation::kMuscleCustomType;
            // Rows 0 to 6 map to the root slots and row 7 to the first muscle, matching the order
            // in which the rows were filled.
            binding.attribute = uint32_t(r < size_t(kRootSlots) ? anivora::animation::kRootStart + int(r)
                                                                 : anivora::animation::kMuscleStart + int(r) - kRootSlots);
            AddGenericCurveToClipBuilder(curves.back(), binding, builder, false);
        }
        if (!PrepareClipBuilder(builder))
            return clip;
        // The muscle data comes from the clip's own allocator, since the clip keeps it after
        // SetRuntimeAsset.
        anivora::animation::ClipMuscleConstant* muscle = BuildMuscleClip(builder, clip->GetBindingConstant(), clip->GetClipAllocator());
        if (muscle == nullptr)
            return clip;
        AnimationClipSettings settings;
        settings.startTime = 0.0f;
        settings.stopTime = kDemoMannequinWaveLength;
        settings.loopTime = true;
        // The body stays where the pose handler read it (no root motion
        // taken out of the clip).
        settings.keepOriginalOrientation = true;
        settings.keepOriginalPositionY = true;
        settings.keepOriginalPositionXZ = true;
        PatchMuscleClipWithInfo(settings, true, *muscle);
        clip->SetRuntimeAsset(muscle, 65536);
        return clip;
    }

    // One layer, one looping state playing the clip.
    AnimatorController* MakeWaveController(AnimationClip& clip)
    {
        using namespace anivora::statemachine;
        // Builds the controller's constants from the inside out: parameter values, blend tree,
        // state, state machine, layer. All come from the controller's own allocator. If a step
        // fails, the controller is returned with its name and clip but without an asset.
        AnimatorController* controller = MakeDemoObject<AnimatorController>();
        controller->SetName(kDemoMannequinControllerName);
        AnimationClipVector clips(kMemDynamicArray);
        clips.push_back(PPtr<AnimationClip>(clip.GetInstanceID()));
        controller->SetAnimationClips(clips);
        anivora::memory::ChainedAllocator& a = controller->GetControllerAllocator();
        TOSVector tos;
        const uint32_t types[1] = {anivora::kValueTypeFloat};
        anivora::ValueArrayConstant* values = anivora::CreateValueArrayConstant(types, 1, a);
        anivora::ValueArray* defaults = values != nullptr ? anivora::CreateValueArray(values, a) : nullptr;
        if (defaults == nullptr)
            return controller;
        // ProccessString returns a string's ID and notes the string in tos, so SetTOS has to come
        // after the last of these calls.
        values->m_ValueArray[0].m_ID = ProccessString(tos, "Speed");
        defaults->m_FloatValues[values->m_ValueArray[0].m_Index] = 1.0f;
        const uint32_t nameID = ProccessString(tos, kDemoMannequinClipName);
        // The state's full path starts with the layer's name, so this prefix and the layer's
        // binding below must stay the same text.
        const uint32_t pathID = ProccessString(tos, (std::string("Base Layer.") + kDemoMannequinClipName).c_str());
        // The 0 is the clip's index in the controller's clip list, which has this one entry.
        anivora::animation::BlendTreeConstant* tree = anivora::animation::CreateBlendTreeConstant(0u, a);
        StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, false, true, &tree, 1, nameID, pathID, pathID, 0, true, false, a);
        // Each step runs only if the one before gave a result, so the single test of layer below
        // covers the state and the machine as well.
        StateMachineConstant* machine = state != nullptr ? CreateStateMachineConstant(&state, 1, 0, nullptr, 0, nullptr, 0, 1, a) : nullptr;
        anivora::animation::LayerConstant* layer = machine != nullptr ? anivora::animation::CreateLayerConstant(0, 0, a) : nullptr;
        if (layer == nullptr)
            return controller;
        layer->m_Binding = ProccessString(tos, "Base Layer");
        layer->m_DefaultWeight = 1.0f;
        // The whole body: an empty mask would let no muscle through.
        static_cast<anivora::human::HumanPoseMask&>(layer->m_BodyMask) = anivora::human::FullBodyMask();
        anivora::animation::ControllerConstant* constant = anivora::animation::CreateControllerConstant(1, &layer, 1, &machine, values, defaults, 0, a);
        controller->SetTOS(tos);
        controller->SetControllerAsset(constant, 0);
        return controller;
    }
}

// Creates the whole figure without touching any file; the caller owns everything in the result.
// The avatar, clip and controller are set even when building one of them failed.
DemoMannequin MakeDemoMannequin()
{
    DemoMannequin m;
    m.rig = &CreateGameObject(kDemoMannequinName, "Transform", "Animator", nullptr);
    Transform& root = m.rig->GetComponentTransform();
    std::vector<GameObject*>& bones = m.bones;
    HumanDescription description;
    SkeletonBone rigBone;
    rigBone.name = kDemoMannequinName;
    // The skeleton list starts with the rig itself, ahead of its bones.
    description.skeleton.push_back(rigBone);
    for (const Bone& b : kBones)
    {
        const bool boxed = b.box[0] > 0.0f;
        GameObject& go = boxed ? CreateGameObject(b.name, "Transform", "MeshFilter", "MeshRenderer", nullptr) : CreateGameObject(b.name, "Transform", nullptr);
        Transform& t = go.GetComponentTransform();
        t.SetParent(b.parent < 0 ? &root : &bones[size_t(b.parent)]->GetComponentTransform(), Transform::kLocalPositionStays);
        const Bone* p = b.parent < 0 ? nullptr : &kBones[b.parent];
        // The table holds positions in the rig's space, but transforms and skeleton bones want
        // them relative to the parent. Plain subtraction is enough because no parent is turned or
        // scaled at this point: the LeftFoot at y 0.05 under a knee at 0.27 gets -0.22.
        const Vector3f local(b.x - (p ? p->x : 0.0f), b.y - (p ? p->y : 0.0f), b.z - (p ? p->z : 0.0f));
        t.SetLocalPosition(local);
        if (boxed)
            t.SetLocalScale(Vector3f(b.box[0], b.box[1], b.box[2]));
        bones.push_back(&go);
        HumanBone human(b.name);
        // The game objects bear the humanoid bone names themselves, so each human bone maps to the
        // object of the same name.
        human.boneName = b.name;
        description.human.push_back(human);
        SkeletonBone skeletonBone;
        skeletonBone.name = b.name;
        skeletonBone.position = local;
        description.skeleton.push_back(skeletonBone);
    }

    m.avatar = MakeDemoObject<Avatar>();
    m.avatar->SetName(kDemoMannequinAvatarName);
    AvatarBuilder::Options options;
    options.avatarType = kHumanoid;
    options.useSkeletonFilter = true;
    // This has to run before the first call of Pose, while the arms are still straight out. An
    // error is only logged, and the clip and controller are made all the same.
    const KorviStr error = AvatarBuilder::BuildAvatar(*m.avatar, *m.rig, description, options);
    if (!error.empty())
        ErrorString(error.c_str());
    m.clip = MakeWaveClip(bones, *m.avatar, root);
    m.controller = MakeWaveController(*m.clip);
    // Leaves the arms hanging for the scene file, also when the recording stopped early.
    Pose(bones, 0.0f);
    return m;
}

// Local IDs run on from kDemoMannequinFirstLocalID in the order of the calls: avatar, clip,
// controller, bones, rig, and last the script and its component. Adding or removing a bone
// therefore shifts the IDs of all that follows it.
DemoMannequinSceneObjects::DemoMannequinSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets,
                                                     const FirstSceneScript& script)
{
    int64_t id = kDemoMannequinFirstLocalID;
    DemoMannequin m = MakeDemoMannequin();
    m_Rig = m.rig;
    m_Avatar = m.avatar;
    m_Clip = m.clip;
    m_Controller = m.controller;
    std::vector<GameObject*>& bones = m.bones;
    Transform& root = m_Rig->GetComponentTransform();
    // The rig moves to its place only now, after the clip was recorded.
    root.SetLocalPosition(kDemoMannequinPosition);

    Animator& animator = *m_Rig->QueryComponent<Animator>();
    animator.SetUpdateMode(Animator::kUpdateNormal);
    animator.SetCullingMode(Animator::kCullAlwaysAnimate);
    animator.SetStoredReferences(PPtr<Avatar>(m_Avatar), PPtr<RuntimeAnimatorController>(m_Controller));
    scene.AddObject(*m_Avatar, id++);
    scene.AddObject(*m_Clip, id++);
    scene.AddObject(*m_Controller, id++);

    // The boxes borrow the demo cube's mesh and material, which live in the shared assets file;
    // the mappings make references to them point there.
    scene.MapReference(cubeAssets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoCubeMeshLocalID);
    scene.MapReference(cubeAssets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoCubeMaterialLocalID);
    for (size_t i = 0; i < bones.size(); i++)
    {
        if (kBones[i].box[0] > 0.0f)
        {
            AddMeshGameObjectToScene(scene, *bones[i], cubeAssets.GetMesh()->GetInstanceID(), cubeAssets.GetMaterial()->GetInstanceID(), id);
            // A boxed bone uses four IDs: game object, transform, mesh filter and mesh renderer.
            // The other bones get their next free ID from the helper.
            id += 4;
        }
        else
            id = AddDemoObjectWithComponents(scene, *bones[i], id);
    }
    // The rig after its children are in place, so that its transform lists them.
    id = AddDemoObjectWithComponents(scene, *m_Rig, id);
    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoMannequinProbeClass, script);
    // The probe joins the rig after the rig's own components got their IDs, so it is added
    // separately below.
    DozuZerorarod* probe = &AddDemoScriptComponent(*m_Rig, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*probe, id++);
}

DemoMannequinSceneObjects::~DemoMannequinSceneObjects()
{
    // The rig goes first, as its components refer to the assets. The assets then follow from user
    // to used: the controller before the clip it plays, and the avatar last.
    if (m_Rig != nullptr)
        DestroyObjectHighLevel(m_Rig, true);
    for (Object* o : {static_cast<Object*>(m_Script), static_cast<Object*>(m_Controller), static_cast<Object*>(m_Clip), static_cast<Object*>(m_Avatar)})
        if (o != nullptr)
            DestroySingleObject(o);
}
