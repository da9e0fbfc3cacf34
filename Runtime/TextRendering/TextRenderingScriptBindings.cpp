#include "Runtime/TextRendering/TextRenderingScriptBindings.h"

#include <algorithm>
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"
#include "Runtime/TextRendering/Font.h"

namespace TextRenderingScriptBindings
{
    namespace
    {
        const char kNullResultsList[] = "The results list cannot be null";

        template<class T>
        void FillList(const dynamic_array<T>& source, ScriptingClassPtr elementClass, ScriptingObjectPtr list, ScriptingExceptionRecord& exception)
        {
            if (list == nullptr)
            {
                exception.Argument("%s", kNullResultsList);
                return;
            }
            FillScriptingListWithRecords(list, elementClass, source.data(), static_cast<int>(source.size()));
        }

        template<class T>
        ScriptingArrayPtr NewArray(const dynamic_array<T>& source, ScriptingClassPtr elementClass, int count)
        {
            count = std::min(count, static_cast<int>(source.size()));
            return NewScriptingRecordArray(elementClass, sizeof(T), source.data(), count);
        }
    }

    void TextGenerator_Init(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Init<ScriptingTextGenerator>(self); }

    void TextGenerator_Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Cleanup<ScriptingTextGenerator>(self); }

    bool TextGenerator_Populate(ScriptingTextGenerator& self, ICallString str, ScriptingObjectPtr font, ColorRGBAf& color, int fontSize,
                                float scaleFactor, float lineSpacing, int style, bool richText, bool resizeTextForBestFit,
                                int resizeTextMinSize, int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow,
                                bool updateBounds, int anchor, float extentsX, float extentsY, float pivotX, float pivotY,
                                bool generateOutOfBounds, bool alignByGeometry, ScriptingExceptionRecord&)
    {
        const std::string text = str.IsNull() ? std::string() : str.AsUTF8().str();
        TextRenderingPrivate::Font* native = ScriptingObjectOfType<TextRenderingPrivate::Font>(font).GetPtr();
        ColorRGBA32 color32;
        color32.Set(color);
        // The engine's first trailing flag (colour from the text's own tags
        // only) is never a script's to set.
        ScriptingTextGenerator::GetStringRenderInfo(self, text.c_str(), native, color32, fontSize, scaleFactor, lineSpacing, style, richText,
                                                    resizeTextForBestFit, resizeTextMinSize, resizeTextMaxSize, verticalOverflow,
                                                    horizontalOverflow, updateBounds, anchor, Vector2f(extentsX, extentsY),
                                                    Vector2f(pivotX, pivotY), false, generateOutOfBounds, alignByGeometry);
        return self.IsValid();
    }

    void TextGenerator_GetVerticesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr vertices, ScriptingExceptionRecord& exception)
    {
        FillList(self.GetVertices(), GetTextRenderingScriptingClasses().uIVertex, vertices, exception);
    }

    void TextGenerator_GetCharactersInternal(ScriptingTextGenerator& self, ScriptingObjectPtr characters, ScriptingExceptionRecord& exception)
    {
        FillList(self.GetCharacters(), GetTextRenderingScriptingClasses().uICharInfo, characters, exception);
    }

    void TextGenerator_GetLinesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr lines, ScriptingExceptionRecord& exception)
    {
        FillList(self.GetLines(), GetTextRenderingScriptingClasses().uILineInfo, lines, exception);
    }

    ScriptingArrayPtr TextGenerator_GetVerticesArray(ScriptingTextGenerator& self, ScriptingExceptionRecord&)
    {
        return NewArray(self.GetVertices(), GetTextRenderingScriptingClasses().uIVertex, self.GetVertexCount());
    }

    ScriptingArrayPtr TextGenerator_GetCharactersArray(ScriptingTextGenerator& self, ScriptingExceptionRecord&)
    {
        return NewArray(self.GetCharacters(), GetTextRenderingScriptingClasses().uICharInfo, self.GetCharacterCount());
    }

    ScriptingArrayPtr TextGenerator_GetLinesArray(ScriptingTextGenerator& self, ScriptingExceptionRecord&)
    {
        return NewArray(self.GetLines(), GetTextRenderingScriptingClasses().uILineInfo, self.GetLineCount());
    }
}
