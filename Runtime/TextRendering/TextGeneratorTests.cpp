// The text generator on the hand-made 16 px box font of the test support
// (ascent 12, descent -4, line spacing 20; letters 10 wide drawing 8 x 10,
// the space 5): quads,
// cursors and lines of empty and short texts, the index pattern, material
// limits, the 16-bit cut, tab stops, word wrap, the height limit, kerning,
// the half-texel border, alignment and bounds, and sizes and scales from
// outside data.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    struct Layout
    {
        bool fits = false;
        int vertexCount = 0;
        int limit = 0;
        int materials = 0;
        std::vector<UI::UIVertex> vertices;
        std::vector<Vector2f> cursors;
        std::vector<float> advances;
        std::vector<LineInfo> lines;
        std::vector<std::vector<uint16_t> > indices;
        Rectf bounds;
    };

    struct Options
    {
        int fontSize = 0;
        float sizeTagScale = 1.0f;
        Vector2f extents = Vector2f(0.0f, 1000.0f);
        bool richText = false;
        float lineSpacing = 1.0f;
        int alignment = 0;
        int tabSize = 4;
        bool pixelCorrect = false;
        float pixelScale = 1.0f;
        bool outOfBounds = false;
        int vertexSlots = -1;  // vertices in the caller's array; -1: 4 x (length + 1)
    };

    class TextGeneratorTest : public FontTest
    {
    protected:
        Font& MakeFont(float spaceAdvance = 5.0f) { return MakeBoxFont(spaceAdvance); }

        Layout Run(Font& font, const char* utf8, const Options& o = Options())
        {
            UTF16String text(utf8);
            const int slots = o.vertexSlots >= 0 ? o.vertexSlots : 4 * (text.length + 1);
            dynamic_array<UI::UIVertex> vertices(size_t(slots), kMemTempAlloc);
            NativeTextGenerator generator(text, &font, ColorRGBA32(10, 20, 30, 255), o.fontSize, o.sizeTagScale, o.extents, o.richText, 0,
                                          o.lineSpacing, o.alignment, o.tabSize, o.pixelCorrect, o.pixelScale, 1.0f, false, o.outOfBounds,
                                          false, &vertices);
            Layout layout;
            layout.fits = NativeTextGenerator::InternalStringGenerator(generator, true);
            layout.vertexCount = generator.GetVertexCount();
            layout.limit = generator.GetCharacterLimit();
            layout.materials = generator.GetMaterialCount();
            layout.vertices.assign(vertices.begin(), vertices.begin() + std::min<int>(slots, layout.vertexCount));
            layout.cursors.assign(generator.GetCursorPositions().begin(), generator.GetCursorPositions().end());
            layout.advances.assign(generator.GetAdvances().begin(), generator.GetAdvances().end());
            layout.lines.assign(generator.GetLines().begin(), generator.GetLines().end());
            for (int m = 0; m < kMaxTextMaterials; ++m)
                layout.indices.emplace_back(generator.GetIndices(m).begin(), generator.GetIndices(m).end());
            layout.bounds = generator.GetBounds();
            return layout;
        }
    };
}

