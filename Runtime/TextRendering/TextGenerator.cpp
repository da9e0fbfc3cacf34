/*
 * Turns a string into quads of four vertices, one per character index, in a space where y grows
 * downwards and x 0 is the line that text is aligned to. Setup must run first: it parses the tags,
 * has the font cache the glyphs and sizes the arrays; ProcessString then walks the text once.
 * Characters are first written on the baseline of the line before, and a line is aligned and moved
 * down only when a break or a wrap closes it, since its height depends on its largest size. The
 * insert and wrap methods share the pen and the marks of the current word and line.
 */
#include "Runtime/TextRendering/TextGenerator.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/LogAssert.h"

namespace TextRenderingPrivate
{
namespace
{
    const uint16_t kLayoutSpace = 32, kLayoutTab = 9, kLayoutLineFeed = 10;

    // Scales and ratios come from stored components and scripts: a value
    // that would make positions infinite or flip the layout reads as 1.
    float SaneScale(float value) { return value > 0.0f && std::isfinite(value) ? value : 1.0f; }

    // Negative sizes end as 0 and large ones as kMaxTagSize. A size of 0 is valid later on:
    // AscentAt and its siblings then answer with the font's own metrics.
    int ClampTagSize(float size)
    {
        const int32_t value = SaturatedInt(size);
        return std::min<int32_t>(std::max<int32_t>(value, 0), kMaxTagSize);
    }
}

// The font must not be null, as its size is read here even when fontSize is given. A fontSize of 0
// takes the font's size; the ratio is then applied and rounded, so 13 at ratio 1.5 is 19.5 and
// becomes 20. The initialisers read other members: m_SizeRatio has to be declared before
// m_Formats, and m_Formats before m_BaseSize.
NativeTextGenerator::NativeTextGenerator(const UTF16String& text, Font* font, ColorRGBA32 color, int fontSize, float sizeTagScale,
                                         const Vector2f& extents, bool richText, int fontStyle, float lineSpacing, int alignment,
                                         int tabSize, bool pixelCorrect, float pixelScale, float sizeRatio, bool colorFlag,
                                         bool generateOutOfBounds, bool alignByGeometry, dynamic_array<UI::UIVertex>* vertices)
    : m_Text(text), m_Font(font), m_SizeTagScale(std::isfinite(sizeTagScale) ? sizeTagScale : 1.0f),
      m_Extents(extents), m_RichText(richText), m_FontStyle(fontStyle), m_LineSpacing(std::isfinite(lineSpacing) ? lineSpacing : 1.0f),
      m_Alignment(alignment), m_TabSize(tabSize), m_PixelCorrect(pixelCorrect), m_PixelScale(SaneScale(pixelScale)),
      m_SizeRatio(SaneScale(sizeRatio)), m_GenerateOutOfBounds(generateOutOfBounds),
      m_AlignByGeometry(alignByGeometry), m_Vertices(vertices), m_Changes(kMemFont), m_NextChange(0),
      m_Formats(color, ClampedFontSize(SaturatedInt(std::floor(float(fontSize != 0 ? fontSize : font->GetFontSize()) * m_SizeRatio + 0.5f)),
                                       font->GetFontSize()),
                fontStyle),
      m_BaseSize(m_Formats.Current().size), m_CharacterLimit(-1), m_MaterialCount(1), m_SpaceAdvance(4.0f), m_TabWidth(0.0f),
      m_Pen(0.0f, 0.0f, 0.0f), m_Index(0), m_PreviousChar(-1), m_LineStart(0), m_WordStart(0), m_WordStartX(0.0f),
      m_LastCharOfPreviousWord(0), m_LastCharBeforeWord(0), m_LineWidth(0.0f), m_WordWidth(0.0f), m_WhitespaceCount(0), m_WidestLine(0.0f),
      m_TopBound(FLT_MAX), m_BottomBound(0.0f), m_PreviousDescent(0.0f), m_Lines(kMemFont), m_CursorPositions(kMemFont),
      m_Advances(kMemFont), m_Sizes(kMemFont), m_Fits(true), m_WritePosition(0), m_VertexStart(nullptr)
{
    // The vertex colour is the format colour whatever the colour flag says.
    (void)colorFlag;
    for (dynamic_array<uint16_t>& list : m_Indices)
        list.set_memory_label(kMemFont);
    // No 16-bit character equals this key, so the slots start out empty.
    for (GlyphMemo& memo : m_GlyphMemo)
        memo.key = UINT32_MAX;
    // A width of 0 turns wrapping off, because the wrap tests ask for a width above 0 first.
    if (!std::isfinite(m_Extents.x))
        m_Extents.x = 0.0f;
    // Only NaN is replaced: an infinite height stays and works as no limit, since no line's bottom
    // can exceed it.
    if (std::isnan(m_Extents.y))
        m_Extents.y = 0.0f;
}

// Rounds a layout distance to whole screen pixels, halves upwards, and gives it back in layout
// units. At a pixel scale of 2, 1.3 becomes 2.6 pixels, rounds to 3 and returns 1.5. Without pixel
// correction the value passes unchanged.
float NativeTextGenerator::PixelCorrectRound(float value) const
{
    if (!m_PixelCorrect)
        return value;
    return std::floor(value * m_PixelScale + 0.5f) / m_PixelScale;
}

// Scales the ascent in proportion to the size: an ascent of 15 at font size 16 gives 30 at size
// 32. A size of 0 means the font's own size, and a font size of 0 must not reach the division.
float NativeTextGenerator::AscentAt(int size) const
{
    const int fontSize = m_Font->GetFontSize();
    if (size == 0 || fontSize == 0)
        return m_Font->GetAscent();
    return float(std::min<int>(size, kMaxFontSize)) * m_Font->GetAscent() / float(fontSize);
}

// Scaled as in AscentAt. The layout subtracts the result from the baseline to find a line's
// bottom, so a descent that reaches below the baseline is negative.
float NativeTextGenerator::DescentAt(int size) const
{
    const int fontSize = m_Font->GetFontSize();
    if (size == 0 || fontSize == 0)
        return m_Font->GetDescent();
    return float(std::min<int>(size, kMaxFontSize)) * m_Font->GetDescent() / float(fontSize);
}

float NativeTextGenerator::LineSpacingAt(int size) const
{
    const int fontSize = m_Font->GetFontSize();
    if (size == 0 || fontSize == 0)
        return m_Font->GetLineSpacing();
    return float(std::min<int>(size, kMaxFontSize)) * m_Font->GetLineSpacing() / float(fontSize);
}

// The factor for kerning values, which are held at the font's own size. Unlike the metrics above
// it is not capped at kMaxFontSize.
float NativeTextGenerator::FontSizeRatio(int size) const
{
    const int fontSize = m_Font->GetFontSize();
    return size == 0 || fontSize == 0 ? 1.0f : float(size) / float(fontSize);
}

// Prepares the state ProcessString reads. The character limit has to be known before the
// per-character arrays are sized, and the tag sizes and materials must be settled before the
// change list goes to the font.
bool NativeTextGenerator::Setup()
{
    m_Changes.clear();
    // With rich text off the change list stays empty and tags are laid out as ordinary characters.
    if (m_RichText)
        GetFormatString(m_Text, m_Changes);

    m_MaterialCount = 1;
    for (TextFormatChange& change : m_Changes)
    {
        // A size written in a tag still needs the size ratio; a change without one falls back to
        // the base size, which already includes it. With ratio 2 and tag scale 1, a tag of 20
        // gives 40, while a base size of 28 stays 28.
        if ((change.flags & kFormatSize) != 0)
            change.size = change.size != 0 ? ClampTagSize(float(change.size) * m_SizeTagScale * m_SizeRatio)
                                           : ClampTagSize(float(m_BaseSize) * m_SizeTagScale);
        if ((change.flags & (kFormatMaterial | kFormatImage)) != 0)
        {
            // The unsigned comparison catches negative numbers too. The material later indexes
            // m_Indices, so it has to be in range from here on.
            if (uint32_t(change.material) >= uint32_t(kMaxTextMaterials))
            {
                WarningStringMsg("Only %d materials are allowed per TextMesh.", int(kMaxTextMaterials));
                change.material = 0;
            }
            // This is the highest material used plus one, not the number of different ones:
            // materials 0 and 3 give 4.
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }

    // A rebuild of the atlas while glyphs are cached may release objects;
    // they are destroyed later, not under the layout's feet.
    const bool wasDisabled = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    const uint16_t space = kLayoutSpace;
    // The space is cached on its own because its advance is needed for the tab width even when the
    // text contains no space.
    m_Font->CacheFontForText(&space, 1, m_BaseSize, m_PixelScale, uint32_t(m_FontStyle), nullptr);
    m_Font->CacheFontForText(m_Text.text, m_Text.length, m_BaseSize, m_PixelScale, uint32_t(m_FontStyle), &m_Changes);
    // The former setting is put back instead of simply switching it off, so a caller that had
    // disabled destruction itself keeps it disabled.
    SetDisableImmediateDestruction(wasDisabled);

    m_SpaceAdvance = m_Font->GetCharacterAdvance(kLayoutSpace, m_BaseSize, uint32_t(m_FontStyle), m_PixelScale);
    // A font without a usable space still needs a positive advance to derive tab stops from: with
    // this fallback a tab size of 4 puts them 16 apart.
    if (m_SpaceAdvance == 0.0f || !std::isfinite(m_SpaceAdvance))
        m_SpaceAdvance = 4.0f;
    m_TabWidth = float(SaturatedInt(float(m_TabSize) * m_SpaceAdvance));

    m_Pen = Vector3f(0.0f, 0.0f, 0.0f);
    m_PreviousDescent = 0.0f;
    m_BottomBound = 0.0f;
    // Starts at the largest float so that the first line's top replaces it in the min.
    m_TopBound = FLT_MAX;

    // Fewer than four vertices hold no quad at all: nothing is laid out.
    const size_t vertexCount = m_Vertices != nullptr ? m_Vertices->size() : 0;
    // One quad is held back for the line break that closes the text: 44 vertices leave room for 10
    // characters. The -1 makes ProcessString return at once.
    const int64_t byVertices = vertexCount >= 4 ? int64_t((vertexCount - 4) / 4) : -1;
    m_CharacterLimit = int(std::min<int64_t>(std::max<int32_t>(m_Text.length, 0), byVertices));
    // AddQuadIndices stores 16-bit vertex numbers. A limit of 16382 characters needs 65532
    // vertices with the closing break and passes; 16383 needs 65536 and is cut.
    if (4 * (int64_t(m_CharacterLimit) + 1) > 65535)
    {
        ErrorString("String too long for TextMeshGenerator. Cutting off characters.");
        m_CharacterLimit = kMaxTextCharacters;
    }
    // One entry per character and one for the closing break, so an empty text still has one; a
    // limit of -1 gives none.
    const size_t entries = size_t(std::max(m_CharacterLimit + 1, 0));
    m_CursorPositions.resize_initialized(entries, Vector2f(0.0f, 0.0f));
    m_Advances.resize_initialized(entries, 0.0f);
    m_Sizes.resize_initialized(entries, 0.0f);
    m_Indices[0].reserve(6 * entries);
    m_Fits = true;
    // The pointer is taken once, so the vertex array must not be resized until the layout has
    // ended.
    m_VertexStart = m_Vertices != nullptr ? m_Vertices->data() : nullptr;
    m_WritePosition = 0;
    return true;
}

// With setup false the caller must have run Setup already: the constructor leaves the character
// limit at -1, with which ProcessString returns false without a layout.
bool NativeTextGenerator::InternalStringGenerator(NativeTextGenerator& generator, bool setup)
{
    if (setup)
        generator.Setup();
    return generator.ProcessString();
}

// Builds a glyph's quad relative to a pen at 0, with the corners in the order top left, top right,
// bottom right, bottom left. The positions are rounded before the padding is added, so the half
// pixel of padding is not rounded away.
NativeTextGenerator::GlyphQuad NativeTextGenerator::MakeGlyphQuad(uint16_t ch, int size, uint32_t style) const
{
    Rectf vert, uv;
    bool flipped = false;
    GlyphQuad q;
    q.advance = PixelCorrectRound(m_Font->GetCharacterRenderInfoAndAdvance(ch, size, style, m_PixelScale, vert, uv, flipped));
    // A glyph without width, such as one without ink, takes its advance as width, so alignment by
    // geometry still sees the room it occupies.
    if (vert.width == 0.0f)
    {
        vert.width = q.advance;
        vert.height = 0.0f;
    }
    // The font's y runs upwards and the layout's downwards, hence the signs: a y of 12 with height
    // -12 gives top -12 and bottom 0.
    q.top = PixelCorrectRound(-vert.y);
    q.bottom = PixelCorrectRound(-(vert.y + vert.height));
    q.left = PixelCorrectRound(vert.x);
    q.right = PixelCorrectRound(vert.x + vert.width);
    float W = 0.0f, H = 0.0f;
    if (TexelPadding(W, H))
    {
        // Half a screen pixel on each side, in layout units: 0.25 at a pixel scale of 2. The
        // texture rectangle grows by half a texel on each side to match.
        const float d = 0.5f / m_PixelScale;
        q.left -= d;
        q.right += d;
        q.top -= d;
        q.bottom += d;
        // A negative extent runs backwards through the texture and has to grow in its own
        // direction: x 0.5 with width -0.1 on a texture 100 wide becomes x 0.505 with width -0.11.
        const float sx = uv.width < 0.0f || std::isnan(uv.width) ? -1.0f : 1.0f;
        const float sy = uv.height < 0.0f || std::isnan(uv.height) ? -1.0f : 1.0f;
        uv.x -= sx / W * 0.5f;
        uv.width += sx / W;
        uv.y -= sy / H * 0.5f;
        uv.height += sy / H;
    }
    // Exchanging corners 0 and 2 makes the top edge run along v instead of u, which suits a glyph
    // lying on its side in the atlas. Corners 1 and 3 are the same either way.
    q.uv[0] = flipped ? Vector2f(uv.x + uv.width, uv.y) : Vector2f(uv.x, uv.y + uv.height);
    q.uv[1] = Vector2f(uv.x + uv.width, uv.y + uv.height);
    q.uv[2] = flipped ? Vector2f(uv.x, uv.y + uv.height) : Vector2f(uv.x + uv.width, uv.y);
    q.uv[3] = Vector2f(uv.x, uv.y);
    return q;
}

// Works the quad out and stores it in the character's slot. Characters that share a slot displace
// each other, and the returned reference points into the slot, so it must be used before another
// glyph is asked for.
const NativeTextGenerator::GlyphQuad& NativeTextGenerator::GlyphQuadMiss(uint16_t ch, int size, uint32_t style)
{
    GlyphMemo& memo = m_GlyphMemo[ch % kGlyphMemoSlots];
    memo.quad = MakeGlyphQuad(ch, size, style);
    // Outside a layout the answer is not kept: the font may change between calls.
    memo.key = m_InLayout ? ch : UINT32_MAX;
    memo.size = size;
    memo.style = style;
    return memo.quad;
}

// Tells whether quads get the extra half texel, and the texture size to compute it with. A false
// answer may leave width and height unset. Sizes of 0 are refused because MakeGlyphQuad divides by
// them.
bool NativeTextGenerator::TexelPadding(float& width, float& height) const
{
    if (m_InLayout)
    {
        width = m_LayoutTextureWidth;
        height = m_LayoutTextureHeight;
        return m_LayoutPadding;
    }
    if (m_Font->GetCharacterPadding() != 0)
        return false;
    const Texture* texture = m_Font->GetTexture();
    if (texture == nullptr || texture->GetDataWidth() <= 0 || texture->GetDataHeight() <= 0)
        return false;
    width = float(texture->GetDataWidth());
    height = float(texture->GetDataHeight());
    return true;
}

bool NativeTextGenerator::ProcessString()
{
    // There is no room for even the closing line break's quad.
    if (m_CharacterLimit < 0)
        return false;
    m_Index = 0;
    // Setup cached every glyph of the text: nothing the layout asks of the
    // font changes until it ends.
    m_LayoutPadding = TexelPadding(m_LayoutTextureWidth, m_LayoutTextureHeight);
    for (GlyphMemo& memo : m_GlyphMemo)
        memo.key = UINT32_MAX;
    // Switched on only after TexelPadding has read the font above, since with the flag set that
    // method returns the stored values. For a font that is not dynamic it stays off, and the glyph
    // memo keeps nothing.
    m_InLayout = m_Font->IsDynamic();
    const bool fits = LayOut();
    m_InLayout = false;
    return fits;
}

// Runs one round more than there are characters, the last for the closing line break. False means
// either that a line passed the height and the layout stopped, or that it went to the end with
// m_Fits cleared.
bool NativeTextGenerator::LayOut()
{
    // The cursor stands the ascent of the current size above the pen: worked
    // out again only when a format change brings another size.
    int ascentSize = 0;
    float ascent = PixelCorrectRound(AscentAt(ascentSize));
    while (m_Index <= m_CharacterLimit)
    {
        if (m_NextChange < m_Changes.size() && m_Changes[m_NextChange].startPosition <= m_Index)
        {
            // Tags are consumed here, so the index may have moved. When a tag ends the text it now
            // stands at the limit, and the closing break follows in this same round.
            if (!ProcessFormatForPosition())
                return false;
            if (m_Index > m_CharacterLimit)
                break;
        }
        else
            m_Sizes[m_Index] = float(m_Formats.Current().size);
        // The index at the limit reads as a line feed, without touching the text beyond it: "ab"
        // is laid out as a, b and a break.
        const uint16_t ch = m_Index < m_CharacterLimit ? m_Text.text[m_Index] : kLayoutLineFeed;
        const int size = m_Formats.Current().size;
        if (size != ascentSize)
        {
            ascentSize = size;
            ascent = PixelCorrectRound(AscentAt(size));
        }
        // Taken before kerning and advance move the pen. When the line is aligned or moved down,
        // the cursor is shifted together with the quad of the same index.
        m_CursorPositions[m_Index] = Vector2f(m_Pen.x, m_Pen.y - ascent);
        bool ok = true;
        if (ch == kLayoutSpace)
            InsertSpace();
        else if (ch == kLayoutTab)
            ok = InsertTab();
        else if (ch == kLayoutLineFeed)
            ok = InsertLineBreak();
        else
            ok = InsertCharacter(ch);
        if (!ok)
            return false;
        ++m_Index;
    }
    return m_Fits;
}

// Gives whitespace and tag characters a quad without height, so that vertex 4 * index belongs to
// character index throughout. No indices are added for it, but alignment by geometry does read its
// positions.
void NativeTextGenerator::DegenerateQuad(int index, const Vector3f& a, const Vector3f& b)
{
    UI::UIVertex* quad = QuadAt(index);
    quad[0].position = a;
    quad[1].position = b;
    quad[2].position = b;
    quad[3].position = a;
    Written(index);
}

// Adds two triangles over the character's four vertices: index 2 gives 9, 10, 8 and 10, 11, 8. The
// limit set in Setup keeps these numbers within 16 bits.
void NativeTextGenerator::AddQuadIndices(int index, int material)
{
    const uint16_t b = uint16_t(4 * index);
    dynamic_array<uint16_t>& list = m_Indices[material];
    // Written in place, the list doubling when it must grow (material 0 is
    // sized for the whole text in Setup).
    const size_t at = list.size();
    list.resize_uninitialized(at + 6, true);
    uint16_t* out = list.data() + at;
    out[0] = uint16_t(b + 1);
    out[1] = uint16_t(b + 2);
    out[2] = b;
    out[3] = uint16_t(b + 2);
    out[4] = uint16_t(b + 3);
    out[5] = b;
}

// Applies the changes due at this index, several if they start at the same place, and steps over
// their tag characters, which get entries of no width so the arrays stay in step with the text.
bool NativeTextGenerator::ProcessFormatForPosition()
{
    while (m_NextChange < m_Changes.size() && m_Changes[m_NextChange].startPosition <= m_Index)
    {
        const TextFormatChange& change = m_Changes[m_NextChange];
        m_Formats.PushFormat(change);
        // Fixed before an image uses up the first character of its tag. A 20-character image tag
        // at index 5 puts the image at 5 and leaves 6 to 24 empty.
        const int64_t end = int64_t(m_Index) + std::max<int32_t>(change.skipCharacters, 0);
        const TextFormat& format = m_Formats.Current();
        if ((change.flags & kFormatImage) != 0 && (change.flags & kFormatPop) == 0 && m_Index < m_CharacterLimit)
        {
            float s = PixelCorrectRound(float(format.size));
            if (s == 0.0f)
                s = PixelCorrectRound(m_Font->GetFontSize() != 0 ? float(m_Font->GetFontSize()) : m_Font->GetAscent());
            const Rectf& r = change.imageRect;
            // A quad of no height would be infinitely wide: it reads as 1.
            const float imageHeight = r.height > 0.0f && std::isfinite(r.height) ? r.height : 1.0f;
            const float imageWidth = std::isfinite(r.width) ? r.width : 0.0f;
            // The size sets the height and the rectangle's proportions the width: size 20 with a 2
            // by 1 rectangle is 40 wide.
            const float w = PixelCorrectRound(s * imageWidth / imageHeight);
            UI::UIVertex* quad = QuadAt(m_Index);
            quad[0].position = Vector3f(m_Pen.x, m_Pen.y - s, m_Pen.z);
            quad[0].uv0 = Vector2f(r.x, r.y + r.height);
            quad[1].position = Vector3f(m_Pen.x + w, m_Pen.y - s, m_Pen.z);
            quad[1].uv0 = Vector2f(r.x + r.width, r.y + r.height);
            quad[2].position = Vector3f(m_Pen.x + w, m_Pen.y, m_Pen.z);
            quad[2].uv0 = Vector2f(r.x + r.width, r.y);
            quad[3].position = Vector3f(m_Pen.x, m_Pen.y, m_Pen.z);
            quad[3].uv0 = Vector2f(r.x, r.y);
            for (int v = 0; v < 4; ++v)
                quad[v].color = format.color;
            Written(m_Index);
            AddQuadIndices(m_Index, format.material);
            m_CursorPositions[m_Index] = Vector2f(m_Pen.x, m_Pen.y);
            m_Advances[m_Index] = w;
            m_Sizes[m_Index] = s;
            // An image that follows whitespace begins a word, and wraps as one.
            if (m_WhitespaceCount > 0)
            {
                m_WhitespaceCount = 0;
                m_WordStart = m_Index;
                m_WordStartX = m_Pen.x;
            }
            if (m_Extents.x > 0.0f && m_Pen.x + w > m_Extents.x && !WordWrap())
                return false;
            // The next character is not kerned against the one before the image.
            m_PreviousChar = 0;
            ++m_Index;
            m_WordWidth += w;
            m_Pen.x += w;
            m_LineWidth += w;
        }
        while (m_Index < end && m_Index < m_CharacterLimit)
        {
            DegenerateQuad(m_Index, m_Pen, m_Pen);
            m_CursorPositions[m_Index] = Vector2f(m_Pen.x, m_Pen.y);
            m_Advances[m_Index] = 0.0f;
            m_Sizes[m_Index] = 0.0f;
            ++m_Index;
        }
        ++m_NextChange;
    }
    // The character after the tags takes the new size, which RegisterNewLine reads for the line's
    // height.
    if (m_Index <= m_CharacterLimit)
        m_Sizes[m_Index] = float(m_Formats.Current().size);
    return true;
}

bool NativeTextGenerator::InsertCharacter(uint16_t ch)
{
    const TextFormat& format = m_Formats.Current();
    const GlyphQuad& glyph = GlyphQuadFor(ch, format.size, uint32_t(format.style));
    const float advance = glyph.advance;
    m_Advances[m_Index] = advance;

    Font::KerningValues& kerning = m_Font->GetKerningValues();
    if (!kerning.empty() && m_PreviousChar != -1)
    {
        const auto found = kerning.find(Font::KerningPair(uint16_t(m_PreviousChar), ch));
        if (found != kerning.end())
        {
            // Kerning is held at the font's own size: -1 at size 16 becomes -2 at size 32. Pen,
            // line width and word width must all take it, or a later wrap would restore a wrong
            // pen or width.
            float k = found->second;
            if (m_BaseSize != 0)
                k *= FontSizeRatio(format.size);
            k = PixelCorrectRound(k);
            m_Pen.x += k;
            m_LineWidth += k;
            m_WordWidth += k;
        }
    }

    // The pen's y is still the baseline of the line before, 0 for the first line. RegisterNewLine
    // moves the quad down when this line closes.
    UI::UIVertex* quad = QuadAt(m_Index);
    quad[0].position = Vector3f(glyph.left + m_Pen.x, glyph.top + m_Pen.y, m_Pen.z);
    quad[1].position = Vector3f(glyph.right + m_Pen.x, glyph.top + m_Pen.y, m_Pen.z);
    quad[2].position = Vector3f(glyph.right + m_Pen.x, glyph.bottom + m_Pen.y, m_Pen.z);
    quad[3].position = Vector3f(glyph.left + m_Pen.x, glyph.bottom + m_Pen.y, m_Pen.z);
    for (int v = 0; v < 4; ++v)
    {
        quad[v].uv0 = glyph.uv[v];
        quad[v].color = format.color;
    }
    Written(m_Index);
    AddQuadIndices(m_Index, format.material);

    // Marked after kerning, so the word's start is where its first glyph really stands and a wrap
    // brings it to x 0.
    if (m_WhitespaceCount > 0)
    {
        m_WhitespaceCount = 0;
        m_WordStartX = m_Pen.x;
        m_WordStart = m_Index;
    }
    // The quad and cursor must be written by now, as WordWrap moves them with the word. With width
    // 100, a pen at 95 and an advance of 8 wrap, while an advance of 5 just fits. The pen is
    // advanced afterwards, from its place on the new line.
    if (m_Extents.x > 0.0f && m_Pen.x + advance > m_Extents.x && !WordWrap())
        return false;
    m_PreviousChar = ch;
    m_WordWidth += advance;
    m_Pen.x += advance;
    m_LineWidth += advance;
    return true;
}

// A space never wraps: it may hang past the width, and the next visible character decides.
void NativeTextGenerator::InsertSpace()
{
    const TextFormat& format = m_Formats.Current();
    const float advance = GlyphQuadFor(kLayoutSpace, format.size, uint32_t(format.style)).advance;
    DegenerateQuad(m_Index, m_Pen, Vector3f(m_Pen.x + advance, m_Pen.y, m_Pen.z));
    m_Advances[m_Index] = advance;
    // Only the first whitespace of a run marks the end of the word before it, so alignment of a
    // wrapped line leaves the trailing spaces out. The older mark is kept for InsertTab.
    if (m_WhitespaceCount == 0)
    {
        m_LastCharBeforeWord = m_LastCharOfPreviousWord;
        m_LastCharOfPreviousWord = m_Index - 1;
    }
    ++m_WhitespaceCount;
    m_LineWidth += advance;
    m_WordWidth = 0.0f;
    m_Pen.x += advance;
}

// Moves the pen to the first stop strictly beyond it: with stops 16 apart, a pen at 10 goes to 16
// and a pen at 16 goes to 32. The return value is the stop before rounding, for the comparison
// with the width.
float NativeTextGenerator::PlaceTab()
{
    // A tab width of 0 has no stops: the tab is whitespace of no width.
    const float n = m_TabWidth > 0.0f ? std::floor(m_Pen.x / m_TabWidth) : 0.0f;
    const float nextStop = m_TabWidth * (n + 1.0f);
    const float stop = m_TabWidth > 0.0f ? PixelCorrectRound(nextStop) : m_Pen.x;
    m_Advances[m_Index] = stop - m_Pen.x;
    m_Pen.x = stop;
    m_LineWidth = stop;
    DegenerateQuad(m_Index, m_Pen, m_Pen);
    return nextStop;
}

bool NativeTextGenerator::InsertTab()
{
    if (m_WhitespaceCount == 0)
    {
        m_LastCharBeforeWord = m_LastCharOfPreviousWord;
        // Unlike a space, the tab itself counts as the end of the word, so its width takes part in
        // aligning a line that is wrapped after it.
        m_LastCharOfPreviousWord = m_Index;
    }
    ++m_WhitespaceCount;
    const float penBefore = m_Pen.x;
    const float nextStop = PlaceTab();
    m_WordWidth = 0.0f;
    if (!(m_TabWidth > 0.0f && m_Extents.x > 0.0f && m_Extents.x < nextStop))
        return true;
    // The tab passes the width: it goes to the next line with the word it
    // follows (alone when that word began the line), and stops there. The
    // line left behind ends with the word before the one that moves.
    m_Pen.x = penBefore;
    const bool moveWord = m_WordStart != m_LineStart;
    const int lastOfMovedWord = m_LastCharOfPreviousWord;
    // In "aa bb" followed by a tab that does not fit, the mark goes from 5 back to 1: the old line
    // ends with "aa", and "bb" and the tab move down. WordWrap overwrites the mark, so it is set
    // to 5 again afterwards.
    if (moveWord)
        m_LastCharOfPreviousWord = m_LastCharBeforeWord;
    if (!WordWrap())
        return false;
    if (moveWord)
        m_LastCharOfPreviousWord = lastOfMovedWord;
    // WordWrap has shifted this tab's cursor, which now tells where the tab begins on the new
    // line. After a moved word 20 wide, stops 16 apart put the pen at 32.
    m_Pen.x = m_CursorPositions[m_Index].x;
    PlaceTab();
    return true;
}

bool NativeTextGenerator::InsertLineBreak()
{
    DegenerateQuad(m_Index, m_Pen, m_Pen);
    m_Advances[m_Index] = 0.0f;
    // Trailing spaces count for the alignment here, unlike at a wrap. The break's own cursor is
    // shifted along; on an empty line nothing moves.
    FixLineHorizontalOffset(m_LineStart, m_Index - 1, m_Index);
    m_WidestLine = std::max(m_WidestLine, m_LineWidth);
    float dy = 0.0f;
    // The range includes the break itself, so an empty line still gets its height from the current
    // size. The line marks may only be reset afterwards, as the line record reads m_LineStart.
    if (!RegisterNewLine(m_LineStart, m_Index + 1, dy))
        return false;
    m_WhitespaceCount = 0;
    m_Pen.x = 0.0f;
    m_LineWidth = 0.0f;
    m_LineStart = m_WordStart = m_LastCharOfPreviousWord = m_Index + 1;
    return true;
}

// Closes the line before the current word and carries the word, with the character now being
// placed, to the start of the next. False means the closed line passed the height and the layout
// must stop.
bool NativeTextGenerator::WordWrap()
{
    if (m_WordStart == m_LineStart)
    {
        // The word began the line: it is broken before this character.
        m_WordWidth = 0.0f;
        m_WordStart = m_Index;
        m_LastCharOfPreviousWord = m_Index - 1;
        m_WordStartX = m_Pen.x;
        // A word broken in the middle counts as not fitting, even if the height suffices.
        m_Fits = false;
    }
    // The alignment is measured up to the last word, but the whitespace after it is shifted too,
    // so its cursors stay beside the text.
    FixLineHorizontalOffset(m_LineStart, m_LastCharOfPreviousWord, m_WordStart - 1);
    m_WidestLine = std::max(m_WidestLine, m_WordStartX);
    float dy = 0.0f;
    if (!RegisterNewLine(m_LineStart, m_WordStart, dy))
        return false;
    // Includes the current character. If the word began at x 60, a pen at 75 goes to 15, and the
    // word's quads and cursors move by the same -60 and down by dy.
    const int count = m_Index - m_WordStart + 1;
    if (count > 0)
        OffsetCharacters(Vector2f(-m_WordStartX, dy), QuadAt(m_WordStart), m_CursorPositions.data() + m_WordStart, count);
    m_LineStart = m_LastCharOfPreviousWord = m_WordStart;
    m_Pen.x -= m_WordStartX;
    // The word without the current character, whose advance the caller adds.
    m_LineWidth = m_WordWidth;
    m_WordStartX = 0.0f;
    return true;
}

// Closes the characters from first up to, not including, end: moves them to their own baseline,
// extends the bounds and records the line. The distance goes back in dy so that WordWrap can move
// the carried word as well.
bool NativeTextGenerator::RegisterNewLine(int first, int end, float& dy)
{
    // The largest size sets the whole line's height. An empty range leaves 0, which means the
    // font's own metrics.
    float largest = 0.0f;
    for (int i = first; i < end; ++i)
        largest = std::max(largest, m_Sizes[i]);
    const int m = SaturatedInt(largest);
    const float ascent = PixelCorrectRound(AscentAt(m));
    const float descent = PixelCorrectRound(DescentAt(m));
    const float spacing = PixelCorrectRound(LineSpacingAt(m));
    // The first baseline lies one ascent below the top, without the spacing factor. Later ones
    // follow the line before: ascent 15, descent -4, spacing 20 and a previous descent of -4 give
    // 15 + 4 + (20 - 19) = 20, or 30 at a factor of 1.5.
    dy = m_Lines.empty() ? ascent : (ascent - m_PreviousDescent + (spacing - (ascent - descent))) * m_LineSpacing;
    dy = PixelCorrectRound(dy);

    const int count = end - first;
    if (count > 0)
        OffsetCharacters(Vector2f(0.0f, dy), QuadAt(first), m_CursorPositions.data() + first, count);
    m_Pen.y += dy;
    const float lineBottom = m_Pen.y - descent;
    if (lineBottom > m_Extents.y)
    {
        m_Fits = false;
        if (!m_GenerateOutOfBounds)
        {
            // Takes the whole line back, so that the output ends with the last line that fitted.
            // The bounds and line records have not been touched yet.
            m_WritePosition = 4 * first;
            m_CursorPositions.resize_uninitialized(size_t(first));
            m_Advances.resize_uninitialized(size_t(first));
            m_Sizes.resize_uninitialized(size_t(first));
            return false;
        }
    }
    if (m_AlignByGeometry)
    {
        // Read after the shift above, so these are final heights. Whitespace quads lie on the
        // baseline and count as well.
        const UI::UIVertex* vertices = QuadAt(first);
        for (int v = 0; v < 4 * count; ++v)
        {
            m_TopBound = std::min(m_TopBound, vertices[v].position.y);
            m_BottomBound = std::max(m_BottomBound, vertices[v].position.y);
        }
    }
    else
    {
        m_TopBound = std::min(m_TopBound, m_Pen.y - ascent);
        m_BottomBound = std::max(m_BottomBound, lineBottom);
    }
    m_PreviousDescent = descent;
    LineInfo line;
    line.startCharIdx = m_LineStart;
    // Neither rounded to pixels nor multiplied by the line spacing factor.
    line.height = SaturatedInt(LineSpacingAt(m));
    line.topY = m_Pen.y - ascent;
    if (m_Lines.capacity() == m_Lines.size())
        m_Lines.reserve(std::max<size_t>(1, 2 * m_Lines.size()));
    m_Lines.push_back(line);
    return true;
}

// Shifts a line so that x 0 is its left edge, centre or right edge for alignment 0, 1 or 2:
// centred, a line from 0 to 50 ends up from -25 to 25. The edges come from first to last, while
// the shift reaches lastShifted. Other alignments leave the line alone.
void NativeTextGenerator::FixLineHorizontalOffset(int first, int last, int lastShifted)
{
    if (first > last || m_Alignment < 0 || m_Alignment > 2)
        return;
    float left, right;
    if (m_AlignByGeometry)
    {
        left = QuadAt(first)[0].position.x;
        right = QuadAt(last)[1].position.x;
    }
    else
    {
        left = m_CursorPositions[first].x;
        right = m_CursorPositions[last].x + m_Advances[last];
    }
    const float reference = m_Alignment == 0 ? left : (m_Alignment == 1 ? (left + right) * 0.5f : right);
    const int count = lastShifted - first + 1;
    // A left-aligned line already starts at 0: nothing moves.
    const float shift = -PixelCorrectRound(reference);
    if (count > 0 && shift != 0.0f)
        OffsetCharacters(Vector2f(shift, 0.0f), QuadAt(first), m_CursorPositions.data() + first, count);
}

// Both pointers must stand at the same character, as four vertices go with each cursor.
void NativeTextGenerator::OffsetCharacters(const Vector2f& offset, UI::UIVertex* vertices, Vector2f* cursors, int count)
{
    for (int v = 0; v < 4 * count; ++v)
    {
        vertices[v].position.x += offset.x;
        vertices[v].position.y += offset.y;
    }
    if (cursors != nullptr)
        for (int i = 0; i < count; ++i)
        {
            cursors[i].x += offset.x;
            cursors[i].y += offset.y;
        }
}

// The horizontal range follows from the alignment and the widest line, matching the shift made in
// FixLineHorizontalOffset; the vertical one was gathered as lines were registered.
Rectf NativeTextGenerator::GetBounds() const
{
    // No line laid out (the first one passed the height limit): no extent.
    if (m_Lines.empty())
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Rectf bounds;
    bounds.y = PixelCorrectRound(m_TopBound);
    // Taken between two rounded edges, so top and bottom both lie on whole pixels when the text is
    // pixel correct.
    bounds.height = PixelCorrectRound(m_BottomBound) - bounds.y;
    const float w = PixelCorrectRound(m_WidestLine);
    switch (m_Alignment)
    {
        case 0: bounds.x = 0.0f; bounds.width = w; break;
        // Half the width is rounded by itself: a widest line of 51 at pixel scale 1 gives x -26
        // and width 51.
        case 1: bounds.x = -PixelCorrectRound(m_WidestLine * 0.5f); bounds.width = w; break;
        case 2: bounds.x = -w; bounds.width = w; break;
        default: bounds.x = 0.0f; bounds.width = 0.0f; break;
    }
    return bounds;
}
}
