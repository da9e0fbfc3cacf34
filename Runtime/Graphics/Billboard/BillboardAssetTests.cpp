// Billboard assets: the bounds, copy-on-write of the geometry a render node
// or job holds, the stored form through both readers with the first form's
// rotated images, and the refusal of geometry the batch would read out of
// range (odd index counts, indices past the vertices), on load and in the
// setters.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Testing/LogCapture.h"

namespace
{
    // Gives each test a quad and a short way to build an asset from vertices and indices. Make,
    // used for every asset here, comes from the stored-form support.
    class BillboardAssetTest : public ObjectStoredFormTest
    {
    protected:
        // Vertices go in before indices because SetIndices checks against the vertices already
        // stored; the other way round, index 0 would already lie past an empty outline. The result
        // of SetIndices is dropped, so a test can also build a refused asset this way.
        BillboardAsset& MakeAsset(const std::vector<Vector2f>& vertices, const std::vector<uint16_t>& indices)
        {
            BillboardAsset& asset = Make<BillboardAsset>();
            asset.SetVertices(vertices.data(), vertices.size());
            asset.SetIndices(indices.data(), indices.size());
            return asset;
        }
        // Four corners, so 0 to 3 are the valid indices and 4 is the first one refused.
        const std::vector<Vector2f> m_Quad = { Vector2f(-1, 0), Vector2f(1, 0), Vector2f(-1, 1), Vector2f(1, 1) };
    };

    // The first stored form: rotated images in an array of their own.
    struct BillboardAssetV1
    {
        DECLARE_SERIALIZE(BillboardAsset)
        core::string name = "old";
        float width = 2, bottom = 1, height = 4;
        dynamic_array<Vector4f> images{ kMemTempAlloc };
        // One byte per image, nonzero for a rotated one. Nothing ties its length to that of the
        // images, which the shorter and longer cases below rely on.
        dynamic_array<uint8_t> rotated{ kMemTempAlloc };
        dynamic_array<Vector2f> vertices{ kMemTempAlloc };
        dynamic_array<uint16_t> indices{ kMemTempAlloc };
        PPtr<Material> material;
    };
    template<class T>
    void BillboardAssetV1::Transfer(T& transfer)
    {
        // Marks the written data as the first form, so that the current class reads it through its
        // path for old data.
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(width, "width");
        transfer.Transfer(bottom, "bottom");
        transfer.Transfer(height, "height");
        transfer.Transfer(images, "imageTexCoords");
        transfer.Transfer(rotated, "rotated");
        // The byte array can end at any offset, so the stream is padded before the vertices;
        // 16-bit indices need the same below, as an odd count ends halfway through four bytes.
        transfer.Align();
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        transfer.Align();
        transfer.Transfer(material, "material");
    }
}

// Bottom 1 and height 4 put the centre at 1 + 4 / 2 = 3. The extent is half of each size, and the
// depth takes the width's half, 1, as well.
TEST_F(BillboardAssetTest, TheBoundsStandOnTheBottomEdge)
{
    BillboardAsset& asset = Make<BillboardAsset>();
    asset.SetWidth(2);
    asset.SetHeight(4);
    asset.SetBottom(1);
    const AABB bounds = asset.GetBounds();
    EXPECT_EQ(bounds.GetCenter(), Vector3f(0, 3, 0));
    EXPECT_EQ(bounds.GetExtent(), Vector3f(1, 2, 1));
}

TEST_F(BillboardAssetTest, AHeldGeometryNeverChangesUnderItsHolder)
{
    BillboardAsset& asset = MakeAsset(m_Quad, { 0, 1, 2, 2, 1, 3 });
    asset.SetWidth(2);
    // From here on the data has a second holder, so the next setter has to copy before it writes.
    SharedBillboardData* held = asset.AcquireBillboardData();
    asset.SetWidth(5);
    const Vector2f one[] = { Vector2f(0, 0), Vector2f(1, 1) };
    // This changes the copy that SetWidth has already made. Only the sizes matter here: the old
    // indices still reach 3 while two vertices remain.
    asset.SetVertices(one, 2);
    EXPECT_EQ(held->width, 2.0f);
    EXPECT_EQ(held->vertices.size(), 4u);
    EXPECT_EQ(asset.GetWidth(), 5.0f);
    EXPECT_EQ(asset.GetNumVertices(), 2);
    EXPECT_NE(held, &asset.GetData());
    // Gives back the reference that AcquireBillboardData took for the caller.
    held->Release();
}