TEST_F(TextGeneratorTest, EmptyAndShortTextsGiveOneQuadPerCharacterAndTheClosingBreak)
{
    Font& font = MakeFont();
    const Layout empty = Run(font, "");
    EXPECT_TRUE(empty.fits);
    EXPECT_EQ(4, empty.vertexCount);
    ASSERT_EQ(1u, empty.cursors.size());
    EXPECT_EQ(0.0f, empty.cursors[0].x);
    EXPECT_EQ(0.0f, empty.cursors[0].y);  // the line top
    ASSERT_EQ(1u, empty.lines.size());
    EXPECT_EQ(0, empty.lines[0].startCharIdx);
    EXPECT_EQ(20, empty.lines[0].height);
    EXPECT_EQ(0.0f, empty.lines[0].topY);
    EXPECT_EQ(16.0f, empty.bounds.height);  // ascent - descent
    EXPECT_EQ(0.0f, empty.bounds.y);

    const Layout two = Run(font, "AB");
    EXPECT_EQ(12, two.vertexCount);
    ASSERT_EQ(3u, two.cursors.size());
    EXPECT_EQ(0.0f, two.cursors[0].x);
    EXPECT_EQ(10.0f, two.cursors[1].x);
    EXPECT_EQ(20.0f, two.cursors[2].x);
    // 'B' on the baseline at y 12: its top at 2, its bottom on the baseline.
    EXPECT_EQ(10.0f, two.vertices[4].position.x);
    EXPECT_EQ(2.0f, two.vertices[4].position.y);
    EXPECT_EQ(18.0f, two.vertices[6].position.x);
    EXPECT_EQ(12.0f, two.vertices[6].position.y);
    EXPECT_EQ(10, two.vertices[5].color.r);
    const std::vector<uint16_t> pattern = {1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4};
    EXPECT_EQ(pattern, two.indices[0]);
    EXPECT_EQ(Rectf(0, 0, 20, 16), two.bounds);

    // A carriage return is a character like any other; a space draws nothing.
    const Layout cr = Run(font, "A\rB C");
    EXPECT_EQ(24u, cr.indices[0].size());
    EXPECT_EQ(35.0f, cr.cursors[4].x);
    EXPECT_EQ(45.0f, cr.cursors[5].x);
}

TEST_F(TextGeneratorTest, MarkupMaterialsAreLimitedToEight)
{
    Font& font = MakeFont();
    Options rich;
    rich.richText = true;
    {
        LogCapture log;
        const Layout layout = Run(font, "A<material=3>B</material>", rich);
        EXPECT_EQ(0u, log.Count("materials are allowed"));
        EXPECT_EQ(4, layout.materials);
        EXPECT_EQ(6u, layout.indices[0].size());
        ASSERT_EQ(6u, layout.indices[3].size());
        EXPECT_EQ(4 * 13 + 1, layout.indices[3][0]);  // 'B' is character 13
        EXPECT_TRUE(layout.indices[1].empty());
    }
    for (const char* text : {"A<material=8>B</material>", "A<material=-1>B</material>"})
    {
        LogCapture log;
        const Layout layout = Run(font, text, rich);
        EXPECT_EQ(1u, log.Count("Only 8 materials are allowed per TextMesh.")) << text;
        EXPECT_EQ(1, layout.materials) << text;
        EXPECT_EQ(12u, layout.indices[0].size()) << text;
    }
}

TEST_F(TextGeneratorTest, LongTextsAreCutWhereIndicesStopFittingSixteenBits)
{
    Font& font = MakeFont();
    std::string text(20000, 'A');
    {
        LogCapture log;
        const Layout layout = Run(font, text.c_str());
        EXPECT_EQ(1u, log.Count("String too long for TextMeshGenerator. Cutting off characters."));
        EXPECT_EQ(kMaxTextCharacters, layout.limit);
        EXPECT_EQ(65532, layout.vertexCount);
        EXPECT_EQ(4 * (kMaxTextCharacters - 1) + 3, *std::max_element(layout.indices[0].begin(), layout.indices[0].end()));
    }
    text.resize(kMaxTextCharacters);
    {
        LogCapture log;
        EXPECT_EQ(65532, Run(font, text.c_str()).vertexCount);
        EXPECT_EQ(0u, log.Count("String too long"));
    }
    // A caller's array shorter than the text limits the layout to what it
    // holds; one with no room for a single quad gets nothing written.
    struct Case { int slots; int limit; int vertices; };
    for (const Case c : {Case{12, 2, 12}, Case{9, 1, 8}, Case{4, 0, 4}, Case{3, -1, 0}, Case{0, -1, 0}})
    {
        Options o;
        o.vertexSlots = c.slots;
        const Layout layout = Run(font, "AAAAAAAA", o);
        EXPECT_EQ(c.limit, layout.limit) << c.slots;
        EXPECT_EQ(c.vertices, layout.vertexCount) << c.slots;
    }
}

