/*
 * Turns managed GUIContent objects into native ones: the texts are borrowed from the managed
 * strings, and the image is kept as an instance ID that GetImage resolves on demand.
 * MonoGUIContentToTempNative sends each conversion through one scratch object created on first
 * use, so a second call overwrites the first call's result.
 */
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    GUIContent* s_TempContent = nullptr;

    // Fields are found by name on the object's own class, never assumed.
    ScriptingObjectPtr ReferenceField(ScriptingObjectPtr object, const char* name)
    {
        ScriptingFieldPtr field = scripting_class_get_field_from_name(scripting_object_get_class(object), name);
        // A missing field reads the same as one that holds null, so callers need only one null
        // test.
        if (field == nullptr)
            return nullptr;
        ScriptingObjectPtr value = nullptr;
        mono_field_get_value(object, field, &value);
        return value;
    }

    // Frees the scratch content when the program's static objects are destroyed.
    struct TempContentCleanup
    {
        ~TempContentCleanup()
        {
            delete s_TempContent;
            s_TempContent = nullptr;
        }
    } s_TempContentCleanup;
}

GUIContent::GUIContent(const char* text, const char* tooltip) : m_Text(text), m_Tooltip(tooltip)
{
}

Texture* GUIContent::GetImage() const
{
    return dynamic_pptr_cast<Texture*>(m_Image);
}

void MonoGUIContentToNative(ScriptingObjectPtr managed, GUIContent& content)
{
    if (managed == nullptr)
    {
        WarningString("GUIContent is null. Use GUIContent.none.");
        // All three members are reset, because the scratch content may still hold the previous
        // call's strings and image.
        content.m_Text = UTF16String();
        content.m_Tooltip = UTF16String();
        content.m_Image = PPtr<Object>();
        return;
    }
    content.m_Text.BorrowString(reinterpret_cast<ScriptingStringPtr>(ReferenceField(managed, "m_Text")));
    content.m_Tooltip.BorrowString(reinterpret_cast<ScriptingStringPtr>(ReferenceField(managed, "m_Tooltip")));
    ScriptingObjectPtr image = ReferenceField(managed, "m_Image");
    // A wrapper without a native object behind it ends as ID 0, just like no image.
    Object* native = image != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(image)) : nullptr;
    content.m_Image.SetInstanceID(native != nullptr ? native->GetInstanceID() : 0);
}

GUIContent* MonoGUIContentToTempNative(ScriptingObjectPtr managed)
{
    if (s_TempContent == nullptr)
        s_TempContent = new GUIContent();
    MonoGUIContentToNative(managed, *s_TempContent);
    return s_TempContent;
}