TEST_F(BillboardAssetTest, GeometryTheBatchWouldReadOutOfRangeIsRefused)
{
    struct Case { const char* what; std::vector<uint16_t> indices; bool drawable; const char* error; };
    // Each refused case breaks one rule only. The seven indices all stay below 4, so only their
    // count can fail; the last two cases have even counts, so only the range check can fail. Four
    // indices are no whole number of triangles, yet the expected error is still the one about the
    // range.
    const Case cases[] = {
        { "two triangles", { 0, 1, 2, 2, 1, 3 }, true, nullptr },
        { "no indices", {}, true, nullptr },
        { "an odd count", { 0, 1, 2, 2, 1, 3, 0 }, false, "odd number of indices (7)" },
        { "an index at the vertex count", { 0, 1, 4, 2, 1, 3 }, false, "an index (4) past its 4 vertices" },
        { "the largest index", { 0, 1, 65535, 2 }, false, "an index (65535) past its 4 vertices" },
    };
    for (const Case& c : cases)
    {
        BillboardAsset& asset = Make<BillboardAsset>();
        asset.SetName("Tree");
        asset.SetVertices(m_Quad.data(), m_Quad.size());
        // Made after SetVertices, so the text holds only what SetIndices logs and the accepted
        // cases can expect it to be empty.
        LogCapture log;
        EXPECT_EQ(asset.SetIndices(c.indices.data(), c.indices.size()), c.drawable) << c.what;
        EXPECT_EQ(asset.IsDrawable(), c.drawable) << c.what;
        EXPECT_EQ(asset.GetNumIndices(), int(c.indices.size())) << c.what << ": stored as given";
        if (c.error != nullptr)
        {
            EXPECT_NE(log.Text().find(c.error), std::string::npos) << log.Text();
            EXPECT_NE(log.Text().find("'Tree'"), std::string::npos) << log.Text();
        }
        else
            EXPECT_EQ(log.Text(), "") << c.what;
    }

    // Fewer vertices may strand the indices; a later fix makes it drawable again.
    BillboardAsset& asset = MakeAsset(m_Quad, { 0, 1, 2, 2, 1, 3 });
    LogCapture log;
    // With three vertices the stored index 3 equals the vertex count, so a change of vertices
    // alone must run the check again.
    asset.SetVertices(m_Quad.data(), 3);
    EXPECT_FALSE(asset.IsDrawable());
    asset.SetVertices(m_Quad.data(), 4);
    EXPECT_TRUE(asset.IsDrawable());
}

TEST_F(BillboardAssetTest, DamagedStoredGeometryIsRefusedOnLoad)
{
    // Five indices, all in range, are refused in the source too, but they stay stored and so reach
    // the written data.
    BillboardAsset& source = MakeAsset(m_Quad, { 0, 1, 2, 2, 1 });
    source.SetName("Damaged");
    // Runs once for each of the two readers, so neither can let damaged data through unchecked.
    for (bool trees : { false, true })
    {
        BillboardAsset& read = RoundTrip(source, trees);
        LogCapture log;
        // Capturing starts just before this call, so the error looked for must come from the check
        // made on awakening.
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_FALSE(read.IsDrawable()) << trees;
        EXPECT_NE(log.Text().find("odd number of indices (5)"), std::string::npos) << log.Text();
        EXPECT_EQ(read.GetNumIndices(), 5) << "kept as stored";
    }
}

TEST_F(BillboardAssetTest, TheCurrentFormRoundTripsThroughBothReaders)
{
    BillboardAsset& source = MakeAsset(m_Quad, { 0, 1, 2, 2, 1, 3 });
    source.SetWidth(2);
    source.SetHeight(4);
    source.SetBottom(0.5f);
    // The second image is stored rotated, so its negative width and height must survive the trip.
    // The values are exact in binary, which lets the test compare floats for equality.
    const Vector4f images[] = { Vector4f(0, 0, 0.5f, 0.5f), Vector4f(0.5f, 0, -0.5f, -0.5f) };
    source.SetImages(images, 2);
    source.SetMaterial(PPtr<Material>(1234));
    for (bool trees : { false, true })
    {
        BillboardAsset& read = RoundTrip(source, trees);
        EXPECT_EQ(read.GetWidth(), 2.0f);
        EXPECT_EQ(read.GetHeight(), 4.0f);
        EXPECT_EQ(read.GetBottom(), 0.5f);
        ASSERT_EQ(read.GetNumImages(), 2);
        EXPECT_EQ(read.GetData().imageTexCoords[1], images[1]);
        EXPECT_EQ(read.GetData().vertices[3], Vector2f(1, 1));
        EXPECT_EQ(read.GetNumIndices(), 6);
    }
}

