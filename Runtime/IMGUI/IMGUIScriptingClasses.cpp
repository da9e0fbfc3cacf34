/*
 * Calls from native GUI code into managed methods, looked up through one table of classes and
 * methods. Each call fetches the table through Classes(), gives up if the table or its method is
 * missing, then adds the arguments in the managed parameter order and invokes. The calls that
 * return a value also catch a managed exception and turn it into their default answer, so callers
 * need no exception handling of their own.
 */
#include "Runtime/IMGUI/IMGUIScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

namespace
{
    void FillIMGUIScriptingClassRows(void* record)
    {
        IMGUIScriptingClasses& table = *static_cast<IMGUIScriptingClasses*>(record);
// The included row files expand against this name, so it must be defined before them and is
// undefined again after the last.
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/IMGUIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(IMGUI)

namespace
{
    const IMGUIScriptingClasses* Classes()
    {
        // Asked before the table is fetched, so that a call made too early gets null and does
        // nothing.
        if (!ModuleScriptingClassesDetail::CanFill())
            return nullptr;
        return GetIMGUIScriptingClassesPtr();
    }
}

void MakeManagedMasterEventCurrent(int displayIndex)
{
    const IMGUIScriptingClasses* classes = Classes();
    if (classes == nullptr || classes->eventInternalMakeMasterEventCurrent.IsNull())
        return;
    ScriptingInvocation invocation(classes->eventInternalMakeMasterEventCurrent);
    invocation.arguments.AddInt(displayIndex);
    invocation.Invoke();
}

void CallBeginGUI(int skinMode, int instanceID, int layoutType)
{
    const IMGUIScriptingClasses* classes = Classes();
    if (classes == nullptr || classes->guiUtilityBeginGUI.IsNull())
        return;
    ScriptingInvocation invocation(classes->guiUtilityBeginGUI);
    invocation.arguments.AddInt(skinMode);
    invocation.arguments.AddInt(instanceID);
    invocation.arguments.AddInt(layoutType);
    invocation.Invoke();
}

void CallEndGUI(int layoutType)
{
    const IMGUIScriptingClasses* classes = Classes();
    if (classes == nullptr || classes->guiUtilityEndGUI.IsNull())
        return;
    ScriptingInvocation invocation(classes->guiUtilityEndGUI);
    invocation.arguments.AddInt(layoutType);
    invocation.Invoke();
}

bool CallEndGUIFromException(ScriptingExceptionPtr exception)
{
    const IMGUIScriptingClasses* classes = Classes();
    if (classes == nullptr || classes->guiUtilityEndGUIFromException.IsNull())
        return false;
    ScriptingInvocation invocation(classes->guiUtilityEndGUIFromException);
    invocation.arguments.AddObject(reinterpret_cast<ScriptingObjectPtr>(exception));
    ScriptingExceptionPtr thrown = nullptr;
    const bool handled = invocation.Invoke<bool>(&thrown);
    // An exception thrown by the handler itself counts as not handled, whatever value came back.
    return thrown == nullptr && handled;
}

int CallGetGUITargetAttrValue(ScriptingClassPtr klass)
{
    const IMGUIScriptingClasses* classes = Classes();
    // The class is checked here because its type object is the first argument below.
    if (klass == nullptr || classes == nullptr || classes->guiTargetAttributeGetGUITargetAttrValue.IsNull())
        return -1;
    ScriptingInvocation invocation(classes->guiTargetAttributeGetGUITargetAttrValue);
    invocation.arguments.AddObject(scripting_class_get_object(klass));
    invocation.arguments.AddString("OnGUI");
    ScriptingExceptionPtr thrown = nullptr;
    const int value = invocation.Invoke<int>(&thrown);
    // After an exception the returned value means nothing, so it is replaced by -1, the same
    // answer as for a missing method.
    return thrown != nullptr ? -1 : value;
}
