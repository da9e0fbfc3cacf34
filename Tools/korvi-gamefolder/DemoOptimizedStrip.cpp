/*
 * Makes a skinned strip whose two bones exist only in its avatar's skeleton, with no transforms
 * for them in the scene. The avatar, the clip and the mesh are made apart and meet through the
 * bones' paths: the skeleton and the mesh hold the CRC-32 of the same strings, and the clip's
 * curve is bound to the upper bone's path. The constructor makes these first, then the object that
 * uses them, and adds them all under consecutive identifiers.
 */
#include "Tools/korvi-gamefolder/DemoOptimizedStrip.h"
#include <cmath>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnivoraClipBuilder.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoAnimation.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoSkinned.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // The upper bone one unit above the lower: the strip's middle row is
    // its joint, so turning Bone1 bends the upper half alone.
    const float kBoneSpacing = 1.0f;

    // Builds a chain of three nodes: the root, Bone0 and Bone1. If the skeleton, the pose or the
    // constant cannot be made, the avatar is still returned, named but without an asset, so
    // callers get a valid pointer either way.
    Avatar* MakeStripAvatar()
    {
        anivora::memory::ChainedAllocator scratch;
        anivora::skeleton::Skeleton* skeleton = anivora::skeleton::CreateSkeleton(3, 0, scratch);
        anivora::skeleton::SkeletonPose* pose = skeleton != nullptr ? anivora::skeleton::CreateSkeletonPose<math::trsX>(skeleton, scratch) : nullptr;
        Avatar* avatar = MakeDemoObject<Avatar>();
        avatar->SetName(kDemoStripAvatarName);
        if (pose == nullptr)
            return avatar;
        const char* const paths[3] = {"", kDemoStripLowerBonePath, kDemoStripUpperBonePath};
        const char* const names[3] = {kDemoOptimizedStripName, "Bone0", "Bone1"};
        TOSVector tos;
        for (int n = 0; n < 3; n++)
        {
            // The parent is the node before: -1, no parent, for the root, then 0 and 1. A parent
            // thus comes before its child.
            skeleton->m_Node[n].m_ParentId = n - 1;
            skeleton->m_ID[n] = anivora::crc32(paths[n]);
            pose->m_X[n] = math::trsIdentity();
            // Records the string, so that its hash can be turned back into a path.
            ProccessString(tos, paths[n]);
        }
        // Bone1 alone is moved, one unit up from Bone0, which stays at the root. The mesh is made
        // with the same spacing, so skin and skeleton agree on where the joint is.
        pose->m_X[2].t.v[1] = kBoneSpacing;
        anivora::animation::AvatarConstant* constant =
            anivora::animation::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, math::trsIdentity(), scratch);
        if (constant == nullptr)
            return avatar;
        // The nodes' own names, through which an optimized animator finds
        // (and would expose) transforms.
        uint32_t* nameIDs = static_cast<uint32_t*>(scratch.Allocate(3 * sizeof(uint32_t), 4));
        // Set gets only a pointer and no length, so the constant refers to this array and the loop
        // may fill it afterwards. The count is set only here: if the array is missing, the avatar
        // still gets its asset, without names.
        if (nameIDs != nullptr && constant->m_SkeletonNameIDArray.Set(nameIDs))
        {
            for (int n = 0; n < 3; n++)
            {
                nameIDs[n] = anivora::crc32(names[n]);
                ProccessString(tos, names[n]);
            }
            constant->m_SkeletonNameIDCount = 3;
        }
        // Comes last, when the table holds both the paths and the names.
        avatar->SetAsset(constant, tos);
        return avatar;
    }

    // The angle swings about the middle bend: it is there at t = 0 and 1, a full swing above at
    // 0.5 and a full swing below at 1.5. The period is 2 s, so a clip loops without a jump only if
    // its length is a multiple of that.
    float BendRadians(double t)
    {
        const double pi = 3.14159265358979323846;
        return float((kDemoStripBendDegrees + kDemoStripBendSwing * std::sin(pi * t)) * pi / 180.0);
    }

    // Bone1's rotation about z, keyed every 1/8 s with the curve's own slopes.
    AnimationClip* MakeStripBendClip()
    {
        AnimationClip* clip = MakeDemoObject<AnimationClip>();
        clip->SetName(kDemoStripBendClipName);
        AnimationCurveQuat bend;
        const int kKeys = 16;
        const double pi = 3.14159265358979323846;
        // The end is included, which makes 17 keys: the last one closes the loop on the pose of
        // the first.
        for (int i = 0; i <= kKeys; i++)
        {
            const double t = kDemoStripBendLength * i / kKeys;
            const float half = 0.5f * BendRadians(t);
            // The time derivative of the half angle. One pi comes from differentiating sin(pi t),
            // the other from turning degrees into radians. At t = 0 it is about 0.0274 times the
            // swing, and at t = 0.5 it is 0, where the bend turns back. It must be changed along
            // with BendRadians.
            const float halfRate = float(0.5 * kDemoStripBendSwing * pi * std::cos(pi * t) * pi / 180.0);
            const Quaternionf q(0.0f, 0.0f, std::sin(half), std::cos(half));
            // The derivative of the quaternion above by the chain rule. It serves as both the in
            // and the out slope, so the curve has no kink at a key.
            const Quaternionf slope(0.0f, 0.0f, std::cos(half) * halfRate, -std::sin(half) * halfRate);
            bend.AddKey(AnimationCurveQuat::Keyframe(float(t), q, slope, slope));
        }
        clip->AddQuaternionCurve(bend, kDemoStripUpperBonePath);

        // The curve goes in twice, into the clip's own curves and through the builder into its
        // muscle clip, under the same path. The lambda holds the curve by reference, so it must
        // not outlive this function.
        BuildDemoLoopingMuscleClip(*clip, kDemoStripBendLength, [&bend](AnivoraClipBuilder& builder) {
            AddRotationCurveToClipBuilder(bend, kDemoStripUpperBonePath, builder, false);
        });
        return clip;
    }
}

