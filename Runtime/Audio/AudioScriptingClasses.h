#pragma once
// The engine assembly's managed methods the audio module calls itself: a
// script-made clip's sample reader and position callbacks.
//
// Filled on first use and again at every script domain load, emptied at
// every unload (main thread). Null methods when the assembly lacks them.
#include "Runtime/Scripting/ScriptingTypes.h"

struct AudioScriptingClasses
{
    ScriptingClassPtr audioClip;
    ScriptingMethodMono invokePCMReaderCallback_Internal;
    ScriptingMethodMono invokePCMSetPositionCallback_Internal;
};

const AudioScriptingClasses& GetAudioScriptingClasses();
