#pragma once
// The text generator: lays a string out with a Font into one quad of four
// vertices per character (characters that draw nothing get a degenerate
// quad, and so does the position after the last character, which closes the
// last line), 16-bit triangle lists per material, per-character cursor
// positions and advances, per-line records and a bounding rectangle. It
// applies markup, kerning, tab stops, word wrap, alignment, line spacing,
// the height limit and pixel-correct rounding.
//
// Layout coordinates are pixels of the font at the chosen size, x to the
// right, y downwards, the first line's top at y = 0. A generator lays out
// one string once: construct, Setup, ProcessString, read out. Character i
// always owns vertices 4i .. 4i + 3, so nothing is ever searched. Main
// thread (caching glyphs may rebuild the font's atlas).
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/TextRendering/RichText.h"
#include "Runtime/TextRendering/UIVertex.h"
#include "Runtime/Utilities/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;
class TextMeshGenerator;

// One laid-out line (the script-side line record mirrors it).
struct LineInfo
{
    int32_t startCharIdx;
    int32_t height;  // the font's line spacing at the line's largest size, truncated
    float topY;      // baseline minus ascent
};
static_assert(sizeof(LineInfo) == 12, "LineInfo is copied into script arrays byte for byte");

// One cursor position: where the cursor stands before the character, and its advance.
struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth;
};
static_assert(sizeof(UICharInfo) == 12, "UICharInfo is copied into script arrays byte for byte");

enum { kMaxTextMaterials = 8 };
// 4 x (limit + 1) vertices must stay addressable by 16-bit indices.
enum { kMaxTextCharacters = 16382 };

class NativeTextGenerator
{
public:
    // vertices: the caller's array, at least 4 x (characters + 1) long; a
    // shorter one limits the characters laid out (under 4: none).
    NativeTextGenerator(const UTF16String& text, Font* font, ColorRGBA32 color, int fontSize, float sizeTagScale, const Vector2f& extents,
                        bool richText, int fontStyle, float lineSpacing, int alignment, int tabSize, bool pixelCorrect, float pixelScale,
                        float sizeRatio, bool colorFlag, bool generateOutOfBounds, bool alignByGeometry,
                        dynamic_array<UI::UIVertex>* vertices);

    bool Setup();
    // False when a line passed the height limit or a word had to be broken
    // inside, or the layout stopped early.
    bool ProcessString();
    Rectf GetBounds() const;
    static bool InternalStringGenerator(NativeTextGenerator& generator, bool setup);

    float PixelCorrectRound(float value) const;

    // Read-out.
    int GetVertexCount() const { return m_WritePosition; }
    int GetCharacterLimit() const { return m_CharacterLimit; }
    int GetMaterialCount() const { return m_MaterialCount; }
    const dynamic_array<uint16_t>& GetIndices(int material) const { return m_Indices[material]; }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    const dynamic_array<float>& GetAdvances() const { return m_Advances; }
    const dynamic_array<LineInfo>& GetLines() const { return m_Lines; }
    int GetLineCount() const { return int(m_Lines.size()); }
    bool GetFits() const { return m_Fits; }
    int GetBaseSize() const { return m_BaseSize; }
    Font& GetFont() const { return *m_Font; }

    // The steps, in the order ProcessString takes them.
    bool ProcessFormatForPosition();
    bool InsertCharacter(uint16_t ch);
    void InsertSpace();
    bool InsertTab();
    // Writes the tab at the index up to its stop; returns the unrounded stop.
    float PlaceTab();
    bool InsertLineBreak();
    bool WordWrap();
    bool RegisterNewLine(int first, int end, float& dy);
    void FixLineHorizontalOffset(int first, int last, int lastShifted);
    static void OffsetCharacters(const Vector2f& offset, UI::UIVertex* vertices, Vector2f* cursors, int count);

