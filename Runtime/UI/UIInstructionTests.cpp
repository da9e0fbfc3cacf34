// The canvas's draw records: how renderer state enters them (material
// counts, the flat test, vertex-data references) and how attaching,
// removing and clearing keep records, handles and dirty bits consistent.
#include <gtest/gtest.h>
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/UI/UITestSupport.h"

using namespace UI;
using namespace UITest;

namespace
{

    class UIInstructionTest : public UIFixture
    {
    };

    // Gives the materials instance IDs 1000, 1001 and so on, so a test can tell from the ID alone
    // which entry ended up in which slot.
    dynamic_array<PPtr<Material> > Materials(int count)
    {
        dynamic_array<PPtr<Material> > m(kMemTempAlloc);
        for (int i = 0; i < count; i++)
            m.push_back(PPtr<Material>(1000 + i));
        return m;
    }
    // Sub-mesh i gets an index count of i + 1, so no two descriptors are equal and none looks like
    // a default one.
    dynamic_array<SubMesh> SubMeshes(int count)
    {
        dynamic_array<SubMesh> s(kMemTempAlloc);
        s.resize_initialized(size_t(count));
        for (int i = 0; i < count; i++)
            s[i].indexCount = uint32_t(i + 1);
        return s;
    }
}

TEST_F(UIInstructionTest, MaterialCountIsTheSmallerOfMaterialsAndSubMeshesAndAtMostEight)
{
    // The first case reaches the cap: min(10, 12) is 10, cut to 8. In {3, 1} the sub-meshes are
    // the limit, and an empty list on either side gives 0.
    struct Case { int materials, subMeshes, expected; } cases[] = {{10, 12, 8}, {3, 1, 1}, {0, 4, 0}, {2, 0, 0}, {5, 5, 5}};
    for (const Case& c : cases)
    {
        UIInstruction viaMaterials;
        DoSyncMaterials(viaMaterials, Materials(c.materials), SubMeshes(c.subMeshes), TextureID(3), TextureID(4), Vector4f(1, 2, 3, 4), true);
        EXPECT_EQ(viaMaterials.materialCount, c.expected) << c.materials << " x " << c.subMeshes;
        // This loop runs to the number of materials given, not to the expected count: for {3, 1,
        // 1} all three IDs are copied although only one is counted as drawable.
        for (int i = 0; i < std::min(c.materials, 8); i++)
            EXPECT_EQ(viaMaterials.materials[i].GetInstanceID(), 1000 + i);
        EXPECT_EQ(viaMaterials.texture, TextureID(3));
        EXPECT_TRUE(viaMaterials.alpha8Texture);

        UIInstruction viaVertices;
        // The vertex writer has to reach the same count on its own, because either writer may be
        // the last to run. Null vertex data does not affect it.
        DoSyncVertexData(viaVertices, SubMeshes(c.subMeshes), nullptr, Materials(c.materials));
        EXPECT_EQ(viaVertices.materialCount, c.expected) << c.materials << " x " << c.subMeshes;
        // Only the first eight descriptors are copied, whole.
        for (int i = 0; i < std::min(c.subMeshes, 8); i++)
            EXPECT_EQ(viaVertices.subMeshes[i].indexCount, uint32_t(i + 1));
    }
}

