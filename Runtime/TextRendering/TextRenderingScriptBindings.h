#pragma once
// The bodies of the text-rendering script calls that are more than one
// forwarding call (the rows: artifacts/generated/common/modules/
// TextRendering/TextRenderingBindings.table). Main thread only, but for
// TextGenerator_Dispose, which the finalizer thread runs.
//
// TextGenerator: the managed object's IntPtr field owns a native
// ScriptingTextGenerator from Init to Dispose; both exchange the field
// atomically, so an explicit dispose and the finalizer free it once.
#include "Runtime/Math/Color.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"

namespace TextRenderingScriptBindings
{
    using TextRenderingPrivate::ScriptingTextGenerator;

    // The managed CharacterInfo: the engine's record without its two
    // engine-only fields (scale, last used frame).
    struct ScriptingCharacterInfo
    {
        int32_t index;
        Rectf uv;
        Rectf vert;
        float advance;
        int32_t size;
        int32_t style;
        bool flipped;
    };
    static_assert(sizeof(ScriptingCharacterInfo) == 52, "CharacterInfo is copied into script arrays byte for byte");

    ScriptingArrayPtr Font_GetOSInstalledFontNames(ScriptingExceptionRecord& exception);
    void Font_Internal_CreateFont(ScriptingObjectOfType<TextRenderingPrivate::Font> self, ICallString name, ScriptingExceptionRecord& exception);
    // A null names array is no names.
    void Font_Internal_CreateDynamicFont(ScriptingObjectOfType<TextRenderingPrivate::Font> self, ScriptingArrayPtr names, int size, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Font_GetFontNames(TextRenderingPrivate::Font& self, ScriptingExceptionRecord& exception);
    // Logs "Font.names can only be set for dynamic fonts." for another font.
    void Font_SetFontNames(TextRenderingPrivate::Font& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Font_GetCharacterInfo(TextRenderingPrivate::Font& self, ScriptingExceptionRecord& exception);
    // The font's rectangles become the array's, each from a default engine
    // record (a null array: none); the font's lookup is rebuilt.
    void Font_SetCharacterInfo(TextRenderingPrivate::Font& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    void Font_RequestCharactersInTexture(TextRenderingPrivate::Font& self, ICallString characters, int size, int style,
                                         ScriptingExceptionRecord& exception);
    // False, the record left as the caller passed it, for a character not
    // in the font's texture at that size and style.
    bool Font_GetCharacterInfoOf(TextRenderingPrivate::Font& self, uint16_t ch, ScriptingCharacterInfo& info, int size, int style,
                                 ScriptingExceptionRecord& exception);

    // GUIText and TextMesh colours are stored as bytes: a script's colour
    // is rounded in, and read back as each byte / 255.
    inline ColorRGBA32 ToColor32(const ColorRGBAf& color)
    {
        ColorRGBA32 c;
        c.Set(color);
        return c;
    }
    inline ColorRGBAf FromColor32(ColorRGBA32 c) { return ColorRGBAf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }
    // A script's anchor and alignment keep their low 16 bits.
    inline short Low16(int value) { return static_cast<short>(static_cast<uint16_t>(value & 0xFFFF)); }

    // The component's own instance of its material, or of the built-in
    // "Font.mat" when it has none; kept as its material from then on.
    ScriptingObjectPtr GUIText_GetMaterial(TextRenderingPrivate::GUIText& self, ScriptingExceptionRecord& exception);

    void TextGenerator_Init(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void TextGenerator_Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Lays the text out with the script's settings (a null font leaves the
    // generator invalid); answers the valid flag.
    bool TextGenerator_Populate(ScriptingTextGenerator& self, ICallString str, ScriptingObjectOfType<TextRenderingPrivate::Font> font, ColorRGBAf& color, int fontSize,
                                float scaleFactor, float lineSpacing, int style, bool richText, bool resizeTextForBestFit,
                                int resizeTextMinSize, int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow,
                                bool updateBounds, int anchor, float extentsX, float extentsY, float pivotX, float pivotY,
                                bool generateOutOfBounds, bool alignByGeometry, ScriptingExceptionRecord& exception);
    // Fill a List of the matching struct with the generator's whole array
    // (whatever the valid flag): ArgumentException "The results list cannot
    // be null" for a null list.
    void TextGenerator_GetVerticesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr vertices, ScriptingExceptionRecord& exception);
    void TextGenerator_GetCharactersInternal(ScriptingTextGenerator& self, ScriptingObjectPtr characters, ScriptingExceptionRecord& exception);
    void TextGenerator_GetLinesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr lines, ScriptingExceptionRecord& exception);
    // New arrays of as many elements as the count getters answer (0 while invalid).
    ScriptingArrayPtr TextGenerator_GetVerticesArray(ScriptingTextGenerator& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr TextGenerator_GetCharactersArray(ScriptingTextGenerator& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr TextGenerator_GetLinesArray(ScriptingTextGenerator& self, ScriptingExceptionRecord& exception);
}
