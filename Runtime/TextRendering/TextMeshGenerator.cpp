/*
 * Turns text plus layout settings into a mesh and keeps the results in one shared list, so that
 * equal requests get the same entry. Get normalises the request, searches the list and, on a miss,
 * runs Generate, where a NativeTextGenerator lays out the text and SetMeshData writes the mesh and
 * cursor positions back into the entry. The list owns its entries: a pointer from Get is good
 * until GarbageCollect or Flush deletes it. GetCursorPosition and GetCursorIndexAtPosition map
 * between character indices and points using the stored cursor positions.
 */
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/Utilities/LogAssert.h"

namespace TextRenderingPrivate
{
namespace
{
    const ProfilerInformation gTextRenderingCleanup("TextRendering.Cleanup", kGroupRendering);
    // Position, colour, first texture coordinate.
    const uint32_t kTextMeshChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    DefaultMeshVertexFormat gTextMeshVertexFormat(kTextMeshChannels);

    std::vector<TextMeshGenerator*>& Cache()
    {
        static std::vector<TextMeshGenerator*> cache;
        return cache;
    }

    // Hidden everywhere and never saved.
    const int kTextMeshHideFlags = 61;
    // Anchors and alignments come from stored components and scripts.
    bool IsAnchor(int anchor) { return anchor >= kUpperLeft && anchor <= kLowerRight; }
}

namespace
{
    // Looked up once found, then kept.
    PPtr<Font> s_BuiltinFont;
}

Font* GetBuiltinFont()
{
    // A failed search leaves the identifier at 0, so the next call tries again.
    if (s_BuiltinFont.GetInstanceID() == 0)
    {
        Object* found = GetBuiltinResourceManager().GetResource(Font::GetClassIDStatic(), "Arial.ttf");
        s_BuiltinFont = PPtr<Font>(found != nullptr ? found->GetInstanceID() : 0);
    }
    return s_BuiltinFont;
}

void SetBuiltinFontForTests(Font* font) { s_BuiltinFont = PPtr<Font>(font != nullptr ? font->GetInstanceID() : 0); }

void SanitizeStoredTextSettings(short& anchor, short& alignment, float& lineSpacing, float& tabSize, int& fontSize, int& fontStyle)
{
    lineSpacing = FiniteOr(lineSpacing, 1.0f, 1e6f);
    tabSize = FiniteOr(tabSize, 4.0f, 1e6f);
    if (anchor < kUpperLeft || anchor > kLowerRight)
        anchor = kUpperLeft;
    if (alignment < kLeft || alignment > kRight)
        alignment = kLeft;
    // Sizes are clamped and not reset: -5 becomes 0, which stands for the font's own size. The
    // mask below drops unknown style bits.
    fontSize = std::max(0, std::min<int>(fontSize, kMaxFontSize));
    fontStyle &= kStyleBoldAndItalic;
}

TextMeshGenerator::TextMeshGenerator(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize,
                                     float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale, int fontSize,
                                     int fontStyle)
    : m_Mesh(), m_Font(font), m_Bounds(0.0f, 0.0f, 0.0f, 0.0f), m_Anchor(anchor), m_PixelCorrect(pixelCorrect), m_Width(width),
      m_Alignment(alignment), m_LineSpacing(lineSpacing), m_TabSize(tabSize), m_RichText(richText), m_FontSize(fontSize),
      m_PixelScale(pixelScale), m_FontStyle(fontStyle), m_Color(color), m_Text(text), m_CursorPositions(kMemFont), m_LastUsedFrame(0)
{
}

TextMeshGenerator::~TextMeshGenerator()
{
    if (Mesh* mesh = GetMesh())
        DestroySingleObject(mesh);
}

bool TextMeshGenerator::Matches(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize,
                                float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale, int fontSize,
                                int fontStyle) const
{
    if (m_Font.GetInstanceID() != (font != nullptr ? font->GetInstanceID() : 0))
        return false;
    // kDontCare accepts an entry with any anchor and alignment, so Get must not replace it until
    // the search is over.
    if (anchor != kDontCare && (m_Anchor != anchor || m_Alignment != alignment))
        return false;
    if (m_Width != width || m_TabSize != tabSize || m_LineSpacing != lineSpacing || m_Text.length != text.length)
        return false;
    if (m_FontSize != fontSize || m_PixelScale != pixelScale || m_FontStyle != fontStyle || m_RichText != richText ||
        m_PixelCorrect != pixelCorrect)
        return false;
    if (m_Color.r != color.r || m_Color.g != color.g || m_Color.b != color.b || m_Color.a != color.a)
        return false;
    return text.text == nullptr || text.length == 0 ||
           memcmp(m_Text.text, text.text, size_t(text.length) * sizeof(uint16_t)) == 0;
}

TextMeshGenerator* TextMeshGenerator::Get(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize,
                                          float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale,
                                          int fontSize, int fontStyle)
{
    // Done before the search, so a request with no font shares entries with one that names the
    // built-in font.
    if (font == nullptr)
        font = GetBuiltinFont();
    bool warnOverride = false;
    if (font != nullptr && font->IsDynamic())
        fontSize = std::min<int>(fontSize, kMaxFontSize);
    else
    {
        warnOverride = fontSize != 0 || fontStyle != 0;
        fontSize = 0;
        fontStyle = 0;
    }
    // The anchor's column picks the alignment: anchor 5 gives 5 % 3 = 2, the right-hand column. It
    // is settled before the search because entries store the result.
    if (anchor >= 0 && alignment == kAuto && IsAnchor(anchor))
        alignment = anchor % 3;

    std::vector<TextMeshGenerator*>& cache = Cache();
    for (TextMeshGenerator* generator : cache)
    {
        if (generator->Matches(text, font, anchor, alignment, width, tabSize, lineSpacing, richText, pixelCorrect, color, pixelScale,
                               fontSize, fontStyle))
        {
            generator->m_LastUsedFrame = RenderedFrameCount();
            return generator;
        }
    }
    // Reached on a cache miss only, so a request that is already cached does not log again every
    // frame.
    if (warnOverride)
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
    if (anchor == kDontCare)
        anchor = kUpperLeft;
    TextMeshGenerator* generator = new TextMeshGenerator(text, font, anchor, alignment, width, tabSize, lineSpacing, richText, pixelCorrect,
                                                         color, pixelScale, fontSize, fontStyle);
    // The entry joins the list after it is laid out and stamped, so a nested search or a
    // collection cannot meet a half-made one.
    generator->Generate();
    generator->m_LastUsedFrame = RenderedFrameCount();
    cache.push_back(generator);
    return generator;
}

void TextMeshGenerator::Generate()
{
    Font* font = m_Font;
    if (font == nullptr)
        return;  // nothing to lay out with: no mesh, empty bounds
    // Every vertex is written before it is read (a quad per character).
    dynamic_array<UI::UIVertex> vertices(kMemTempAlloc);
    // Three characters get 3 * 4 + 4 = 16 vertices; the spare quad also keeps the buffer from
    // being empty for empty text.
    vertices.resize_uninitialized(size_t(std::max(m_Text.length, 0)) * 4 + 4);
    const int tabSize = SaturatedInt(m_TabSize);
    NativeTextGenerator layout(m_Text, font, m_Color, m_FontSize, 1.0f, Vector2f(m_Width, FLT_MAX), m_RichText, m_FontStyle, m_LineSpacing,
                               m_Alignment, tabSize, m_PixelCorrect, m_PixelScale, 1.0f, true, false, false, &vertices);
    // The bounds and mesh data are results of ProcessString, which needs Setup first. SetMeshData
    // must also run before this function ends, because the vertex buffer is local to it.
    layout.Setup();
    layout.ProcessString();
    m_Bounds = layout.GetBounds();
    layout.SetMeshData(*this);
}

void NativeTextGenerator::SetMeshData(TextMeshGenerator& generator)
{
    Mesh* mesh = generator.GetMesh();
    if (mesh == nullptr)
    {
        mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        mesh->SetHideFlags(kTextMeshHideFlags);
        generator.m_Mesh = PPtr<Mesh>(mesh);
    }
    else
        mesh->Clear(true);

    // The indices are 16-bit, which limits how many vertices they can address, so vertices past
    // the limit are left out.
    const int n = std::min(m_WritePosition, int(kMaxTextMeshVertices));
    mesh->ResizeVertices(uint32_t(n), kTextMeshChannels);
    if (n > 0)
    {
        VertexData& data = mesh->GetWritableVertexData();
        StrideIterator<Vector3f> position = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        StrideIterator<ColorRGBA32> color = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
        StrideIterator<Vector2f> uv = data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0);
        for (int i = 0; i < n; ++i)
        {
            position[i] = m_VertexStart[i].position;
            color[i] = m_VertexStart[i].color;
            uv[i] = m_VertexStart[i].uv0;
        }
    }
    mesh->SetSubMeshCount(uint32_t(m_MaterialCount), false);
    // A material without indices keeps its submesh, so submesh numbers still match material
    // numbers.
    for (int m = 0; m < m_MaterialCount; ++m)
        if (!m_Indices[m].empty())
            mesh->SetIndicesComplex(m_Indices[m].data(), m_Indices[m].size(), uint32_t(m), kPrimitiveTriangles, kIndicesSource16Bit);
    const Rectf bounds = GetBounds();
    mesh->SetBounds(AABB(Vector3f(bounds.x + bounds.width * 0.5f, bounds.y + bounds.height * 0.5f, 0.0f),
                         Vector3f(std::fabs(bounds.width) * 0.5f, std::fabs(bounds.height) * 0.5f, 0.0f)));
    // The loop wrote straight into the vertex data, so the mesh has to be told which channels
    // changed.
    mesh->SetChannelsDirty(kTextMeshChannels, true);
    generator.m_CursorPositions.assign(m_CursorPositions.begin(), m_CursorPositions.end());
}