TEST_F(TextGeneratorTest, TabsStopAtMultiplesOfTheTabWidth)
{
    // The space's advance is 0 here, which counts as 4 for tabs: 4 x 4 = 16.
    Font& font = MakeFont(0.0f);
    struct Case { const char* text; int index; float x; };
    for (const Case c : {Case{"A\tB", 2, 16.0f}, Case{"\t\tB", 2, 32.0f}, Case{"\tB", 1, 16.0f}, Case{"AB\tC", 3, 32.0f}})
    {
        const Layout layout = Run(font, c.text);
        EXPECT_EQ(c.x, layout.cursors[c.index].x) << c.text;
        EXPECT_EQ(c.x - layout.cursors[c.index - 1].x, layout.advances[c.index - 1]) << c.text;
    }
    Options noTabs;
    noTabs.tabSize = 0;
    EXPECT_EQ(10.0f, Run(font, "A\tB", noTabs).cursors[2].x);
}

TEST_F(TextGeneratorTest, WordWrapBreaksBetweenWordsAndInsideWordsTooLong)
{
    Font& font = MakeFont();
    struct Case { const char* text; float width; size_t lines; bool fits; std::vector<int> starts; };
    const Case cases[] = {
        {"AA AA", 25.0f, 2, true, {0, 3}},
        {"AAAAA", 25.0f, 3, false, {0, 2, 4}},
        {"AA AA", 0.0f, 1, true, {0}},
        {"AA AA", -5.0f, 1, true, {0}},
        {"AA       ", 25.0f, 1, true, {0}},
        {"A AAAAA", 25.0f, 4, false, {0, 2, 4, 6}},
    };
    for (const Case& c : cases)
    {
        Options o;
        o.extents = Vector2f(c.width, 1000.0f);
        const Layout layout = Run(font, c.text, o);
        EXPECT_EQ(c.fits, layout.fits) << c.text << " " << c.width;
        ASSERT_EQ(c.lines, layout.lines.size()) << c.text << " " << c.width;
        for (size_t i = 0; i < c.lines; ++i)
        {
            EXPECT_EQ(c.starts[i], layout.lines[i].startCharIdx) << c.text;
            // Every line starts at x 0, each 20 below the last.
            EXPECT_EQ(0.0f, layout.cursors[size_t(c.starts[i])].x) << c.text << " line " << i;
            EXPECT_EQ(20.0f * float(i), layout.cursors[size_t(c.starts[i])].y) << c.text << " line " << i;
            EXPECT_EQ(20.0f * float(i), layout.lines[i].topY) << c.text;
        }
    }
}

TEST_F(TextGeneratorTest, TheHeightLimitDropsTheLineThatPassesItAndAllAfter)
{
    Font& font = MakeFont();
    Options o;
    o.extents = Vector2f(0.0f, 30.0f);  // the first line ends at 16, the second at 36
    const Layout cut = Run(font, "A\nB\nC", o);
    EXPECT_FALSE(cut.fits);
    EXPECT_EQ(8, cut.vertexCount);
    EXPECT_EQ(2u, cut.cursors.size());
    EXPECT_EQ(1u, cut.lines.size());
    EXPECT_EQ(Rectf(0, 0, 10, 16), cut.bounds);

    o.outOfBounds = true;
    const Layout kept = Run(font, "A\nB\nC", o);
    EXPECT_FALSE(kept.fits);
    EXPECT_EQ(24, kept.vertexCount);
    ASSERT_EQ(3u, kept.lines.size());
    EXPECT_EQ(40.0f, kept.lines[2].topY);

    // Nothing fits: no lines, an empty rectangle (not one from the largest float).
    o.outOfBounds = false;
    o.extents = Vector2f(0.0f, 5.0f);
    const Layout none = Run(font, "A", o);
    EXPECT_EQ(0, none.vertexCount);
    EXPECT_EQ(Rectf(0, 0, 0, 0), none.bounds);
}

