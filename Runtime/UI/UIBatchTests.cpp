// Cutting sorted records into batches and sub-batches: the 16-bit vertex
// limit, nested-canvas batches, the per-sub-batch property sheet (and that a
// sheet someone else still holds is replaced, never rewritten), and the
// final vertex colour in both colour spaces.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/UI/DepthSort.h"
#include "Runtime/UI/UITestSupport.h"

using namespace UI;
using namespace UITest;

namespace
{

    // A unit square that batches with any other Quad of the same material and texture. The indices
    // follow from the vertices, six for each four, so vertices should be a multiple of 4.
    RenderableUIInstruction Quad(int material, uint32_t vertices = 4, uint32_t texture = 1)
    {
        RenderableUIInstruction r = {};
        r.material = PPtr<Material>(material);
        r.texture = TextureID(texture);
        r.subMesh.vertexCount = vertices;
        r.subMesh.indexCount = vertices / 4 * 6;
        r.canvasBounds = MinMaxAABB(Vector3f(0, 0, 0), Vector3f(1, 1, 0));
        r.canvasRect = VectorizedBox::FromBounds(r.canvasBounds);
        r.transform = Matrix4x4f::identity;
        r.color = ColorRGBAf(1, 1, 1, 1);
        r.inheritedAlpha = 1;
        r.flat = true;
        r.drawable = true;
        return r;
    }

    struct Built
    {
        std::vector<TransformGeometryInstruction> geometry;
    };

    // Runs one build over records already in sorted order. The batch list and the used count are
    // reset, but the sub-batch array is left alone, so a second call on the same Batches meets the
    // sheets of the first. The sheet-reuse test depends on that.
    Built Prepare(Batches& batches, const std::vector<RenderableUIInstruction>& sorted, ColorRGBAf canvas = ColorRGBAf(1, 1, 1, 1),
                  bool linear = false)
    {
        Built built;
        built.geometry.resize(sorted.size());
        batches.batches.resize_uninitialized(0);
        batches.usedSubBatches = 0;
        PrepareBatches(batches, sorted.data(), built.geometry.data(), int(sorted.size()), canvas, linear);
        return built;
    }

    // A missing property yields -7 in each component, a value no test expects, so the comparison
    // fails instead of reading at a bad offset. The float and texture readers below do the same
    // with -7 and 999.
    Vector4f SheetVector(const ShaderPropertySheet& sheet, const char* name)
    {
        const int index = sheet.FindPropertyIndex(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyVector);
        return index < 0 ? Vector4f(-7, -7, -7, -7) : sheet.GetValueAt<Vector4f>(sheet.GetPropertyOffset(index));
    }
    float SheetFloat(const ShaderPropertySheet& sheet, const char* name)
    {
        const int index = sheet.FindPropertyIndex(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyFloat);
        return index < 0 ? -7 : sheet.GetValueAt<float>(sheet.GetPropertyOffset(index));
    }
    TextureID SheetTexture(const ShaderPropertySheet& sheet, const char* name)
    {
        const int index = sheet.FindPropertyIndex(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyTexture);
        return index < 0 ? TextureID(999) : sheet.GetTextureAt(sheet.GetPropertyOffset(index)).texEnv.textureID;
    }
}

TEST(UIBatch, SeventyThousandVerticesOfBatchableQuadsMakeTwoSubBatches)
{
    Batches batches;
    // 17500 quads. The first 16383 hold 65532 vertices; one more would make 65536 and pass the
    // limit, so 1117 quads with 4468 vertices remain for the second sub-batch.
    std::vector<RenderableUIInstruction> sorted(70000 / 4, Quad(1));
    const Built built = Prepare(batches, sorted);
    ASSERT_EQ(batches.batches.size(), 1u);
    ASSERT_EQ(batches.batches[0].subBatchCount, 2);
    const DrawBuffersRange& first = batches.subBatches[0].range;
    const DrawBuffersRange& second = batches.subBatches[1].range;
    EXPECT_LE(first.vertexCount, 65535u);
    EXPECT_EQ(first.vertexCount, 65532u) << "a record is never split";
    EXPECT_EQ(first.vertexCount + second.vertexCount, 70000u);
    EXPECT_EQ(second.baseVertex, first.vertexCount);
    // Indices take two bytes each: 16383 quads have 98298 indices, so the second range starts at
    // byte 196596 of the index data.
    EXPECT_EQ(second.firstIndexByte, 2 * first.indexCount);
    EXPECT_EQ(first.indexCount + second.indexCount, 70000u / 4 * 6);
    // A record's base vertex is that of its sub-batch, not its own first vertex, which for the
    // last quad would be 69996.
    EXPECT_EQ(built.geometry.back().baseVertex, 65532);
    EXPECT_EQ(built.geometry.front().baseVertex, 0);
}

