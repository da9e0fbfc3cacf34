#pragma once
// The text-rendering module: RegisterModule_TextRendering hands the module
// manager its class registration (Font; the text meshes and GUI texts join
// when they are built) and its initialise and cleanup callbacks. Initialise
// publishes the TextRendering::ITextRendering implementation and hooks the
// fonts into the device's resource life; cleanup takes both back. Main
// thread only.
#include "Runtime/Interfaces/ITextRendering.h"

void InitializeTextRenderingModule();
void CleanupTextRenderingModule();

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