TEST_F(TextGeneratorTest, LinesAdvanceByAscentDescentAndSpacingTimesTheMultiplier)
{
    Font& font = MakeFont();
    struct Case { float multiplier; float secondTop; };
    // dy = (12 + 4 + (20 - 16)) x m; the second top is 12 + dy - 12.
    for (const Case c : {Case{1.0f, 20.0f}, Case{2.0f, 40.0f}, Case{0.5f, 10.0f}})
    {
        Options o;
        o.lineSpacing = c.multiplier;
        const Layout layout = Run(font, "A\nB", o);
        ASSERT_EQ(2u, layout.lines.size());
        EXPECT_EQ(c.secondTop, layout.lines[1].topY) << c.multiplier;
        EXPECT_EQ(20, layout.lines[1].height) << c.multiplier;
    }
    // A larger size in a line raises its line height (static font: the
    // size is ignored for glyphs, not for metrics).
    Options rich;
    rich.richText = true;
    LogCapture log;
    const Layout sized = Run(font, "A\n<size=32>B</size>", rich);
    ASSERT_EQ(2u, sized.lines.size());
    EXPECT_EQ(40, sized.lines[1].height);
}

TEST_F(TextGeneratorTest, KerningSurvivesWhitespaceAndBreaksAndIsResetByAnImage)
{
    Font& font = MakeFont();
    font.GetKerningValues()[Font::KerningPair('A', 'B')] = -2.0f;
    Options rich;
    rich.richText = true;
    struct Case { const char* text; int index; float left; };
    const Case cases[] = {
        {"AB", 1, 8.0f},
        {"BA", 1, 10.0f},
        {"A B", 2, 13.0f},
        {"A\tB", 2, 18.0f},  // tab width 4 x 5 = 20
        {"A\nB", 2, -2.0f},
        {"A<quad width=1 height=1>B", 24, 26.0f},  // the image is 16 wide
    };
    for (const Case& c : cases)
    {
        const Layout layout = Run(font, c.text, rich);
        EXPECT_EQ(c.left, layout.vertices[size_t(4 * c.index)].position.x) << c.text;
    }
    // At twice the font's size the pair counts twice.
    Options big;
    big.fontSize = 32;
    LogCapture log;
    EXPECT_EQ(6.0f, Run(font, "AB", big).vertices[4].position.x);
}

TEST_F(TextGeneratorTest, UnpaddedFontsGetAHalfTexelBorder)
{
    Font& font = MakeFont();
    Texture2D& texture = Make<Texture2D>();
    ASSERT_TRUE(texture.InitTexture(256, 128, kTexFormatAlpha8));
    font.SetTexture(PPtr<Texture>(&texture));
    const Layout padded = Run(font, "A");
    EXPECT_EQ(0.0f, padded.vertices[0].position.x);
    EXPECT_EQ(65.0f / 256.0f, padded.vertices[0].uv0.x);

    font.SetCharacterPadding(0);
    const Layout bordered = Run(font, "A");
    EXPECT_EQ(-0.5f, bordered.vertices[0].position.x);
    EXPECT_EQ(8.5f, bordered.vertices[1].position.x);
    EXPECT_EQ(1.5f, bordered.vertices[0].position.y);  // top 2 - 0.5
    EXPECT_FLOAT_EQ(65.0f / 256.0f - 0.5f / 256.0f, bordered.vertices[0].uv0.x);
    EXPECT_FLOAT_EQ(0.5f + 10.0f / 256.0f + 0.5f / 128.0f, bordered.vertices[0].uv0.y);
    EXPECT_FLOAT_EQ(65.0f / 256.0f + 8.5f / 256.0f, bordered.vertices[1].uv0.x);
}

