/*
 * Builds small characters with known geometry, so that expected lengths and masses can be worked
 * out by hand. The humanoid is first collected as a flat list of nodes with global positions,
 * parents ahead of children, and then copied into the skeleton, the global pose and the bone index
 * tables. Masses and axes are set up only after that, since they read those tables. The structs
 * returned hold plain pointers, so copies share one character and just one of them may be
 * destroyed.
 */
#pragma once
// Test and benchmark characters built in code: a T-pose humanoid of up to
// 24 bones (optional bones and fingers left out on request) under a root
// node, every node with an axes record of its own (axes index = node
// index) and node identifiers the CRC-32 of the node paths, set up as the
// avatar builder does it; and a generic chain of nodes. Both are made on
// the allocator given and given back with Destroy.
#include <string>
#include <vector>
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace test
{
    // Each flag adds bones that a human may lack; the fifteen others are built regardless. The
    // defaults give 25 nodes, the root and 24 bones. When a bone is left out, its children hang
    // from the nearest bone that was built.
    struct HumanoidOptions
    {
        bool chest = true;
        bool neck = true;
        bool shoulders = true;
        bool toes = true;
        bool eyesAndJaw = true;
        bool fingers = false;
    };

    struct Humanoid
    {
        // Also marks whether there is anything to free: null before the character is made and
        // after Destroy.
        memory::Allocator* allocator = nullptr;
        skeleton::Skeleton* skeleton = nullptr;
        skeleton::SkeletonPose* localPose = nullptr;   // the human's reference pose
        skeleton::SkeletonPose* globalPose = nullptr;  // the T-pose, root at the identity
        human::Human* human = nullptr;
        // Both hands stay null unless fingers were asked for. The human points at the same
        // objects, but they are freed from here.
        hand::Hand* leftHand = nullptr;
        hand::Hand* rightHand = nullptr;
        // By node index, with an empty string for the root.
        std::vector<std::string> paths;

        // The hands and the human go before the skeleton they refer to. A second call returns at
        // once because the allocator has been cleared, but the other pointers keep their old
        // values and must not be used any more.
        void Destroy()
        {
            if (allocator == nullptr)
                return;
            hand::DestroyHand(leftHand, *allocator);
            hand::DestroyHand(rightHand, *allocator);
            human::DestroyHuman(human, *allocator);
            skeleton::DestroySkeletonPose(localPose, *allocator);
            skeleton::DestroySkeletonPose(globalPose, *allocator);
            skeleton::DestroySkeleton(skeleton, *allocator);
            allocator = nullptr;
        }
    };

    namespace detail
    {
        struct FixtureNode
        {
            std::string name;
            // Has to be smaller than the node's own index, since a path is built from the parent's
            // finished path.
            int32_t parent;  // index into the node list
            // Global position, not an offset from the parent.
            float x, y, z;
            int32_t bone;       // human bone, -1 none
            int32_t handBone;   // finger bone, -1 none
            // Read only for finger nodes, to choose the hand. Body bones carry false on both
            // sides.
            bool left;
        };

        inline void AddFingers(std::vector<FixtureNode>& nodes, int32_t handNode, bool left)
        {
            const float s = left ? -1.0F : 1.0F;
            // Copied out as plain floats: push_back below may move the vector's storage, and a
            // reference to the hand's node would then dangle.
            const float hx = nodes[handNode].x, hy = nodes[handNode].y;
            // Used directly as the z coordinate, which is right because the hands lie at z = 0.
            const float spread[hand::kFingerCount] = {0.04F, 0.03F, 0.01F, -0.01F, -0.03F};
            for (int32_t f = 0; f < hand::kFingerCount; f++)
            {
                int32_t parent = handNode;
                for (int32_t p = 0; p < hand::kPhalangeCount; p++)
                {
                    // Distance outwards from the hand. The first finger's joints are at 0.03, 0.06
                    // and so on, the others' at 0.08, 0.11 and so on. For the right hand at x =
                    // 0.7, finger 1 therefore starts at x = 0.78.
                    const float reach = (f == 0 ? 0.03F : 0.08F) + 0.03F * float(p);
                    const float y = f == 0 ? hy - 0.01F : hy;
                    nodes.push_back({std::string(left ? "Left" : "Right") + hand::FingerName(uint32_t(f)) + hand::PhalangeName(uint32_t(p)),
                                     parent, hx + s * reach, y, spread[f], -1, f * hand::kPhalangeCount + p, left});
                    // The next phalange hangs from this one, while each new finger starts again at
                    // the hand.
                    parent = int32_t(nodes.size()) - 1;
                }
            }
        }
    }

    // Right at +x, up +y: the body orientation of this pose is the identity.
    inline Humanoid MakeHumanoid(memory::Allocator& allocator, const HumanoidOptions& options = HumanoidOptions())
    {
        using namespace human;
        using detail::FixtureNode;
        std::vector<FixtureNode> n;
        // The root takes index 0 and maps to no human bone. The hips are its only child.
        n.push_back({"Root", -1, 0, 0, 0, -1, -1, false});
        // Returns the new node's index for use as a parent. The order of calls is therefore the
        // order of the skeleton's nodes.
        const auto add = [&](const char* name, int32_t parent, float x, float y, float z, int32_t bone) {
            n.push_back({name, parent, x, y, z, bone, -1, false});
            return int32_t(n.size()) - 1;
        };
        const int32_t hips = add("Hips", 0, 0, 1.0F, 0, kHips);
        for (int side = 0; side < 2; side++)
        {
            const bool left = side == 0;
            const float s = left ? -1.0F : 1.0F;
            const std::string p = left ? "Left" : "Right";
            const int32_t upper = add((p + "UpperLeg").c_str(), hips, s * 0.1F, 0.95F, 0, left ? kLeftUpperLeg : kRightUpperLeg);
            // The knee lies 0.01 in front of the line from hip to ankle, so the leg is not quite
            // straight. The elbow is set 0.01 behind the arm in the same way.
            const int32_t lower = add((p + "LowerLeg").c_str(), upper, s * 0.1F, 0.5F, 0.01F, left ? kLeftLowerLeg : kRightLowerLeg);
            const int32_t foot = add((p + "Foot").c_str(), lower, s * 0.1F, 0.08F, 0, left ? kLeftFoot : kRightFoot);
            if (options.toes)
                add((p + "Toes").c_str(), foot, s * 0.1F, 0.02F, 0.12F, left ? kLeftToes : kRightToes);
        }
        int32_t top = add("Spine", hips, 0, 1.1F, 0, kSpine);
        if (options.chest)
            top = add("Chest", top, 0, 1.3F, 0, kChest);
        // Kept before the neck moves top on: the arms hang from here, which is the spine when
        // there is no chest. The head takes whatever top is after the neck.
        const int32_t chest = top;
        if (options.neck)
            top = add("Neck", top, 0, 1.5F, 0, kNeck);
        const int32_t head = add("Head", top, 0, 1.6F, 0, kHead);
        if (options.eyesAndJaw)
        {
            add("LeftEye", head, -0.03F, 1.7F, 0.08F, kLeftEye);
            add("RightEye", head, 0.03F, 1.7F, 0.08F, kRightEye);
            add("Jaw", head, 0, 1.62F, 0.05F, kJaw);
        }
        for (int side = 0; side < 2; side++)
        {
            const bool left = side == 0;
            const float s = left ? -1.0F : 1.0F;
            const std::string p = left ? "Left" : "Right";
            int32_t parent = chest;
            if (options.shoulders)
                parent = add((p + "Shoulder").c_str(), chest, s * 0.05F, 1.45F, 0, left ? kLeftShoulder : kRightShoulder);
            const int32_t upper = add((p + "UpperArm").c_str(), parent, s * 0.18F, 1.45F, 0, left ? kLeftUpperArm : kRightUpperArm);
            const int32_t lower = add((p + "LowerArm").c_str(), upper, s * 0.45F, 1.45F, -0.01F, left ? kLeftLowerArm : kRightLowerArm);
            const int32_t handNode = add((p + "Hand").c_str(), lower, s * 0.7F, 1.45F, 0, left ? kLeftHand : kRightHand);
            if (options.fingers)
                detail::AddFingers(n, handNode, left);
        }

        Humanoid h;
        h.allocator = &allocator;
        const int32_t count = int32_t(n.size());
        // As many axes records as nodes, so that node i can own record i.
        h.skeleton = skeleton::CreateSkeleton(count, count, allocator);
        h.localPose = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
        h.globalPose = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
        // No handles, and one collider for each node. The human refers to localPose as its
        // reference pose.
        h.human = CreateHuman(h.skeleton, h.localPose, 0, uint32_t(count), allocator);
        if (options.fingers)
        {
            h.leftHand = hand::CreateHand(allocator);
            h.rightHand = hand::CreateHand(allocator);
            h.human->m_LeftHand.Set(h.leftHand);
            h.human->m_RightHand.Set(h.rightHand);
            h.human->m_HasLeftHand = h.human->m_HasRightHand = true;
        }
        h.paths.resize(n.size());
        for (int32_t i = 0; i < count; i++)
        {
            const FixtureNode& node = n[i];
            h.skeleton->m_Node[i].m_ParentId = node.parent;
            h.skeleton->m_Node[i].m_AxesId = i;
            // Nodes right under the root start a path without a separator: "Hips", then
            // "Hips/Spine". The root's own path is empty and its identifier is set to 0.
            h.paths[i] = i == 0 ? std::string() : (node.parent <= 0 ? node.name : h.paths[node.parent] + "/" + node.name);
            h.skeleton->m_ID[i] = i == 0 ? 0U : crc32(h.paths[i].c_str());
            // Rotation and scale stay at the identity, so the whole T-pose is described by
            // positions alone.
            math::trsX x = math::trsIdentity();
            x.t = math::float3(node.x, node.y, node.z);
            h.globalPose->m_X[i] = x;
            // Bones that were left out keep the -1 they were created with, which is how the calls
            // below recognise them.
            if (node.bone >= 0)
                h.human->m_HumanBoneIndex[node.bone] = i;
            if (node.handBone >= 0)
                (node.left ? h.leftHand : h.rightHand)->m_HandBoneIndex[node.handBone] = i;
        }
        // Needs the bone indices from the loop, and has to run before the axes set-up, whose root
        // lies at the mass centre and so depends on the final masses.
        HumanAdjustMass(h.human);
        // Also fills the reference pose, which nothing above writes: the spine at global height
        // 1.1 over hips at 1.0 becomes a local 0.1.
        HumanSetupAxes(h.human, h.globalPose);
        if (options.fingers)
        {
            hand::HandSetupAxes(h.leftHand, h.globalPose, h.skeleton, true);
            hand::HandSetupAxes(h.rightHand, h.globalPose, h.skeleton, false);
        }
        return h;
    }

    // count nodes, each the child of the one before, one unit apart along x.
    struct Chain
    {
        memory::Allocator* allocator = nullptr;
        skeleton::Skeleton* skeleton = nullptr;
        skeleton::SkeletonPose* localPose = nullptr;
        void Destroy()
        {
            if (allocator == nullptr)
                return;
            skeleton::DestroySkeletonPose(localPose, *allocator);
            skeleton::DestroySkeleton(skeleton, *allocator);
            allocator = nullptr;
        }
    };

    // The skeleton gets no axes records, and only a local pose is made. Each offset is 1 from the
    // parent, so node 19 of the default chain lies at x = 19 globally.
    inline Chain MakeChain(memory::Allocator& allocator, int32_t count = 20)
    {
        Chain c;
        c.allocator = &allocator;
        c.skeleton = skeleton::CreateSkeleton(count, 0, allocator);
        c.localPose = skeleton::CreateSkeletonPose<math::trsX>(c.skeleton, allocator);
        std::string path;
        for (int32_t i = 0; i < count; i++)
        {
            c.skeleton->m_Node[i].m_ParentId = i - 1;
            // Grows by one name in each round, so nodes have to be visited in order. Node 3 gets
            // "Bone1/Bone2/Bone3", again without the root.
            path = i == 0 ? std::string() : (i == 1 ? "Bone1" : path + "/Bone" + std::to_string(i));
            c.skeleton->m_ID[i] = i == 0 ? 0U : crc32(path.c_str());
            math::trsX x = math::trsIdentity();
            x.t = math::float3(i == 0 ? 0.0F : 1.0F, 0.0F, 0.0F);
            c.localPose->m_X[i] = x;
        }
        return c;
    }
}
}
