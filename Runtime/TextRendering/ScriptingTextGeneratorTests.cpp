// The scripts' text generator on the box font, whose line of size m ends m
// below its top: the best-fit search over sizes, both overflow modes, the
// font's own size, empty texts, the y-up output and bounds-sized extents;
// on DejaVu Sans, the advances and line height FreeType itself reads.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    // The defaults search from 15 within 10..20 in a rectangle 17.5 high. Anchor 0 with pivot (0,
    // 1) adds no offset while the bounds start at y 0, so positions can be read directly.
    struct Settings
    {
        int fontSize = 15;
        bool bestFit = true;
        int minSize = 10, maxSize = 20;
        int vertical = kVerticalTruncate, horizontal = kHorizontalOverflow;
        bool updateBounds = false;
        int anchor = 0;
        Vector2f extents = Vector2f(1000.0f, 17.5f);
        Vector2f pivot = Vector2f(0.0f, 1.0f);
    };

    class TextGeneratorScriptTest : public FontTest
    {
    protected:
        bool Run(Font& font, const char* text, const Settings& s)
        {
            LogCapture quiet;  // the static font warns of every size it is asked for
            return ScriptingTextGenerator::GetStringRenderInfo(m_Generator, text, &font, ColorRGBA32(255, 255, 255, 255), s.fontSize, 1.0f,
                                                               1.0f, 0, false, s.bestFit, s.minSize, s.maxSize, s.vertical, s.horizontal,
                                                               s.updateBounds, s.anchor, s.extents, s.pivot, false, false, false);
        }
        std::vector<int> Sizes() const
        {
            return std::vector<int>(m_Generator.GetLaidOutSizes().begin(), m_Generator.GetLaidOutSizes().end());
        }
        ScriptingTextGenerator m_Generator;
    };
}

TEST_F(TextGeneratorScriptTest, BestFitSearchesTheLargestSizeThatFits)
{
    Font& font = MakeBoxFont();
    struct Case { float height; std::vector<int> sizes; int used; int lines; };
    // For 17.5, 15 fits, 18 fails and lowers the upper bound to 17, 16 and 17 fit, and 17 is laid
    // out once more as the result. For 5, each failure lowers the upper bound, to 14, 11 and then
    // 10.
    const Case cases[] = {
        {17.5f, {15, 18, 16, 17, 17}, 17, 1},  // fits up to 17
        {5.0f, {15, 12, 11, 10}, 10, 0},    // not even the smallest: ends on it, cut
        {100.0f, {15, 18, 19, 20, 20}, 20, 1},
    };
    for (const Case& c : cases)
    {
        Settings s;
        s.extents.y = c.height;
        ASSERT_TRUE(Run(font, "AB", s));
        EXPECT_EQ(c.sizes, Sizes()) << c.height;
        EXPECT_EQ(c.used, m_Generator.GetFontSizeUsedForBestFit()) << c.height;
        // This has to stop the test on a mismatch, because the next check indexes the first line.
        ASSERT_EQ(c.lines, m_Generator.GetLineCount()) << c.height;
        // The box font's line is 20 high at its own size of 16, and the division drops the
        // fraction: 17 * 20 / 16 = 21.
        if (c.lines > 0)
            EXPECT_EQ(c.used * 20 / 16, m_Generator.GetLines()[0].height) << c.height;
    }
    // The starting size is kept inside the bounds.
    Settings small;
    // 4 lies under the minimum of 10, so the search opens at 10.
    small.fontSize = 4;
    small.extents.y = 100.0f;
    ASSERT_TRUE(Run(font, "AB", small));
    EXPECT_EQ(10, Sizes().front());
}

TEST_F(TextGeneratorScriptTest, NegativeOrHugeBestFitSizesSearchWithinZeroToTheLargestSize)
{
    Font& font = MakeBoxFont();
    struct Case { int fontSize, minSize, maxSize; float scale; };
    // The first row clamps both bounds to 0, and the second opens them to the whole range. The
    // last has its minimum above its maximum, so the larger value serves for both and they meet at
    // kMaxFontSize.
    const Case cases[] = {
        {-2147483647 - 1, -2147483647 - 1, -5, 1.0f},
        {15, -100, 2147483647, 1.0f},
        {15, 10, 20, -1e30f},  // a negative scale counts as 1
        {-16, 2147483647, -2147483647 - 1, 3e38f},
    };
    for (const Case& c : cases)
    {
        Settings s;
        s.fontSize = c.fontSize;
        s.minSize = c.minSize;
        s.maxSize = c.maxSize;
        s.extents.y = 100.0f;
        LogCapture quiet;
        ScriptingTextGenerator::GetStringRenderInfo(m_Generator, "AB", &font, ColorRGBA32(255, 255, 255, 255), s.fontSize, c.scale, 1.0f, 0,
                                                    false, true, s.minSize, s.maxSize, s.vertical, s.horizontal, false, 0, s.extents, s.pivot,
                                                    false, false, false);
        for (int size : Sizes())
            EXPECT_TRUE(size >= 0 && size <= kMaxFontSize) << size << " for " << c.fontSize << " " << c.minSize << " " << c.maxSize;
    }
}

