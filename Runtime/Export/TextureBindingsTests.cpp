// Texture and Texture2D from C#, over the real runtime and the recording
// null device: creation and its refusal (the half-made texture is gone),
// the readable and read-access checks of every pixel row against a texture
// that allows all, one without read access and one without its CPU copy,
// the size, area and mip-level checks of the 32-bit pixel rows, block
// formats' smallest levels, encoding (quality clamped, PNG back bit for
// bit), raw data in both directions, the screen read-back's rectangle and
// its security switch, atlas packing around an unreadable texture, and the
// settings and global switches.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/TextureBindings.h"
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"

namespace
{
    // The tests call C# probe methods by name and compare the text they return, so a value and an
    // exception are checked the same way: a raised exception arrives as its class name, a colon
    // and its message.
    class TextureBindingsTest : public GraphicsScriptTest
    {
    protected:
        TextureBindingsTest() : GraphicsScriptTest("TextureScripts") {}

        // Builds a texture natively, without passing through the Create binding, so the tests of
        // the other rows do not depend on it. The name matters because the check texts quote it:
        // the default gives "Texture 'Checker' is not readable".
        Texture2D* MakeTexture(int width, int height, int format, int flags, const char* name = "Checker")
        {
            Texture2D* texture = NewTexture2D();
            texture->Reset();
            // This is an EXPECT because gtest's ASSERT macros can only be used in functions
            // returning void.
            EXPECT_TRUE(texture->InitTexture(width, height, format, flags));
            texture->SetName(name);
            texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return texture;
        }

        std::string Pixel(Texture2D* texture, const char* call) { return CallString("Pixel", {Wrap(texture), String(call)}); }
    };

    // The creation test compares a case's outcome with this array by address, not by text, so a
    // refused case must use this very constant and not a literal with the same words.
    const char kInvalid[] = "KorviException: Failed to create texture because of invalid parameters.";
}

