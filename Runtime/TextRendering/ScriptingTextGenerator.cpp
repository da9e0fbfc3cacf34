/*
 * Lays a text out at one size, or at a series of sizes in search of the largest that fits, and
 * converts the last layout into the generator's own arrays. GetStringRenderInfo converts the text
 * once, then builds a new NativeTextGenerator for each size tried, all writing into the same
 * m_Vertices. Only the final one is moved by GetTextOffset and turned from y-down to y-up. m_Valid
 * is cleared first and set last, so the getters that test it report nothing after an early return.
 */
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Runtime/Misc/UTF8.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/UTF16String.h"

namespace TextRenderingPrivate
{
namespace
{
    // Within 0..kMaxFontSize: a script's negative size would otherwise
    // saturate to the int minimum, and the best-fit search below steps one
    // under it.
    int ScaledSize(int size, float scale)
    {
        return std::max<int32_t>(0, std::min<int32_t>(SaturatedInt(std::floor(float(size) * scale)), kMaxFontSize));
    }

    // The UTF-16 form of text into units (reused); malformed UTF-8 gives the empty text.
    void ConvertText(const char* text, dynamic_array<uint16_t>& units, UTF16String& borrowed)
    {
        const size_t bytes = text != nullptr ? strlen(text) : 0;
        // UTF-16 never takes more units than UTF-8 takes bytes (four bytes give two units), so
        // this is room enough. borrowed points into the array, so units must not be resized while
        // that view is in use.
        units.resize_uninitialized(bytes + 1);
        const UTF8Unit* source = reinterpret_cast<const UTF8Unit*>(text);
        uint16_t* written = units.data();
        int32_t length = 0;
        if (bytes > 0 && ConvertUTF8toUTF16KeepingPairs(&source, source + bytes, &written, units.data() + bytes) == kConversionOK)
            length = int32_t(written - units.data());
        borrowed.text = length > 0 ? units.data() : nullptr;
        borrowed.length = length;
        borrowed.owns = false;
    }
}

ScriptingTextGenerator::ScriptingTextGenerator()
    : m_Vertices(kMemFont), m_Characters(kMemFont), m_Lines(kMemFont), m_LaidOutSizes(kMemFont), m_Text(kMemFont), m_Valid(false),
      m_RectExtents(0.0f, 0.0f), m_VertexCount(0), m_FontSizeUsedForBestFit(0)
{
}

Vector3f ScriptingTextGenerator::GetTextOffset(const Vector2f& E, const Rectf& B, int anchor, const Vector2f& P, bool round)
{
    float x = 0.0f, y = 0.0f;
    if (anchor >= 0 && anchor <= 8)
    {
        const int column = anchor % 3, row = anchor / 3;
        // Only the rectangle's width counts for x, since the layout is given the same column as
        // its alignment; y also needs the text's bounds. With E = (100, 50), a B of height 16 at y
        // 0 and anchor 4, x is 50 and y is (50 - 16) / 2 = 17.
        x = column == 2 ? E.x : (column == 1 ? E.x * 0.5f : 0.0f);
        y = row == 2 ? E.y - (B.y + B.height) : (row == 1 ? (E.y - B.height) * 0.5f - B.y : -B.y);
    }
    x -= P.x * E.x;
    // The pivot counts from the bottom while y still runs down, hence 1 - P.y: a pivot of (0, 1)
    // changes nothing, and (0.5, 0.5) takes half the rectangle off both axes.
    y -= (1.0f - P.y) * E.y;
    if (round)
    {
        x = std::floor(x + 0.5f);
        y = std::floor(y + 0.5f);
    }
    return Vector3f(x, y, 0.0f);
}

bool ScriptingTextGenerator::GetStringRenderInfo(ScriptingTextGenerator& g, const char* text, Font* font, ColorRGBA32 color, int fontSize,
                                                 float scaleFactor, float lineSpacing, int fontStyle, bool richText, bool bestFit,
                                                 int minSize, int maxSize, int verticalMode, int horizontalMode, bool updateBounds,
                                                 int anchor, const Vector2f& extents, const Vector2f& pivot, bool colorFlag,
                                                 bool generateOutOfBounds, bool alignByGeometry)
{
    g.m_Valid = false;
    g.m_LaidOutSizes.clear();
    if (font == nullptr)
        return false;
    if (!std::isfinite(scaleFactor) || scaleFactor <= 0.0f)
        scaleFactor = 1.0f;
    // A minimum above the maximum wins: 30 and 20 search from 30 to 30.
    const int largest = std::max(minSize, maxSize);
    const Vector2f rect(0.0001f + scaleFactor * extents.x, 0.0001f + scaleFactor * extents.y);
    const Vector2f layoutExtents(horizontalMode == kHorizontalOverflow ? FLT_MAX : rect.x,
                                 verticalMode == kVerticalOverflow ? FLT_MAX : rect.y);
    if (horizontalMode == kHorizontalOverflow && verticalMode == kVerticalOverflow)
        bestFit = false;
    if (fontSize == 0 && font->IsDynamic())
        fontSize = font->GetFontSize();
    const int size = ScaledSize(fontSize, scaleFactor);
    int lo = ScaledSize(minSize, scaleFactor);
    int hi = ScaledSize(largest, scaleFactor);
    // The wanted size, held within lo..hi. base keeps this value for the whole search and only
    // ratio changes, so trying 18 from 15 passes 1.2.
    const int start = !bestFit ? size : (lo > size ? lo : (hi <= size ? hi : size));
    const int base = start;
    int current = start;

    UTF16String utf16;
    ConvertText(text, g.m_Text, utf16);
    const int alignment = anchor >= 0 && anchor <= 8 ? anchor % 3 : 0;
    const size_t bytes = text != nullptr ? strlen(text) : 0;
    for (;;)
    {
        const size_t n = 4 * (bytes + 1);
        if (g.m_Vertices.size() < n)
            g.m_Vertices.resize_initialized(n, UI::UIVertex());
        else
            g.m_Vertices.resize_uninitialized(n);
        const float ratio = base != 0 ? float(current) / float(base) : 1.0f;
        NativeTextGenerator layout(utf16, font, color, base, scaleFactor, layoutExtents, richText, fontStyle, lineSpacing, alignment, 4, true,
                                   1.0f, ratio, colorFlag, generateOutOfBounds, alignByGeometry, &g.m_Vertices);
        g.m_LaidOutSizes.push_back(current);
        const bool fits = NativeTextGenerator::InternalStringGenerator(layout, true);
        // The layout is kept whether it fits or not: without a search, or once lo meets hi, no
        // other size is left to try.
        if (!bestFit || lo >= hi)
        {
            g.m_FontSizeUsedForBestFit = current;
            const Rectf bounds = layout.GetBounds();
            g.m_RectExtents = rect;
            if (updateBounds)
            {
                // Only an overflowing axis takes the size of the text. This must come before
                // GetTextOffset, which anchors within these extents.
                if (verticalMode == kVerticalOverflow)
                    g.m_RectExtents.y = bounds.height;
                if (horizontalMode == kHorizontalOverflow)
                    g.m_RectExtents.x = bounds.width;
            }
            const Vector3f offset = GetTextOffset(g.m_RectExtents, bounds, anchor, pivot, true);
            const int written = layout.GetVertexCount();
            for (int i = 0; i < written; ++i)
            {
                Vector3f& p = g.m_Vertices[size_t(i)].position;
                p.x += offset.x;
                // The offset is still y-down, so it is added before the sign changes; the lines
                // and cursors below do the same.
                p.y = -(p.y + offset.y);
                p.z += offset.z;
            }
            g.m_Lines.resize_uninitialized(layout.GetLines().size());
            for (size_t i = 0; i < layout.GetLines().size(); ++i)
            {
                const LineInfo& line = layout.GetLines()[i];
                g.m_Lines[i] = LineInfo{line.startCharIdx, line.height, -(offset.y + line.topY)};
            }
            const dynamic_array<Vector2f>& cursors = layout.GetCursorPositions();
            g.m_Characters.resize_uninitialized(cursors.size());
            for (size_t i = 0; i < cursors.size(); ++i)
                g.m_Characters[i] = UICharInfo{Vector2f(cursors[i].x + offset.x, -(cursors[i].y + offset.y)), layout.GetAdvances()[i]};
            g.m_VertexCount = written;
            g.m_Vertices.resize_uninitialized(size_t(written));
            g.m_Valid = true;
            return true;
        }
        if (fits)
            lo = current;
        else
            hi = current - 1;
        // Rounding up is what ends the search: with lo 16 and hi 17, rounding down would try 16
        // forever. If 17 is the largest that fits in 10..20, a start at 15 tries 15, 18, 16, 17
        // and 17 again, the last being kept. If lo itself fails, hi becomes lo - 1 and current
        // comes back to lo.
        current = (lo + hi + 1) / 2;
    }
}
}