TEST_F(TextGeneratorScriptTest, OverflowingBothWaysTurnsBestFitOff)
{
    Font& font = MakeBoxFont();
    Settings s;
    s.vertical = kVerticalOverflow;
    s.horizontal = kHorizontalOverflow;
    // Far too small for size 15, yet a single layout follows: with both axes overflowing, the
    // extents limit nothing.
    s.extents = Vector2f(1.0f, 1.0f);
    ASSERT_TRUE(Run(font, "AB", s));
    EXPECT_EQ(std::vector<int>{15}, Sizes());
    // Truncating vertically, the one layout at a size that does not fit stays.
    s.bestFit = false;
    s.vertical = kVerticalTruncate;
    // Run still returns true: a text that was cut away is a valid result with nothing in it,
    // unlike a call without a font.
    ASSERT_TRUE(Run(font, "AB", s));
    EXPECT_EQ(std::vector<int>{15}, Sizes());
    EXPECT_EQ(0, m_Generator.GetVertexCount());
    EXPECT_EQ(0, m_Generator.GetCharacterCount());
}

TEST_F(TextGeneratorScriptTest, OutputIsInTheRectangleWithYUp)
{
    Font& font = MakeBoxFont();
    Settings s;
    s.fontSize = 0;  // a static font: its own size, ratio 1
    s.bestFit = false;
    s.extents = Vector2f(100.0f, 100.0f);
    ASSERT_TRUE(Run(font, "", s));
    // An empty text still has one line, one cursor place and one quad of four vertices; "AB" below
    // therefore comes to 3 places and 12 vertices.
    EXPECT_EQ(4, m_Generator.GetVertexCount());
    EXPECT_EQ(1, m_Generator.GetCharacterCount());
    EXPECT_EQ(1, m_Generator.GetLineCount());
    EXPECT_EQ(20, m_Generator.GetLines()[0].height);

    ASSERT_TRUE(Run(font, "AB", s));
    EXPECT_EQ(12, m_Generator.GetVertexCount());
    EXPECT_EQ(3, m_Generator.GetCharacterCount());
    EXPECT_EQ(-2.0f, m_Generator.GetVertices()[0].position.y);  // 'A' tops at 2 below the line top
    // Each box advances 10 at size 16, so the second cursor stands at 10.
    EXPECT_EQ(10.0f, m_Generator.GetCharacters()[1].cursorPos.x);
    EXPECT_EQ(10.0f, m_Generator.GetCharacters()[1].charWidth);
    // Without updateBounds the extents are the given ones times the scale plus 0.0001, so
    // comparing with a plain 100 would fail.
    EXPECT_EQ(Vector2f(100.0001f, 100.0001f).x, m_Generator.GetRectExtents().x);

    // Bounds-sized extents: an upper-right anchored text ends at the extents' right edge.
    s.anchor = 2;
    s.updateBounds = true;
    ASSERT_TRUE(Run(font, "AB", s));
    // Two advances of 10. The right-aligned glyphs end at x = 0 in the layout, and the anchor's
    // offset of 20 carries them to the right edge. The height keeps the rectangle's value, because
    // only the horizontal axis overflows here.
    EXPECT_EQ(20.0f, m_Generator.GetRectExtents().x);
    float right = -1e9f;
    for (int i = 0; i < m_Generator.GetVertexCount(); ++i)
        right = std::max(right, m_Generator.GetVertices()[size_t(i)].position.x);
    EXPECT_EQ(20.0f, right);

    // No font: nothing, and the last result reads as empty.
    EXPECT_FALSE(ScriptingTextGenerator::GetStringRenderInfo(m_Generator, "AB", nullptr, ColorRGBA32(0, 0, 0, 0), 0, 1, 1, 0, false, false, 0,
                                                             0, 0, 0, false, 0, s.extents, s.pivot, false, false, false));
    // The counts read 0 because m_Valid was cleared before the font was tested; the arrays
    // themselves are not emptied.
    EXPECT_EQ(0, m_Generator.GetVertexCount());
    EXPECT_EQ(0, m_Generator.GetCharacterCount());
}

