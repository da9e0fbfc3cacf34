#pragma once
// The native side of the scripts' text generator: lays a text out inside a
// rectangle with the scripts' settings (sizes scaled by a factor, wrap and
// overflow modes, a best-fit search for the largest size that fits, an
// anchor and a pivot) and keeps the result in the rectangle's coordinates,
// y upwards: vertices, one character record per cursor position and one
// line record per line. Its arrays keep their capacity, so repeated layouts
// of similar text do not allocate. Main thread.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/TextRendering/UIVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;

enum VerticalWrapMode { kVerticalTruncate = 0, kVerticalOverflow = 1 };
enum HorizontalWrapMode { kHorizontalWrap = 0, kHorizontalOverflow = 1 };

class ScriptingTextGenerator
{
public:
    ScriptingTextGenerator();

    // False (the result left as it was, reading as empty) without a font.
    static bool GetStringRenderInfo(ScriptingTextGenerator& generator, const char* text, Font* font, ColorRGBA32 color, int fontSize,
                                    float scaleFactor, float lineSpacing, int fontStyle, bool richText, bool bestFit, int minSize,
                                    int maxSize, int verticalMode, int horizontalMode, bool updateBounds, int anchor,
                                    const Vector2f& extents, const Vector2f& pivot, bool colorFlag, bool generateOutOfBounds,
                                    bool alignByGeometry);
    static Vector3f GetTextOffset(const Vector2f& extents, const Rectf& bounds, int anchor, const Vector2f& pivot, bool round);

    bool IsValid() const { return m_Valid; }
    int GetVertexCount() const { return m_Valid ? m_VertexCount : 0; }
    int GetCharacterCount() const { return m_Valid ? int(m_Characters.size()) : 0; }
    int GetLineCount() const { return m_Valid ? int(m_Lines.size()) : 0; }
    Vector2f GetRectExtents() const { return m_Valid ? m_RectExtents : Vector2f(0.0f, 0.0f); }
    int GetFontSizeUsedForBestFit() const { return m_Valid ? m_FontSizeUsedForBestFit : 0; }
    // The size the last best-fit search settled on, also after a layout that
    // left the generator invalid (scripts read it so).
    int GetStoredFontSizeUsedForBestFit() const { return m_FontSizeUsedForBestFit; }
    const dynamic_array<UI::UIVertex>& GetVertices() const { return m_Vertices; }
    const dynamic_array<UICharInfo>& GetCharacters() const { return m_Characters; }
    const dynamic_array<LineInfo>& GetLines() const { return m_Lines; }
    // The sizes the last call laid out, in order (tests of the search).
    const dynamic_array<int>& GetLaidOutSizes() const { return m_LaidOutSizes; }

private:
    dynamic_array<UI::UIVertex> m_Vertices;
    dynamic_array<UICharInfo> m_Characters;
    dynamic_array<LineInfo> m_Lines;
    dynamic_array<int> m_LaidOutSizes;
    dynamic_array<uint16_t> m_Text;  // the last text in UTF-16, reused
    bool m_Valid;
    Vector2f m_RectExtents;
    int m_VertexCount;
    int m_FontSizeUsedForBestFit;
};
}
