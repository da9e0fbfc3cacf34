#pragma once
// What a GUI control shows: a text, a tooltip and an image. A content made
// from a managed GUIContent borrows the managed strings' characters and is
// valid only during the native call that made it. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/UTF16String.h"

class Texture;

struct GUIContent
{
    UTF16String m_Text;
    UTF16String m_Tooltip;
    PPtr<Object> m_Image;  // a Texture, by instance ID

    GUIContent() {}
    // Owned copies of UTF-8 texts (native callers: the console, tests).
    explicit GUIContent(const char* text, const char* tooltip = "");
    Texture* GetImage() const;
};

// A null managed content gives empty texts and no image, with one warning
// ("GUIContent is null. Use GUIContent.none.").
void MonoGUIContentToNative(ScriptingObjectPtr managedContent, GUIContent& content);
// Into a shared scratch content, valid until the next call.
GUIContent* MonoGUIContentToTempNative(ScriptingObjectPtr managedContent);
