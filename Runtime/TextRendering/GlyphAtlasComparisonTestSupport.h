#pragma once
// A dynamic font's glyph atlas, as read back from a device, against
// FreeType's own rendering of the same characters: the font module's atlas
// tests and the player's end-to-end run of the demo font share it.
// Test code only.
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "Runtime/TextRendering/Font.h"

namespace TextRenderingTests
{
// The glyph of ch in the font's table (a test failure when it has none).
inline TextRenderingPrivate::Font::CharacterInfo FindGlyph(TextRenderingPrivate::Font& font, uint32_t ch)
{
    for (const TextRenderingPrivate::Font::CharacterInfo& info : font.GetCharacterRects())
        if (info.index == ch)
            return info;
    ADD_FAILURE() << "no glyph " << ch;
    return TextRenderingPrivate::Font::CharacterInfo();
}

// FreeType of the test's own and the faces it renders from, closed with
// the object; a face that does not open is null (and a test failure).
class ReferenceFaces
{
public:
    ReferenceFaces() { EXPECT_EQ(0, FT_Init_FreeType(&m_Library)); }
    ~ReferenceFaces()
    {
        for (FT_Face face : m_Faces)
            FT_Done_Face(face);
        if (m_Library != nullptr)
            FT_Done_FreeType(m_Library);
    }
    ReferenceFaces(const ReferenceFaces&) = delete;
    ReferenceFaces& operator=(const ReferenceFaces&) = delete;

    // The bytes must outlive the object.
    FT_Face OpenMemory(const uint8_t* data, size_t size, int index = 0)
    {
        FT_Face face = nullptr;
        EXPECT_EQ(0, m_Library != nullptr ? FT_New_Memory_Face(m_Library, data, FT_Long(size), index, &face) : 1);
        return Keep(face);
    }
    FT_Face OpenFile(const char* path, int index = 0)
    {
        FT_Face face = nullptr;
        EXPECT_EQ(0, m_Library != nullptr ? FT_New_Face(m_Library, path, index, &face) : 1) << path;
        return Keep(face);
    }

private:
    FT_Face Keep(FT_Face face)
    {
        if (face != nullptr)
            m_Faces.push_back(face);
        return face;
    }
    FT_Library m_Library = nullptr;
    std::vector<FT_Face> m_Faces;
};

// Renders every character of text with FreeType at size px, unhinted, from
// the face faceFor picks, and expects its bitmap texel for texel inside the
// character's box in atlas (the font's texture, GetTexWidth() bytes a row,
// rows as uploaded), turned where the atlas stores the glyph on its side.
// compared counts the glyphs that were not blank; the first difference is
// a test failure and ends the comparison.
inline void ExpectAtlasHoldsFreeTypeBitmaps(TextRenderingPrivate::Font& font, const std::vector<uint8_t>& atlas, const std::u16string& text,
                                            int size, const std::function<FT_Face(char16_t)>& faceFor, int& compared)
{
    compared = 0;
    const int width = int(font.GetTexWidth()), height = int(font.GetTexHeight());
    ASSERT_EQ(size_t(width) * size_t(height), atlas.size()) << "the atlas is " << width << " x " << height;
    for (char16_t ch : text)
    {
        FT_Face face = faceFor(ch);
        ASSERT_NE(nullptr, face) << int(ch);
        FT_Set_Char_Size(face, 0, size * 64, 72, 72);
        ASSERT_EQ(0, FT_Load_Char(face, ch, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) << int(ch);
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        const TextRenderingPrivate::Font::CharacterInfo info = FindGlyph(font, ch);
        if (bitmap.width * bitmap.rows == 0)
            continue;
        // One texel of padding around every glyph.
        const int x0 = int(info.uv.x * width + 0.5f) + 1;
        const int y0 = int((info.uv.y + info.uv.height) * height + 0.5f) + 1;
        const bool flipped = bitmap.rows < bitmap.width;
        ASSERT_EQ(flipped, info.flipped) << int(ch);
        for (unsigned j = 0; j < bitmap.rows; ++j)
            for (unsigned i = 0; i < bitmap.width; ++i)
            {
                const int ax = flipped ? x0 + int(bitmap.rows - 1 - j) : x0 + int(i);
                const int ay = flipped ? y0 + int(bitmap.width - 1 - i) : y0 + int(j);
                ASSERT_TRUE(ax >= 0 && ay >= 0 && ax < width && ay < height) << int(ch) << " lies outside the atlas";
                ASSERT_EQ(bitmap.buffer[j * bitmap.pitch + i], atlas[size_t(ay) * width + ax]) << int(ch) << " " << i << "," << j;
            }
        ++compared;
    }
}
}
