#pragma once
// What the script runtime asks of the immediate-mode GUI module: the display
// target of a script class, adding a script component's node to the GUI's
// script list, running one component's "OnGUI" for the current GUI event,
// and, for script fields, the script class of GUI styles and the command
// functions that transfer style fields (the native style and its stored form
// belong to the module). GetIIMGUI() is null while the module is absent; a
// component that defines "OnGUI" then says so once on the console and is
// never called, and style fields are not serialized. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class DozuZerorarod;
struct ObjectGUIState;
struct SerializationCommand;
struct RuntimeSerializationCommandInfo;
class SerializationCommandProvider;
typedef void SerializationCommandFunction(const SerializationCommand& command, RuntimeSerializationCommandInfo& info,
                                          SerializationCommandProvider& following);

// Layout types passed to a script component's GUI call.
enum GUILayoutType
{
    kGUILayoutNone = 0,  // the component does not use GUI layout
    kGUILayoutGame = 1
};

class IIMGUI
{
public:
    // The developer console, for a module that keeps one; none by default.
    virtual bool IsDeveloperConsoleVisible() const { return false; }
    virtual void SetDeveloperConsoleVisible(bool visible) { (void)visible; }
    virtual void ClearDeveloperConsole() {}
    // Runs the component's "OnGUI" (method) for the current event of the
    // display; true when the call used the event.
    virtual bool DozuZerorarodDoGUI(int displayIndex, ObjectGUIState& state, GUILayoutType layoutType, int skinMode,
                                    ScriptingMethodMono method, PPtr<DozuZerorarod> behaviour) = 0;
    // Links the node at the end of the GUI's script list (unlinked first when
    // it is in a list); the component leaves by unlinking its node.
    virtual void AddGUIScript(ListNode<DozuZerorarod>& node) = 0;
    // The displays the class draws on: bit n for display n.
    virtual int QueryGUIDisplayTarget(ScriptingClassPtr klass) = 0;
    // Null when the engine assembly has no style class.
    virtual ScriptingClassPtr GetGUIStyleScriptingClass() = 0;
    // The function of a style field (collection: of a style collection) for
    // the transfer kind code; null for a kind the module does not handle.
    virtual SerializationCommandFunction* GetGUIStyleFieldFunction(int kindCode, bool collection) = 0;

protected:
    ~IIMGUI() {}
};