TEST_F(TextGeneratorScriptTest, TheAnchorOffsetFollowsColumnRowAndPivot)
{
    const Vector2f E(100, 50);
    const Rectf B(0, 0, 20, 16);
    struct Case { int anchor; Vector2f pivot; float x, y; };
    // The pivot (0, 1) adds nothing, so those rows show the anchor alone: for 4, x = 100 / 2 and y
    // = (50 - 16) / 2; for 8, y = 50 - 16. Anchor 9 lies outside 0..8 and gets no shift.
    const Case cases[] = {
        {0, Vector2f(0, 1), 0, 0}, {1, Vector2f(0, 1), 50, 0}, {2, Vector2f(0, 1), 100, 0},
        {4, Vector2f(0, 1), 50, 17}, {8, Vector2f(0, 1), 100, 34},
        {0, Vector2f(0.5f, 0.5f), -50, -25}, {9, Vector2f(0, 1), 0, 0},
    };
    for (const Case& c : cases)
    {
        const Vector3f offset = ScriptingTextGenerator::GetTextOffset(E, B, c.anchor, c.pivot, true);
        EXPECT_EQ(c.x, offset.x) << c.anchor;
        EXPECT_EQ(c.y, offset.y) << c.anchor;
    }
}

namespace
{
    // FreeType itself on the font file: the advance of each character and
    // the line height at the pixel size, unhinted as the font's default
    // rendering mode loads them.
    struct FreeTypeMetrics
    {
        std::vector<float> advances;
        int lineHeight = 0;
    };

    FreeTypeMetrics ReadWithFreeType(const std::string& file, const char* text, int pixels)
    {
        FreeTypeMetrics metrics;
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        // A failure returns no advances, which the caller's comparison with the text length turns
        // into a failed test.
        if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, file.c_str(), 0, &face) != 0)
            return metrics;
        // The size is in 1/64 point, and at 72 dpi a point is one pixel, so 12 pixels are passed
        // as 768.
        FT_Set_Char_Size(face, 0, FT_F26Dot6(pixels * 64), 72, 72);
        for (const char* c = text; *c; ++c)
        {
            if (FT_Load_Char(face, FT_ULong(*c), FT_LOAD_NO_HINTING) != 0)
                break;
            // horiAdvance is in 1/64 pixel and is rounded to the nearest whole pixel: 650 / 64 =
            // 10.16 gives 10.
            metrics.advances.push_back(std::floor(float(face->glyph->metrics.horiAdvance) / 64.0f + 0.5f));
        }
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
        // Font units scaled to pixels; the fraction is dropped here, not rounded as for the
        // advances.
        metrics.lineHeight = int(float(face->height) * float(face->size->metrics.y_ppem) / float(face->units_per_EM));
        // The face goes first: FT_Done_FreeType also destroys the faces its library still holds,
        // which would leave this handle dead.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return metrics;
    }
}

TEST_F(TextGeneratorScriptTest, ADynamicFontsAdvancesAndLineHeightAreFreeTypesAtThePixelSize)
{
    const std::string file = std::string(kDejaVuFolder) + "DejaVuSans.ttf";
    const dynamic_array<uint8_t> data = ReadFile(file);
    ASSERT_FALSE(data.empty());
    Font& font = MakeDynamicFont(Names({"DejaVu Sans"}), 16, &data);
    const char* const text = "Korvi WAy.";
    for (int size : {12, 16, 32})
    {
        const FreeTypeMetrics expected = ReadWithFreeType(file, text, size);
        ASSERT_EQ(expected.advances.size(), strlen(text));
        // Both axes overflow, so neither wrapping nor cutting can change the counts, and a scale
        // of 1 passes the size on as it is.
        ASSERT_TRUE(ScriptingTextGenerator::GetStringRenderInfo(m_Generator, text, &font, ColorRGBA32(255, 255, 255, 255), size, 1.0f, 1.0f, 0,
                                                                false, false, 10, 20, kVerticalOverflow, kHorizontalOverflow, false, 0,
                                                                Vector2f(1000, 100), Vector2f(0, 1), false, false, false));
        ASSERT_EQ(m_Generator.GetCharacterCount(), int(strlen(text)) + 1) << "a cursor place for each character and the end";
        // The loop covers the characters only; the last record is the place after the text, which
        // has no FreeType advance to compare with.
        for (size_t i = 0; i < expected.advances.size(); ++i)
            EXPECT_EQ(m_Generator.GetCharacters()[i].charWidth, expected.advances[i]) << size << " '" << text[i] << "'";
        ASSERT_EQ(m_Generator.GetLineCount(), 1);
        EXPECT_EQ(m_Generator.GetLines()[0].height, expected.lineHeight) << size;
    }
}