void TextMeshGenerator::GarbageCollect()
{
    const int frame = RenderedFrameCount();
    std::vector<TextMeshGenerator*>& cache = Cache();
    // Walks backwards so that erasing an entry does not shift the ones still to be visited.
    for (size_t i = cache.size(); i-- > 0;)
    {
        if (frame - cache[i]->m_LastUsedFrame >= kTextMeshUnusedFrames)
        {
            PROFILER_AUTO(gTextRenderingCleanup, nullptr);
            delete cache[i];
            cache.erase(cache.begin() + ptrdiff_t(i));
        }
    }
}

void TextMeshGenerator::Flush()
{
    std::vector<TextMeshGenerator*>& cache = Cache();
    // Destroying a mesh may reach code that asks the cache again: take the list first.
    std::vector<TextMeshGenerator*> doomed;
    // Entries made during the deletions go into the now empty list and survive.
    doomed.swap(cache);
    for (size_t i = doomed.size(); i-- > 0;)
        delete doomed[i];
}

Mesh* TextMeshGenerator::GetMesh() const { return m_Mesh; }

size_t TextMeshGenerator::GetCacheSize() { return Cache().size(); }

MeshVertexFormat* TextMeshGenerator::GetVertexFormat() { return gTextMeshVertexFormat.GetMeshVertexFormat(); }

