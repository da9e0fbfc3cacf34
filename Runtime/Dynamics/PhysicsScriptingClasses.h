#pragma once
// The 3D physics module's script-class table: the managed classes of the
// engine assembly that 3D physics fills itself, with where their data fields
// lie: the collision a script's collision message receives and its contact
// points, and the classes of the queries (the script ray-cast hit, the
// controller hit and the wheel hit), and the cloth's sphere-collider pair.
// Rows: PhysicsScriptingClasses.def; life cycle and row rules:
// Runtime/Scripting/ModuleScriptingClasses.h. Each group of positions has
// its flag (`complete` for the collision and its contacts): nothing is
// written into a class whose flag is false.
#include <cstddef>
#include "Runtime/Scripting/ModuleScriptingClasses.h"

struct PhysicsScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/PhysicsScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};

KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(Physics)
