#pragma once
// The text module's interface: other subsystems build text meshes and fit
// text to widths through it without linking against the text code.
// TextRendering::GetITextRendering() is null while the module is not
// initialised. Main thread only.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/UTF16String.h"

namespace TextRenderingPrivate
{
class TextMeshGenerator;
}

namespace TextRendering
{
class Font;
using TextRenderingPrivate::TextMeshGenerator;

class ITextRendering
{
public:
    virtual TextMeshGenerator* TMGenGet(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize,
                                        float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale,
                                        int fontSize, int fontStyle) = 0;
    virtual Vector2f TMGenGetCursorPosition(TextMeshGenerator* generator, const Rectf& rect, int index) = 0;
    virtual int TMGenGetCursorIndexAtPosition(TextMeshGenerator* generator, const Rectf& rect, const Vector2f& position) = 0;
    virtual void TMGenFlush() = 0;
    virtual int FontGetNumCharactersThatFitWithinWidth(Font* font, const UTF16String& text, float width, int size, uint32_t style) = 0;

protected:
    ~ITextRendering() {}
};
}
