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
#include "Runtime/TextRendering/ScriptingTextGenerator.h"

namespace TextRenderingScriptBindings
{
    using TextRenderingPrivate::ScriptingTextGenerator;

    void TextGenerator_Init(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void TextGenerator_Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Lays the text out with the script's settings (a null font leaves the
    // generator invalid); answers the valid flag.
    bool TextGenerator_Populate(ScriptingTextGenerator& self, ICallString str, ScriptingObjectPtr font, ColorRGBAf& color, int fontSize,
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
