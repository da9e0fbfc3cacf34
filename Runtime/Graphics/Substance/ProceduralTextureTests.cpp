// Procedural texture outputs on the recording null device: which upload a
// texture makes after loading (its baked pixels, or the blue placeholder
// when none exist or the baked description does not fit the bytes), reading
// pixels back and the CPU copy, the alpha-source and UID halves, the owner
// kept as a reference that outlives nothing, and the stored form.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/ProceduralTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // The recording device and MakeTexture come from the base fixture. The tests below build an
    // output from chosen baked bytes, drive it through its load calls, and then compare what the
    // device recorded with the state the texture kept.
    class ProceduralTextureTest : public TextureKindsDeviceTest
    {
    protected:
        // A baked RGBA32 output of w x h with pixel i = (i, 2i, 3i, 255).
        ProceduralTexture* MakeBaked(int w, int h, int format = kTexFormatRGBA32, int mips = 1)
        {
            // The texture is returned before any awake, so it still holds its baked bytes and
            // nothing has reached the device. Tests that need an upload call AwakeFromLoad
            // themselves.
            ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
            // The offset of the level after the last one is the size of the whole chain, so a 4 x
            // 4 RGBA32 image with one mip gets 64 bytes. The loop below writes groups of four
            // bytes whatever the format is, so for a block format such as DXT5 they are only
            // filler.
            std::vector<uint8_t> bytes(size_t(CalculateMipMapOffset(w, h, format, mips)));
            for (size_t i = 0; i < bytes.size() / 4; i++)
            {
                // The pattern is written by byte position, not by channel. In an ARGB32 image the
                // first byte, i, is therefore the alpha. Values wrap at 256, which the small
                // images used here do not reach.
                bytes[i * 4 + 0] = uint8_t(i);
                bytes[i * 4 + 1] = uint8_t(2 * i);
                bytes[i * 4 + 2] = uint8_t(3 * i);
                bytes[i * 4 + 3] = 255;
            }
            texture->SetBakedData(TextureParameters(w, h, mips, format), bytes.data(), bytes.size());
            return texture;
        }
        ProceduralMaterial* MakeMaterial() { return MakeTexture<ProceduralMaterial>(); }
        // Null when nothing was uploaded, so callers assert on it before reading. The pointer
        // leads into the device's own list and may dangle once a further upload is recorded.
        const GfxDeviceNull::TextureUpload* LastUpload() const
        {
            const std::vector<GfxDeviceNull::TextureUpload>& uploads = m_Device.GetTextureUploads();
            return uploads.empty() ? nullptr : &uploads.back();
        }
    };

    TEST_F(ProceduralTextureTest, DefaultParametersDescribeNoFormatYet)
    {
        // The literal 62 pins the number behind kTexFormatProceduralNone, which the default
        // constructor stores. A change of that enum value fails here.
        const TextureParameters p;
        EXPECT_EQ(TextureParameters(0, 0, 0, 62), p);
        const ProceduralTextureData data;
        EXPECT_TRUE(data.AlphaSourceIsGrayscale);
        EXPECT_EQ(0u, data.m_SubstanceTextureUID);
    }

    TEST_F(ProceduralTextureTest, WithoutBakedWidthTheOpaqueBluePlaceholderIsUploaded)
    {
        ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
        // Sixteen bytes are present, but the width is 0, and IsBaked needs both a width and bytes.
        // The texture therefore counts as having no baked image at all, which is a different path
        // from baked data that fails its check.
        const uint8_t bytes[16] = { 1, 2, 3, 4 };
        texture->SetBakedData(TextureParameters(0, 4, 1, kTexFormatRGBA32), bytes, sizeof(bytes));
        // Must be on before the awake, because the comparison of upload->bytes needs the recorder
        // to have kept the bytes of that upload.
        m_Device.SetKeepTextureBytes(true);
        texture->AwakeFromLoad(kDidLoadFromDisk);
        const GfxDeviceNull::TextureUpload* upload = LastUpload();
        ASSERT_NE(nullptr, upload);
        EXPECT_EQ(texture->GetTextureID().m_ID, upload->id);
        // The placeholder is ARGB32, so the bytes read alpha FF, red 00, green 00, blue FF, which
        // is opaque blue.
        EXPECT_EQ(std::vector<uint8_t>({ 0xFF, 0x00, 0x00, 0xFF }), upload->bytes);
        EXPECT_EQ(kTexFormatARGB32, upload->format);
        EXPECT_EQ(1, upload->width);
        EXPECT_EQ(1, upload->height);
        EXPECT_EQ(1u, upload->flags);
        EXPECT_EQ(int(ProceduralTextureData::kUploadPlaceholder), texture->GetProceduralData().m_UploadState);
        // The device holds a 1 x 1 image while the texture still reports 0 x 0, so the reported
        // size cannot be used to tell whether something is on the device.
        EXPECT_EQ(TextureParameters(), texture->GetTextureParameters()) << "the placeholder leaves the parameters alone";
        // The ID must lead back to this object once the placeholder is up, just as it would for a
        // real image.
        EXPECT_EQ(texture, Texture::FindTextureByID(texture->GetTextureID()));
        // Awake again: the placeholder stays, nothing is uploaded twice.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(1u, m_Device.GetTextureUploads().size());
    }

    TEST_F(ProceduralTextureTest, BakedPixelsAreUploadedOnceAndThenLiveOnlyOnTheDevice)
    {
        ProceduralTexture* texture = MakeBaked(4, 2);
        // Copied before the awake, because the upload empties the texture's own array and there
        // would be nothing left to compare with.
        const std::vector<uint8_t> baked(texture->GetBakedData().begin(), texture->GetBakedData().end());
        // RAW is set so that the refused GetPixels32 further down can only be due to the missing
        // bytes and not to the output format.
        texture->GetProceduralData().Format = kSubstanceOutputFormatRAW;
        m_Device.SetKeepTextureBytes(true);
        texture->AwakeFromLoad(kDidLoadFromDisk);
        const GfxDeviceNull::TextureUpload* upload = LastUpload();
        ASSERT_NE(nullptr, upload);
        EXPECT_EQ(baked, upload->bytes);
        EXPECT_EQ(2u, upload->flags);
        EXPECT_EQ(4, upload->width);
        EXPECT_EQ(kTexFormatRGBA32, upload->format);
        EXPECT_FALSE(texture->IsBaked());
        // The upload takes the baked description over as the live one. Until then the width is 0;
        // afterwards it is 4, which gives the texel size 1 / 4 = 0.25.
        EXPECT_EQ(TextureParameters(4, 2, 1, kTexFormatRGBA32), texture->GetTextureParameters());
        EXPECT_EQ(4, texture->GetDataWidth());
        EXPECT_FLOAT_EQ(0.25f, texture->GetTexelSizeX());
        EXPECT_EQ(int(ProceduralTextureData::kUploadBaked), texture->GetProceduralData().m_UploadState);
        std::vector<ColorRGBA32> pixels(8);
        EXPECT_FALSE(texture->GetPixels32(0, 0, 4, 2, pixels.data())) << "the baked bytes are gone";
        // IsBaked is now false, as it is for an output that never had pixels. The second awake
        // must still leave the device image in place and not swap in the placeholder, so the count
        // stays at one.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(1u, m_Device.GetTextureUploads().size());
        // Unloading deletes the device texture once.
        texture->UnloadFromGfxDevice(false);
        // The first unload puts the upload state back to none, and the second finds nothing to
        // delete. A second DeleteTexture would hit an ID the texture no longer owns.
        texture->UnloadFromGfxDevice(false);
        EXPECT_EQ(1, CountCalls("DeleteTexture"));
        EXPECT_EQ(int(ProceduralTextureData::kUploadNone), texture->GetProceduralData().m_UploadState);
    }

    TEST_F(ProceduralTextureTest, ReuploadWithoutBakedParametersDoesNothing)
    {
        ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
        // Unlike AwakeFromLoad, a direct re-upload does not fall back to the placeholder: with no
        // baked parameters it leaves the device alone.
        texture->UploadToGfxDevice();
        EXPECT_TRUE(m_Device.GetTextureUploads().empty());
    }

    TEST_F(ProceduralTextureTest, BakedDataThatDoesNotFitItsDescriptionShowsThePlaceholder)
    {
        struct Case
        {
            TextureParameters parameters;
            size_t bytes;
        };
        // Each row breaks one rule while its width stays nonzero, so the texture counts as baked
        // and reaches the check. A 4 x 4 RGBA32 image needs 64 bytes. Its chain is 4, 2, 1, so
        // four mips are refused even with 1024 bytes, and three mips need 64 + 16 + 4 = 84. For
        // 0x7FFFFFFF squared times 4, a 32-bit product would wrap to 4 and seem to fit. The last
        // row has exactly the bytes it needs, so its width of 32768 is what fails.
        const Case cases[] = {
            { TextureParameters(4, 4, 1, kTexFormatRGBA32), 63 },          // one byte short
            { TextureParameters(4, 4, 1, kTexFormatProceduralNone), 64 },  // the default "no format"
            { TextureParameters(4, 4, 1, 1000), 64 },
            { TextureParameters(4, 4, 0, kTexFormatRGBA32), 64 },
            { TextureParameters(4, 4, 4, kTexFormatRGBA32), 1024 },        // more mips than the chain
            { TextureParameters(4, 4, 3, kTexFormatRGBA32), 64 },          // mips past the bytes
            { TextureParameters(-4, 4, 1, kTexFormatRGBA32), 64 },
            { TextureParameters(0x7FFFFFFF, 0x7FFFFFFF, 1, kTexFormatRGBA32), 64 },
            { TextureParameters(32768, 1, 1, kTexFormatAlpha8), 32768 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.parameters.width << "x" << c.parameters.height << " mips " << c.parameters.mipLevels
                                              << " format " << c.parameters.textureFormat << " bytes " << c.bytes);
            ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
            std::vector<uint8_t> bytes(c.bytes, 7);
            texture->SetBakedData(c.parameters, bytes.data(), bytes.size());
            // The device is shared by all rows. Clearing it here makes the single upload counted
            // below belong to this row alone.
            m_Device.ClearCalls();
            LogCapture log;
            texture->AwakeFromLoad(kDidLoadFromDisk);
            // Exactly one error is wanted, so the check must not report the same fault again on
            // the way to the placeholder.
            EXPECT_EQ(1u, CountText(log.Text(), "Corrupt procedural texture data")) << log.Text();
            ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
            EXPECT_EQ(1, m_Device.GetTextureUploads()[0].width);
            // One ARGB32 pixel is 4 bytes, which shows that none of the baked bytes were sent.
            EXPECT_EQ(4, m_Device.GetTextureUploads()[0].size);
            EXPECT_EQ(int(ProceduralTextureData::kUploadPlaceholder), texture->GetProceduralData().m_UploadState);
        }
    }

    TEST_F(ProceduralTextureTest, PixelsAreReadOnlyFromRawReadableRGBA32OrARGB32Outputs)
    {
        ProceduralMaterial* material = MakeMaterial();
        material->SetName("Mat");
        struct Case
        {
            int outputFormat;
            bool readable;
            int bakedFormat;
            bool result;
            const char* message;
        };
        // The first two rows each fail one condition and must name the material in their message.
        // A null message means that the log must stay empty, so the DXT5 row is refused without a
        // word, and the two readable formats succeed silently.
        const Case cases[] = {
            { 0, true, kTexFormatRGBA32, false, "Substance Mat should be set to RAW in order to use GetPixels32 on its texture outputs." },
            { 1, false, kTexFormatRGBA32, false,
                "The isReadable property of Substance Mat should be set to true in order to use GetPixels32 on its texture outputs." },
            { 1, true, kTexFormatDXT5, false, nullptr },
            { 1, true, kTexFormatRGBA32, true, nullptr },
            { 1, true, kTexFormatARGB32, true, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.outputFormat << c.readable << c.bakedFormat);
            // A new texture per row is needed because SetOwner keeps the first owner it gets, and
            // because the format is fixed when the pixels are baked.
            ProceduralTexture* texture = MakeBaked(4, 4, c.bakedFormat);
            texture->GetProceduralData().Format = c.outputFormat;
            // The readable flag is stored on the material and not on the texture. The material is
            // reused by every row, so the flag is written each time, also to clear it.
            material->SetFlags(c.readable ? ProceduralMaterialData::kReadableFlag : 0);
            texture->SetOwner(material);
            std::vector<ColorRGBA32> pixels(16);
            LogCapture log;
            EXPECT_EQ(c.result, texture->GetPixels32(0, 0, 4, 4, pixels.data()));
            if (c.message != nullptr)
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
            else
                EXPECT_EQ("", log.Text());
            if (c.result && c.bakedFormat == kTexFormatRGBA32)
            {
                // Pixel 5 was baked as 5, 2 x 5 = 10, 3 x 5 = 15, 255, and RGBA32 bytes are
                // already in the order of ColorRGBA32.
                EXPECT_EQ(ColorRGBA32(5, 10, 15, 255), pixels[5]);
            }
            if (c.result && c.bakedFormat == kTexFormatARGB32)
            {
                // The same four bytes 5, 10, 15, 255 now mean alpha 5, red 10, green 15, blue 255,
                // so the color comes out as (10, 15, 255, 5).
                EXPECT_EQ(ColorRGBA32(10, 15, 255, 5), pixels[5]) << "ARGB bytes reordered";
            }
        }
    }

    TEST_F(ProceduralTextureTest, PixelsNeedABufferOfTheWholeBakedImage)
    {
        // No owner is set in this test. With the output format at RAW the read still works, so a
        // missing owner does not count as an unreadable one.
        ProceduralTexture* texture = MakeBaked(4, 4);
        texture->GetProceduralData().Format = kSubstanceOutputFormatRAW;
        std::vector<ColorRGBA32> pixels(16);
        // The size arguments only state how much room the buffer has: 2 x 2 = 4 pixels cannot take
        // the 16 of the whole image, so nothing is copied. They do not select a part of the image,
        // even though the vector passed here is large enough.
        EXPECT_FALSE(texture->GetPixels32(0, 0, 2, 2, pixels.data()));
        EXPECT_FALSE(texture->GetPixels32(0, 0, 4, 4, nullptr));
        EXPECT_TRUE(texture->GetPixels32(0, 0, 4, 4, pixels.data()));
        // Baked bytes shorter than the baked size are never read past.
        ProceduralTexture* shortTexture = MakeTexture<ProceduralTexture>();
        const uint8_t few[8] = {};
        // The description asks for 4 x 4 x 4 = 64 bytes and only 8 exist.
        shortTexture->SetBakedData(TextureParameters(4, 4, 1, kTexFormatRGBA32), few, sizeof(few));
        shortTexture->GetProceduralData().Format = kSubstanceOutputFormatRAW;
        EXPECT_FALSE(shortTexture->GetPixels32(0, 0, 4, 4, pixels.data()));
    }

    TEST_F(ProceduralTextureTest, ExtractingAnUnreadableOutputReportsThatItsDataIsNotAccessible)
    {
        // The output format is left at its default of 0, which is not RAW, so the pixel read
        // inside the extraction is refused.
        ProceduralTexture* texture = MakeBaked(2, 2);
        Image image(2, 2, kTexFormatRGBA32);
        LogCapture log;
        EXPECT_FALSE(texture->ExtractImageImpl(&image, 0, false, 0));
        EXPECT_EQ(1u, CountText(log.Text(), "Texture data not accessible.")) << log.Text();
        texture->GetProceduralData().Format = kSubstanceOutputFormatRAW;
        // The target has another format than the baked data, so the extraction has to convert as
        // well as copy.
        Image rgb(2, 2, kTexFormatRGB24);
        EXPECT_TRUE(texture->ExtractImageImpl(&rgb, 0, false, 0));
        // Pixel 3 was baked as (3, 6, 9). At three bytes per pixel it starts at byte 9 of the
        // RGB24 image, so offset 0 is its red 3 and offset 2 its blue 9.
        EXPECT_EQ(3, rgb.GetImageData()[3 * 3 + 0]);
        EXPECT_EQ(9, rgb.GetImageData()[3 * 3 + 2]);
        // A stored size far beyond the bytes gets no temporary image of that size.
        ProceduralTexture* hostile = MakeTexture<ProceduralTexture>();
        const uint8_t few[16] = {};
        // 16384 x 16384 x 4 bytes is 1 GiB, described over an array of 16 bytes. The byte count
        // has to be compared before any image of the described size is allocated.
        hostile->SetBakedData(TextureParameters(16384, 16384, 1, kTexFormatRGBA32), few, sizeof(few));
        hostile->GetProceduralData().Format = kSubstanceOutputFormatRAW;
        LogCapture hostileLog;
        EXPECT_FALSE(hostile->ExtractImageImpl(&rgb, 0, false, 0));
        EXPECT_EQ(1u, CountText(hostileLog.Text(), "Texture data not accessible.")) << hostileLog.Text();
        // The size reported for memory statistics does not follow the unproven description either.
        EXPECT_EQ(0, hostile->GetStorageMemorySize());
    }

    TEST_F(ProceduralTextureTest, AWarningAfterItsOwnerIsDestroyedTouchesNoFreedMemory)
    {
        ProceduralTexture* texture = MakeBaked(2, 2);
        // Produced directly instead of through MakeMaterial, because the test itself destroys this
        // object a few lines below.
        ProceduralMaterial* owner = static_cast<ProceduralMaterial*>(
            Object::Produce(ProceduralMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        owner->SetName("Gone");
        texture->SetOwner(owner);
        EXPECT_EQ(owner, texture->GetOwner());
        DestroySingleObject(owner);
        // The owner reference is resolved on each call, so after the destruction it yields null
        // where a stored raw pointer would dangle.
        EXPECT_EQ(nullptr, texture->GetOwner());
        std::vector<ColorRGBA32> pixels(4);
        LogCapture log;
        EXPECT_FALSE(texture->GetPixels32(0, 0, 2, 2, pixels.data()));
        // The two spaces are intended: the name between them is empty because there is no owner
        // left to ask.
        EXPECT_EQ(1u, CountText(log.Text(), "Substance  should be set to RAW")) << log.Text();
        // Must work without an owner too. The grayscale flag starts out true, so finding it false
        // proves that the reset really wrote it.
        texture->ResetAlphaSource();
        EXPECT_FALSE(texture->GetProceduralData().AlphaSourceIsGrayscale);
    }

    TEST_F(ProceduralTextureTest, OwnerIsSetOnceAndUIDHalvesAreSetSeparately)
    {
        ProceduralMaterial* first = MakeMaterial();
        ProceduralMaterial* second = MakeMaterial();
        ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
        texture->SetOwner(first);
        // The second call is ignored and the first owner stays, so an output cannot be moved to
        // another material this way.
        texture->SetOwner(second);
        EXPECT_EQ(first, texture->GetOwner());

        ProceduralTextureData& data = texture->GetProceduralData();
        // Both halves get distinct values, which lets the checks below tell a replaced half from a
        // kept one.
        data.m_AlphaSourceUID = (uint64_t(10) << 32) | 11;
        // The alpha source's UID goes into the upper 32 bits only: 10 becomes 4660 and the lower
        // 11 stays.
        texture->SetAlphaSource(3, 4660, false, true);
        EXPECT_EQ((uint64_t(4660) << 32) | 11, data.m_AlphaSourceUID);
        EXPECT_EQ(3, data.AlphaSource);
        EXPECT_FALSE(data.AlphaSourceIsGrayscale);
        EXPECT_TRUE(data.m_AlphaSourceIsInverted);

        data.m_SubstanceTextureUID = (uint64_t(5) << 32) | 9;
        // This setter works on the other half. The lower 9 becomes 7, while the upper 5, which
        // GetOutputUID returns, is kept.
        data.SetSubstanceShuffledUID(7);
        EXPECT_EQ((uint64_t(5) << 32) | 7, data.m_SubstanceTextureUID);

        texture->SetSubstanceMaterial(first);
        EXPECT_FALSE(texture->IsGrayscale()) << "an output the material has no entry for";
        // The reset makes the output its own alpha source: the upper half takes the output UID 5
        // set above, and the lower half is still 11.
        texture->ResetAlphaSource();
        EXPECT_EQ(0, data.AlphaSource);
        EXPECT_EQ((uint64_t(5) << 32) | 11, data.m_AlphaSourceUID);
    }

    TEST_F(ProceduralTextureTest, NormalMapsNeverUseDXT1AndTheRunTimeFormatIsRGBA32)
    {
        ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
        // The recorded mode is made to differ from the current one, so the check below can see
        // that the call brings it up to date.
        texture->GetProceduralData().m_RecordedUsageMode = 3;
        texture->SetUsageModeNoDirtyNoApply(1);
        texture->FixNormalUsageAndFormatAtRuntime();
        EXPECT_EQ(kTexFormatRGBA32, texture->GetProceduralData().m_TextureFormatInUse);
        EXPECT_EQ(1, texture->GetProceduralData().m_RecordedUsageMode);
    }

    TEST_F(ProceduralTextureTest, SyncKeepsTheTexturesOwnUploadState)
    {
        ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
        // The awake comes first so that the texture has a placeholder on the device, and with it
        // an upload state and a flag that the sync could wrongly overwrite.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        ProceduralTextureData incoming;
        incoming.Type = 6;
        incoming.m_UploadState = ProceduralTextureData::kUploadBaked;
        incoming.m_TextureStateFlags = 0;
        incoming.m_IsValidOutput = true;
        // The incoming record claims baked pixels and no uploaded flag. Taking those over would
        // make the texture misjudge what its device image is, so only descriptive fields such as
        // Type are accepted, and the output is marked not valid although the record says it is.
        texture->OnSyncMaterial(incoming);
        EXPECT_EQ(6, texture->GetProceduralData().Type);
        EXPECT_EQ(int(ProceduralTextureData::kUploadPlaceholder), texture->GetProceduralData().m_UploadState);
        EXPECT_EQ(uint32_t(ProceduralTextureData::kTextureUploadedFlag), texture->GetProceduralData().m_TextureStateFlags);
        EXPECT_FALSE(texture->GetProceduralData().m_IsValidOutput);

        ProceduralTextureData copy;
        copy.CopyFromTexture(texture);
        EXPECT_EQ(6, copy.Type);
        // The copy held Type 6 from the line before, so reading 0 shows that a null texture
        // replaces old contents and does not just leave them alone.
        copy.CopyFromTexture(nullptr);
        EXPECT_EQ(0, copy.Type);
    }

    TEST_F(ProceduralTextureTest, SharedCopiesAreMadeOnlyOfUsableBakedData)
    {
        ProceduralMaterial* material = MakeMaterial();
        struct Case
        {
            int format;
            size_t cut;
            bool copied;
        };
        // The second number is how many bytes are cut from the end. Cutting 4 leaves 60 of the 64
        // bytes that a 4 x 4 image needs, so no copy may be made.
        const Case cases[] = { { kTexFormatRGBA32, 0, true }, { kTexFormatARGB32, 0, true }, { kTexFormatDXT5, 0, false }, { kTexFormatRGBA32, 4, false } };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.format << " cut " << c.cut);
            ProceduralTexture* texture = MakeBaked(4, 4, c.format);
            if (c.cut != 0)
            {
                // The shortened bytes go into a separate vector first, because SetBakedData
                // replaces the very array they are read from.
                std::vector<uint8_t> bytes(texture->GetBakedData().begin(), texture->GetBakedData().end() - c.cut);
                texture->SetBakedData(texture->GetBakedParameters(), bytes.data(), bytes.size());
            }
            texture->GetProceduralData().m_SubstanceTextureUID = uint64_t(77) << 32;
            // The link is made in both directions: the texture refers to the material, and the
            // material's list holds this texture alone, replacing the one from the previous row.
            texture->SetSubstanceMaterial(material);
            material->GetTextures().assign(1, PPtr<ProceduralTexture>(texture));
            SharedTextureData* shared = texture->AcquireSharedTextureData();
            EXPECT_EQ(c.copied, shared != nullptr);
            if (shared != nullptr)
            {
                EXPECT_EQ(kTexFormatRGBA32, shared->GetFormat());
                EXPECT_EQ(4, shared->GetWidth());
                ASSERT_EQ(uint64_t(texture->GetBakedData().size()), shared->GetDataSize());
                EXPECT_EQ(0, memcmp(shared->GetData(), texture->GetBakedData().data(), texture->GetBakedData().size()));
                // The call handed over one reference, so each successful row has to give it back
                // or the copy leaks.
                shared->Release();
            }
        }
    }

    TEST_F(ProceduralTextureTest, StoredFormRoundTripsAndOutOfRangeFormatsBecomeZero)
    {
        ProceduralTexture* source = MakeBaked(2, 2);
        source->SetName("out");
        // Every byte of the two UIDs is different, so swapped halves or a wrong byte order in the
        // stored form cannot go unnoticed.
        source->GetProceduralData().m_SubstanceTextureUID = 0x0102030405060708ull;
        source->GetProceduralData().m_AlphaSourceUID = 0x1112131415161718ull;
        source->GetProceduralData().Type = 4;
        source->GetProceduralData().m_AlphaSourceIsInverted = true;
        source->SetUsageModeNoDirtyNoApply(2);
        struct Case
        {
            int stored;
            int read;
        };
        // Formats run from 0 up to, but not including, kSubstanceOutputFormatCount, which is 4. So
        // 3 and 1 survive, while 7 and -1 turn into 0.
        const Case cases[] = { { 3, 3 }, { 7, 0 }, { -1, 0 }, { 1, 1 } };
        for (const Case& c : cases)
        {
            // Set again for every row, since writing puts the corrected value back into the source
            // object.
            source->GetProceduralData().Format = c.stored;
            dynamic_array<uint8_t> bytes = WriteTexture<false>(*source);
            EXPECT_EQ(c.read, source->GetProceduralData().Format) << "the write leaves the replaced value";
            ProceduralTexture* copy = MakeTexture<ProceduralTexture>();
            // The stored value itself, whatever memory now holds.
            const size_t formatOffset = 8 + 4 + 8 + 8 + 4 + 4 + 8 + 4 + 4;
            // The write has already corrected the value, so reading the bytes as they are would
            // never test the reading side. The terms above add up to 52, the position of Format in
            // this stream; a field stored ahead of it, or a name of another length, may move it.
            memcpy(bytes.data() + formatOffset, &c.stored, 4);
            ReadTexture<false>(bytes, *copy);
            EXPECT_EQ(c.read, copy->GetProceduralData().Format) << c.stored;
            EXPECT_EQ(0x0102030405060708ull, copy->GetProceduralData().m_SubstanceTextureUID);
            EXPECT_EQ(0x1112131415161718ull, copy->GetProceduralData().m_AlphaSourceUID);
            EXPECT_TRUE(copy->GetProceduralData().m_AlphaSourceIsInverted);
            EXPECT_EQ(2, copy->GetUsageMode());
            EXPECT_TRUE(copy->GetBakedParameters() == source->GetBakedParameters());
            ASSERT_EQ(source->GetBakedData().size(), copy->GetBakedData().size());
            EXPECT_EQ(0, memcmp(source->GetBakedData().data(), copy->GetBakedData().data(), source->GetBakedData().size()));
        }
    }
}
