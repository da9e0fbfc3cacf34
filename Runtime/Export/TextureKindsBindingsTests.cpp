// Cube maps, volumes, texture arrays and sparse textures from C#, over the
// real runtime and the recording null device: creation and its refusal
// (nothing half-made stays behind), the readable check without a
// read-access check, element counts per level and slice (a cube map level
// past the chain still gives one element), the array's count check, and the
// tile uploads (a null array unloads the tile).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/SparseTexture.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture over the shared graphics script support, bound to the managed class
    // TextureKindsScripts. Script calls made through it run against the capabilities and tile size
    // set below, so the expected strings in the tests depend on those numbers.
    class TextureKindsBindingsTest : public GraphicsScriptTest
    {
    protected:
        TextureKindsBindingsTest() : GraphicsScriptTest("TextureKindsScripts") {}

        // The base set-up runs first, and the capabilities and device are adjusted on top of it.
        // The 16 x 16 tile size is what the sparse creation case reports back as "16x16".
        void SetUp() override
        {
            GraphicsScriptTest::SetUp();
            m_Caps->supports2DArrayTextures = true;
            m_Caps->maxTextureArraySlices = 16;
            m_Caps->sparseTextureSupport = 1;
            m_Device.SetSparseTileSize(16, 16);
        }

        // Builds a native cube map in the order Reset, InitTexture, SetName, AwakeFromLoad, with a
        // mip chain below the given edge. The name matters: the readable refusal quotes it as
        // 'Sky'. A failed InitTexture is reported, but the function goes on and still returns the
        // object.
        Cubemap* MakeCubemap(int size)
        {
            Cubemap* cube = static_cast<Cubemap*>(Object::Produce(Cubemap::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            cube->Reset();
            EXPECT_TRUE(cube->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kMipmapMask));
            cube->SetName("Sky");
            cube->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return cube;
        }

        // The numbers go to the runtime as addresses, so they point at this function's own
        // parameters, which stay alive until the call has returned.
        std::string Create(const char* kind, int width, int height, int depth, int format)
        {
            return CallString("Create", {String(kind), &width, &height, &depth, &format});
        }

        ScopedGraphicsCaps m_Caps;
    };
}

TEST_F(TextureKindsBindingsTest, CreationsTheTextureRefusesRaiseAndLeaveNoTextureBehind)
{
    struct Case
    {
        const char* kind;
        int width, height, depth, format;
        const char* outcome;
        // Null means the case makes no claim about the log, not that the log must be empty.
        const char* logged;
    };
    const char* const invalid = "KorviException: Failed to create texture because of invalid parameters.";
    // A cube map takes a single size, so its height and depth stay 0; an edge of 16 gives the
    // levels 16, 8, 4, 2 and 1, the 5 in its outcome. Each kind has at least one accepted and one
    // refused row, so both directions of the texture count below are exercised.
    const Case cases[] = {
        {"Cubemap", 16, 0, 0, kTexFormatRGBA32, "16 5 4", nullptr},
        {"Cubemap", -4, 0, 0, kTexFormatRGBA32, invalid, nullptr},
        {"Texture3D", 8, 4, 2, kTexFormatRGBA32, "8x4x2", nullptr},
        {"Texture3D", 3, 4, 4, kTexFormatRGBA32, invalid, "Texture3D has non-power of two size (3x4x4)"},
        {"Texture3D", 4, 4, 4, kTexFormatDXT5, invalid, "Texture3D does not support compressed formats (format 12)"},
        {"Texture2DArray", 8, 8, 3, kTexFormatRGBA32, "8x8x3 4", nullptr},
        {"Texture2DArray", 6, 8, 3, kTexFormatRGBA32, "KorviException: Failed to create 2D array texture because of invalid parameters.", nullptr},
        {"SparseTexture", 64, 64, 0, kTexFormatRGBA32, "16x16 True", nullptr},
        {"SparseTexture", 0, 64, 0, kTexFormatRGBA32, "KorviException: Failed to create sparse texture because of invalid parameters.",
         "SparseTexture has out of range width / height"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.width << "x" << c.height << "x" << c.depth);
        // Read again for each case, because textures made by earlier rows are still counted. A
        // refused creation must leave the count as it was and an accepted one must add exactly
        // one.
        const size_t before = Textures().size();
        // A fresh capture per case keeps a message logged by an earlier row out of this row's
        // count.
        LogCapture capture;
        const std::string outcome = Create(c.kind, c.width, c.height, c.depth, c.format);
        EXPECT_EQ(c.outcome, outcome);
        // 15 is the length of "KorviException:", so only the start of the outcome decides whether
        // the row counts as refused.
        const bool refused = outcome.compare(0, 15, "KorviException:") == 0;
        EXPECT_EQ(before + (refused ? 0 : 1), Textures().size());
        if (c.logged != nullptr)
        {
            EXPECT_EQ(1u, CountText(capture.Text(), c.logged)) << capture.Text();
        }
    }
}

