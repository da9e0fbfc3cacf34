#pragma once
// The text-rendering module: RegisterModule_TextRendering hands the module
// manager its class registration (Font, GUIText, TextMesh) and its initialise and cleanup callbacks. Initialise
// publishes the TextRendering::ITextRendering implementation, puts the
// text-mesh cache's collection into the frame, flushes the cache after scene
// loads and device releases, and rebuilds the fonts (then re-applies every
// text mesh) when the device's resources come back; cleanup takes it all
// back and empties the cache. Main thread only.
#include "Runtime/Interfaces/ITextRendering.h"

void InitializeTextRenderingModule();
void CleanupTextRenderingModule();

using TextRenderingPrivate::TextMeshGenerator;

class TextRenderingModule final : public TextRendering::ITextRendering
{
public:
    TextMeshGenerator* TMGenGet(const UTF16String& text, TextRendering::Font* font, int anchor, int alignment, float width, float tabSize,
                                float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale, int fontSize,
                                int fontStyle) override;
    Vector2f TMGenGetCursorPosition(TextMeshGenerator* generator, const Rectf& rect, int index) override;
    int TMGenGetCursorIndexAtPosition(TextMeshGenerator* generator, const Rectf& rect, const Vector2f& position) override;
    void TMGenFlush() override;
    int FontGetNumCharactersThatFitWithinWidth(TextRendering::Font* font, const UTF16String& text, float width, int size,
                                               uint32_t style) override;
};
