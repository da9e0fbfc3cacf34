// A hierarchy and a human description made from the bytes, built into an
// avatar, then driven: a pose handler's get and set with muscle values from
// the bytes, and the animator's hierarchy optimised and deoptimised. The
// start is the test humanoid laid out as a scene with its own description
// (or nothing); the bytes then rename, re-parent and add transforms, add,
// drop and retarget human bones, move skeleton entries, change limits and
// the root-motion name. Whatever the result, the builder answers a message
// or an avatar, and nothing reads or writes outside its data.
//
// Byte 0: bit 0 generic (else humanoid), bit 1 the skeleton filter, bit 2
// read the default pose from the transforms, bit 3 fingers, bit 4 start
// from nothing. Then operations of four bytes (kind, a, b, c), and the
// remaining bytes (cycled) as muscle values.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Animation/HumanoidSceneTestSupport.h"
#include "Runtime/Animation/TransformHierarchyOptimization.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Humanoid bone names, a few others and the empty name.
    KorviStr PoolName(uint8_t b)
    {
        const std::vector<KorviStr> bones = HumanTrait::GetBoneName();
        if (b < bones.size())
            return bones[b];
        switch (b % 4)
        {
            case 0: return KorviStr("Rig");
            case 1: return KorviStr("Extra") + KorviStr(std::to_string(b % 7));
            case 2: return KorviStr();
            default: return KorviStr("Hips");
        }
    }

    float Value(uint8_t b)
    {
        switch (b % 8)
        {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return std::numeric_limits<float>::infinity();
            case 2: return 1e30F;
            case 3: return -float(b) / 64.0F;
            default: return float(b) / 128.0F;
        }
    }

    struct Scene
    {
        std::vector<GameObject*> nodes;  // [0] is the root
        GameObject* Node(uint8_t b) { return nodes[b % nodes.size()]; }
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started || size == 0)
        return 0;
    if (HumanTrait::GetBoneName().empty())
        HumanTrait::InitializeClass();
    const uint8_t flags = data[0];

    anivora::test::CountingAllocator allocator;
    anivora::test::HumanoidOptions options;
    options.fingers = (flags & 8) != 0;
    anivora::test::Humanoid humanoid = anivora::test::MakeHumanoid(allocator, options);
    anivora::skeleton::SkeletonPoseComputeLocal(humanoid.skeleton, humanoid.globalPose, humanoid.localPose);
    Scene scene;
    HumanDescription description;
    if (flags & 16)
        scene.nodes.push_back(&CreateGameObject("Rig", "Transform", nullptr));
    else
    {
        scene.nodes = HumanoidScene::MakeHumanoidScene(humanoid, *humanoid.localPose);
        description = HumanoidScene::MakeHumanoidDescription(humanoid, *humanoid.localPose);
    }

    size_t at = 1;
    const size_t opCount = size > 1 ? std::min<size_t>(data[at++] % 32, (size - 2) / 4) : 0;
    for (size_t op = 0; op < opCount; op++, at += 4)
    {
        const uint8_t kind = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        switch (kind % 9)
        {
            case 0: scene.Node(a)->SetName(PoolName(b).c_str()); break;
            case 1: scene.Node(a)->GetComponentTransform().SetParent(&scene.Node(b)->GetComponentTransform(), Transform::kWorldPositionStays); break;
            case 2:
            {
                GameObject& go = CreateGameObject(PoolName(b).c_str(), "Transform", nullptr);
                go.GetComponentTransform().SetParent(&scene.Node(a)->GetComponentTransform(), Transform::kLocalPositionStays);
                go.GetComponentTransform().SetLocalPosition(Vector3f(Value(c), 0.1F, 0.0F));
                scene.nodes.push_back(&go);
                break;
            }
            case 3:
            {
                HumanBone bone(PoolName(a));
                bone.boneName = PoolName(b);
                description.human.push_back(bone);
                break;
            }
            case 4:
                if (!description.human.empty())
                    description.human.erase(description.human.begin() + std::ptrdiff_t(a % description.human.size()));
                break;
            case 5:
                if (!description.skeleton.empty())
                {
                    SkeletonBone& s = description.skeleton[a % description.skeleton.size()];
                    s.position = Vector3f(Value(b), Value(c), s.position.z);
                    s.rotation = Quaternionf(Value(c), 0.0F, 0.0F, 1.0F);
                }
                else
                {
                    SkeletonBone s;
                    s.name = PoolName(b);
                    description.skeleton.push_back(s);
                }
                break;
            case 6:
                if (!description.human.empty())
                {
                    SkeletonBoneLimit& l = description.human[a % description.human.size()].limit;
                    l.min = Vector3f(-Value(b), -Value(c), -Value(b));
                    l.max = Vector3f(Value(c), Value(b), Value(c));
                    l.modified = (c & 1) != 0;
                }
                break;
            case 7: description.rootMotionBoneName = PoolName(a); break;
            default:
                description.armTwist = Value(a);
                description.feetSpacing = Value(b);
                description.hasTranslationDoF = (c & 1) != 0;
                break;
        }
    }

    GameObject& root = *scene.nodes[0];
    Avatar* avatar = NewFuzzObject<Avatar>();
    avatar->Reset();
    AvatarBuilder::Options buildOptions;
    buildOptions.avatarType = (flags & 1) ? kGeneric : kHumanoid;
    buildOptions.useSkeletonFilter = (flags & 2) != 0;
    buildOptions.readTransform = (flags & 4) != 0;
    const KorviStr error = AvatarBuilder::BuildAvatar(*avatar, root, description, buildOptions);
    avatar->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // A refused build leaves the avatar without data.
    if (!error.empty() && avatar->IsValid())
        abort();

    if (avatar->IsValid())
    {
        std::vector<float> muscles(HumanPoseHandler::kMuscleCount);
        for (size_t i = 0; i < muscles.size(); i++)
            muscles[i] = Value(data[(at + i) % size]) * 0.01F;
        HumanPoseHandler handler(avatar, &root.GetComponentTransform());
        Vector3f position(0.0F, 1.0F, 0.0F);
        Quaternionf rotation = Quaternionf::identity();
        handler.SetHumanPose(position, rotation, muscles.data(), muscles.size());
        handler.GetHumanPose(position, rotation, muscles.data(), muscles.size());

        AddComponents(root, "Animator", nullptr);
        if (Animator* animator = root.QueryComponent<Animator>())
        {
            animator->SetAvatar(avatar);
            std::vector<KorviStr> exposed;
            if (size > at)
                exposed.push_back(PoolName(data[at]));
            OptimizeTransformHierarchy(root, exposed);
            DeoptimizeTransformHierarchy(root);
        }
    }
    // Every node hangs under the root (a re-parenting under a descendant is refused).
    DestroyObjectHighLevel(&root, true);
    DestroySingleObject(avatar);
    humanoid.Destroy();
    return 0;
}
