// The stored forms of procedural archives, materials and outputs through a
// built serialized file: both byte orders, with and without type trees (the
// safe reader), older and partial layouts, and hostile package counts.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class ProceduralStoredFormTest : public ObjectStoredFormTest
    {
    };

    // One way to store an object. The round-trip tests run through all four pairs, because a field
    // that is not byte-swapped, or is stored under the wrong name, may fail in just some of them.
    struct Layout
    {
        bool typeTrees;
        bool bigEndian;
    };
    const Layout kLayouts[] = { { false, false }, { false, true }, { true, false }, { true, true } };

    // Five bytes are not a multiple of four, so a missing alignment step would change the stored
    // size of 20 checked here.
    TEST_F(ProceduralStoredFormTest, ArchivesKeepTheirPackageBytesAlignedToFour)
    {
        SubstanceArchive& archive = Make<SubstanceArchive>();
        archive.SetName("pkg");
        const uint8_t package[5] = { 9, 8, 7, 6, 5 };
        archive.GetPackageData().assign(package, package + 5);
        const dynamic_array<uint8_t> bytes = StoredBytesForTests(archive);
        // "pkg" padded to 8, the count, five bytes and three alignment bytes.
        EXPECT_EQ(size_t(8 + 4 + 5 + 3), bytes.size());
        for (const Layout& layout : kLayouts)
        {
            // gtest prints a bool as a word, so "truefalse" in a failure means type trees with
            // little-endian data.
            SCOPED_TRACE(::testing::Message() << layout.typeTrees << layout.bigEndian);
            SubstanceArchive& read = RoundTrip(archive, layout.typeTrees, layout.bigEndian);
            EXPECT_STREQ("pkg", read.GetName());
            // Asserted, not just expected: the memcmp below reads five bytes and must not run on a
            // shorter array.
            ASSERT_EQ(5u, read.GetPackageData().size());
            EXPECT_EQ(0, memcmp(package, read.GetPackageData().data(), 5));
            // The ID is compared after waking, and with the ID of the object that was read, not of
            // the source archive.
            read.AwakeFromLoad(kDidLoadFromDisk);
            EXPECT_EQ(read.GetInstanceID(), read.GetArchiveData()->m_ArchiveInstanceID);
        }
    }

    TEST_F(ProceduralStoredFormTest, AHostilePackageCountAllocatesNothing)
    {
        SubstanceArchive& archive = Make<SubstanceArchive>();
        archive.SetName("pkg");
        // Eight bytes need no padding, so the stored form is 8 + 4 + 8 = 20 bytes and ends with
        // the package. A count of 9 therefore asks for one byte past the end.
        archive.GetPackageData().resize_initialized(8, uint8_t(1));
        dynamic_array<uint8_t> bytes = StoredBytesForTests(archive);
        // The largest signed value, all bits set, and one more than is stored. A check for
        // negative or huge counts alone would let the 9 through.
        for (uint32_t count : { 0x7FFFFFFFu, 0xFFFFFFFFu, 9u })
        {
            // Each count damages a fresh copy. The padded name fills bytes 0 to 7, so the count
            // lies at offset 8.
            dynamic_array<uint8_t> damaged(bytes);
            memcpy(damaged.data() + 8, &count, 4);
            SubstanceArchive& read = Make<SubstanceArchive>();
            // A new capture for each count keeps the expected number of messages at one instead of
            // a running total.
            LogCapture log;
            ReadTexture<false>(damaged, read);
            EXPECT_EQ(0u, read.GetPackageData().size()) << count;
            EXPECT_EQ(1u, CountText(log.Text(), "Invalid element count")) << log.Text();
        }
    }

    TEST_F(ProceduralStoredFormTest, MaterialsRoundTripInBothByteOrdersAndThroughTheSafeReader)
    {
        SubstanceArchive& archive = Make<SubstanceArchive>();
        ProceduralTexture& output = Make<ProceduralTexture>();
        ProceduralMaterial& material = Make<ProceduralMaterial>();
        material.SetName("Rock");
        // The sides differ, so exchanging width and height would show.
        material.SetSize(7, 8);
        material.GetTextures().push_back(PPtr<ProceduralTexture>(&output));
        material.SetSubstancePackage(&archive);
        material.SetFlags(0x1000 | 0x20000 | 0x40);
        material.SetAnimationUpdateRate(17);
        // The lone nonzero byte would move if the hash were swapped as wider integers: in a 32-bit
        // word, index 3 would become index 0.
        material.GetProceduralData().m_Hash.hashData.u8[3] = 0xAB;
        SubstanceInput input;
        input.name = "tint";
        input.label = "Tint";
        input.visibleIf = "input.a";
        input.internalType = 1;
        input.value.scalar[1] = 0.25f;
        input.componentLabels = { KorviStr("r"), KorviStr("g") };
        input.alteredTexturesUID = { 4, 5 };
        SubstanceEnumItem item;
        item.value = 3;
        item.text = "three";
        input.enumValues = { item };
        // Written as 20 and expected back as 24: the 4 is dropped, the 16 is kept and an 8 is
        // added on reading.
        input.flags = 4 | 16;
        material.GetProceduralData().m_Inputs.push_back(input);
        for (const Layout& layout : kLayouts)
        {
            SCOPED_TRACE(::testing::Message() << layout.typeTrees << layout.bigEndian);
            // Writing clears 0x20000 on the source itself, so the flags are set again for each
            // layout. Of the bits set here 0x1000 and 0x40 come back, 0x1 and 0x20000 do not, and
            // 0x80000 is added.
            material.SetFlags(0x1000 | 0x20000 | 0x40 | 0x1);
            ProceduralMaterial& read = RoundTrip(material, layout.typeTrees, layout.bigEndian);
            EXPECT_EQ(0u, material.GetFlags() & 0x20000) << "the transient bit is cleared after writing";
            EXPECT_EQ(7, read.GetWidth());
            EXPECT_EQ(8, read.GetHeight());
            EXPECT_EQ(uint32_t(0x1000 | 0x40 | 0x80000), read.GetFlags());
            EXPECT_EQ(17, read.GetAnimationUpdateRate());
            EXPECT_EQ(0xAB, read.GetProceduralData().m_Hash.hashData.u8[3]);
            EXPECT_EQ(KorviStr("Rock"), read.GetProceduralData().m_PrototypeName) << "an empty prototype name becomes the material's";
            ASSERT_EQ(1u, read.GetTextures().size());
            // Both sizes are asserted because the lines below index the first input and would read
            // past an empty array.
            ASSERT_EQ(1u, read.GetProceduralData().m_Inputs.size());
            const SubstanceInput& in = read.GetProceduralData().m_Inputs[0];
            EXPECT_EQ(KorviStr("Tint"), in.label);
            EXPECT_EQ(KorviStr("input.a"), in.visibleIf);
            EXPECT_FLOAT_EQ(0.25f, in.value.scalar[1]);
            EXPECT_EQ(2u, in.componentLabels.size());
            EXPECT_EQ((std::set<uint32_t>{ 4, 5 }), in.alteredTexturesUID);
            ASSERT_EQ(1u, in.enumValues.size());
            EXPECT_EQ(KorviStr("three"), in.enumValues[0].text);
            EXPECT_EQ(uint32_t(16 | 8), in.flags) << "read inputs are not cached and dirty";
        }
    }

    // Partial and older material layouts for the safe reader.
    struct OldMaterial
    {
        // The type is written under the real class's name, since the data is read back as a
        // ProceduralMaterial.
        static const char* GetTypeString() { return "ProceduralMaterial"; }
        int version = 6;
        // Neither of these two bits survives the read: the test expects 0x80000 alone.
        uint32_t flags = 0x20001;
        template<class T>
        void Transfer(T& transfer)
        {
            transfer.SetVersion(version);
            KorviStr name("Old");
            transfer.Transfer(name, "m_Name");
            // The single size field exists up to version 2 only. Its value of 10 is expected to
            // become both width and height.
            if (version <= 2)
            {
                int32_t maximumSize = 10;
                transfer.Transfer(maximumSize, "m_MaximumSize");
            }
            transfer.Transfer(flags, "m_Flags");
        }
    };

    TEST_F(ProceduralStoredFormTest, PartialAndOldMaterialsGetTheirDefaults)
    {
        // Version 6 without any size or loading behaviour field: the expected width of 9 and
        // behaviour of 1 are not in the data and must come from the reader's side.
        OldMaterial current;
        ProceduralMaterial& read = ReadBack<ProceduralMaterial>(WriteValue(185, current, "ProceduralMaterial"));
        EXPECT_EQ(1, read.GetProceduralData().m_LoadingBehavior);
        EXPECT_EQ(0x80000u, read.GetFlags());
        EXPECT_TRUE(read.GetGenerateMipmaps());
        EXPECT_EQ(9, read.GetWidth());

        // Differs from the first case in both version and flags, and the loading behaviour is
        // expected to be 0 instead of 1.
        OldMaterial old;
        old.version = 2;
        old.flags = 0;
        ProceduralMaterial& oldRead = ReadBack<ProceduralMaterial>(WriteValue(185, old, "ProceduralMaterial"));
        EXPECT_EQ(10, oldRead.GetWidth());
        EXPECT_EQ(10, oldRead.GetHeight());
        EXPECT_EQ(0, oldRead.GetProceduralData().m_LoadingBehavior);
    }

    TEST_F(ProceduralStoredFormTest, OutputsRoundTripInBothByteOrdersAndThroughTheSafeReader)
    {
        ProceduralTexture& output = Make<ProceduralTexture>();
        output.SetName("out");
        // 2 x 2 pixels of four bytes make 16. All bytes differ, so a shifted or reordered copy
        // cannot compare equal.
        const uint8_t pixels[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
        output.SetBakedData(TextureParameters(2, 2, 1, kTexFormatRGBA32), pixels, sizeof(pixels));
        // Eight different bytes make a missed swap visible: the value would come back as
        // 0x0807060504030201.
        output.GetProceduralData().m_SubstanceTextureUID = 0x0102030405060708ull;
        // Must be a valid output format, because ProceduralTexture::Transfer turns a value outside
        // the range into 0.
        output.GetProceduralData().Format = 3;
        output.GetProceduralData().AlphaSourceIsGrayscale = false;
        output.GetSettings().m_FilterMode = 2;
        for (const Layout& layout : kLayouts)
        {
            SCOPED_TRACE(::testing::Message() << layout.typeTrees << layout.bigEndian);
            ProceduralTexture& read = RoundTrip(output, layout.typeTrees, layout.bigEndian);
            EXPECT_EQ(0x0102030405060708ull, read.GetProceduralData().m_SubstanceTextureUID);
            EXPECT_EQ(3, read.GetProceduralData().Format);
            EXPECT_FALSE(read.GetProceduralData().AlphaSourceIsGrayscale);
            EXPECT_EQ(2, read.GetSettings().m_FilterMode);
            EXPECT_TRUE(read.GetBakedParameters() == TextureParameters(2, 2, 1, kTexFormatRGBA32));
            // The pixels can be compared only while no baked upload has run on the read texture,
            // since UploadBakedTexture clears them.
            ASSERT_EQ(16u, read.GetBakedData().size());
            EXPECT_EQ(0, memcmp(pixels, read.GetBakedData().data(), 16));
        }
    }
}

