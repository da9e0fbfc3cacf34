#pragma once
// The immediate-mode GUI's part in script fields: it tells the scripting
// layer which script class is the GUI style and transfers style fields
// through the native style's stored form (GUIStyle.h), calling the style
// object's "InternalOnAfterDeserialize" after every read (for a collection,
// on each element once the whole array is filled). Installed as the IIMGUI
// module interface; main thread, before scripts are transferred.
class IIMGUI;

// Sets the module interface; idempotent.
void InitializeGUIStyleScriptFields();
// Clears it when it is this module's.
void CleanupGUIStyleScriptFields();
IIMGUI* GetGUIStyleScriptFieldsInterface();
