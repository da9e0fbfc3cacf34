/*
 * Carries script calls on fonts, GUI text and text generators into the native objects, turning
 * script strings, arrays and structs into native values and the results back again. Font calls
 * either replace the font's whole character table or go through its texture cache, where a
 * character has to be requested before its info can be read. A text generator is set up by Init,
 * laid out by Populate, read through the list or array getters, and released by Dispose. The
 * getters read the arrays and counts that the last Populate left in the generator, so they lay
 * nothing out themselves.
 */
#include "Runtime/TextRendering/TextRenderingScriptBindings.h"

#include <algorithm>
#include <cstring>
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace TextRenderingScriptBindings
{
    namespace
    {
        const char kNullResultsList[] = "The results list cannot be null";

        // The list gets the first count records: the generator's count,
        // 0 after a layout that produced nothing (its arrays keep the last
        // result, which must not come back).
        template<class T>
        void FillList(const dynamic_array<T>& source, int count, ScriptingClassPtr elementClass, ScriptingObjectPtr list,
                      ScriptingExceptionRecord& exception)
        {
            // The error is stored in the exception record and control comes back here, so the
            // return is what keeps a null list away from the fill below.
            if (list == nullptr)
            {
                exception.Argument("%s", kNullResultsList);
                return;
            }
            // Clamped at both ends: with 8 records in the array, a count of 10 becomes 8 and a
            // count of -1 becomes 0, so the fill stays inside the source.
            count = std::max(0, std::min(count, static_cast<int>(source.size())));
            FillScriptingListWithRecords(list, elementClass, source.data(), count);
        }

        // The counterpart of FillList for callers that pass no list: it allocates a script array
        // on each call, so there is no null target to report.
        template<class T>
        ScriptingArrayPtr NewArray(const dynamic_array<T>& source, ScriptingClassPtr elementClass, int count)
        {
            count = std::min(count, static_cast<int>(source.size()));
            // The element size comes from T while the class is passed separately. The two must
            // describe the same record layout, and nothing here checks that they do.
            return NewScriptingRecordArray(elementClass, sizeof(T), source.data(), count);
        }
    }

    namespace
    {
        // A null script array gives an empty result, so callers need no check of their own. The
        // result uses the temporary allocator and is meant to be consumed within the binding call.
        dynamic_array<core::string> StringsOf(ScriptingArrayPtr array)
        {
            dynamic_array<core::string> names(kMemTempAlloc);
            MonoArray* strings = reinterpret_cast<MonoArray*>(array);
            const uintptr_t count = strings != nullptr ? mono_array_length(strings) : 0;
            for (uintptr_t i = 0; i < count; ++i)
                names.push_back(core::string(MonoStringToCpp(reinterpret_cast<ScriptingStringPtr>(mono_array_get(strings, MonoString*, i))).c_str()));
            return names;
        }
    }

    // A getter that can write: when instantiating yields a different material, that instance is
    // stored on the component, so later reads start from it and not from the shared one.
    ScriptingObjectPtr GUIText_GetMaterial(TextRenderingPrivate::GUIText& self, ScriptingExceptionRecord&)
    {
        Material* material = self.GetMaterial();
        // With no material of its own the component falls back to the built-in font material. If
        // that is missing too, the script gets null and nothing is instantiated.
        if (material == nullptr)
            material = dynamic_pptr_cast<Material*>(GetBuiltinResourceManager().GetResource(Material::GetClassIDStatic(), "Font.mat"));
        if (material == nullptr)
            return nullptr;
        Material* instance = Material::GetInstantiatedMaterial(material, self, false);
        // Getting the same pointer back means there is nothing new to store, so the setter is
        // skipped.
        if (instance != material)
            self.SetMaterial(instance);
        return Scripting::ScriptingWrapperFor(instance);
    }

    ScriptingArrayPtr Font_GetOSInstalledFontNames(ScriptingExceptionRecord&)
    {
        dynamic_array<core::string> names(kMemTempAlloc);
        TextRenderingPrivate::Font::GetOSFontNames(names);
        return StringVectorToScripting(names);
    }

    void Font_Internal_CreateFont(ScriptingObjectOfType<TextRenderingPrivate::Font> self, ICallString name, ScriptingExceptionRecord&)
    {
        // Copied into a local because the callback below captures it by reference. A null name
        // becomes an empty one.
        const std::string text = name.IsNull() ? std::string() : name.AsUTF8().str();
        CreateObjectFromScript<TextRenderingPrivate::Font>(self.GetScriptingObject(), kScriptCreatedSmartReset,
                                                           [&](TextRenderingPrivate::Font& font) { font.SetName(text.c_str()); });
    }

    void Font_Internal_CreateDynamicFont(ScriptingObjectOfType<TextRenderingPrivate::Font> self, ScriptingArrayPtr names, int size, ScriptingExceptionRecord&)
    {
        // Here the font is created first and the script's wrapper is tied to it afterwards, unlike
        // Font_Internal_CreateFont, which hands the wrapper to the creation call. If creation
        // returns null, the wrapper is left unconnected.
        if (TextRenderingPrivate::Font* font = TextRenderingPrivate::Font::CreateDynamicFont(StringsOf(names), size))
            Scripting::ConnectScriptingWrapperToObject(self.GetScriptingObject(), font);
    }

    ScriptingArrayPtr Font_GetFontNames(TextRenderingPrivate::Font& self, ScriptingExceptionRecord&)
    {
        return StringVectorToScripting(self.GetFontNames());
    }

    void Font_SetFontNames(TextRenderingPrivate::Font& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
    {
        // A null array arrives as an empty list, so it replaces the names with none.
        self.SetFontNames(StringsOf(value));
    }

    ScriptingArrayPtr Font_GetCharacterInfo(TextRenderingPrivate::Font& self, ScriptingExceptionRecord&)
    {
        const TextRenderingPrivate::Font::CharacterInfos& rects = self.GetCharacterRects();
        ScriptingClassPtr elementClass = GetTextRenderingScriptingClasses().characterInfo;
        if (elementClass == nullptr)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(elementClass, sizeof(ScriptingCharacterInfo), rects.size());
        // Fields are copied one by one because the script struct is a separate type from the
        // font's record. The unsigned index and style are cast to the signed types scripts see.
        WriteScriptingStructArray<ScriptingCharacterInfo>(array, 0, static_cast<int>(rects.size()), false,
                                                          [&](ScriptingCharacterInfo& out, int i) {
                                                              const TextRenderingPrivate::Font::CharacterInfo& in = rects[size_t(i)];
                                                              out.index = int32_t(in.index);
                                                              out.uv = in.uv;
                                                              out.vert = in.vert;
                                                              out.advance = in.advance;
                                                              out.size = in.size;
                                                              out.style = int32_t(in.style);
                                                              out.flipped = in.flipped;
                                                          });
        return array;
    }

    // Replaces the font's whole character table and does not merge into it.
    void Font_SetCharacterInfo(TextRenderingPrivate::Font& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
    {
        const int count = scripting_array_length_safe(value);
        ScriptingClassPtr elementClass = nullptr;
        int length = 0;
        // The count test comes first, so a null or empty array never reaches StructArrayTarget.
        // That call supplies the length the loop uses and refuses arrays it cannot read as this
        // struct.
        const bool readable = count > 0 && ScriptingCollectionDetail::StructArrayTarget(value, sizeof(ScriptingCharacterInfo), elementClass, length);
        TextRenderingPrivate::Font::CharacterInfos& rects = self.GetCharacterRects();
        // Cleared whether or not the array is readable, so null, empty or unreadable input leaves
        // the font with no characters.
        rects.clear();
        for (int i = 0; readable && i < length; ++i)
        {
            ScriptingCharacterInfo in;
            std::memcpy(&in, ScriptingCollectionDetail::ElementAddress(value, i, sizeof(in)), sizeof(in));
            TextRenderingPrivate::Font::CharacterInfo info;
            // The reverse of the cast in Font_GetCharacterInfo, so values survive the round trip:
            // 4294967295 reads as -1 in script and is stored as 4294967295 again.
            info.index = uint32_t(in.index);
            info.uv = in.uv;
            info.vert = in.vert;
            info.advance = in.advance;
            info.size = in.size;
            info.style = uint32_t(in.style);
            info.flipped = in.flipped;
            rects.push_back(info);
        }
        // The records were edited directly through the reference, so the font has to be told
        // afterwards. This must follow the loop, and it also runs when the table was only emptied.
        self.CacheRects();
    }

    void Font_RequestCharactersInTexture(TextRenderingPrivate::Font& self, ICallString characters, int size, int style, ScriptingExceptionRecord&)
    {
        // Null is tested before the length is asked for. Either case is a quiet no-op.
        if (characters.IsNull() || characters.Length() == 0)
            return;
        // The length is passed explicitly with the raw buffer. The 1.0f matches the one used in
        // Font_GetCharacterInfoOf, so a character requested here is looked up there under the same
        // size, style and scale.
        self.CacheFontForText(characters.GetRawCharBuffer(), characters.Length(), size, 1.0f, uint32_t(style), nullptr);
    }

    bool Font_GetCharacterInfoOf(TextRenderingPrivate::Font& self, uint16_t ch, ScriptingCharacterInfo& info, int size, int style,
                                 ScriptingExceptionRecord&)
    {
        // Only looks the character up and does not request it. On false, info is left exactly as
        // the caller passed it.
        if (!self.HasCharacterInTexture(ch, size, uint32_t(style), 1.0f))
            return false;
        // Index, size and style echo the request, so a size of 0 comes back as 0. The glyph's
        // rectangles, flip flag and advance are what the font fills in.
        info.index = ch;
        info.size = size;
        info.style = style;
        self.GetCharacterRenderInfo(ch, size, uint32_t(style), 1.0f, info.vert, info.uv, info.flipped);
        info.advance = self.GetCharacterAdvance(ch, size, uint32_t(style), 1.0f);
        return true;
    }

    // Has to run before Populate or the getters, which work on the native generator held by the
    // script object. Dispose is its pair.
    void TextGenerator_Init(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Init<ScriptingTextGenerator>(self); }

    void TextGenerator_Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Cleanup<ScriptingTextGenerator>(self); }

    bool TextGenerator_Populate(ScriptingTextGenerator& self, ICallString str, ScriptingObjectOfType<TextRenderingPrivate::Font> font, ColorRGBAf& color, int fontSize,
                                float scaleFactor, float lineSpacing, int style, bool richText, bool resizeTextForBestFit,
                                int resizeTextMinSize, int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow,
                                bool updateBounds, int anchor, float extentsX, float extentsY, float pivotX, float pivotY,
                                bool generateOutOfBounds, bool alignByGeometry, ScriptingExceptionRecord&)
    {
        // The local string keeps the UTF-8 bytes alive while the layout call uses their pointer. A
        // null string is laid out as empty text.
        const std::string text = str.IsNull() ? std::string() : str.AsUTF8().str();
        TextRenderingPrivate::Font* native = font.GetPtr();
        ColorRGBA32 color32;
        color32.Set(color);
        // The engine's first trailing flag (colour from the text's own tags
        // only) is never a script's to set.
        ScriptingTextGenerator::GetStringRenderInfo(self, text.c_str(), native, color32, fontSize, scaleFactor, lineSpacing, style, richText,
                                                    resizeTextForBestFit, resizeTextMinSize, resizeTextMaxSize, verticalOverflow,
                                                    horizontalOverflow, updateBounds, anchor, Vector2f(extentsX, extentsY),
                                                    Vector2f(pivotX, pivotY), false, generateOutOfBounds, alignByGeometry);
        // Success is read from the generator's own state after the layout, not from the layout
        // call's return value.
        return self.IsValid();
    }

    void TextGenerator_GetVerticesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr vertices, ScriptingExceptionRecord& exception)
    {
        // The count comes from the generator and not from the array: if an earlier layout left 400
        // vertices and the latest produced none, the list receives 0.
        FillList(self.GetVertices(), self.GetVertexCount(), GetTextRenderingScriptingClasses().uIVertex, vertices, exception);
    }

    void TextGenerator_GetCharactersInternal(ScriptingTextGenerator& self, ScriptingObjectPtr characters, ScriptingExceptionRecord& exception)
    {
        FillList(self.GetCharacters(), self.GetCharacterCount(), GetTextRenderingScriptingClasses().uICharInfo, characters, exception);
    }

    void TextGenerator_GetLinesInternal(ScriptingTextGenerator& self, ScriptingObjectPtr lines, ScriptingExceptionRecord& exception)
    {
        FillList(self.GetLines(), self.GetLineCount(), GetTextRenderingScriptingClasses().uILineInfo, lines, exception);
    }

    ScriptingArrayPtr TextGenerator_GetVerticesArray(ScriptingTextGenerator& self, ScriptingExceptionRecord&)
    {
        // Takes the same vertices and count as the list version, but returns them in a newly
        // allocated array.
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