TEST_F(TextGeneratorTest, AlignmentShiftsEveryLineAndTheBounds)
{
    Font& font = MakeFont();
    struct Case { int alignment; float firstX, secondX; Rectf bounds; };
    const Case cases[] = {
        {0, 0.0f, 0.0f, Rectf(0, 0, 30, 36)},
        {1, -15.0f, -5.0f, Rectf(-15, 0, 30, 36)},
        {2, -30.0f, -10.0f, Rectf(-30, 0, 30, 36)},
        {3, 0.0f, 0.0f, Rectf(0, 0, 0, 36)},
        {-1, 0.0f, 0.0f, Rectf(0, 0, 0, 36)},
    };
    for (const Case& c : cases)
    {
        Options o;
        o.alignment = c.alignment;
        const Layout layout = Run(font, "AAA\nA", o);
        EXPECT_EQ(c.firstX, layout.cursors[0].x) << c.alignment;
        EXPECT_EQ(c.secondX, layout.cursors[4].x) << c.alignment;
        EXPECT_EQ(c.firstX, layout.vertices[0].position.x) << c.alignment;
        EXPECT_EQ(c.bounds, layout.bounds) << c.alignment;
    }
}

TEST_F(TextGeneratorTest, SizesAndScalesFromOutsideDataStayFinite)
{
    Font& font = MakeFont();
    Options rich;
    rich.richText = true;
    {
        // A quad of no height or a negative one is as tall as it is wide.
        for (const char* text : {"<quad width=2 height=0>", "<quad width=2 height=-3>"})
        {
            const Layout layout = Run(font, text, rich);
            EXPECT_TRUE(std::isfinite(layout.vertices[1].position.x)) << text;
            EXPECT_EQ(32.0f, layout.advances[0]) << text;
        }
    }
    {
        // Tag sizes keep to 0..500 however they are scaled.
        Options huge = rich;
        huge.sizeTagScale = 1e30f;
        LogCapture log;
        const Layout layout = Run(font, "<size=400>A</size>", huge);
        ASSERT_EQ(1u, layout.lines.size());
        EXPECT_EQ(625, layout.lines[0].height);  // 500 x 20 / 16
    }
    for (float scale : {0.0f, -2.0f, NAN, INFINITY})
    {
        // A pixel scale that is not a positive number reads as 1.
        Options o;
        o.pixelScale = scale;
        o.pixelCorrect = true;
        const Layout layout = Run(font, "AB", o);
        EXPECT_EQ(10.0f, layout.cursors[1].x) << scale;
        EXPECT_EQ(Rectf(0, 0, 20, 16), layout.bounds) << scale;
    }
}