TEST(UIBatch, ARecordOverTheVertexLimitStillMovesTheCuttingOn)
{
    // The split never lets such a record through; handed one anyway, every
    // sub-batch takes at least its first record, so cutting always ends.
    Batches batches;
    Prepare(batches, {Quad(1, 70000), Quad(1)});
    EXPECT_EQ(batches.usedSubBatches, 2);
    // Only the vertices inside one sub-batch are limited to 16 bits; the base vertex itself may
    // lie beyond 65535.
    EXPECT_EQ(batches.subBatches[1].range.baseVertex, 70000u);
}

TEST(UIBatch, ANestedCanvasKeepsBatchableNeighboursInSeparateBatchesAroundItsOwn)
{
    Batches batches;
    RenderableUIInstruction nested = Quad(1);
    nested.nestedCanvas = true;
    // The two outer quads would share a batch if they were neighbours; only the placeholder
    // between them keeps them apart.
    const Built built = Prepare(batches, {Quad(1), nested, Quad(1)});
    ASSERT_EQ(batches.batches.size(), 3u);
    EXPECT_FALSE(batches.batches[0].nestedCanvas);
    EXPECT_TRUE(batches.batches[1].nestedCanvas);
    // The placeholder takes no sub-batch, so sub-batch 1 belongs to the third batch. Its base
    // vertex of 4 below shows that the placeholder's own 4 vertices are not counted either.
    EXPECT_EQ(batches.batches[1].subBatchCount, 0);
    EXPECT_FALSE(batches.batches[2].nestedCanvas);
    EXPECT_FALSE(built.geometry[1].valid);
    EXPECT_EQ(batches.subBatches[1].range.baseVertex, 4u);
}

TEST(UIBatch, SubBatchesBreakOnTextureClipAndAlpha8ButBatchesOnlyOnMaterial)
{
    RenderableUIInstruction clipped = Quad(1);
    clipped.rectClipping = true;
    clipped.clipRect = Rectf(1, 2, 3, 4);
    RenderableUIInstruction clippedSame = clipped;
    // Half a millionth is enough to change the float 1, whose next value is about 0.00000012
    // higher, so this checks the tolerance and not plain equality.
    clippedSame.clipRect.x += 0.0000005F;
    RenderableUIInstruction alpha8 = Quad(1);
    alpha8.alpha8Texture = true;
    RenderableUIInstruction hidden = Quad(1);
    hidden.drawable = false;
    Batches batches;
    // Expected cut for material 1: the plain quad with the hidden one, then texture 2, then both
    // clipped quads, then the alpha8 quad. Material 2 opens the second batch with a single
    // sub-batch.
    const Built built = Prepare(batches, {Quad(1), hidden, Quad(1, 4, 2), clipped, clippedSame, alpha8, Quad(2)});
    ASSERT_EQ(batches.batches.size(), 2u);
    EXPECT_EQ(batches.batches[0].subBatchCount, 4);
    EXPECT_EQ(batches.batches[1].subBatchCount, 1);
    EXPECT_EQ(batches.batches[1].material.GetInstanceID(), 2);
    EXPECT_FALSE(built.geometry[1].valid) << "a hidden record belongs to the sub-batch but draws nothing";
    // Two records of 4 vertices lie in this sub-batch, but the hidden one adds nothing to the
    // range.
    EXPECT_EQ(batches.subBatches[0].range.vertexCount, 4u);
    EXPECT_EQ(batches.subBatches[2].range.vertexCount, 8u) << "clip rectangles within a millionth are one";

    const ShaderPropertySheet& plain = *batches.subBatches[0].sheet;
    EXPECT_EQ(SheetTexture(plain, "_MainTex"), TextureID(1));
    EXPECT_EQ(SheetTexture(plain, "_AlphaTex"), TextureID());
    EXPECT_EQ(SheetVector(plain, "_TextureSampleAdd"), Vector4f(0, 0, 0, 0));
    EXPECT_EQ(SheetFloat(plain, "_UseClipRect"), 0);
    // Without clipping the rectangle is infinite on each side, so it excludes nothing even if it
    // is applied.
    EXPECT_EQ(SheetVector(plain, "_ClipRect"), Vector4f(-INFINITY, -INFINITY, INFINITY, INFINITY));
    EXPECT_EQ(SheetVector(plain, "_MainTex_TexelSize"), Vector4f(0, 0, 0, 0));
    // The six properties read above are the whole sheet; a property added to the build must be
    // added here too.
    EXPECT_EQ(plain.GetPropertyCount(), 6);
    const ShaderPropertySheet& clip = *batches.subBatches[2].sheet;
    EXPECT_EQ(SheetFloat(clip, "_UseClipRect"), 1);
    // The sheet holds corners, not a size: x 1, y 2, width 3 and height 4 become 1, 2, 4, 6.
    EXPECT_EQ(SheetVector(clip, "_ClipRect"), Vector4f(1, 2, 4, 6));
    EXPECT_EQ(SheetVector(*batches.subBatches[3].sheet, "_TextureSampleAdd"), Vector4f(1, 1, 1, 0));
    EXPECT_EQ(SheetTexture(*batches.subBatches[1].sheet, "_MainTex"), TextureID(2));
}

