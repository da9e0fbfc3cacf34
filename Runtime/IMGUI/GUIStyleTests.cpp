// The binary stored form of a GUI style: the 344-byte block after the name,
// its members' positions and defaults, the describer's alignment marks, the
// remapping of its references and a safe read of the described form.
#include "Runtime/IMGUI/GUIStyle.h"
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Copies the bytes out instead of casting the pointer, so the position need not be aligned for
    // V. There is no bounds check: position plus sizeof(V) must stay within the buffer.
    template<class V>
    V At(const dynamic_array<uint8_t>& bytes, size_t position)
    {
        V value;
        std::memcpy(&value, bytes.data() + position, sizeof(V));
        return value;
    }

    // A large fixed step keeps remapped IDs apart from the small originals, so 5 turns into 1005
    // and cannot be mistaken for another reference in the test.
    class AddThousand : public GenerateIDFunctor
    {
    public:
        int GenerateInstanceID(int oldInstanceID, int) override { return oldInstanceID + 1000; }
    };
}

TEST(GUIStyleStoredForm, TheBlockAfterTheNameIs344BytesWithItsMembersInPlace)
{
    struct Case { const char* name; size_t blockStart; };
    // The name is a 4-byte length, its characters, then padding to a multiple of 4. "Hello" takes
    // 4 + 5 + 3 = 12 bytes, while "four" ends at 8 and needs no padding.
    const Case cases[] = {{"", 4}, {"Hello", 4 + 5 + 3}, {"four", 8}};
    for (const Case& c : cases)
    {
        GUIStyle style;
        style.m_Name = c.name;
        dynamic_array<uint8_t> bytes = WriteToBytes<false>(style);
        // This has to be an ASSERT: the reads below index up to 341 bytes into the block and would
        // run past a shorter buffer.
        ASSERT_EQ(c.blockStart + 344, bytes.size()) << c.name;
        const size_t b = c.blockStart;
        // Each state takes 28 bytes, 12 for the background reference and 16 for the four colour
        // floats. Red is therefore at 12 and alpha at 24, and eight states fill the first 224
        // bytes.
        for (int state = 0; state < 8; state++)
        {
            EXPECT_EQ(0, At<int32_t>(bytes, b + 28 * state)) << "no background";
            EXPECT_EQ(1.0F, At<float>(bytes, b + 28 * state + 12 + 12)) << "text colour alpha 1";
            EXPECT_EQ(0.0F, At<float>(bytes, b + 28 * state + 12)) << "text colour red 0";
        }
        EXPECT_EQ(1, bytes[b + 313]) << "rich text on";
        EXPECT_EQ(0, bytes[b + 312]) << "word wrap off";
        EXPECT_EQ(1, bytes[b + 340]) << "stretch width on";
        EXPECT_EQ(0, bytes[b + 341]);
    }

    // The name stays empty here, so the block starts at byte 4 and each expected position below is
    // 4 plus the member's offset.
    GUIStyle style;
    style.m_Hover.m_Background.SetInstanceID(77);
    style.m_Padding = RectOffset(1, 2, 3, 4);
    style.m_Font.SetInstanceID(99);
    style.m_FontSize = 12;
    style.m_Alignment = 4;
    style.m_TextClipping = 1;
    style.m_ImagePosition = 2;
    style.m_ContentOffset = Vector2f(5.0F, 6.0F);
    style.m_FixedHeight = 7.5F;
    style.m_StretchHeight = true;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(style);
    EXPECT_EQ(77, At<int32_t>(bytes, 4 + 28));
    // The 16-byte offsets start at 224 and padding is the third of them. Top is its third integer,
    // which gives 4 + 224 + 32 + 8 = 268.
    EXPECT_EQ(3, At<int32_t>(bytes, 4 + 224 + 2 * 16 + 8)) << "padding's top";
    EXPECT_EQ(99, At<int32_t>(bytes, 4 + 288));
    EXPECT_EQ(12, At<int32_t>(bytes, 4 + 300));
    EXPECT_EQ(4, At<int32_t>(bytes, 4 + 308));
    // The two flags at 312 and 313 are padded to a multiple of 4, so the next integer lands at 316
    // and not at 314.
    EXPECT_EQ(1, At<int32_t>(bytes, 4 + 316));
    EXPECT_EQ(2, At<int32_t>(bytes, 4 + 320));
    EXPECT_EQ(5.0F, At<float>(bytes, 4 + 324));
    EXPECT_EQ(7.5F, At<float>(bytes, 4 + 336));
    EXPECT_EQ(1, bytes[4 + 341]);

    GUIStyle back;
    ReadFromBytes<false>(bytes, back);
    EXPECT_EQ(99, back.m_Font.GetInstanceID());
    EXPECT_EQ(RectOffset(1, 2, 3, 4), back.m_Padding);
    EXPECT_TRUE(back.m_StretchHeight);
}