DemoOptimizedStripSceneObjects::DemoOptimizedStripSceneObjects(SerializedFileWriter& scene, int sharedFileIndex,
                                                               const DemoCubeSharedAssets& cubeAssets, const FirstSceneScript& script)
{
    int64_t id = kDemoOptimizedStripFirstLocalID;
    m_Avatar = MakeStripAvatar();
    m_Clip = MakeStripBendClip();
    AnimationClipVector clips(kMemDynamicArray);
    clips.push_back(PPtr<AnimationClip>(m_Clip->GetInstanceID()));
    // The dancer's controller, but in its looping state from the start.
    m_Controller = MakeDemoDancerController(clips, nullptr, kDemoDancerBobState);
    m_Controller->SetName(kDemoStripControllerName);
    // The position is the bone's index in the mesh: 0 is the lower bone and 1 the upper. The
    // hashes must be made from the same path strings as the skeleton's node IDs, or the bones
    // would not be found.
    const uint32_t boneHashes[2] = {anivora::crc32(kDemoStripLowerBonePath), anivora::crc32(kDemoStripUpperBonePath)};
    m_Mesh = MakeDemoSkinnedStripMesh(kDemoOptimizedStripMeshName, kBoneSpacing, boneHashes);

    m_Strip = &CreateGameObject(kDemoOptimizedStripName, "Transform", "Animator", "SkinnedMeshRenderer", nullptr);
    m_Strip->GetComponentTransform().SetLocalPosition(kDemoOptimizedStripPosition);
    Animator& animator = *m_Strip->QueryComponent<Animator>();
    animator.SetUpdateMode(Animator::kUpdateNormal);
    animator.SetCullingMode(Animator::kCullAlwaysAnimate);
    // Agrees with the object made here, which has no child transforms for the bones.
    animator.SetHasTransformHierarchy(false);
    animator.SetStoredReferences(PPtr<Avatar>(m_Avatar), PPtr<RuntimeAnimatorController>(m_Controller));
    // No bone transforms: the renderer takes its bones from the animator's
    // skeleton by the mesh's hashes.
    SkinnedMeshRenderer& renderer = *m_Strip->QueryComponent<SkinnedMeshRenderer>();
    renderer.Setup(m_Mesh, dynamic_array<PPtr<Transform>>(kMemTempAlloc));
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(cubeAssets.GetMaterial()->GetInstanceID()), 0);
    scene.MapReference(cubeAssets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoCubeMaterialLocalID);

    // The order of these calls fixes the identifiers. The script and its component come last, so
    // the others keep theirs whether or not there is a game assembly.
    scene.AddObject(*m_Avatar, id++);
    scene.AddObject(*m_Clip, id++);
    scene.AddObject(*m_Controller, id++);
    scene.AddObject(*m_Mesh, id++);
    id = AddDemoObjectWithComponents(scene, *m_Strip, id);
    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoStripProbeClass, script);
    DozuZerorarod* probe = &AddDemoScriptComponent(*m_Strip, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*probe, id++);
}

DemoOptimizedStripSceneObjects::~DemoOptimizedStripSceneObjects()
{
    // The strip goes first, since its animator and renderer refer to the assets below. The script
    // is null without a game assembly, hence the check in the loop.
    if (m_Strip != nullptr)
        DestroyObjectHighLevel(m_Strip, true);
    for (Object* o : {static_cast<Object*>(m_Script), static_cast<Object*>(m_Controller), static_cast<Object*>(m_Clip),
                      static_cast<Object*>(m_Avatar), static_cast<Object*>(m_Mesh)})
        if (o != nullptr)
            DestroySingleObject(o);
}
