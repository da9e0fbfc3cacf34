/*
 * Builds the script-class records of eight modules, one block per module. In each block a row
 * function turns the untyped memory it is given into the module's struct and runs the module's
 * .def over it, and the macro after it makes the slot, the empty record and the accessors around
 * that function. The header includes the same .def inside the struct, so the fields declared there
 * and the rows stored here come from one list. On the first request, and again at each later fill,
 * ModuleScriptingClassesDetail::Fill hands zeroed memory to the row function.
 */
#include "Runtime/Scripting/ModuleScriptingClassTables.h"

namespace
{
    void FillParticleSystemScriptingClassRows(void* record)
    {
        // The cast holds because the macro below passes this function to Fill together with the
        // size of this very struct; a row function paired with another struct would write outside
        // its memory.
        ParticleSystemScriptingClasses& table = *static_cast<ParticleSystemScriptingClasses*>(record);
// Expands to the local variable, so it has a meaning only inside this body and is undefined before
// the body closes.
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/ParticleSystemScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
// Pastes the module name into identifiers, so the row function must be spelled exactly
// FillParticleSystemScriptingClassRows and be declared above. It stands at file scope because it
// opens an unnamed namespace of its own.
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(ParticleSystem)

namespace
{
    void FillParticlesLegacyScriptingClassRows(void* record)
    {
        ParticlesLegacyScriptingClasses& table = *static_cast<ParticlesLegacyScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/ParticlesLegacyScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(ParticlesLegacy)

namespace
{
    void FillPhysics2DScriptingClassRows(void* record)
    {
        Physics2DScriptingClasses& table = *static_cast<Physics2DScriptingClasses*>(record);
// The order of the three includes matters: the lookups give the rows their meaning, the .def lists
// them, and the end file closes the list.
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/Physics2DScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(Physics2D)

namespace
{
    void FillAIScriptingClassRows(void* record)
    {
        AIScriptingClasses& table = *static_cast<AIScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(AI)

namespace
{
    void FillAnimationScriptingClassRows(void* record)
    {
        AnimationScriptingClasses& table = *static_cast<AnimationScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AnimationScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(Animation)

namespace
{
    void FillTerrainScriptingClassRows(void* record)
    {
        TerrainScriptingClasses& table = *static_cast<TerrainScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/TerrainScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(Terrain)

namespace
{
    void FillTextRenderingScriptingClassRows(void* record)
    {
        TextRenderingScriptingClasses& table = *static_cast<TextRenderingScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/TextRenderingScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(TextRendering)

namespace
{
    void FillUIScriptingClassRows(void* record)
    {
        UIScriptingClasses& table = *static_cast<UIScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/UIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}
// Every module has its own slot, so filling or clearing this one leaves the other records alone.
KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(UI)

