/*
 * Supplies the script-side pieces for transferring GUI style fields: the style's script class and,
 * for a transfer kind, the function that moves one style or a collection of them. The kind code
 * selects a concrete transfer type, and the templates bind that type to the native style and to a
 * hook run on the managed object. Either entry point can answer null, so callers have to check
 * before using the result.
 */
#include "Runtime/IMGUI/GUIStyleScriptFields.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIScriptingClasses.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransferFunctions.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
    // The managed style refreshes itself after a read; the method is looked
    // up on every call (styles are read rarely, and classes may reload).
    struct GUIStyleAfterDeserialize
    {
        static void AfterDeserialize(ScriptingObjectPtr style)
        {
            if (style == nullptr)
                return;
            // The zero asks for the overload without parameters. A class lacking the method is
            // accepted, and the style simply stays as it was read.
            ScriptingMethodMono method = scripting_class_get_method_from_name(scripting_object_get_class(style), "InternalOnAfterDeserialize", 0);
            if (method.IsNull())
                return;
            ScriptingExceptionPtr exception = nullptr;
            scripting_method_invoke(method, style, nullptr, &exception);
            // The exception is caught and logged here, so the hook returns normally and a failing
            // style does not throw into the transfer that called it.
            if (exception != nullptr)
                Scripting::LogException(exception, 0);
        }
    };

    template<class T>
    SerializationCommandFunction* StyleFunction(bool collection)
    {
        using namespace ScriptFieldTransferImpl;
        return collection ? &TransferArray_NativeClass<T, GUIStyle, GUIStyleAfterDeserialize>
                          : &Transfer_NativeClass<T, GUIStyle, GUIStyleAfterDeserialize>;
    }
}

ScriptingClassPtr GetGUIStyleScriptingClass()
{
    if (!ModuleScriptingClassesDetail::CanFill())
        return nullptr;
    return GetIMGUIScriptingClasses().guiStyle;
}

SerializationCommandFunction* GetGUIStyleFieldFunction(int kindCode, bool collection)
{
    // Every case returns the same pointer type, so the type no longer shows which transfer the
    // function expects. The kind code must match the transfer object later passed to it.
    switch (kindCode)
    {
        case kSerializationKindStreamedRead: return StyleFunction<StreamedBinaryRead<false> >(collection);
        case kSerializationKindStreamedReadSwapped: return StyleFunction<StreamedBinaryRead<true> >(collection);
        case kSerializationKindStreamedWrite: return StyleFunction<StreamedBinaryWrite<false> >(collection);
        case kSerializationKindSafeRead: return StyleFunction<SafeBinaryRead>(collection);
        case kSerializationKindProxy: return StyleFunction<ProxyTransfer>(collection);
        case kSerializationKindRemap: return StyleFunction<RemapPPtrTransfer>(collection);
        default: return nullptr;
    }
}
