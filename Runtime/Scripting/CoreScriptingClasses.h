#pragma once
// The managed classes and methods of the engine assembly (KorviEngine.dll)
// that the engine itself calls or recognises, looked up by name once per
// loaded script domain. The rows live in one list,
// artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/CoreScriptingClasses.def;
// a null member is a class or method the loaded assembly lacks (a missing
// required one was logged when the table was filled).
//
// The table is filled and cleared on the main thread while the script domain
// is set up or torn down; in between it is read without locks from any thread
// that runs while no reload can happen. A reference taken before a domain
// reload is not valid afterwards.
#include "Runtime/Scripting/ScriptingTypes.h"

struct CoreScriptingClasses
{
#define CORE_SCRIPTING_CLASS(field, kind, nameSpace, className) ScriptingClassPtr field;
#define CORE_SCRIPTING_METHOD(field, kind, nameSpace, className, methodName) ScriptingMethodMono field;
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/CoreScriptingClasses.def"
#undef CORE_SCRIPTING_CLASS
#undef CORE_SCRIPTING_METHOD
};

// The current table. Without one it fills a new table first and, the first
// time, registers FillCoreScriptingClasses/ClearCoreScriptingClasses with the
// script runtime's module class tables, so later domain loads refill it and
// unloads clear it. Never null: before the engine assembly is loaded it is an
// all-null record that nothing fills.
const CoreScriptingClasses& GetCoreScriptingClasses();
const CoreScriptingClasses* GetCoreScriptingClassesPtr();

// Allocates a new record (kMemScriptManager, 16-aligned), makes it the table
// and looks up every row in order; a record still in place is freed first.
void FillCoreScriptingClasses();
// Frees the record; the table is absent until the next fill.
void ClearCoreScriptingClasses();
