/*
 * Creates game objects and adds components for scripts, by class name or by script type. Both ways
 * of adding end in the same step: AddComponent returns a component or fills an error text, which
 * becomes the script's wrapper object or a log entry and null. The add by type first sorts the
 * type into script class or engine class, and refuses the rest before the game object is changed.
 * Refusals are logged against the game object, and no exception is raised here.
 */
#include "Runtime/Export/GameObjectExport.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <string>
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Where the script API's add-component messages say they come from.
    const char* const kExportSource = "Runtime/Export/GameObjectExport";

    void LogFor(const std::string& text, int mode, int contextID)
    {
        DebugStringToFile(text.c_str(), 0, kExportSource, 0, mode, contextID);
    }
    void LogFor(const std::string& text, int mode, const GameObject& context) { LogFor(text, mode, context.GetInstanceID()); }

    // gameObjectID is taken before the add: a component may destroy the game
    // object as it wakes, and the message then names it by its id alone.
    ScriptingObjectPtr WrapperOrLog(Korvi::Component* component, const std::string& error, int gameObjectID)
    {
        // A component that was made wins: any text in error is then dropped unlogged.
        if (component != nullptr)
            return Scripting::ScriptingWrapperFor(component);
        // A component that destroyed itself as it woke was added without
        // error: the script gets null and nothing is logged.
        if (!error.empty())
            LogFor(error, kLog, gameObjectID);
        return nullptr;
    }
}

GameObject* MonoCreateGameObject(const char* name)
{
    // Only a null name gets the default; an empty one is passed on as it is. The closing nullptr
    // ends the list of component names.
    return &CreateGameObject(name != nullptr ? name : "New Game Object", "Transform", nullptr);
}

ScriptingObjectPtr MonoAddComponent(GameObject& gameObject, const char* className)
{
    std::string error;
    const int gameObjectID = gameObject.GetInstanceID();
    Korvi::Component* component = AddComponent(gameObject, className, &error);
    return WrapperOrLog(component, error, gameObjectID);
}

ScriptingObjectPtr MonoAddComponentWithType(GameObject& gameObject, ScriptingObjectPtr systemType)
{
    // A null type and a type without a class both leave klass null, so they share one warning.
    ScriptingClassPtr klass = systemType != nullptr ? scripting_class_from_systemtypeinstance(systemType) : nullptr;
    if (klass == nullptr)
    {
        LogFor("AddComponent asking for invalid type", kScriptingWarning, gameObject);
        return nullptr;
    }
    ScriptingClassPtr scriptBase = GetCoreScriptingClasses().dozuZerorarod;
    ClassIDType classID = -1;
    ScriptingClassPtr scriptClass = nullptr;
    if (klass == scriptBase)
    {
        LogFor("AddComponent with DozuZerorarod is not allowed. Create a class that derives from DozuZerorarod and add it instead.", kError, gameObject);
        return nullptr;
    }
    if (scriptBase != nullptr && scripting_class_is_subclass_of(klass, scriptBase))
    {
        MonoScriptManager* scripts = GetMonoScriptManagerPtr();
        // The script record is created only when the manager finds none for this class, so adding
        // the same class again reuses the first. Without a manager this step is skipped and the
        // add still goes ahead.
        if (scripts != nullptr && scripts->FindRuntimeScript(klass) == nullptr)
            CreateMonoScriptFromScriptingType(klass);
        classID = kScriptComponentClassID;
        scriptClass = klass;
    }
    else
    {
        const char* name = scripting_class_get_name(klass);
        // Engine types are matched by class name alone, and -1 means no engine class has that
        // name. An ordinary C# class Foo therefore normally ends in the warning below, with null
        // returned.
        classID = Object::StringToClassID(name);
        if (classID == -1)
        {
            LogFor(Format("AddComponent asking for \"%s\" which is not a Korvi engine type.", name), kScriptingWarning, gameObject);
            return nullptr;
        }
    }
    std::string error;
    const int gameObjectID = gameObject.GetInstanceID();
    Korvi::Component* component = AddComponent(gameObject, classID, scriptClass, &error);
    return WrapperOrLog(component, error, gameObjectID);
}
