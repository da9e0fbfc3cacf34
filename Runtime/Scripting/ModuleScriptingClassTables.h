#pragma once
// The script-class tables of the modules that are not built yet (canvas UI,
// animation, particles, legacy particles, terrain, navigation, 2D physics,
// text rendering), in the one form of Runtime/Scripting/ModuleScriptingClasses.h:
// their bindings and the modules themselves read them when they come; a
// module issue adds its entries to its .def and may move its pair of
// accessors into its own folder, but keeps no table of its own.
#include "Runtime/Scripting/ModuleScriptingClasses.h"

#define KORVI_UNBUILT_MODULE_SCRIPTING_CLASSES(X) \
    X(ParticleSystem) X(ParticlesLegacy) X(Physics2D) X(AI) X(Animation) X(Terrain) X(TextRendering) X(UI)

struct ParticleSystemScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/ParticleSystemScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(ParticleSystem)

struct ParticlesLegacyScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/ParticlesLegacyScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(ParticlesLegacy)

struct Physics2DScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/Physics2DScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(Physics2D)

struct AIScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(AI)

struct AnimationScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AnimationScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(Animation)

struct TerrainScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/TerrainScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(Terrain)

struct TextRenderingScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/TextRenderingScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(TextRendering)

struct UIScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/UIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(UI)

