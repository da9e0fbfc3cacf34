#include "Runtime/Audio/AudioScriptingClasses.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    AudioScriptingClasses s_Classes = {nullptr, ScriptingMethodMono::Null, ScriptingMethodMono::Null};
    bool s_Filled = false;

    void FillAudioScriptingClasses()
    {
        AudioScriptingClasses c = {nullptr, ScriptingMethodMono::Null, ScriptingMethodMono::Null};
        c.audioClip = OptionalType(kEngineAssemblyName, kEngineNameSpace, "AudioClip");
        if (c.audioClip != nullptr)
        {
            c.invokePCMReaderCallback_Internal = Scripting::GetMethod(c.audioClip, "InvokePCMReaderCallback_Internal");
            c.invokePCMSetPositionCallback_Internal = Scripting::GetMethod(c.audioClip, "InvokePCMSetPositionCallback_Internal");
        }
        s_Classes = c;
        // Before the engine assembly is loaded nothing is found: the next
        // use asks again instead of keeping the empty table until a reload.
        s_Filled = c.audioClip != nullptr;
    }

    void ClearAudioScriptingClasses()
    {
        s_Classes = AudioScriptingClasses{nullptr, ScriptingMethodMono::Null, ScriptingMethodMono::Null};
        s_Filled = false;
    }
}

const AudioScriptingClasses& GetAudioScriptingClasses()
{
    static bool registered = false;
    if (!s_Filled && GetScriptingManagerPtr() != nullptr)
    {
        FillAudioScriptingClasses();
        if (!registered)
        {
            registered = true;
            SetupModuleScriptingClasses(FillAudioScriptingClasses, ClearAudioScriptingClasses);
        }
    }
    return s_Classes;
}