// Halves round up: 2.5 becomes 3 and -2.5 becomes -2.
float TextMeshGenerator::Roundf(float v) const { return m_PixelCorrect ? std::floor(v + 0.5f) : v; }

Vector2f TextMeshGenerator::GetTextOffset(const Rectf& rect) const
{
    if (!IsAnchor(m_Anchor))
        return Vector2f(0.0f, 0.0f);
    const int column = m_Anchor % 3, row = m_Anchor / 3;
    const float h = m_Bounds.height;
    // x uses the rect alone, since the layout already placed the lines relative to x 0, while y
    // needs the text height. With a rect at 10, 20 of size 100 by 50, height 20 and anchor 4, x is
    // 10 + 50 = 60 and y is (40 + 50 - 20) / 2 = 35.
    const float x = column == 0 ? rect.x : (column == 1 ? rect.x + rect.width * 0.5f : rect.x + rect.width);
    const float y = row == 0 ? rect.y : (row == 1 ? (2.0f * rect.y + rect.height - h) * 0.5f : rect.y + rect.height - h);
    return Vector2f(Roundf(x), Roundf(y));
}

Vector2f TextMeshGenerator::GetCursorPosition(const Rectf& rect, int index) const
{
    // With an empty list the last clamp below would give index -1.
    if (m_CursorPositions.empty())
        return GetTextOffset(rect);
    index = std::max(0, std::min(index, m_Text.length));
    // Four vertices per character have to fit a 16-bit count: index 16382 gives 65532 and passes,
    // 16383 gives 65536 and is capped. The 64-bit arithmetic keeps the product from overflowing.
    if (4 * (int64_t(index) + 1) > 65535)
        index = kMaxTextCharacters;
    // The layout may have stopped before the end of the text.
    index = std::min(index, int(m_CursorPositions.size()) - 1);
    const Vector2f offset = GetTextOffset(rect);
    return Vector2f(m_CursorPositions[size_t(index)].x + offset.x, m_CursorPositions[size_t(index)].y + offset.y);
}