namespace
{
    // Writes the seeds of fuzz/ProceduralAssetFuzzer (mode byte: bit 0 the
    // other byte order, bit 1 the safe reader, bits 2-3 archive, material,
    // output) and fuzz/ProceduralVisibilityFuzzer (four inputs, then the text).
    TEST_F(ProceduralStoredFormTest, DISABLED_WriteFuzzSeeds)
    {
        // Passed in place of a type tree for all seeds, the safe reader's included.
        const dynamic_array<uint8_t> noTree(kMemTempAlloc);
        SubstanceArchive& archive = Make<SubstanceArchive>();
        archive.SetName("pkg");
        const uint8_t package[5] = { 1, 2, 3, 4, 5 };
        archive.GetPackageData().assign(package, package + 5);
        ProceduralTexture& output = Make<ProceduralTexture>();
        output.SetName("out");
        // One red, one green, one blue and one white pixel in RGBA order.
        const uint8_t pixels[16] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
        output.SetBakedData(TextureParameters(2, 2, 1, kTexFormatRGBA32), pixels, sizeof(pixels));
        // GetPixels32 refuses every format but RAW, so another value would keep a reader of this
        // seed out of the pixel copy.
        output.GetProceduralData().Format = kSubstanceOutputFormatRAW;
        ProceduralMaterial& material = Make<ProceduralMaterial>();
        material.SetName("mat");
        material.GetTextures().push_back(PPtr<ProceduralTexture>(&output));
        SubstanceInput a;
        a.name = "a";
        a.internalType = 1;
        // The two inputs refer to each other, so evaluating one expression needs the value of the
        // other input.
        a.visibleIf = "input.b.y > 2 || !input[\"b\"]";
        // Copied before its name and expression are replaced, so b keeps the internal type of a.
        SubstanceInput b = a;
        b.name = "b";
        b.visibleIf = "(input.a - -1) * 2 == 3";
        material.GetProceduralData().m_Inputs = { a, b };
        struct Seed
        {
            const char* name;
            Object* object;
            uint8_t kind;
        };
        const Seed seeds[] = { { "archive", &archive, 0 }, { "material", &material, 1 }, { "output", &output, 2 } };
        for (const Seed& seed : seeds)
        {
            const dynamic_array<uint8_t> bytes = StoredBytesForTests(*seed.object);
            // The same bytes serve both readers and only the mode byte differs. The shift binds
            // tighter than the or, so the material gets 4 here and 6 below, the output 8 and 10.
            WriteFuzzSeedForTests("ProceduralAssetFuzzer", std::string(seed.name) + "-streamed", uint8_t(seed.kind << 2), noTree, bytes);
            WriteFuzzSeedForTests("ProceduralAssetFuzzer", std::string(seed.name) + "-safe", uint8_t(seed.kind << 2 | 2), noTree, bytes);
        }

        // Well-formed expressions are mixed with broken ones: unbalanced brackets, two operands
        // without an operator, an unknown input and a stray character.
        const char* const expressions[] = {
            "input.a", "input.b.y > 256", "input.c.z", "-input.a + 2 * 3 == 4", "input.a - -1 == 3", "!!input.a", "(input.a", "input.a)",
            "input.a input.b", "input.nosuchinput", "input.a == 1 #", "", "input[\"d\"] && (input.b <= 1.5e3 || false)",
        };
        dynamic_array<uint8_t> inputs(kMemTempAlloc);
        // Each input takes ten bytes, two for the types and eight for two floats, so the four
        // together take 40.
        for (int i = 0; i < 4; i++)
        {
            const uint8_t types[2] = { uint8_t(i == 0 ? 0 : 4), uint8_t(i) };
            // The second value, 300, lies above the 256 that one of the expressions compares with.
            const float values[2] = { float(i), 300.0f };
            inputs.insert(inputs.end(), types, types + 2);
            inputs.insert(inputs.end(), reinterpret_cast<const uint8_t*>(values), reinterpret_cast<const uint8_t*>(values) + 8);
        }
        int index = 0;
        for (const char* expression : expressions)
        {
            dynamic_array<uint8_t> text(kMemTempAlloc);
            // strlen leaves out the terminating zero, so the text ends where the seed ends.
            text.assign(reinterpret_cast<const uint8_t*>(expression), reinterpret_cast<const uint8_t*>(expression) + strlen(expression));
            // The first input byte goes into the place of the mode byte. The remaining 39 follow
            // in the data, so the seed as a whole still begins with the 40 input bytes.
            WriteFuzzSeedForTests("ProceduralVisibilityFuzzer", "expression" + std::to_string(index++), inputs[0], noTree,
                [&] {
                    dynamic_array<uint8_t> rest(kMemTempAlloc);
                    rest.assign(inputs.begin() + 1, inputs.end());
                    rest.insert(rest.end(), text.begin(), text.end());
                    return rest;
                }());
        }
    }
}
