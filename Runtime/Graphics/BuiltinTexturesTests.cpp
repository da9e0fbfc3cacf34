// The engine's built-in textures as golden data: the table of names, sizes,
// formats, colour spaces, wrap and filter modes and texel values, the slot
// bindings of the device, the default textures per dimension, and the
// generators (dither levels, attenuation, halo, random rotation, specular
// lookup). The textures live for the process once made, so the whole table
// is checked by one test in a process of its own, on the recording null
// device (no 3D or array textures, no 16-bit alpha format, as on the device
// at its first level), and the rows a device with those adds by another; so
// are the textures destroyed by the engine's object clean-up, which must
// leave no slot pointing at them, and made again.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Camera/LightAttenuation.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // The fixture for tests that generate the real set. The null device and its capabilities come
    // from TextureDeviceTest, but the textures outlive a test, so whatever one test leaves alive
    // is met by the next one in the same process.
    class BuiltinTexturesFreshProcessTest : public TextureDeviceTest
    {
    protected:
        // Has to run before GenerateBuiltinTextures, because a texture that is already alive keeps
        // the format it was made with. With these three off there is no 3D dither mask, no volume
        // or array default, and the attenuation and specular lookups are stored in 8 bits.
        void UseFirstLevelCaps()
        {
            m_Caps->supports3DTextures = false;
            m_Caps->supports2DArrayTextures = false;
            m_Caps->supportsTextureFormat[kTexFormatAlpha16] = false;
        }
    };

    // Walks the live objects of class T and returns the first with this name, or null when there
    // is none. Tests use it to reach textures without a getter of their own, such as KorviRed. The
    // pointer is not owned by the caller and is dead once the texture is destroyed.
    template<class T>
    T* FindBuiltinOf(const char* name)
    {
        dynamic_array<Object*> all(kMemTempAlloc);
        Object::FindObjectsOfType(T::GetClassIDStatic(), all);
        for (Object* o : all)
            if (strcmp(static_cast<T*>(o)->GetName(), name) == 0)
                return static_cast<T*>(o);
        return nullptr;
    }

    // Finds cube maps too, since Cubemap derives from Texture2D; KorviDefaultCube is looked up
    // this way below.
    Texture2D* FindBuiltin(const char* name) { return FindBuiltinOf<Texture2D>(name); }

    TEST_F(BuiltinTexturesFreshProcessTest, TableSlotsAndDefaultsAsGoldenData)
    {
        // Live textures are not made again by the call below, so a set made under other
        // capabilities would be compared with the wrong formats. Skipping keeps that case apart
        // from a real failure.
        if (builtintex::AreBuiltinTexturesGenerated())
            GTEST_SKIP() << "generated earlier in this process under other device capabilities";
        UseFirstLevelCaps();
        builtintex::GenerateBuiltinTextures();
        ASSERT_TRUE(builtintex::AreBuiltinTexturesGenerated());

        struct Row
        {
            const char* name;
            int width, height, format, colorSpace, mips, wrap, filter;
            uint8_t texel[4];  // first texel, as many bytes as a texel has
        };
        // One row per 2D texture made on this device. KorviRed alone has mips: 4 x 4, 2 x 2 and 1
        // x 1 give its 3 levels. KorviGrey holds 127 but KorviDefault2D 128, and red has alpha 0,
        // so these values cannot be swapped for one another.
        const Row rows[] = {
            { "KorviNormalMap", 4, 4, kTexFormatRGBA32, 0, 1, 0, 1, { 127, 127, 255, 127 } },
            { "KorviWhite", 4, 4, kTexFormatRGBA32, 1, 1, 0, 1, { 255, 255, 255, 255 } },
            { "KorviBlack", 4, 4, kTexFormatRGBA32, 1, 1, 0, 1, { 0, 0, 0, 0 } },
            { "KorviRandomRotation", 16, 16, kTexFormatRGBA32, 0, 1, 0, 1, { 17, 192, 63, 17 } },
            { "KorviRed", 4, 4, kTexFormatRGBA32, 1, 3, 0, 1, { 255, 0, 0, 0 } },
            { "KorviGrey", 4, 4, kTexFormatRGBA32, 1, 1, 0, 1, { 127, 127, 127, 127 } },
            { "KorviGrayscaleRamp", 256, 2, kTexFormatRGBA32, 0, 1, 1, 1, { 0, 0, 0, 0 } },
            { "KorviHalo", 64, 64, kTexFormatAlpha8, 0, 1, 1, 1, { 0 } },
            { "KorviAttenuation", 1024, 1, kTexFormatAlpha8, 0, 1, 1, 1, { 255 } },
            { "KorviDefault2D", 16, 16, kTexFormatRGBA32, 1, 1, 0, 1, { 128, 128, 128, 128 } },
            { "KorviDitherMask2D", 4, 64, kTexFormatAlpha8, 0, 1, 0, 0, { 0 } },
            { "KorviNHxRoughness", 256, 64, kTexFormatAlpha8, 0, 1, 1, 1, { 0 } },
        };
        for (const Row& r : rows)
        {
            SCOPED_TRACE(r.name);
            Texture2D* t = FindBuiltin(r.name);
            // Ends the test when a texture is missing, since the checks below dereference it.
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(r.width, t->GetDataWidth());
            EXPECT_EQ(r.height, t->GetDataHeight());
            EXPECT_EQ(r.format, t->GetTextureFormat());
            EXPECT_EQ(r.colorSpace, t->GetStoredColorSpace());
            EXPECT_EQ(r.mips, t->GetMipmapCount());
            EXPECT_EQ(r.wrap, t->GetSettings().m_WrapMode);
            EXPECT_EQ(r.filter, t->GetSettings().m_FilterMode);
            EXPECT_EQ(0, t->GetSettings().m_Aniso);
            EXPECT_EQ(61, t->GetHideFlags());
            EXPECT_TRUE(t->IsTextureUploaded());
            const uint8_t* data = t->GetTextureData()->GetData();
            // RGBA32 rows compare four bytes and Alpha8 rows one; the rest of an Alpha8 row's
            // texel array is zero filler. The random rotation may differ by 1 per byte, while the
            // other textures must match exactly.
            for (int i = 0; i < (r.format == kTexFormatRGBA32 ? 4 : 1); i++)
                EXPECT_NEAR(r.texel[i], data[i], r.name == std::string("KorviRandomRotation") ? 1 : 0) << i;
        }
        // Spot values: the ramp, the halo centre, attenuation along its row.
        EXPECT_EQ(200, FindBuiltin("KorviGrayscaleRamp")->GetTextureData()->GetData()[200 * 4 + 2]);
        // Rows are 64 bytes long, so row 32, column 32 is the centre, and column 16 of the same
        // row lies halfway to the left edge.
        const uint8_t* halo = FindBuiltin("KorviHalo")->GetTextureData()->GetData();
        EXPECT_EQ(255, halo[32 * 64 + 32]);
        EXPECT_EQ(195, halo[32 * 64 + 16]);
        // Column x stands for d = x / 1024. At 512 the value is 1 / 13.5, which times 255 is about
        // 18.9 and is stored as 19. At 800 the curve gives 0.0487 and the fade 0.608, about 7.5
        // after scaling, stored as 8. By 1023 the fade has brought it to 0.
        const uint8_t* attenuation = builtintex::GetAttenuationTexture()->GetTextureData()->GetData();
        EXPECT_EQ(19, attenuation[512]);
        EXPECT_EQ(8, attenuation[800]);
        EXPECT_EQ(0, attenuation[1023]);

        // Cubes, and no 3D or array textures on this device.
        Cubemap* black = builtintex::GetBlackCube();
        ASSERT_NE(nullptr, black);
        EXPECT_STREQ("KorviBlackCube", black->GetName());
        EXPECT_EQ(kTexWrapModeClamp, black->GetSettings().m_WrapMode);
        EXPECT_EQ(black->GetTextureID(), builtintex::GetBlackCubeTextureID());
        // Without volume and array support the getter gives null and the defaults for those
        // dimensions are invalid IDs, just as for dimension 0, so callers have to expect both.
        EXPECT_EQ(nullptr, builtintex::GetDitherMaskTexture3D());
        EXPECT_FALSE(builtintex::GetDefaultTexture(kTexDimTex3D).IsValid());
        EXPECT_FALSE(builtintex::GetDefaultTexture(kTexDim2DArrayTex).IsValid());
        EXPECT_FALSE(builtintex::GetDefaultTexture(0).IsValid());
        // The 2D default answers for dimension 6 as well as for kTexDim2D.
        const TextureID default2D = FindBuiltin("KorviDefault2D")->GetTextureID();
        EXPECT_EQ(default2D, builtintex::GetDefaultTexture(kTexDim2D));
        EXPECT_EQ(default2D, builtintex::GetDefaultTexture(6));
        Texture2D* defaultCube = FindBuiltin("KorviDefaultCube");
        ASSERT_NE(nullptr, defaultCube);
        // Reads the alpha of the first texel on the last of the six faces, which shows that the
        // fill went through to the end of the cube.
        EXPECT_EQ(128, defaultCube->GetTextureData()->GetImageData(5)[3]);
        EXPECT_EQ(defaultCube->GetTextureID(), builtintex::GetDefaultTexEnv(kTexDimCube).textureID);
        EXPECT_EQ(kTexDimCube, builtintex::GetDefaultTexEnv(kTexDimCube).dim);

        // Slots 0..19.
        const Texture* expected[builtintex::kBuiltinSlotCount] = {
            builtintex::GetWhiteTexture(), builtintex::GetBlackTexture(), FindBuiltin("KorviRed"), FindBuiltin("KorviGrey"),
            FindBuiltin("KorviGrey"), FindBuiltin("KorviGrayscaleRamp"), FindBuiltin("KorviGrayscaleRamp"), FindBuiltin("KorviNormalMap"),
            black, builtintex::GetBlackTexture(), builtintex::GetBlackTexture(), builtintex::GetBlackTexture(),
            builtintex::GetBlackTexture(), builtintex::GetBlackTexture(), builtintex::GetBlackTexture(), nullptr,
            builtintex::GetDitherMaskTexture2D(), FindBuiltin("KorviRandomRotation"), FindBuiltin("KorviNHxRoughness"), black,
        };
        // Points into the device's own values, so the checks further down see later bindings
        // without fetching it again. Several slots share a texture: black sits in 1 and 9 to 14,
        // grey in 3 and 4, the ramp in 5 and 6, the black cube in 8 and 19.
        const Prismel::TexEnv* envs = m_Device.GetBuiltinParamValues().texEnvs;
        // Slot 15 belongs to the 3D dither mask, which this device lacks, so it must hold an
        // invalid ID and dimension 0 rather than some substitute.
        for (int k = 0; k < builtintex::kBuiltinSlotCount; k++)
        {
            EXPECT_EQ(expected[k] != nullptr ? expected[k]->GetTextureID() : TextureID(), envs[k].textureID) << "slot " << k;
            EXPECT_EQ(expected[k] != nullptr ? expected[k]->GetDimension() : 0, envs[k].dim) << "slot " << k;
        }
        // A second call makes nothing new; a rebinding restores the slots.
        m_Device.GetBuiltinParamValues().texEnvs[0].textureID = TextureID();
        // Slot 0 was emptied by hand just before. With the whole set alive this call returns
        // without binding anything, so the slot has to stay empty; only ReinitBuiltinTextures
        // fills it again.
        builtintex::GenerateBuiltinTextures();
        EXPECT_FALSE(envs[0].textureID.IsValid());
        builtintex::ReinitBuiltinTextures();
        EXPECT_EQ(builtintex::GetWhiteTexture()->GetTextureID(), envs[0].textureID);
    }

    // The rows a device with volume and array textures and a 16-bit alpha
    // format adds or changes: the 3D and array defaults, the 3D dither mask
    // on slot 15, and the two lookups in 16 bits.
    TEST_F(BuiltinTexturesFreshProcessTest, DevicesWithVolumeArrayAndWideAlphaTexturesGetTheirOwnRows)
    {
        // The same guard as in the table test: textures alive from a run with fewer capabilities
        // would keep their 8-bit formats.
        if (builtintex::AreBuiltinTexturesGenerated())
            GTEST_SKIP() << "generated earlier in this process under other device capabilities";
        // Set before generating, as the formats and the choice of textures depend on them.
        m_Caps->supports3DTextures = true;
        m_Caps->supports2DArrayTextures = true;
        m_Caps->maxTextureArraySlices = 64;
        m_Caps->supportsTextureFormat[kTexFormatAlpha16] = true;
        builtintex::GenerateBuiltinTextures();

        Texture3D* default3D = FindBuiltinOf<Texture3D>("KorviDefault3D");
        Texture2DArray* defaultArray = FindBuiltinOf<Texture2DArray>("KorviDefault2DArray");
        Texture3D* dither3D = builtintex::GetDitherMaskTexture3D();
        // The rows below call methods on all three, so a null one must end the test here.
        ASSERT_NE(nullptr, default3D);
        ASSERT_NE(nullptr, defaultArray);
        ASSERT_NE(nullptr, dither3D);
        EXPECT_STREQ("KorviDitherMask3D", dither3D->GetName());

        // Format, pixels and upload state are read through the concrete classes while the rows are
        // built; the rest can be asked of the common Texture base inside the loop.
        struct Row
        {
            const char* name;
            Texture* texture;
            int width, height, depth, format, colorSpace, filter;
            const uint8_t* data;
            bool uploaded;
        };
        const Row rows[] = {
            { "3D default", default3D, 1, 1, 1, default3D->GetFormat(), 1, kTexFilterBilinear, default3D->GetData(), default3D->IsTextureUploaded() },
            { "array default", defaultArray, 1, 1, 1, defaultArray->GetFormat(), 1, kTexFilterBilinear, defaultArray->GetData(),
              defaultArray->IsTextureUploaded() },
            { "3D dither mask", dither3D, 4, 4, 16, dither3D->GetFormat(), 0, kTexFilterNearest, dither3D->GetData(), dither3D->IsTextureUploaded() },
        };
        // The expected formats, matched to the rows by index; a new row needs its entry here too,
        // in the same place.
        const int formats[] = { kTexFormatRGBA32, kTexFormatRGBA32, kTexFormatAlpha8 };
        for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
        {
            const Row& r = rows[i];
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.width, r.texture->GetDataWidth());
            EXPECT_EQ(r.height, r.texture->GetDataHeight());
            // For a volume the layer count is its depth, so the dither mask reports 16.
            EXPECT_EQ(r.depth, r.texture->GetTextureLayerCount());
            EXPECT_EQ(formats[i], r.format);
            EXPECT_EQ(r.colorSpace, r.texture->GetStoredColorSpace());
            EXPECT_EQ(1, r.texture->GetMipmapCount());
            EXPECT_EQ(r.filter, r.texture->GetSettings().m_FilterMode);
            EXPECT_EQ(61, r.texture->GetHideFlags());
            EXPECT_TRUE(r.uploaded);
            ASSERT_NE(nullptr, r.data);
        }
        EXPECT_EQ(0, dither3D->GetSettings().m_Aniso);
        const uint8_t* defaultTexels[] = { default3D->GetData(), defaultArray->GetData() };
        for (const uint8_t* texel : defaultTexels)
            EXPECT_EQ((std::vector<uint8_t>{ 128, 128, 128, 128 }), std::vector<uint8_t>(texel, texel + 4));
        // The 3D mask holds the 2D mask's 256 bytes, one level per slice.
        const uint8_t* mask2D = builtintex::GetDitherMaskTexture2D()->GetTextureData()->GetData();
        // Both layouts come to the same size, 4 x 64 x 1 and 4 x 4 x 16 bytes, so a plain byte
        // comparison covers the whole mask.
        EXPECT_EQ(std::vector<uint8_t>(mask2D, mask2D + 256), std::vector<uint8_t>(dither3D->GetData(), dither3D->GetData() + 256));
        for (int level = 0; level < 16; level++)
        {
            int set = 0;
            for (int i = 0; i < 16; i++)
                set += dither3D->GetData()[level * 16 + i] == 255 ? 1 : 0;
            // No slice has exactly 8 texels set: the counts run 0 to 7 and then 9 to 16, so slice
            // 0 is empty and slice 15 is full.
            EXPECT_EQ(level < 8 ? level : level + 1, set) << "slice " << level;
        }

        // Defaults per dimension and slot 15.
        EXPECT_EQ(default3D->GetTextureID(), builtintex::GetDefaultTexture(kTexDimTex3D));
        EXPECT_EQ(defaultArray->GetTextureID(), builtintex::GetDefaultTexture(kTexDim2DArrayTex));
        EXPECT_EQ(kTexDimTex3D, builtintex::GetDefaultTexEnv(kTexDimTex3D).dim);
        EXPECT_EQ(kTexDim2DArrayTex, builtintex::GetDefaultTexEnv(kTexDim2DArrayTex).dim);
        // This slot was empty on the device without volumes; here it must carry the volume
        // dimension along with the ID.
        const Prismel::TexEnv& slot15 = m_Device.GetBuiltinParamValues().texEnvs[15];
        EXPECT_EQ(dither3D->GetTextureID(), slot15.textureID);
        EXPECT_EQ(kTexDimTex3D, slot15.dim);

        // The lookups in 16 bits: 1 / (1 + 25 d), faded past d = 0.64.
        Texture2D* attenuation = builtintex::GetAttenuationTexture();
        EXPECT_EQ(kTexFormatAlpha16, attenuation->GetTextureFormat());
        EXPECT_EQ(kTexFormatAlpha16, FindBuiltin("KorviNHxRoughness")->GetTextureFormat());
        const uint8_t* words = attenuation->GetTextureData()->GetData();
        // Puts a 16-bit texel together from its two bytes, low byte first. The shift binds tighter
        // than the or, so no brackets are needed.
        auto word = [words](int x) { return words[2 * x] | words[2 * x + 1] << 8; };
        EXPECT_EQ(0xFFFF, word(0));
        // Column 512 is d = 0.5, before the fade starts: 65535 / 13.5 is about 4854.4, and the 0.5
        // added is for rounding. Column 800 is d = 0.78125, where 65535 / 20.53 is about 3192 and
        // the fade of 0.608 leaves about 1940. A step of 1 either way is accepted.
        EXPECT_NEAR(0.5 + 65535.0 / 13.5, word(512), 1.0);
        EXPECT_NEAR(0.5 + 65535.0 / (1.0 + 25.0 * 0.78125) * (1.0 - (0.78125 - 0.64) / 0.36), word(800), 1.0);
    }

    // Collects live textures of each kind by asking for the common base class, then keeps those
    // whose name starts with the five letters the built-ins share. Tests must not give their own
    // textures such a name, or the counts below go wrong.
    std::vector<Texture*> LiveBuiltins()
    {
        dynamic_array<Object*> all(kMemTempAlloc);
        Object::FindObjectsOfType(Texture::GetClassIDStatic(), all);
        std::vector<Texture*> builtins;
        for (Object* o : all)
            if (strncmp(static_cast<Texture*>(o)->GetName(), "Korvi", 5) == 0)
                builtins.push_back(static_cast<Texture*>(o));
        return builtins;
    }

    // As the engine's clean-up at shutdown destroys every object: no getter
    // and no device slot may keep a destroyed texture or its ID (the device
    // gives freed IDs to other textures), and the next graphics start makes
    // the whole set again, the same as the first time.
    TEST_F(BuiltinTexturesFreshProcessTest, DestroyedBuiltinsLeaveEverySlotAndAreMadeAgainAsBefore)
    {
        UseFirstLevelCaps();
        builtintex::GenerateBuiltinTextures();
        const std::vector<Texture*> first = LiveBuiltins();
        // The 12 rows of the table test plus the black cube and the default cube. A new built-in
        // for this kind of device changes this number.
        ASSERT_EQ(14u, first.size());
        const uint8_t* rotation = FindBuiltin("KorviRandomRotation")->GetTextureData()->GetData();
        // Copied, because the pixels behind the pointer go away with the texture in the loop
        // below.
        const std::vector<uint8_t> noise(rotation, rotation + 16 * 16 * 4);
        // The vector still holds the old addresses after this loop; from here on only its size may
        // be used.
        for (Texture* t : first)
            DestroySingleObject(t);

        // One missing texture would be enough to make this false. The getters below must give null
        // or an invalid ID, not a pointer to what was destroyed.
        EXPECT_FALSE(builtintex::AreBuiltinTexturesGenerated());
        EXPECT_EQ(nullptr, builtintex::GetWhiteTexture());
        EXPECT_EQ(nullptr, builtintex::GetBlackTexture());
        EXPECT_EQ(nullptr, builtintex::GetBlackCube());
        EXPECT_EQ(nullptr, builtintex::GetHaloTexture());
        EXPECT_EQ(nullptr, builtintex::GetAttenuationTexture());
        EXPECT_EQ(nullptr, builtintex::GetDitherMaskTexture2D());
        EXPECT_FALSE(builtintex::GetBlackTextureID().IsValid());
        EXPECT_FALSE(builtintex::GetBlackCubeTextureID().IsValid());
        EXPECT_FALSE(builtintex::GetDefaultTexture(kTexDim2D).IsValid());
        EXPECT_FALSE(builtintex::GetDefaultTexEnv(kTexDimCube).textureID.IsValid());
        const Prismel::TexEnv* envs = m_Device.GetBuiltinParamValues().texEnvs;
        // Includes the slots that share a texture, so clearing just the first slot that matches
        // would fail here.
        for (int k = 0; k < builtintex::kBuiltinSlotCount; k++)
            EXPECT_FALSE(envs[k].textureID.IsValid()) << "slot " << k;

        builtintex::GenerateBuiltinTextures();
        EXPECT_EQ(first.size(), LiveBuiltins().size());
        ASSERT_NE(nullptr, builtintex::GetBlackCube());
        EXPECT_EQ(builtintex::GetBlackCube()->GetTextureID(), builtintex::GetBlackCubeTextureID());
        EXPECT_EQ(builtintex::GetBlackCube()->GetTextureID(), envs[8].textureID);
        EXPECT_EQ(builtintex::GetWhiteTexture()->GetTextureID(), envs[0].textureID);
        const uint8_t* again = FindBuiltin("KorviRandomRotation")->GetTextureData()->GetData();
        // The noise must come out byte for byte as before, so its random sequence has to start
        // from the same point each time instead of going on where the first run stopped.
        EXPECT_EQ(noise, std::vector<uint8_t>(again, again + noise.size()));
    }

    // One builtin destroyed alone: only it is made again, the others stay.
    TEST_F(BuiltinTexturesFreshProcessTest, OnlyTheDestroyedBuiltinIsMadeAgain)
    {
        UseFirstLevelCaps();
        builtintex::GenerateBuiltinTextures();
        // Kept to show by address that the second generation leaves the surviving textures alone.
        Texture2D* white = builtintex::GetWhiteTexture();
        const size_t count = LiveBuiltins().size();
        // The black cube is a good candidate because it is bound twice, to slots 8 and 19, and
        // both have to be emptied while slot 0 stays bound.
        DestroySingleObject(builtintex::GetBlackCube());
        const Prismel::TexEnv* envs = m_Device.GetBuiltinParamValues().texEnvs;
        EXPECT_FALSE(envs[8].textureID.IsValid());
        EXPECT_FALSE(envs[19].textureID.IsValid());
        EXPECT_EQ(white->GetTextureID(), envs[0].textureID);

        builtintex::GenerateBuiltinTextures();
        // An equal count means that just the one missing texture was made; duplicates of the
        // survivors would raise it.
        EXPECT_EQ(count, LiveBuiltins().size());
        EXPECT_EQ(white, builtintex::GetWhiteTexture());
        ASSERT_NE(nullptr, builtintex::GetBlackCube());
        // The new cube must reach the slots even though the rest of the set was alive already, so
        // making a single texture also has to bind again.
        EXPECT_EQ(builtintex::GetBlackCube()->GetTextureID(), envs[19].textureID);
    }

    // A device made anew while the built-ins live starts with empty slots;
    // when it reloads the textures' device copies, the slots are bound to
    // the same built-ins again and the textures are on the new device.
    TEST_F(BuiltinTexturesFreshProcessTest, ADeviceMadeAnewGetsTheBuiltinSlotsBackWhenItReloadsTheTextures)
    {
        UseFirstLevelCaps();
        builtintex::GenerateBuiltinTextures();
        // The IDs are noted before the switch, as the textures must keep them on the new device.
        const TextureID white = builtintex::GetWhiteTexture()->GetTextureID();
        const TextureID cube = builtintex::GetBlackCubeTextureID();
        // A second device beside the fixture's, with slots and an upload list of its own, so
        // whatever is found there was put there after this line.
        GfxDeviceNull* again = static_cast<GfxDeviceNull*>(CreateNullGfxDevice(kGfxRendererNull, 0));
        SetGfxDevice(again);
        const Prismel::TexEnv* envs = again->GetBuiltinParamValues().texEnvs;
        ASSERT_FALSE(envs[0].textureID.IsValid()) << "a new device starts without bindings";

        // Does both halves of the recovery: the slots get their IDs and dimensions back, and the
        // pixels are uploaded again.
        GfxDevice::CommonReloadResources(4);
        EXPECT_EQ(white, envs[0].textureID);
        EXPECT_EQ(kTexDim2D, envs[0].dim);
        EXPECT_EQ(cube, envs[8].textureID);
        EXPECT_EQ(kTexDimCube, envs[19].dim);
        EXPECT_EQ(builtintex::GetBlackTextureID(), envs[9].textureID);
        bool whiteUploaded = false;
        // Looks for the white texture's ID among the uploads the new device recorded. A bound slot
        // alone would not prove this, since an ID can be bound without any pixels behind it.
        for (const GfxDeviceNull::TextureUpload& upload : again->GetTextureUploads())
            whiteUploaded = whiteUploaded || upload.id == white.m_ID;
        EXPECT_TRUE(whiteUploaded) << "the white texture is on the new device";
        // The fixture's device has to be current again before the other one is deleted, or the
        // engine would be left pointing at freed memory.
        SetGfxDevice(&m_Device);
        delete_internal(again, kMemGfxDevice);
    }

    TEST(BuiltinTextureGenerators, DitherLevelsFollowThePattern)
    {
        uint8_t mask[256];
        builtintex::GenerateDitherMask(mask);
        // A texel is set in level L, for L below 8, when its entry here is less than L. Level 3
        // sets the entries 0, 1 and 2, so 3 texels. The entries 0 to 7 form a checkerboard, and
        // the 9s between them stay unset throughout these levels.
        const uint8_t pattern[16] = { 0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5 };
        for (int level = 0; level < 16; level++)
        {
            int set = 0;
            for (int i = 0; i < 16; i++)
                set += mask[level * 16 + i] == 255 ? 1 : 0;
            EXPECT_EQ(level < 8 ? level : level + 1, set) << level;
            // The upper half is checked as the inverse of the lower: level 12 is the opposite of
            // level 3, so it has 16 - 3 = 13 texels set. That is why the count above jumps by one
            // from level 8 on.
            if (level < 8)
                for (int i = 0; i < 16; i++)
                {
                    EXPECT_EQ(pattern[i] < level ? 255 : 0, mask[level * 16 + i]);
                    EXPECT_EQ(255 - mask[level * 16 + i], mask[(15 - level) * 16 + i]);
                }
        }
    }

    // Volumes fill slice by slice, then row by row, x fastest; array slices
    // start at their own slice size, which may exceed the texels.
    struct FillCall
    {
        int x, y, z;
        ptrdiff_t offset;
    };
    // Globals, because a generator is a plain function pointer and a lambda that turns into one
    // cannot capture anything.
    std::vector<FillCall> s_FillCalls;
    const uint8_t* s_FillBase = nullptr;

    TEST(BuiltinTextureGenerators, VolumeAndArrayFillsVisitSlicesRowsThenColumnsAtTheirOffsets)
    {
        // Notes the order and place of each call. It writes only the first byte of the two-byte
        // texel, with values from 1 to 12, so the second byte shows whether the fill itself
        // touches memory the generator left alone.
        const builtintex::Generator3D record = [](uint8_t* texel, int x, int y, int z, int width, int height, int depth) {
            EXPECT_EQ(3, width);
            EXPECT_EQ(2, height);
            EXPECT_EQ(2, depth);
            s_FillCalls.push_back({ x, y, z, texel - s_FillBase });
            texel[0] = uint8_t(1 + x + 3 * y + 6 * z);
        };
        // The order all cases share. The offsets stay 0 here because they depend on the slice size
        // and are worked out per case.
        std::vector<FillCall> expected;
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 3; x++)
                    expected.push_back({ x, y, z, 0 });
        struct Case
        {
            const char* name;
            bool array;
            uint32_t sliceSize;  // bytes from one slice to the next
        };
        // A slice of 3 x 2 texels at 2 bytes takes 12 bytes, so a slice size of 20 leaves 8 bytes
        // of padding.
        const Case cases[] = { { "volume", false, 12 }, { "array, tight slices", true, 12 }, { "array, padded slices", true, 20 } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> data(2 * c.sliceSize, 0xEE);
            s_FillCalls.clear();
            // Must be set before the fill, since the generator measures its offsets from it.
            s_FillBase = data.data();
            if (c.array)
                builtintex::Generate2DArrayTexture(data.data(), c.sliceSize, 3, 2, 2, 2, record);
            else
                builtintex::Generate3DTexture(data.data(), 3, 2, 2, 2, record);
            ASSERT_EQ(expected.size(), s_FillCalls.size());
            for (size_t i = 0; i < expected.size(); i++)
            {
                const FillCall& e = expected[i];
                EXPECT_EQ(e.x, s_FillCalls[i].x) << i;
                EXPECT_EQ(e.y, s_FillCalls[i].y) << i;
                EXPECT_EQ(e.z, s_FillCalls[i].z) << i;
                // The last texel, x 2, y 1, z 1, lies at 12 + 5 * 2 = 22 in tight slices and at 20
                // + 10 = 30 in padded ones.
                EXPECT_EQ(ptrdiff_t(e.z * c.sliceSize + (e.y * 3 + e.x) * 2), s_FillCalls[i].offset) << i;
            }
            // Bytes between and after the texels stay as they were.
            for (uint32_t b = 0; b < data.size(); b++)
                if (b % c.sliceSize >= 12 || b % 2 == 1)
                    EXPECT_EQ(0xEE, data[b]) << b;
        }
    }

    TEST(BuiltinTextureGenerators, AttenuationSpecularAndCubeDirections)
    {
        // At 0.5 the fade has not begun, so the plain curve shows; at 1 and beyond the result is
        // exactly 0.
        EXPECT_FLOAT_EQ(1.0f, LightAttenuateNormalized(0.0f));
        EXPECT_FLOAT_EQ(1.0f / 13.5f, LightAttenuateNormalized(0.5f));
        EXPECT_FLOAT_EQ(0.0f, LightAttenuateNormalized(1.0f));
        EXPECT_FLOAT_EQ(0.0f, LightAttenuateNormalized(1.5f));
        uint8_t word[2];
        builtintex::LightAttenuation16(word, 0, 0, 1024, 1);
        EXPECT_EQ(0xFFFF, word[0] | word[1] << 8);

        // Rough surfaces (bottom rows) stay dim; the last column fades in its first rows.
        EXPECT_EQ(0.0f, builtintex::NHxRoughnessValue(255, 0, 256, 64));
        EXPECT_GT(builtintex::NHxRoughnessValue(255, 63, 256, 64), builtintex::NHxRoughnessValue(128, 63, 256, 64));
        // Steps of 7 and 17 land on the last row, 63, and the last column, 255, as well as on the
        // first ones, so the edges are part of the sample.
        for (int y = 0; y < 64; y += 7)
            for (int x = 0; x < 256; x += 17)
            {
                const float v = builtintex::NHxRoughnessValue(x, y, 256, 64);
                EXPECT_GE(v, 0.0f);
                EXPECT_LE(v, 1.0f);
            }

        // Each face's centre texel points along its axis: +X, -X, +Y, -Y, +Z, -Z.
        static float s_Dirs[6][3];
        // Static so that the lambda below can use it without a capture. It keeps its value if the
        // test is repeated in one process, hence the reset.
        static int s_Count;
        s_Count = 0;
        std::vector<uint8_t> storage(6 * 4);
        uint8_t* faces[6];
        for (int f = 0; f < 6; f++)
            faces[f] = storage.data() + f * 4;
        // With a size of 1 the only texel of a face is its centre, so one call per face is
        // expected, in face order. The lambda leaves the texel itself unwritten.
        builtintex::GenerateCubeTexture(faces, 1, 4, [](uint8_t*, float dx, float dy, float dz) {
            s_Dirs[s_Count][0] = dx;
            s_Dirs[s_Count][1] = dy;
            s_Dirs[s_Count][2] = dz;
            s_Count++;
        });
        ASSERT_EQ(6, s_Count);
        const float axes[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
        // Compares only the component along the face's own axis, which must be exactly 1 or -1.
        for (int f = 0; f < 6; f++)
            for (int i = 0; i < 3; i++)
                if (axes[f][i] != 0)
                {
                    EXPECT_EQ(axes[f][i], s_Dirs[f][i]) << f;
                }
    }
}
