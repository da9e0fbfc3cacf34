#pragma once
// The script-class tables of the modules: per module the managed classes and
// methods of the engine assembly (KorviEngine.dll) that its bindings and the
// module itself use, with the positions of the fields native code reads and
// writes inside them, looked up by name (never assumed: offsets and element
// sizes differ between word sizes).
//
// A table's rows live in one list,
// artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/<Module>ScriptingClasses.def,
// in the row form of CoreScriptingClasses.def:
//   MODULE_SCRIPTING_CLASS(field, Kind, "Namespace", "Class")        a class, "Outer/Inner" nested
//   MODULE_SCRIPTING_METHOD(field, Kind, "Namespace", "Class", "Method")
//   MODULE_SCRIPTING_GROUP(flag, classField)                         opens a group of positions of the class
//   MODULE_SCRIPTING_FIELD_OFFSET(field, classField, "m_Field", nativeSize, flag)
//                                   from an object's start (a class's field)
//   MODULE_SCRIPTING_ELEMENT_FIELD_OFFSET(field, classField, "m_Field", nativeSize, flag)
//                                   from a value's start (an array element, a ref argument)
//   MODULE_SCRIPTING_ELEMENT_SIZE(field, classField, flag)          the class's array element size
//   MODULE_SCRIPTING_GROUP_END(flag, classField, "message")         logs the message when the class exists
//                                                                    but a position of the group is missing
// Kind Require logs "Unable to find type [%s]%s.%s" (or "Unable to find
// method %s in [%s]%s.%s") at every fill that misses the entry; Optional
// leaves it null without a word. Every entry is stored, null included. A
// group's flag is true when its class and every position of the group were
// found with the native size given; readers test the flag, never a position.
//
// Life cycle, per module: no table until the first Get<Module>ScriptingClasses
// once the engine assembly is loaded (before that, and for a module nobody
// asks, an all-null record and nothing allocated); then a record on the
// script-manager label, 16-aligned, whose fill and clear callbacks are
// registered with the script manager once per process, so every script
// domain load refills it (a fill frees the record it replaces) and every
// unload frees it. Main thread only; the record is read without locks by
// code that runs while no reload can happen.
#include <atomic>
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

struct ModuleScriptingClassesSlot
{
    std::atomic<void*> table{nullptr};
    bool callbacksRegistered = false;
};

namespace ModuleScriptingClassesDetail
{
    const bool kRequire = true;
    const bool kOptional = false;

    ScriptingClassPtr LookUpType(bool required, const char* nameSpace, const char* className);
    ScriptingMethodMono LookUpMethod(bool required, const char* nameSpace, const char* className, const char* methodName);
    // The field's offset from its object's start (element: from its value's
    // start); false when the class lacks it or its size is not nativeSize.
    bool FieldOffset(ScriptingClassPtr klass, const char* name, size_t nativeSize, bool element, size_t& offset);
    bool ElementSize(ScriptingClassPtr klass, int& size);
    void ReportIncompleteGroup(ScriptingClassPtr klass, bool complete, const char* message);

    void Fill(ModuleScriptingClassesSlot& slot, size_t size, void (*fillRows)(void* table));
    void Clear(ModuleScriptingClassesSlot& slot);
    const void* Get(ModuleScriptingClassesSlot& slot, void (*fill)(), void (*clear)(), const void* empty);
    // Whether the engine assembly is loaded (a table can be filled).
    bool CanFill();
}

// Engine code that invokes a required method entry tests it first: a null
// entry (the loaded assembly lacks the method; the fill logged that) is not
// invoked, and the first skip in the process logs what does not happen.
// True when the method can be invoked.
bool IsModuleScriptingMethodAvailable(const ScriptingMethodMono& method, std::atomic<bool>& reported, const char* consequence);

// Declares a module's accessors: Get<Module>ScriptingClasses(Ptr) build
// the table on first use; Fill/Clear<Module>ScriptingClasses are the
// callbacks the script manager runs.
#define KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(MODULE) \
    const MODULE##ScriptingClasses* Get##MODULE##ScriptingClassesPtr(); \
    const MODULE##ScriptingClasses& Get##MODULE##ScriptingClasses(); \
    void Fill##MODULE##ScriptingClasses(); \
    void Clear##MODULE##ScriptingClasses();

// Defines them, given Fill<Module>ScriptingClassRows(void*) (made with
// ModuleScriptingClassLookups.inl over the module's .def).
#define KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(MODULE) \
    namespace \
    { \
        ModuleScriptingClassesSlot s_##MODULE##ScriptingClassesSlot; \
        const MODULE##ScriptingClasses s_No##MODULE##ScriptingClasses = {}; \
    } \
    void Fill##MODULE##ScriptingClasses() \
    { \
        ModuleScriptingClassesDetail::Fill(s_##MODULE##ScriptingClassesSlot, sizeof(MODULE##ScriptingClasses), \
                                           &Fill##MODULE##ScriptingClassRows); \
    } \
    void Clear##MODULE##ScriptingClasses() { ModuleScriptingClassesDetail::Clear(s_##MODULE##ScriptingClassesSlot); } \
    const MODULE##ScriptingClasses* Get##MODULE##ScriptingClassesPtr() \
    { \
        return static_cast<const MODULE##ScriptingClasses*>(ModuleScriptingClassesDetail::Get( \
            s_##MODULE##ScriptingClassesSlot, &Fill##MODULE##ScriptingClasses, &Clear##MODULE##ScriptingClasses, \
            &s_No##MODULE##ScriptingClasses)); \
    } \
    const MODULE##ScriptingClasses& Get##MODULE##ScriptingClasses() { return *Get##MODULE##ScriptingClassesPtr(); }