    // The layout into the generator's mesh (made on first use) and cursor positions.
    void SetMeshData(TextMeshGenerator& generator);

private:
    float AscentAt(int size) const;
    float DescentAt(int size) const;
    float LineSpacingAt(int size) const;
    float FontSizeRatio(int size) const;
    UI::UIVertex* QuadAt(int index) { return m_VertexStart + 4 * index; }
    void DegenerateQuad(int index, const Vector3f& a, const Vector3f& b);
    void AddQuadIndices(int index, int material);
    void Written(int index) { m_WritePosition = 4 * (index + 1); }
    // ProcessString's walk over the text.
    bool LayOut();
    // A glyph's rounded advance, its quad's corners about the pen (padded by
    // half a texel where the atlas needs it) and their atlas coordinates.
    struct GlyphQuad
    {
        float advance;
        float left, right, top, bottom;
        Vector2f uv[4];
    };
    GlyphQuad MakeGlyphQuad(uint16_t ch, int size, uint32_t style) const;
    // Within ProcessString the font's glyph cache cannot change (Setup
    // cached the text), so the quads of a dynamic font are remembered for
    // the rest of the layout.
    const GlyphQuad& GlyphQuadFor(uint16_t ch, int size, uint32_t style)
    {
        const GlyphMemo& memo = m_GlyphMemo[ch % kGlyphMemoSlots];
        if (m_InLayout && memo.key == ch && memo.size == size && memo.style == style)
            return memo.quad;
        return GlyphQuadMiss(ch, size, style);
    }
    const GlyphQuad& GlyphQuadMiss(uint16_t ch, int size, uint32_t style);
    // The atlas size when glyph quads get half a texel of padding (a font
    // without padding of its own on a texture with data), else false.
    bool TexelPadding(float& width, float& height) const;

    // Parameters.
    const UTF16String& m_Text;
    Font* m_Font;
    float m_SizeTagScale;
    Vector2f m_Extents;
    bool m_RichText;
    int m_FontStyle;
    float m_LineSpacing;
    int m_Alignment;
    int m_TabSize;
    bool m_PixelCorrect;
    float m_PixelScale;
    float m_SizeRatio;
    bool m_GenerateOutOfBounds;
    bool m_AlignByGeometry;
    dynamic_array<UI::UIVertex>* m_Vertices;

    // State of the layout.
    dynamic_array<TextFormatChange> m_Changes;
    size_t m_NextChange;
    FormatStack m_Formats;
    int m_BaseSize;
    int m_CharacterLimit;
    int m_MaterialCount;
    dynamic_array<uint16_t> m_Indices[kMaxTextMaterials];
    float m_SpaceAdvance;
    float m_TabWidth;
    // Per layout (ProcessString): remembered glyphs and the atlas padding.
    struct GlyphMemo
    {
        uint32_t key;
        int32_t size;
        uint32_t style;
        GlyphQuad quad;
    };
    enum { kGlyphMemoSlots = 64 };
    GlyphMemo m_GlyphMemo[kGlyphMemoSlots];
    bool m_InLayout = false;
    bool m_LayoutPadding = false;
    float m_LayoutTextureWidth = 0.0f, m_LayoutTextureHeight = 0.0f;
    Vector3f m_Pen;
    int m_Index;
    int m_PreviousChar;
    int m_LineStart;
    int m_WordStart;
    float m_WordStartX;
    int m_LastCharOfPreviousWord;
    // What the last character of the previous word was when the current run
    // of whitespace began: the end of the line a wrapping tab leaves behind.
    int m_LastCharBeforeWord;
    float m_LineWidth;
    float m_WordWidth;
    int m_WhitespaceCount;
    float m_WidestLine;
    float m_TopBound;
    float m_BottomBound;
    float m_PreviousDescent;
    dynamic_array<LineInfo> m_Lines;
    dynamic_array<Vector2f> m_CursorPositions;
    dynamic_array<float> m_Advances;
    dynamic_array<float> m_Sizes;
    bool m_Fits;
    int m_WritePosition;
    UI::UIVertex* m_VertexStart;
};
}