// Three texts in Liberation Sans at 16 px, against FreeType's own metrics
// of each glyph (unhinted, as the font's default rendering mode loads them):
// cursors advance by the rounded advances, quads span the glyph bitmaps and
// their padding from the baseline one ascent below the top, lines break where the widths
// say. Compared exactly: every number here is a whole pixel.
TEST_F(TextGeneratorTest, LiberationSansLayoutsFollowFreeTypesOwnGlyphMetrics)
{
    Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    FT_Library library = nullptr;
    ASSERT_EQ(0, FT_Init_FreeType(&library));
    FT_Face face = nullptr;
    ASSERT_EQ(0, FT_New_Face(library, (std::string(kLiberationFolder) + "LiberationSans-Regular.ttf").c_str(), 0, &face));
    FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
    struct Metrics { float advance; int left, top, width, rows; };
    auto metrics = [&](uint16_t ch) {
        EXPECT_EQ(0, FT_Load_Glyph(face, FT_Get_Char_Index(face, ch), FT_LOAD_NO_HINTING));
        EXPECT_EQ(0, FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL));
        const FT_GlyphSlot slot = face->glyph;
        return Metrics{std::floor(float(slot->metrics.horiAdvance) / 64.0f + 0.5f), slot->bitmap_left, slot->bitmap_top,
                       int(slot->bitmap.width), int(slot->bitmap.rows)};
    };
    const float ascent = font.GetAscent();
    // The atlas keeps the padding around each bitmap, and the quad covers it.
    const int p = font.GetCharacterPadding();
    struct Case { const char* text; float wrap; };
    for (const Case c : {Case{"Korvi", 0.0f}, Case{"Hello, World!", 0.0f}, Case{"AVATAR jumps over fit lazy", 90.0f}})
    {
        Options o;
        o.fontSize = 16;
        o.extents = Vector2f(c.wrap, 1000.0f);
        const Layout layout = Run(font, c.text, o);
        const std::string text(c.text);
        float x = 0.0f;
        size_t line = 0;
        float lineTop = 0.0f;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (line + 1 < layout.lines.size() && int(i) == layout.lines[line + 1].startCharIdx)
            {
                ++line;
                x = 0.0f;
                lineTop = layout.lines[line].topY;
            }
            const Metrics m = metrics(uint16_t(text[i]));
            EXPECT_EQ(x, layout.cursors[i].x) << c.text << " at " << i;
            EXPECT_EQ(lineTop, layout.cursors[i].y) << c.text << " at " << i;
            EXPECT_EQ(m.advance, layout.advances[i]) << c.text << " at " << i;
            if (text[i] != ' ')
            {
                const UI::UIVertex* quad = &layout.vertices[4 * i];
                EXPECT_EQ(x + float(m.left - p), quad[0].position.x) << c.text << " at " << i;
                EXPECT_EQ(x + float(m.left + m.width + p), quad[2].position.x) << c.text << " at " << i;
                EXPECT_FLOAT_EQ(lineTop + ascent - float(m.top + p), quad[0].position.y) << c.text << " at " << i;
                EXPECT_FLOAT_EQ(lineTop + ascent - float(m.top) + float(m.rows + p), quad[2].position.y) << c.text << " at " << i;
            }
            x += m.advance;
        }
        // Every line but the last ends before the wrap width; a wrapped
        // line starts with the word that did not fit.
        if (c.wrap > 0.0f)
        {
            EXPECT_GT(layout.lines.size(), 1u) << c.text;
            for (size_t l = 1; l < layout.lines.size(); ++l)
                EXPECT_NE(' ', text[size_t(layout.lines[l].startCharIdx)]) << c.text;
        }
        else
            EXPECT_EQ(1u, layout.lines.size()) << c.text;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// One character in several sizes and styles in one rich text: each gets the
// quad and atlas corners it gets laid out alone in its format (every format
// cached, and no format's glyph standing in for another's).
TEST_F(TextGeneratorTest, OneCharacterInManyFormatsGetsEachFormatsOwnQuad)
{
    Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    const char* const formats[][2] = {{"", ""}, {"<size=32>", "</size>"}, {"<b>", "</b>"}, {"<i>", "</i>"}, {"<size=32><b>", "</b></size>"},
                                      {"<size=9>", "</size>"}};
    std::string mixed;
    for (int round = 0; round < 2; ++round)
        for (const auto& f : formats)
            mixed += std::string(f[0]) + "a" + f[1] + "a";
    Options o;
    o.fontSize = 16;
    o.richText = true;
    const Layout together = Run(font, mixed.c_str(), o);
    // The quad of each 'a' about its own cursor, and its atlas corners.
    struct Quad { float left, right, height; Vector2f uv[4]; };
    auto quadAt = [](const Layout& layout, size_t i) {
        const UI::UIVertex* v = &layout.vertices[4 * i];
        Quad q{v[0].position.x - layout.cursors[i].x, v[2].position.x - layout.cursors[i].x, v[2].position.y - v[0].position.y, {}};
        for (int k = 0; k < 4; ++k)
            q.uv[k] = v[k].uv0;
        return q;
    };
    size_t at = 0;
    int compared = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& f : formats)
        {
            const std::string alone = std::string(f[0]) + "a" + f[1];
            const Layout single = Run(font, alone.c_str(), o);
            const size_t in = mixed.find(alone, at) + strlen(f[0]);
            at = in + 1;
            const Quad expected = quadAt(single, strlen(f[0])), got = quadAt(together, in);
            EXPECT_EQ(expected.left, got.left) << alone;
            EXPECT_EQ(expected.right, got.right) << alone;
            EXPECT_EQ(expected.height, got.height) << alone;
            EXPECT_GT(got.height, 0.0f) << alone << " has a glyph";
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(expected.uv[k], got.uv[k]) << alone << " corner " << k;
            ++compared;
        }
    EXPECT_EQ(12, compared);
}

