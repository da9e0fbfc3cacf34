// Welding duplicate vertices (a quad given as two separate triangles, bone
// influences keeping equal positions apart, nothing to weld) and the two-way
// user lists (links on both sides, removal keeping back-indices right, clear
// of a list linked to lists and nodes).
#include <gtest/gtest.h>
#include "Runtime/Misc/UserList.h"
#include "Runtime/Misc/WeldVertexArray.h"

TEST(WeldVertexArray, SixVertexQuadWeldsToFourCornersAndRemapsTriangles)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    const Vector3f corners[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    for (const Vector3f& corner : corners)
        positions.push_back(corner);
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    for (uint32_t i = 0; i < 6; i++)
        triangles.push_back(i);
    dynamic_array<int> remap(kMemTempAlloc);
    ASSERT_TRUE(WeldVertexArray(positions, triangles, remap));
    ASSERT_EQ(positions.size(), 4u);
    const uint32_t expected[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; i++)
    {
        EXPECT_EQ(triangles[i], expected[i]) << i;
        EXPECT_EQ(positions[triangles[i]], corners[i]) << i;
    }
    EXPECT_EQ(remap[5], 0);

    // Nothing left to weld: false, arrays untouched.
    ASSERT_FALSE(WeldVertexArray(positions, triangles, remap));
    EXPECT_EQ(positions.size(), 4u);
    EXPECT_EQ(triangles[3], 2u);
}

TEST(WeldVertexArray, DifferentBoneWeightsKeepEqualPositionsApart)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<BoneInfluence> influences(kMemTempAlloc);
    const BoneInfluence a = {{1, 0, 0, 0}, {0, 0, 0, 0}};
    const BoneInfluence nearA = {{1.0f - 5e-7f, 0, 0, 0}, {0, 0, 0, 0}};
    const BoneInfluence b = {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}};
    const BoneInfluence otherBone = {{1, 0, 0, 0}, {2, 0, 0, 0}};
    for (const BoneInfluence& influence : {a, b, nearA, otherBone})
    {
        positions.push_back(Vector3f(1, 2, 3));
        influences.push_back(influence);
    }
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    triangles.push_back(2);
    triangles.push_back(1);
    triangles.push_back(3);
    dynamic_array<int> remap(kMemTempAlloc);
    ASSERT_TRUE(WeldVertexArray(positions, influences, triangles, remap));
    EXPECT_EQ(positions.size(), 3u);
    EXPECT_EQ(influences.size(), 3u);
    EXPECT_EQ(triangles[0], 0u);
    EXPECT_EQ(triangles[1], 1u);
    EXPECT_EQ(triangles[2], 2u);
    EXPECT_EQ(influences[2].boneIndex[0], 2);
}

TEST(UserList, LinksStaySymmetricThroughRemovalAndClear)
{
    UserList owner(nullptr), first(nullptr), second(nullptr);
    UserListNode node(nullptr);
    owner.AddUser(first);
    owner.AddUser(node);
    owner.AddUser(second);
    ASSERT_EQ(owner.GetSize(), 3);
    EXPECT_EQ(first.GetSize(), 1);
    EXPECT_EQ(node.GetList(), &owner);
    EXPECT_EQ(node.GetIndex(), 1);
    EXPECT_EQ(owner.GetEntryInOther(2).target, &owner);
    EXPECT_EQ(owner.GetEntryInOther(1).indexInTarget, 1);

    // Removing the node moves the last entry into its slot; the other side follows.
    node.Clear();
    ASSERT_EQ(owner.GetSize(), 2);
    EXPECT_FALSE(node.IsLinked());
    EXPECT_EQ(owner.GetEntry(1).target, &second);
    EXPECT_EQ(second.GetEntry(0).indexInTarget, 1);
    EXPECT_EQ(second.GetEntryInOther(0).target, &second);

    // Adding a linked node elsewhere unlinks it first.
    owner.AddUser(node);
    first.AddUser(node);
    EXPECT_EQ(owner.GetSize(), 2);
    EXPECT_EQ(node.GetList(), &first);

    // Clearing a list removes its back-entries everywhere.
    second.AddUser(first);
    first.Clear();
    EXPECT_EQ(owner.GetSize(), 1);
    EXPECT_EQ(owner.GetEntry(0).target, &second);
    EXPECT_EQ(second.GetSize(), 1);
    EXPECT_EQ(second.GetEntry(0).target, &owner);
    EXPECT_EQ(second.GetEntryInOther(0).target, &second);
    EXPECT_FALSE(node.IsLinked());
}