TEST_F(UIInstructionTest, ANewRecordIsFlatWhiteAndHasNothingToDraw)
{
    UIInstruction in;
    EXPECT_TRUE(in.flat);
    EXPECT_EQ(in.materialCount, 0);
    EXPECT_EQ(in.vertexData, nullptr);
    EXPECT_EQ(in.color, ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(in.inheritedAlpha, 1);
    // Invalid bounds mean that none were synced yet, which differs from a valid box of size zero
    // at the origin.
    EXPECT_FALSE(in.localBounds.IsValid());
}

TEST_F(UIInstructionTest, AnElementIsFlatOnlyWhenBothDepthBoundsAreWithinAThousandthOfZero)
{
    // The limit is inclusive: exactly -0.001 and 0.001 still count as flat. The last case has no
    // thickness at all, yet it lies 0.002 off the plane and so is not flat.
    struct Case { float minZ, maxZ; bool flat; } cases[] = {
        {-0.0005F, 0.0008F, true}, {0, 0, true}, {-0.001F, 0.001F, true}, {0, 0.002F, false}, {-0.002F, 0, false}, {0.002F, 0.002F, false}};
    for (const Case& c : cases)
    {
        UIInstruction in;
        DoSyncBounds(in, MinMaxAABB(Vector3f(0, 0, c.minZ), Vector3f(10, 10, c.maxZ)));
        // Under the identity the element's depth and its depth in the canvas are the same, so the
        // case values are the ones being tested.
        DoSyncTransform(in, Matrix4x4f::identity);
        DoSyncWorldRect(in);
        EXPECT_EQ(in.flat, c.flat) << c.minZ << ".." << c.maxZ;
    }
}

TEST_F(UIInstructionTest, TheWorldRectIsTheTransformedBoundsAsTwoFourLaneVectors)
{
    UIInstruction in;
    DoSyncBounds(in, MinMaxAABB(Vector3f(0, 0, 0), Vector3f(10, 20, 0)));
    // By hand: x runs from 0 * 2 + 5 = 5 to 10 * 2 + 5 = 25, and y from 0 - 1 = -1 to 20 - 1 = 19.
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = 2;  // x scaled by 2
    m.Get(0, 3) = 5;  // then moved by 5
    m.Get(1, 3) = -1;
    DoSyncTransform(in, m);
    DoSyncWorldRect(in);
    EXPECT_EQ(in.canvasBounds.m_Min, Vector3f(5, -1, 0));
    EXPECT_EQ(in.canvasBounds.m_Max, Vector3f(25, 19, 0));
    // The last two lanes hold the opposite corner negated: min ends in -25 and -19, max in -5 and
    // 1.
    EXPECT_EQ(in.canvasRect.min, Vector4f(5, -1, -25, -19));
    EXPECT_EQ(in.canvasRect.max, Vector4f(25, 19, -5, 1));
}

TEST_F(UIInstructionTest, TheVertexSyncHoldsExactlyOneReferenceOnWhateverDataItWasGivenLast)
{
    QuadMesh a = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false));
    QuadMesh b = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false));
    dynamic_array<PPtr<Material> > none(kMemTempAlloc);
    UIInstruction in;
    DoSyncVertexData(in, a.subMeshes, a.data, none);
    // The count is 1 while no record holds the data, so 2 means exactly one reference taken by the
    // record.
    EXPECT_EQ(a.data->GetRefCount(), 2);
    // Syncing the same data must balance: one reference is given back and one taken, so the count
    // neither grows nor drops to 1.
    DoSyncVertexData(in, a.subMeshes, a.data, none); // the same data again
    EXPECT_EQ(a.data->GetRefCount(), 2);
    DoSyncVertexData(in, b.subMeshes, b.data, none);
    EXPECT_EQ(a.data->GetRefCount(), 1);
    EXPECT_EQ(b.data->GetRefCount(), 2);
    DoSyncVertexData(in, b.subMeshes, nullptr, none);
    EXPECT_EQ(b.data->GetRefCount(), 1);
    EXPECT_EQ(in.vertexData, nullptr);
}