TEST(GUIStyleStoredForm, TheDescriptionMarksItsAlignmentsAndReadsBackSafely)
{
    GUIStyle style;
    style.m_Name = "Box";
    style.m_Border = RectOffset(9, 8, 7, 6);
    style.m_OnActive.m_TextColor = ColorRGBAf(0.5F, 0.25F, 0.125F, 1.0F);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(style, "GUIStyle", 0, bytes, tree);
    // Searches only the direct children of the root and gives null when no name matches.
    auto find = [&](const char* name) -> const TypeTreeNode* {
        for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
            if (std::strcmp(child.Name().c_str(), name) == 0)
                return child.GetNode();
        return nullptr;
    };
    ASSERT_NE(nullptr, find("m_RichText"));
    EXPECT_NE(0, find("m_RichText")->m_MetaFlag & kMetaAlignAfter);
    EXPECT_NE(0, find("m_StretchHeight")->m_MetaFlag & kMetaAlignAfter);
    // Word wrap must carry no mark, because rich text follows it in the very next byte. Padding
    // comes only after the second flag of the pair.
    EXPECT_EQ(0, find("m_WordWrap")->m_MetaFlag & kMetaAlignAfter);
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
    {
        if (std::strcmp(child.Name().c_str(), "m_Font") == 0)
        {
            EXPECT_STREQ("PPtr<Font>", child.Type().c_str());
        }
    }

    // The reader is driven by the tree written together with these bytes. Init has to come first
    // because it hands out the cache, which is then attached to the data and ended once the
    // transfer is done.
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    GUIStyle back;
    reader.Transfer(back, "Base");
    cache.End();
    EXPECT_STREQ("Box", back.m_Name.c_str());
    EXPECT_EQ(RectOffset(9, 8, 7, 6), back.m_Border);
    EXPECT_EQ(0.25F, back.m_OnActive.m_TextColor.g);
}

TEST(GUIStyleStoredForm, RemappingRewritesItsReferencesOnlyWhenWritingBack)
{
    for (bool writeBack : {false, true})
    {
        // A new style for each pass, so the writing pass starts from 5, 6 and 7 whatever the
        // earlier pass did.
        GUIStyle style;
        style.m_Normal.m_Background.SetInstanceID(5);
        style.m_OnFocused.m_Background.SetInstanceID(6);
        style.m_Font.SetInstanceID(7);
        AddThousand functor;
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&functor);
        remap.Transfer(style, "Base");
        // Without write-back the style must keep 5, 6 and 7 even though a functor is set. With it
        // they become 1005, 1006 and 1007.
        const int add = writeBack ? 1000 : 0;
        EXPECT_EQ(5 + add, style.m_Normal.m_Background.GetInstanceID());
        EXPECT_EQ(6 + add, style.m_OnFocused.m_Background.GetInstanceID());
        EXPECT_EQ(7 + add, style.m_Font.GetInstanceID());
    }
}
