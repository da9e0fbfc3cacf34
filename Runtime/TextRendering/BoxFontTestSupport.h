#pragma once
// A static font of boxes for tests, fuzz targets and benchmarks, where no
// font file or atlas is wanted: its metrics and character table only.
// Test and tool code only.
#include <cstdint>
#include <vector>
#include "Runtime/TextRendering/Font.h"

namespace TextRenderingTests
{
// Makes font a static 16 px font of boxes: ascent 12, descent -4, line
// spacing 20; 'A'..'Z' and 13 advance 10 and draw 8 x 10 on the baseline,
// the space advances spaceAdvance and draws nothing.
inline void SetUpBoxFont(TextRenderingPrivate::Font& font, float spaceAdvance = 5.0f)
{
    using TextRenderingPrivate::Font;
    font.SetFontSize(16);
    font.SetAscent(12.0f);
    font.SetDescent(-4.0f);
    font.SetLineSpacing(20.0f);
    std::vector<uint32_t> glyphs = {13, 32};
    for (uint32_t ch = 'A'; ch <= 'Z'; ++ch)
        glyphs.push_back(ch);
    for (uint32_t ch : glyphs)
    {
        Font::CharacterInfo info;
        info.index = ch;
        info.advance = ch == 32 ? spaceAdvance : 10.0f;
        info.vert = ch == 32 ? Rectf(0, 0, 0, 0) : Rectf(0, 10, 8, -10);
        info.uv = Rectf(float(ch) / 256.0f, 0.5f, 8.0f / 256.0f, 10.0f / 256.0f);
        while (font.GetCharacterRects().size() < ch)
            font.GetCharacterRects().push_back(Font::CharacterInfo());
        font.GetCharacterRects().push_back(info);
    }
    font.CacheRects();
}
}