TEST_F(UIInstructionTest, AttachingAppendsARecordAndTheHandleRemovingLeavesTheRecordUntilTheRebuild)
{
    QuadMesh mesh = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false));
    JobFence fence;
    CanvasData data;
    CanvasHandle first, second;
    AddCanvasRendererToCanvas(fence, &first, data);
    AddCanvasRendererToCanvas(fence, &second, data);
    EXPECT_EQ(data.dirty, kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    EXPECT_EQ(second.data, &data);
    EXPECT_EQ(second.instructionIndex, 1);
    EXPECT_EQ(second.handleIndex, 1);
    ASSERT_EQ(data.instructions.size(), 2u);
    DoSyncVertexData(GetUIInstructionWritable(first), mesh.subMeshes, mesh.data, dynamic_array<PPtr<Material> >(kMemTempAlloc));
    EXPECT_EQ(mesh.data->GetRefCount(), 2);

    // Attaching and the writable fetch have set bits already; zeroing them here makes the later
    // check prove that the removal itself sets both.
    data.dirty = 0;
    RemoveCanvasRendererFromCanvas(fence, &first, data);
    EXPECT_EQ(mesh.data->GetRefCount(), 1) << "the record gave its reference back";
    EXPECT_EQ(data.instructions.size(), 2u) << "the record stays until the list is rebuilt";
    EXPECT_EQ(data.instructions[0].vertexData, nullptr);
    // The slot is set to null instead of being erased, so the second renderer keeps its place and
    // its handle index 1 stays right.
    EXPECT_EQ(data.handles[0], nullptr);
    EXPECT_EQ(data.handles[1], &second);
    EXPECT_FALSE(first.IsAttached());
    EXPECT_EQ(first.instructionIndex, -1);
    EXPECT_EQ(first.eventIndex, -1);
    EXPECT_EQ(data.dirty, kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);

    // A detached handle: only the dirty bits change.
    data.dirty = 0;
    RemoveCanvasRendererFromCanvas(fence, &first, data);
    EXPECT_EQ(data.dirty, kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    EXPECT_EQ(data.handles[1], &second);
    // Runs while both handles are still alive, since the handle array stores pointers to these
    // locals.
    DestroyCanvasData(fence, data);
}

TEST_F(UIInstructionTest, ClearingDetachesOnlyTheHandlesThatStillPointAtThisData)
{
    QuadMesh mesh = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false));
    JobFence fence;
    CanvasData data, other;
    CanvasHandle mine, moved;
    AddCanvasRendererToCanvas(fence, &mine, data);
    AddCanvasRendererToCanvas(fence, &moved, data);
    DoSyncVertexData(GetUIInstructionWritable(mine), mesh.subMeshes, mesh.data, dynamic_array<PPtr<Material> >(kMemTempAlloc));
    data.potentialVertexCount = 8;
    data.potentialIndexCount = 12;
    // The second renderer went to another canvas without this one's list being rebuilt.
    RemoveCanvasRendererFromCanvas(fence, &moved, data);
    AddCanvasRendererToCanvas(fence, &moved, other);
    // The removal above has set slot 1 to null, so the stale pointer is put back by hand.
    data.handles[1] = &moved; // a stale slot pointing at a handle that now lives elsewhere

    const size_t capacity = data.instructions.capacity();
    ClearCanvasData(fence, data);
    EXPECT_FALSE(mine.IsAttached());
    EXPECT_EQ(moved.data, &other) << "a handle attached elsewhere is left alone";
    // The index is 0 because this is the first record in the other canvas; clearing must not reset
    // it.
    EXPECT_EQ(moved.instructionIndex, 0);
    EXPECT_TRUE(data.instructions.empty());
    EXPECT_TRUE(data.handles.empty());
    EXPECT_EQ(data.instructions.capacity(), capacity);
    EXPECT_EQ(data.potentialVertexCount, 0);
    EXPECT_EQ(data.potentialIndexCount, 0);
    // Clearing gives back the reference that the dropped record held, leaving the count at 1.
    EXPECT_EQ(mesh.data->GetRefCount(), 1);

    // Attached again so that destroying has a live handle to detach, with a nonzero count that
    // would reveal a reset.
    AddCanvasRendererToCanvas(fence, &mine, data);
    data.potentialVertexCount = 4;
    DestroyCanvasData(fence, data);
    EXPECT_FALSE(mine.IsAttached());
    EXPECT_EQ(data.instructions.capacity(), 0u);
    EXPECT_EQ(data.potentialVertexCount, 4) << "destroying keeps the counts";
    DestroyCanvasData(fence, other);
}

TEST_F(UIInstructionTest, OnlyTheWritableFetchMarksTheBatchesDirty)
{
    JobFence fence;
    CanvasData data;
    CanvasHandle handle;
    AddCanvasRendererToCanvas(fence, &handle, data);
    data.dirty = 0;
    // With preserveBatch set, the write reaches the stored record but leaves the dirty bits alone.
    DoSyncDepth(GetUIInstruction(handle, true), 7);
    EXPECT_EQ(data.dirty, 0);
    EXPECT_EQ(data.instructions[0].depth, 7);
    // The result is ignored on purpose: the fetch alone marks the batches, whether or not anything
    // is written through it.
    GetUIInstruction(handle, false);
    EXPECT_EQ(data.dirty, kCanvasDataBatchesDirty);
    data.dirty = 0;
    GetUIInstructionWritable(handle);
    EXPECT_EQ(data.dirty, kCanvasDataBatchesDirty);
    DestroyCanvasData(fence, data);
}