TEST_F(BillboardAssetTest, TheFirstFormsRotatedImagesReadWithNegativeSizes)
{
    // The two lists differ in length on purpose: rotated is the stored input, of any length, while
    // negated gives the expected result for each of the two images.
    struct Case { std::vector<uint8_t> rotated; std::vector<bool> negated; };
    const Case cases[] = {
        { { 0, 1 }, { false, true } },
        { { 1 }, { true, false } },           // shorter than the images
        { { 0, 0, 1, 1 }, { false, false } }, // longer: the extra bytes have no image
    };
    for (const Case& c : cases)
    {
        BillboardAssetV1 old;
        old.images.push_back(Vector4f(0, 0, 0.5f, 0.25f));
        old.images.push_back(Vector4f(0.5f, 0, 0.5f, 0.25f));
        old.rotated.assign(c.rotated.begin(), c.rotated.end());
        old.vertices.assign(m_Quad.begin(), m_Quad.end());
        // The old struct is written under the current class's ID and type name, so the reader
        // takes it for a stored BillboardAsset and has to convert it.
        const BillboardAsset& read = ReadBack<BillboardAsset>(WriteValue(BillboardAsset::GetClassIDStatic(), old, "BillboardAsset"));
        ASSERT_EQ(read.GetNumImages(), 2);
        for (size_t i = 0; i < 2; ++i)
        {
            const Vector4f& image = read.GetData().imageTexCoords[i];
            // Only the width and height change sign; x keeps its value. For { 1 } the first image
            // becomes -0.5 by -0.25 and the second, having no byte, stays as stored.
            const float sign = c.negated[i] ? -1.0f : 1.0f;
            EXPECT_EQ(image.x, old.images[i].x) << i;
            EXPECT_EQ(image.z, sign * 0.5f) << i;
            EXPECT_EQ(image.w, sign * 0.25f) << i;
        }
        // The first form writes the bottom between width and height, so these values also show
        // that each field lands in its own place.
        EXPECT_EQ(read.GetWidth(), 2.0f);
        EXPECT_EQ(read.GetHeight(), 4.0f);
        EXPECT_EQ(read.GetNumVertices(), 4);
    }
}

// Writes the billboard seeds of fuzz/DetailRenderersFuzzer (class 1 in mode
// bits 1-3): a quad and a refused asset in the current form for both
// readers, and the first form with its own tree (run with
// --gtest_also_run_disabled_tests).
TEST_F(BillboardAssetTest, DISABLED_WriteFuzzSeeds)
{
    BillboardAsset& quad = MakeAsset(m_Quad, { 0, 1, 2, 2, 1, 3 });
    const Vector4f images[2] = { Vector4f(0, 0, 0.5f, 1), Vector4f(0.5f, 0, -0.5f, -1) };
    quad.SetImages(images, 2);
    quad.SetWidth(2);
    quad.SetHeight(3);
    BillboardAsset* odd = nullptr;
    {
        // Takes up the error that the three indices below cause, an odd count, which is expected
        // here.
        LogCapture quiet;
        odd = &MakeAsset(m_Quad, { 0, 1, 2 });
    }
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // Class 1 in bits 1-3 gives 1 << 1 = 0x02. The next seed adds 0x10 for the other reader over
    // the same bytes, and the last one adds 0x80 and brings its own tree.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "billboard-streamed", 0x02, none, StoredBytesForTests(quad));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "billboard-safe", 0x12, none, StoredBytesForTests(quad));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "billboard-odd-indices", 0x02, none, StoredBytesForTests(*odd));

    BillboardAssetV1 old;
    old.images.assign(images, images + 2);
    old.rotated.push_back(0);
    old.rotated.push_back(1);
    old.vertices.assign(m_Quad.begin(), m_Quad.end());
    const uint16_t indices[6] = { 0, 1, 2, 2, 1, 3 };
    old.indices.assign(indices, indices + 6);
    WriteFuzzSeedWithTreeForTests("DetailRenderersFuzzer", "billboard-v1-tree", 0x82, old, "BillboardAsset");
}
