#pragma once
// What the scripting layer asks of the immediate-mode GUI module: the
// script class of GUI styles, and the command functions that transfer style
// fields (the native style and its stored form belong to the module).
// GetIIMGUI() is null while the module is absent; style fields are then
// not serialized.
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Scripting/ScriptingTypes.h"

struct SerializationCommand;
struct RuntimeSerializationCommandInfo;
class SerializationCommandProvider;
typedef void SerializationCommandFunction(const SerializationCommand& command, RuntimeSerializationCommandInfo& info,
                                          SerializationCommandProvider& following);

class IIMGUI
{
public:
    virtual ~IIMGUI() {}
    // Null when the engine assembly has no style class.
    virtual ScriptingClassPtr GetGUIStyleScriptingClass() = 0;
    // The function of a style field (collection: of a style collection) for
    // the transfer kind code; null for a kind the module does not handle.
    virtual SerializationCommandFunction* GetGUIStyleFieldFunction(int kindCode, bool collection) = 0;
};