TEST_F(TextureBindingsTest, CreationTakesValidSizesAndDestroysTheTextureItRefuses)
{
    struct Case
    {
        int width, height, format;
        bool mipmap;
        const char* outcome;
    };
    // The largest edge taken is 16384; 16385 is refused in either direction, as are a negative
    // edge and an unknown format. In the outcome, the number after the format is the level count:
    // 3 for a 4x4 texture with mip maps (4x4, 2x2, 1x1), 1 where mipmap is false.
    const Case cases[] = {
        {4, 4, kTexFormatRGBA32, true, "4x4 4 3 2 alive"},
        {100, 50, kTexFormatARGB32, false, "100x50 5 1 2 alive"},
        {16384, 1, kTexFormatAlpha8, false, "16384x1 1 1 2 alive"},
        {16385, 4, kTexFormatRGBA32, false, kInvalid},
        {-1, 4, kTexFormatRGBA32, false, kInvalid},
        {4, -1, kTexFormatRGBA32, false, kInvalid},
        {4, 16385, kTexFormatRGBA32, false, kInvalid},
        {4, 4, 99, false, kInvalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        // The live textures are counted before the call, because a refused creation shows only in
        // this number: the script gets an exception and no object it could be asked about.
        const size_t before = Textures(Texture2D::GetClassIDStatic()).size();
        LogCapture capture;
        // Value arguments are passed by address through non-const pointers, hence the casts on the
        // constant table. The probes only take the values in.
        EXPECT_EQ(c.outcome, CallString("Create", {const_cast<int*>(&c.width), const_cast<int*>(&c.height), const_cast<int*>(&c.format),
                                                   const_cast<bool*>(&c.mipmap)}));
        // A pointer comparison: refused cases expect no additional texture, the others exactly
        // one.
        EXPECT_EQ(before + (c.outcome == kInvalid ? 0 : 1), Textures(Texture2D::GetClassIDStatic()).size());
    }
}

TEST_F(TextureBindingsTest, PixelRowsCheckReadableThenReadAccessBeforeTouchingTheTexture)
{
    const std::string notReadable = "KorviException: Texture 'Checker' is not readable, the texture memory can not be accessed from scripts. You "
                                    "can make the texture readable in the Texture Import Settings.";
    const std::string noAccess = "SecurityException: No read access to the texture data: Checker";
    // One row call and what it gives on each of the three textures. A null withoutAccess means the
    // security exception is expected, so it also marks the rows that hand pixels back to the
    // script.
    struct Case
    {
        const char* call;
        const char* allowed;    // readable, read access granted
        const char* withoutAccess; // readable, read access refused ("" = as allowed)
        bool readableCheck;     // refused on a texture without its CPU copy
    };
    // The counts follow from the 8x8 RGBA32 texture: 64 pixels, or 256 raw bytes at 4 bytes each.
    // Rows that write, upload or resize pass without read access; rows that read or encode do not.
    const Case cases[] = {
        {"SetPixel", "ok", "", true},
        {"GetPixel", "1", nullptr, true},
        {"GetPixelBilinear", "1", nullptr, true},
        {"SetPixels", "ok", "", true},
        {"GetPixels", "64", nullptr, true},
        {"SetPixels32", "ok", "", true},
        {"GetPixels32", "64", nullptr, true},
        {"EncodeToPNG", "png", nullptr, true},
        {"EncodeToJPG", "jpg", nullptr, true},
        {"Apply", "ok", "", true},
        {"LoadRawTextureData", "ok", "", true},
        {"Resize", "True", "", true},
        // Neither check: raw bytes and decoding into a device-only texture.
        {"GetRawTextureData", "256", "", false},
        {"LoadImage", "True 2x2", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // Each row gets three fresh textures, since Resize and LoadImage change the size and the
        // writing rows change the pixels. Shared ones would make a result depend on the order of
        // the table.
        Texture2D* allowed = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        Texture2D* withoutAccess = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        withoutAccess->SetReadAllowed(false);
        Texture2D* deviceOnly = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        // Only the flag is cleared; the pixel memory stays. The native SetPixel below does not
        // pass the binding's check, so this texture can still be filled, and any refusal later
        // comes from the flag alone.
        deviceOnly->SetIsReadable(false);
        // The probes read pixels back: opaque red everywhere on all three.
        for (Texture2D* t : {allowed, withoutAccess, deviceOnly})
            for (int i = 0; i < 64; i++)
                t->SetPixel(0, i % 8, i / 8, ColorRGBAf(1, 0, 0, 1));
        // 8 x 8 texels of 4 bytes are 256 bytes. Only this texture is saved, because it is the one
        // whose contents are compared after a refused read.
        const std::vector<uint8_t> before(withoutAccess->GetTextureData()->GetData(), withoutAccess->GetTextureData()->GetData() + 256);

        EXPECT_EQ(c.allowed, Pixel(allowed, c.call));
        const std::string refused = Pixel(withoutAccess, c.call);
        // Resolves the three kinds of expectation in order: null gives the security text, a text
        // of its own stands for itself, and otherwise the result must equal that of the allowed
        // texture.
        EXPECT_EQ(c.withoutAccess == nullptr ? noAccess : (*c.withoutAccess != '\0' ? std::string(c.withoutAccess) : c.allowed), refused);
        const std::string deviceOnlyOutcome = Pixel(deviceOnly, c.call);
        if (c.readableCheck)
        {
            EXPECT_EQ(notReadable, deviceOnlyOutcome);
            // Matters most for Resize: a check made after the work would still raise the right
            // text, but the width would no longer be 8.
            EXPECT_EQ(8, deviceOnly->GetDataWidth());
        }
        else
        {
            EXPECT_EQ(c.allowed, deviceOnlyOutcome);
        }
        // Compared only for rows refused for read access. The writing rows are allowed on this
        // texture and may change its bytes.
        if (c.withoutAccess == nullptr)
        {
            EXPECT_EQ(0, memcmp(before.data(), withoutAccess->GetTextureData()->GetData(), before.size()));
        }
    }
}

TEST_F(TextureBindingsTest, ThirtyTwoBitPixelRowsCheckTheAreaAndTheMipLevelBeforeWriting)
{
    // A fresh 4x4 RGBA32 texture with mip maps (3 levels), written with n
    // elements numbered 1...; what the level reads back afterwards.
    struct Case
    {
        // n is the length of the script's array and mip the level written. block chooses the call
        // that names a rectangle over the one that fills the whole level.
        int n, mip;
        bool block;
        const char* readBack; // null: nothing may have been written
        const char* error;
    };
    // Level 0 needs 4 x 4 = 16 elements: 15 are refused, and the 17th of 17 is ignored. Level 1 is
    // 2x2, so 4 elements fill it. The text read back starts with the element count, followed by
    // the values.
    const Case cases[] = {
        {15, 0, true, nullptr, "SetPixels32 failed: array of size 15 cannot contain 4x4 area"},
        {16, 0, true, "16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", nullptr},
        {17, 0, true, "16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", nullptr},
        {16, 0, false, "16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", nullptr},
        {4, 1, false, "4 1 2 3 4", nullptr},
        // The number printed is the mip count, not the last valid level.
        {16, 3, false, nullptr, "SetPixels32 failed: invalid miplevel, must be between 0 and 3"},
        {16, -1, false, nullptr, "SetPixels32 failed: invalid miplevel, must be between 0 and 3"},
        {16, 3, true, nullptr, "SetPixels32 failed: invalid miplevel, must be between 0 and 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.n << " elements, mip " << c.mip << (c.block ? " block" : " whole"));
        MonoTest::LogSink capture;
        const std::string readBack = CallString("SetPixels32", {const_cast<int*>(&c.n), const_cast<int*>(&c.mip), const_cast<bool*>(&c.block)});
        if (c.readBack != nullptr)
        {
            EXPECT_EQ(c.readBack, readBack);
        }
        else
        {
            // The test does not fix what a fresh texture holds. It only requires that the start of
            // the numbered sequence is absent, which would show up if even the first elements had
            // been copied before the check.
            EXPECT_EQ(std::string::npos, readBack.find(" 1 2 3")) << readBack;
        }
        if (c.error != nullptr)
        {
            EXPECT_EQ(1u, CountText(capture.Text(), c.error)) << capture.Text();
            // The assertion must stop the test here, as the next line reads the first entry.
            // Exactly one entry also means that a refused call logs nothing besides its own error.
            ASSERT_EQ(1u, capture.Entries().size()) << capture.Text();
            // The logged error must point at the managed source of the call, although the text is
            // written by native code.
            EXPECT_EQ("Runtime/Mono/Managed/KorviEngine/Texture.cs", capture.Entries()[0].file) << "the engine assembly's line, as the repository names it";
        }
        else
        {
            EXPECT_EQ(std::string::npos, capture.Text().find("SetPixels32 failed")) << capture.Text();
        }
    }
}

TEST_F(TextureBindingsTest, ReadBackCountsFollowTheFormatsSmallestLevelAndRefuseOverflowingBlocks)
{
    Texture2D* dxt5 = MakeTexture(256, 256, kTexFormatDXT5, Texture2D::kMipmapMask, "Compressed");
    Texture2D* rgba = MakeTexture(256, 256, kTexFormatRGBA32, Texture2D::kMipmapMask, "Plain");
    // 256 halves to 1 in eight steps, which makes nine levels, 0 to 8. The level numbers in the
    // table below rest on this.
    ASSERT_EQ(9, dxt5->CountDataMipmaps());
    struct Case
    {
        Texture2D* texture;
        int mip;
        const char* count;
    };
    // DXT5 stores blocks of 4x4 texels, so level 8, nominally 1x1, still reads back 16 elements,
    // as does level 6 at 4x4; level 5 is 8x8 and gives 64. The uncompressed texture follows the
    // plain edges: 1 at level 8, 2 x 2 = 4 at level 7.
    const Case cases[] = {{dxt5, 8, "16"}, {dxt5, 6, "16"}, {dxt5, 5, "64"}, {rgba, 8, "1"}, {rgba, 7, "4"}, {rgba, 0, "65536"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.texture->GetName() << " mip " << c.mip);
        const std::string read = CallString("GetPixels32", {Wrap(c.texture), const_cast<int*>(&c.mip)});
        // Only the count before the first space is compared. Without a space, find answers npos
        // and substr keeps the whole text, so a bare count works too.
        EXPECT_EQ(c.count, read.substr(0, read.find(' ')));
    }
    LogCapture capture;
    // One past the last level, 8. The expected text still says 9 because it prints the number of
    // levels.
    int last = 9;
    EXPECT_EQ("null", CallString("GetPixels32", {Wrap(rgba), &last}));
    EXPECT_EQ(1u, CountText(capture.Text(), "GetPixels32 failed: invalid miplevel, must be between 0 and 9")) << capture.Text();
    // 65536 x 65537 does not fit 32 bits: null, and nothing is allocated.
    int width = 65536, height = 65537;
    // The product is 4295032832, which is 2^32 + 65536. In 32 bits it would wrap to 65536 and look
    // like a harmless small block, so the refusal depends on the 64-bit computation.
    EXPECT_EQ("null", CallString("GetPixelsBlock", {Wrap(rgba), &width, &height}));
    // An ordinary 2 x 3 block through the same probe shows that the null above comes from the size
    // and not from the call itself.
    width = 2, height = 3;
    EXPECT_EQ("6", CallString("GetPixelsBlock", {Wrap(rgba), &width, &height}));
}

TEST_F(TextureBindingsTest, EncodingClampsTheJpegQualityAndPngComesBackBitForBit)
{
    // The quality is taken by value so that the lambda has a non-const copy whose address it can
    // pass. The results are compared as text, so equal strings stand for equal encodings.
    auto jpg = [this](int quality) { return CallString("Jpg", {&quality}); };
    EXPECT_EQ(jpg(100), jpg(150));
    EXPECT_EQ(jpg(0), jpg(-5));
    // Without this the two comparisons above would also hold if the quality never reached the
    // encoder.
    EXPECT_NE(jpg(0), jpg(100));
    // The images are 8x6 and 5x3. The second has odd edges, which would show up code that assumes
    // even sizes or pads its rows.
    for (int size : {8, 5})
    {
        int height = size - 2;
        EXPECT_EQ("same", CallString("PngRoundTrip", {&size, &height})) << size;
    }
}

TEST_F(TextureBindingsTest, RawDataLoadsTheTexturesSizeAndRefusesTooLittle)
{
    struct Case
    {
        int bytes;
        const char* outcome;
        const char* logged;
    };
    // The texture takes 64 bytes. With 100 the outcome is the same as with 64, so nothing beyond
    // the 64th byte is used; 63, one too few, raises. An empty array is only logged, and its null
    // outcome means that the contents are not compared.
    const Case cases[] = {
        {64, "64 1 64", nullptr},
        // More is taken up to the texture's size only.
        {100, "64 1 64", nullptr},
        {63, "KorviException: LoadRawTextureData: not enough data provided (will result in overread).", nullptr},
        {0, nullptr, "No texture data provided to LoadRawTextureData"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        LogCapture capture;
        const std::string outcome = CallString("LoadRaw", {const_cast<int*>(&c.bytes)});
        if (c.outcome != nullptr)
        {
            EXPECT_EQ(c.outcome, outcome);
        }
        else
        {
            // The script went on after the logged error and could still read 64 bytes back. Their
            // values are left open because nothing was loaded.
            EXPECT_EQ("64 ", outcome.substr(0, 3));
        }
        if (c.logged != nullptr)
        {
            EXPECT_EQ(1u, CountText(capture.Text(), c.logged)) << capture.Text();
        }
    }
}

TEST_F(TextureBindingsTest, ScreenReadBackTruncatesTheRectangleAndObeysTheSecuritySwitch)
{
    Texture2D* target = MakeTexture(16, 16, kTexFormatARGB32, Texture2D::kNoMipmap);
    struct Case
    {
        float x, y;
        const char* readback;
    };
    // Fractions are cut off, not rounded: 10.9 becomes 10, 0.99 becomes 0 and 7.999 becomes 7,
    // where rounding would give 11, 1 and 8. The 4x4 size and the destination 0,0 are the same in
    // each case.
    const Case cases[] = {{10.9f, 2.5f, "ReadbackImage(ptr,10,2,4,4,0,0)"}, {0.99f, 0.0f, "ReadbackImage(ptr,0,0,4,4,0,0)"},
                          {3.0f, 7.999f, "ReadbackImage(ptr,3,7,4,4,0,0)"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.readback);
        // The recorded calls are cleared for each case, so the one read-back counted below belongs
        // to this rectangle. The read itself has to fall between BeginFrame and EndFrame.
        m_Device.ClearCalls();
        m_Device.BeginFrame();
        EXPECT_EQ("ok", CallString("ReadScreen", {Wrap(target), const_cast<float*>(&c.x), const_cast<float*>(&c.y)}));
        m_Device.EndFrame();
        EXPECT_EQ(1u, CountCalls(c.readback));
    }
    // The switch is static and so applies to reading the screen as a whole, not to this texture,
    // which was written to without trouble in the loop above.
    Texture2D::s_ScreenReadAllowed = false;
    m_Device.ClearCalls();
    float x = 0, y = 0;
    EXPECT_EQ("SecurityException: Reading from the screen is not allowed when you have used a downloaded texture without proper crossdomain.xml "
              "authorization",
              CallString("ReadScreen", {Wrap(target), &x, &y}));
    // The exception alone would not show this: the device must not have been asked for the pixels
    // at all.
    EXPECT_EQ(0u, CountCalls("ReadbackImage"));
}

TEST_F(TextureBindingsTest, PackingLogsAnUnreadableTextureOnceAndPacksTheOthers)
{
    Texture2D* atlas = MakeTexture(4, 4, kTexFormatARGB32, Texture2D::kNoMipmap, "Atlas");
    Texture2D* a = MakeTexture(8, 8, kTexFormatARGB32, Texture2D::kNoMipmap, "A");
    Texture2D* b = MakeTexture(8, 8, kTexFormatARGB32, Texture2D::kNoMipmap, "B");
    // The unreadable texture sits in the middle of the list, so that skipping it would shift the
    // results after it if it lost its place.
    b->SetIsReadable(false);
    Texture2D* c = MakeTexture(4, 4, kTexFormatARGB32, Texture2D::kNoMipmap, "C");
    LogCapture capture;
    // The skipped texture keeps its entry as an empty 0x0 rectangle. A script can therefore still
    // match rectangles to textures by index: the third is C's 4x4.
    EXPECT_EQ("8x8 0x0 4x4", CallString("Pack", {Wrap(atlas), Wrap(a), Wrap(b), Wrap(c)}));
    EXPECT_EQ(1u, CountText(capture.Text(), "Texture atlas needs textures to have Readable flag set!")) << capture.Text();
}

TEST_F(TextureBindingsTest, SettingsAndGlobalSwitchesReadBackWhatWasSet)
{
    Texture2D* texture = MakeTexture(8, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    const std::string settings = CallString("Settings", {Wrap(texture)});
    // The first 11 characters hold the four settings, including the space after them; the rest is
    // the texel size, compared further down. The first two numbers are the filter mode and the
    // anisotropy, checked natively as well, so a getter that merely echoes the script's value
    // would not pass.
    EXPECT_EQ("2 5 1 -0.5 ", settings.substr(0, 11));
    EXPECT_EQ(2, texture->GetSettings().m_FilterMode);
    EXPECT_EQ(5, texture->GetSettings().m_Aniso);
    // One texel of an 8x4 texture is 1/8 by 1/4, whether the device holds
    // the texture unscaled or the texture stored it at its upload.
    EXPECT_EQ("0.125 0.25", settings.substr(11));

    // Set from the script, then read both by the script and natively, so the setters must have
    // reached the engine's own values.
    int limit = 1, aniso = Texture::kAnisoForceEnable;
    EXPECT_EQ("1 2", CallString("Globals", {&limit, &aniso}));
    EXPECT_EQ(1, Texture::GetMasterTextureLimit());
    EXPECT_EQ(Texture::kAnisoForceEnable, Texture::GetAnisoLimit());
}

namespace
{
    // Answers a texture's native handle with what was registered for it, as
    // a real device answers with its own texture object's.
    class NativeHandleDevice : public GfxDeviceNull
    {
    public:
        void* GetNativeTexturePointer(TextureID id) override { return reinterpret_cast<void*>(TextureIdMap::QueryNativeTexture(id)); }
    };

    // Makes one device current for a test and puts another back at its end, also when an ASSERT
    // leaves the test early. The device to restore is named by the caller, not looked up.
    class CurrentDeviceScope
    {
    public:
        CurrentDeviceScope(GfxDevice& during, GfxDevice& after) : m_After(after) { SetGfxDevice(&during); }
        ~CurrentDeviceScope() { SetGfxDevice(&m_After); }

    private:
        // Only a reference: the device put back must outlive the scope.
        GfxDevice& m_After;
    };
}

TEST_F(TextureBindingsTest, ANativeTextureAScriptHandsInStandsBehindTheTextureAndItsHandlesReadItBack)
{
    NativeHandleDevice device;
    // Declared after the device, so it is destroyed first. The fixture's device is current again
    // before the local one goes away.
    CurrentDeviceScope scope(device, m_Device);
    int width = 8, height = 4;
    int64_t made = 42, rewired = 32512;
    Texture2D* external = static_cast<Texture2D*>(Scripting::GetCachedPtrFromScriptingWrapper(Call("MakeExternal", {&width, &height, &made})));
    ASSERT_NE(nullptr, external);
    // Copied now because the object is destroyed before the last check. The same ID is used
    // throughout, which shows that rewiring changes what stands behind the ID and not the ID
    // itself.
    const TextureID id = external->GetTextureID();
    EXPECT_EQ(42, TextureIdMap::QueryNativeTexture(id));
    // Both numbers go through the device, which looks the ID up in the map. They must agree with
    // each other and with the handle the script passed in.
    EXPECT_EQ("42 42", CallString("NativeHandles", {Wrap(external)}));
    EXPECT_EQ("32512 32512", CallString("RewireExternal", {Wrap(external), &rewired}));
    EXPECT_EQ(32512, TextureIdMap::QueryNativeTexture(id));
    // A texture of the engine's own has none until the device makes one.
    Texture2D* own = MakeTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    // Nothing was registered for this texture's ID, so the lookup gives 0 and not a leftover of
    // the external texture.
    EXPECT_EQ("0 0", CallString("NativeHandles", {Wrap(own)}));
    // The game's texture is only borrowed: nothing stands behind the ID once ours is gone.
    DestroySingleObject(external);
    EXPECT_EQ(0, TextureIdMap::QueryNativeTexture(id));
}

TEST_F(TextureBindingsTest, CompressLogsForATextureWithoutItsCpuCopyAndChangesNoTexture)
{
    const std::string notReadable = "Texture 'Checker' is not readable, Compress will not work. You can make the texture readable in the Texture "
                                    "Import Settings.";
    struct Case
    {
        bool readable;
        bool highQuality;
    };
    // High quality must make no difference in either state. The readable cases expect no message,
    // and in all four the format and the bytes stay as they were.
    const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "readable " << c.readable << " high quality " << c.highQuality);
        Texture2D* texture = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        // Written, and saved on the next line, before the flag is set, so both states start from
        // the same contents.
        texture->SetPixel(0, 1, 1, ColorRGBAf(1, 0, 0, 1));
        const std::vector<uint8_t> before(texture->GetTextureData()->GetData(), texture->GetTextureData()->GetData() + 256);
        texture->SetIsReadable(c.readable);
        bool highQuality = c.highQuality;
        LogCapture capture;
        // A logged refusal, not a raised one: the script goes on.
        EXPECT_EQ("ok", CallString("Compress", {Wrap(texture), &highQuality}));
        EXPECT_EQ(c.readable ? 0u : 1u, CountText(capture.Text(), notReadable)) << capture.Text();
        EXPECT_EQ(kTexFormatRGBA32, texture->GetTextureFormat());
        // Also guards the next line, which reads 256 bytes through this pointer.
        ASSERT_NE(nullptr, texture->GetTextureData());
        EXPECT_EQ(before, std::vector<uint8_t>(texture->GetTextureData()->GetData(), texture->GetTextureData()->GetData() + 256));
    }
}

namespace
{
#if defined(__arm__)
    // Calls call(context) with d8-d15 holding known values and tells whether
    // they hold them afterwards, as the procedure call standard promises a
    // caller (one asm block: the compiler keeps nothing of its own there).
    __attribute__((noinline)) bool CallKeepsCalleeSavedFloatRegisters(void (*call)(void*), void* context)
    {
        // Eight doubles fill d8 to d15 exactly. The values 1.25 to 8.25 differ from each other, so
        // swapped registers are noticed, and they are exact in binary, so comparing bytes is
        // enough.
        double before[8], after[8];
        for (int i = 0; i < 8; i++)
            before[i] = 1.25 + i;
        // Loads the registers, passes context in r0 as the first argument, calls, and stores what
        // is left. The clobber list keeps the operands out of the registers a call may overwrite,
        // so the address of after survives the call. Naming d8 to d15 makes the compiler save them
        // for this function's own caller, and "memory" tells it that both arrays are accessed
        // through their addresses.
        __asm__ volatile("vldmia %[before], {d8-d15}\n\t"
                         "mov r0, %[context]\n\t"
                         "blx %[call]\n\t"
                         "vstmia %[after], {d8-d15}\n\t"
                         :
                         : [before] "r"(before), [after] "r"(after), [context] "r"(context), [call] "r"(call)
                         : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9",
                           "d10", "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25",
                           "d26", "d27", "d28", "d29", "d30", "d31");
        return memcmp(before, after, sizeof(before)) == 0;
    }
#endif
}

TEST_F(TextureBindingsTest, AScriptCallThatEndsInABindingsExceptionGivesItsCallerItsFloatRegistersBack)
{
#if defined(__arm__)
    // A binding raising a managed exception skips the native frames' restore
    // of d8-d15: the engine's call into managed code must put them back, or
    // a float its caller kept there (a colour written in a loop) is lost.
    struct Call
    {
        // Run turns a capturing lambda into the plain function and context pointer that the
        // assembly can call.
        std::function<void()> run;
        static void Run(void* context) { static_cast<Call*>(context)->run(); }
    };
    // The readable texture is the control: its calls return normally and must keep the registers
    // too. The other takes the path on which the binding raises.
    Texture2D* readable = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
    Texture2D* deviceOnly = MakeTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
    deviceOnly->SetIsReadable(false);
    for (Texture2D* t : {readable, deviceOnly})
        for (const char* call : {"SetPixel", "GetPixel"})
        {
            SCOPED_TRACE(testing::Message() << call << (t == deviceOnly ? " (raises)" : ""));
            std::string outcome;
            // Captures by reference, so the outcome is there to check after the call. c and
            // outcome both live until the end of this round.
            Call c{[&] { outcome = Pixel(t, call); }};
            EXPECT_TRUE(CallKeepsCalleeSavedFloatRegisters(&Call::Run, &c));
            // "KorviException:" is 15 characters long. This confirms that the exception was raised
            // exactly where it was meant to be; otherwise the register check would say nothing
            // about unwinding.
            EXPECT_EQ(t == deviceOnly, outcome.compare(0, 15, "KorviException:") == 0) << outcome;
        }
#else
    GTEST_SKIP() << "only 32-bit ARM keeps floats in callee-saved registers that the runtime's unwinding skips";
#endif
}
