/*
 * Builds the audio module's script-class table by expanding the shared row list, with
 * KORVI_MODULE_TABLE naming the record that the rows are to fill.
 */
#include "Runtime/Audio/AudioScriptingClasses.h"

namespace
{
    void FillAudioScriptingClassRows(void* record)
    {
        AudioScriptingClasses& table = *static_cast<AudioScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AudioScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}

KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(Audio)
