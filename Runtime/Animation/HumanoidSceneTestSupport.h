#pragma once
// The test humanoid (Runtime/anivora/human/HumanoidFixture.h) laid out as a
// scene: one game object per skeleton node, named by the node's last path
// component (the root "Rig"), in the local pose given; and the human
// description that maps it (every bone and finger the fixture carries, the
// skeleton list in node order with the local pose).
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Animation/HumanDescription.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

namespace HumanoidScene
{
    // The angle of the rotation between a and b (q and -q alike).
    inline float QuatAngleDegrees(const Quaternionf& a, const Quaternionf& b)
    {
        const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
        return 2.0F * std::acos(std::fmin(1.0F, d)) * 57.29578F;
    }

    inline std::string HumanoidNodeName(const anivora::test::Humanoid& h, int32_t i)
    {
        if (i == 0)
            return "Rig";
        const std::string& path = h.paths[size_t(i)];
        const size_t slash = path.rfind('/');
        return path.substr(slash == std::string::npos ? 0 : slash + 1);
    }

    // Node i's game object at [i]; [0] is the root, to destroy with the rest.
    inline std::vector<GameObject*> MakeHumanoidScene(const anivora::test::Humanoid& h, const anivora::skeleton::SkeletonPose& localPose)
    {
        std::vector<GameObject*> nodes(size_t(h.skeleton->m_Count), nullptr);
        for (int32_t i = 0; i < h.skeleton->m_Count; i++)
        {
            GameObject& go = CreateGameObject(HumanoidNodeName(h, i).c_str(), "Transform", nullptr);
            Transform& t = go.GetComponentTransform();
            if (i > 0)
                t.SetParent(&nodes[size_t(h.skeleton->m_Node[i].m_ParentId)]->GetComponentTransform(), Transform::kLocalPositionStays);
            const math::trsX& x = localPose.m_X[i];
            t.SetLocalPosition(Vector3f(x.t[0], x.t[1], x.t[2]));
            t.SetLocalRotation(Quaternionf(x.q[0], x.q[1], x.q[2], x.q[3]));
            nodes[size_t(i)] = &go;
        }
        return nodes;
    }

    inline HumanDescription MakeHumanoidDescription(const anivora::test::Humanoid& h, const anivora::skeleton::SkeletonPose& localPose)
    {
        HumanDescription d;
        const std::vector<KorviStr> names = HumanTrait::GetBoneName();
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        {
            int32_t node = -1;
            if (bone < HumanTrait::kFirstLeftFingerBone)
                node = h.human->m_HumanBoneIndex[bone];
            else if (bone < HumanTrait::kFirstRightFingerBone)
                node = h.leftHand != nullptr ? h.leftHand->m_HandBoneIndex[bone - HumanTrait::kFirstLeftFingerBone] : -1;
            else
                node = h.rightHand != nullptr ? h.rightHand->m_HandBoneIndex[bone - HumanTrait::kFirstRightFingerBone] : -1;
            if (node < 0)
                continue;
            HumanBone b(names[size_t(bone)]);
            b.boneName = HumanoidNodeName(h, node);
            d.human.push_back(b);
        }
        for (int32_t i = 0; i < h.skeleton->m_Count; i++)
        {
            SkeletonBone b;
            b.name = HumanoidNodeName(h, i);
            const math::trsX& x = localPose.m_X[i];
            b.position = Vector3f(x.t[0], x.t[1], x.t[2]);
            b.rotation = Quaternionf(x.q[0], x.q[1], x.q[2], x.q[3]);
            d.skeleton.push_back(b);
        }
        return d;
    }
}