TEST_F(TextureKindsBindingsTest, CubemapRowsCheckReadableOnlyAndALevelPastTheChainGivesOneElement)
{
    Cubemap* cube = MakeCubemap(16);
    // Edge 16 halves to 8, 4, 2 and 1. The element counts below rest on this: level 2 has 4 x 4 =
    // 16 and level 4 has a single one. Level 7 is past the chain.
    ASSERT_EQ(5, cube->CountDataMipmaps());
    // An alpha of 0.5 is stored in eight bits as 128, and 128 / 255 reads back as the 0.5019608
    // expected from GetPixel.
    cube->SetPixel(2 /* +y */, 0, 0, ColorRGBAf(0, 0, 0, 0.5f));
    // Turned off before any script call and left off, so every "ok" below also shows that no
    // read-access check stands in the way.
    cube->SetReadAllowed(false);
    struct Case
    {
        const char* call;
        int mip;
        const char* outcome;
    };
    // The rows share one cube map and run in order: the reads come before the writes, so they
    // still see the starting values. The grey sum 1.607843 is 410 / 255.
    const Case cases[] = {
        // No read-access check here, unlike a 2D texture's.
        {"GetPixel", 0, "0.5019608"},
        // A new cube map starts grey (r + a of a pixel).
        {"GetPixels", 0, "256 1.607843"},
        {"GetPixels", 2, "16 1.607843"},
        {"GetPixels", 4, "1 1.607843"},
        {"SetPixels", 2, "ok"},
        {"SetPixel", 0, "ok"},
        {"Apply", 0, "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome, CallString("CubemapCall", {Wrap(cube), String(c.call), const_cast<int*>(&c.mip)})) << c.call << " " << c.mip;
    // Read natively after the loop, to show that a script write reached the texture and that the
    // calls did more than return "ok".
    EXPECT_EQ(1.0f, cube->GetPixel(5 /* -z */, 1, 1).r);

    // Past the last level: one element left at zero, and the engine says why.
    LogCapture capture;
    int past = 7;
    EXPECT_EQ("1 0", CallString("CubemapCall", {Wrap(cube), String("GetPixels"), &past}));
    EXPECT_NE(std::string::npos, capture.Text().find("Invalid mip level")) << capture.Text();

    // Comes last because it closes the pixel rows for good: all five calls must now raise the same
    // message, Apply included.
    cube->SetIsReadable(false);
    const std::string refused = "KorviException: Texture 'Sky' is not readable, the texture memory can not be accessed from scripts. You can make "
                                "the texture readable in the Texture Import Settings.";
    for (const char* call : {"GetPixel", "SetPixel", "GetPixels", "SetPixels", "Apply"})
    {
        int mip = 0;
        EXPECT_EQ(refused, CallString("CubemapCall", {Wrap(cube), String(call), &mip})) << call;
    }
}

TEST_F(TextureKindsBindingsTest, VolumeAndArrayCountsFollowTheLevelsEdges)
{
    // Each edge is halved once per level but never drops below one. Level 1 of 64 x 32 x 8 is 32 x
    // 16 x 4 = 2048 and level 3 is 8 x 4 x 1 = 32. At level 6 the height and depth would have
    // shifted to zero, yet the count is still 1.
    const std::tuple<int, int, int, int, const char*> volumes[] = {
        {64, 32, 8, 1, "2048 2048"}, {64, 32, 8, 0, "16384 16384"}, {64, 32, 8, 3, "32 32"}, {64, 32, 8, 6, "1 1"}, {4, 4, 4, 2, "1 1"},
    };
    for (const auto& v : volumes)
    {
        int w = std::get<0>(v), h = std::get<1>(v), d = std::get<2>(v), mip = std::get<3>(v);
        EXPECT_EQ(std::get<4>(v), CallString("VolumeCounts", {&w, &h, &d, &mip})) << w << "x" << h << "x" << d << " mip " << mip;
    }
    // Too few elements: nothing changes (a new array is white) and the engine
    // names the count.
    LogCapture capture;
    // One short of the 16 elements needed, the nearest count that must be refused. The same call
    // with 16 then gets through, so the count alone makes the difference.
    int n = 15;
    EXPECT_EQ("16 255 255 255", CallString("ArrayPixels32", {&n}));
    EXPECT_EQ(1u, CountText(capture.Text(), "SetPixels32 called with invalid number of pixels in the array")) << capture.Text();
    n = 16;
    EXPECT_EQ("16 1 16 255", CallString("ArrayPixels32", {&n}));
}

TEST_F(TextureKindsBindingsTest, ANullTileArrayUnloadsTheTileAsUnloadTileDoes)
{
    int size = 64;
    MonoObject* made = Call("MakeSparse", {&size, &size});
    SparseTexture* sparse = ScriptingObjectOfType<SparseTexture>(made).GetPtr();
    // Stops the test here, since the texture's id is read through this pointer next.
    ASSERT_NE(nullptr, sparse);
    // The device's call text starts with the texture id, so matching on it counts uploads to this
    // texture only.
    const std::string id = std::to_string(sparse->GetTextureID().m_ID);
    // All three spellings must record the same single upload for tile 0,0 of level 0. The call
    // list is cleared on each turn, so a count of one belongs to that call alone.
    for (const char* call : {"UpdateTileRawNull", "UnloadTile", "UpdateTileNull"})
    {
        m_Device.ClearCalls();
        EXPECT_EQ("ok", CallString("Tile", {made, String(call)})) << call;
        EXPECT_EQ(1u, CountCalls("UploadSparseTextureTile(" + id + ",0,0,0,0,0,")) << call << testing::PrintToString(m_Device.GetCalls());
    }
    m_Device.ClearCalls();
    LogCapture capture;
    // Too short an array is not an exception: the script finishes with "ok", the engine logs the
    // reason and no upload reaches the device.
    EXPECT_EQ("ok", CallString("Tile", {made, String("UpdateTileShort")}));
    EXPECT_EQ(1u, CountText(capture.Text(), "Not enough data passed for sparse texture tile upload")) << capture.Text();
    EXPECT_EQ(0u, CountCalls("UploadSparseTextureTile("));
    EXPECT_EQ("ok", CallString("Tile", {made, String("UpdateTile")}));
    // Tile 1,0 of level 0 this time. The 1024 equals 16 x 16 texels of four bytes, one full tile
    // at the size set in SetUp.
    EXPECT_EQ(1u, CountCalls("UploadSparseTextureTile(" + id + ",1,0,0,1,1024,"));
}