TEST(UIBatch, ASheetStillHeldElsewhereIsReplacedAndAnUnsharedOneReused)
{
    Batches batches;
    Prepare(batches, {Quad(1), Quad(2)});
    ShaderPropertySheet* held = batches.subBatches[0].sheet;
    ShaderPropertySheet* own = batches.subBatches[1].sheet;
    held->AddRef(); // a renderer of the last frame still draws with it
    Prepare(batches, {Quad(1, 4, 5), Quad(2, 4, 6)});
    // The extra reference brings the count to 2, which tells the build that the sheet is shared.
    // It must take another sheet and drop its own reference, which leaves the count of 1 checked
    // below.
    EXPECT_NE(batches.subBatches[0].sheet, held);
    EXPECT_EQ(SheetTexture(*held, "_MainTex"), TextureID(1)) << "the held sheet was not rewritten";
    EXPECT_EQ(held->GetRefCount(), 1);
    // Only the batches hold this sheet, so it is rewritten in place: same pointer, new texture.
    EXPECT_EQ(batches.subBatches[1].sheet, own);
    EXPECT_EQ(SheetTexture(*own, "_MainTex"), TextureID(6));
    // Gives up the last reference, so held must not be used after this.
    held->Release();
    // Unused entries keep their sheets for the next build.
    Prepare(batches, {Quad(1)});
    // The used count shrinks while the array does not, so readers must stop at usedSubBatches and
    // not at the array's size.
    EXPECT_EQ(batches.usedSubBatches, 1);
    EXPECT_EQ(batches.subBatches.size(), 2u);
    EXPECT_EQ(batches.subBatches[1].sheet, own);
}

TEST(UIBatch, TheVertexColourMultipliesCanvasElementAndInheritedAlphaInEitherColourSpace)
{
    RenderableUIInstruction r = Quad(1);
    r.color = ColorRGBAf(0.5F, 0.25F, 1, 0.5F);
    r.inheritedAlpha = 0.5F;
    // The canvas colour is rounded to bytes first: 0.3 -> 77 / 255.
    const ColorRGBAf canvas(0.3F, 1, 1, 0.5F);
    // Alpha is rounded to a byte as well: 0.5 is 127.5 of 255 and becomes 128.
    const float canvasR = 77 / 255.0F, canvasA = 128 / 255.0F;
    for (bool linear : {false, true})
    {
        Batches batches;
        const Built built = Prepare(batches, {r}, canvas, linear);
        const ColorRGBAf c = built.geometry[0].color;
        // In linear space each factor is converted before the multiplication; converting the
        // product would not give exactly the same number. Green needs only the element's factor,
        // because the canvas's green is 1 in both spaces.
        const float expectedR = linear ? GammaToLinearSpace(canvasR) * GammaToLinearSpace(0.5F) : canvasR * 0.5F;
        const float expectedG = linear ? GammaToLinearSpace(0.25F) : 0.25F;
        EXPECT_FLOAT_EQ(c.r, expectedR) << linear;
        EXPECT_FLOAT_EQ(c.g, expectedG) << linear;
        EXPECT_FLOAT_EQ(c.b, 1) << linear;
        // 128 / 255 times 0.5 times 0.5, about 0.1255, whichever colour space is used.
        EXPECT_FLOAT_EQ(c.a, canvasA * 0.5F * 0.5F) << "alpha is never converted";
    }
}

TEST(UIBatch, BreaksBatchIgnoresTheAlphaTextureAndNeverBreaksWithItself)
{
    const RenderableUIInstruction a = Quad(1);
    RenderableUIInstruction b = Quad(1);
    b.alphaTexture = TextureID(44);
    EXPECT_FALSE(BreaksBatch(a, a));
    EXPECT_FALSE(BreaksBatch(a, b));
    RenderableUIInstruction rotated = Quad(1);
    rotated.flat = false;
    EXPECT_TRUE(BreaksBatch(a, rotated));
    // Argument order matters: the record already placed comes first and the one being placed
    // second, as in the depth sort.
    EXPECT_FALSE(BreaksBatch(rotated, a)) << "only the record being placed must be flat";
    EXPECT_TRUE(BreaksBatch(a, Quad(2)));
    EXPECT_TRUE(BreaksBatch(a, Quad(1, 4, 2)));
}