TEST_F(TextGeneratorTest, ATabPastTheWidthTakesItsWordToTheNextLineAndStopsThere)
{
    // Tab width 4 x 5 = 20. The line left behind ends with its last word,
    // whatever alignment; the tab stops on its new line at a multiple of 20.
    Font& font = MakeFont();
    struct Case { const char* text; float width; int alignment; bool fits; std::vector<int> starts; std::vector<float> x, y; };
    const Case cases[] = {
        // The tab right after a word takes the word along.
        {"AB CD\tE", 55.0f, 0, true, {0, 3}, {0, 10, 20, 0, 10, 20, 40, 50}, {0, 0, 0, 20, 20, 20, 20, 20}},
        {"AB CD\tE", 55.0f, 2, true, {0, 3}, {-20, -10, 0, -50, -40, -30, -10, 0}, {0, 0, 0, 20, 20, 20, 20, 20}},
        {"AB CD\tE", 55.0f, 1, true, {0, 3}, {-10, 0, 10, -25, -15, -5, 15, 25}, {0, 0, 0, 20, 20, 20, 20, 20}},
        // A space between the word and the tab: the word and the space go along.
        {"AB CD \tE", 55.0f, 0, true, {0, 3}, {0, 10, 20, 0, 10, 20, 25, 40, 50}, {0, 0, 0, 20, 20, 20, 20, 20, 20}},
        {"AB CD \tE", 55.0f, 2, true, {0, 3}, {-20, -10, 0, -50, -40, -30, -25, -10, 0}, {0, 0, 0, 20, 20, 20, 20, 20, 20}},
        // The word began the line: the tab goes alone and stops at 20.
        {"ABCD\tE", 45.0f, 0, false, {0, 4}, {0, 10, 20, 30, 0, 20, 30}, {0, 0, 0, 0, 20, 20, 20}},
        {"ABCD\tE", 45.0f, 2, false, {0, 4}, {-40, -30, -20, -10, -30, -10, 0}, {0, 0, 0, 0, 20, 20, 20}},
        // A tab within the width wraps nothing.
        {"AB\tE", 55.0f, 0, true, {0}, {0, 10, 20, 40, 50}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Options o;
        o.alignment = c.alignment;
        o.extents = Vector2f(c.width, 1000.0f);
        const Layout layout = Run(font, c.text, o);
        const std::string name = std::string(c.text) + " align " + std::to_string(c.alignment);
        EXPECT_EQ(c.fits, layout.fits) << name;
        ASSERT_EQ(c.starts.size(), layout.lines.size()) << name;
        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_EQ(c.starts[i], layout.lines[i].startCharIdx) << name;
        ASSERT_EQ(c.x.size(), layout.cursors.size()) << name;
        for (size_t i = 0; i < c.x.size(); ++i)
        {
            EXPECT_EQ(c.x[i], layout.cursors[i].x) << name << " character " << i;
            EXPECT_EQ(c.y[i], layout.cursors[i].y) << name << " character " << i;
        }
    }
}