// A binary search, which relies on the cursor positions being ordered by line and then by x. It
// looks for the caret nearest to the point on the line the point falls on.
int TextMeshGenerator::GetCursorIndexAtPosition(const Rectf& rect, const Vector2f& point) const
{
    const Vector2f offset = GetTextOffset(rect);
    const Vector2f p(point.x - offset.x, point.y - offset.y);
    const int n = int(m_CursorPositions.size());
    float spacing = 0.0f;
    if (Font* font = m_Font)
    {
        const int size = m_FontSize != 0 ? std::min<int>(m_FontSize, kMaxFontSize) : 0;
        spacing = size != 0 && font->GetFontSize() != 0 ? float(size) * font->GetLineSpacing() / float(font->GetFontSize())
                                                        : font->GetLineSpacing();
    }
    const float L = Roundf(spacing);
    int lo = 0, hi = n - 1;
    while (lo <= hi)
    {
        const int mid = (lo + hi) / 2;
        const Vector2f& c = m_CursorPositions[size_t(mid)];
        // y grows downwards and a line covers c.y up to c.y + L. With c.y 0 and L 20, a point at
        // 25 belongs to a later line and one at 10 to this line.
        if (c.y <= p.y - L)
            lo = mid + 1;
        else if (c.y <= p.y)
        {
            const Vector2f& next = m_CursorPositions[size_t(mid + 1 < n ? mid + 1 : mid)];
            // A neighbour on another line is given an x of 10000 or -10000, so a line's last caret
            // takes the points to its right. With carets at 0, 10 and 20, a point at 12 is under
            // (10 + 20) / 2 = 15 and past (0 + 10) / 2 = 5, so it gets index 1.
            const float nextX = next.y == c.y ? next.x : 10000.0f;
            if (p.x > (c.x + nextX) * 0.5f)
                lo = mid + 1;
            else
            {
                const Vector2f& previous = m_CursorPositions[size_t(mid > 0 ? mid - 1 : 0)];
                const float previousX = previous.y == c.y ? previous.x : -10000.0f;
                if (p.x >= (previousX + c.x) * 0.5f)
                    return mid;
                hi = mid - 1;
            }
        }
        else
            hi = mid - 1;
    }
    // Reached when no caret claimed the point: hi is then the last one before it, for instance the
    // final caret for a point to its right. It is -1 for a point before the first caret or for an
    // empty list, which becomes 0.
    return std::max(hi, 0);
}
}
