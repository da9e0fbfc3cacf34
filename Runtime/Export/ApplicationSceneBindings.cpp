#include "Runtime/Export/ApplicationSceneBindings.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ApplicationBindings
{
    ScriptingStringPtr GetDataPath() { return scripting_string_new(GetAppDataPath().c_str()); }
    ScriptingStringPtr GetStreamingAssetsPath() { return scripting_string_new(::GetStreamingAssetsPath().c_str()); }
    ScriptingStringPtr GetPersistentDataPath() { return scripting_string_new(GetPersistentDataPathApplicationSpecific().c_str()); }
    ScriptingStringPtr GetTemporaryCachePath() { return scripting_string_new(GetTemporaryCachePathApplicationSpecific().c_str()); }

    void Quit()
    {
        if (InputManager* input = GetInputManagerPtr())
            input->QuitApplication();
    }

    void CancelQuit()
    {
        if (InputManager* input = GetInputManagerPtr())
            input->CancelQuitApplication();
    }

    void ExternalCall(ICallString text)
    {
        const std::string call = text.AsUTF8();
        KORVI_LOG_FORMATTED(kLog, 0, "External Call: %s", call.c_str());
    }
}

namespace SceneBindings
{
    KorviScene* Resolve(int handle)
    {
        if (handle == 0)
            return nullptr;
        RuntimeSceneManager& scenes = GetSceneManager();
        for (int i = 0; i < scenes.GetSceneCount(); i++)
            if (scenes.GetSceneAt(i)->GetHandle() == handle)
                return scenes.GetSceneAt(i);
        return nullptr;
    }

    bool IsValid(int handle) { return Resolve(handle) != nullptr; }

    ScriptingStringPtr GetPath(int handle)
    {
        KorviScene* scene = Resolve(handle);
        return scene != nullptr ? scripting_string_new(scene->GetPath().c_str()) : nullptr;
    }

    ScriptingStringPtr GetName(int handle)
    {
        KorviScene* scene = Resolve(handle);
        return scene != nullptr ? scripting_string_new(scene->GetName().c_str()) : nullptr;
    }

    int GetActiveSceneHandle()
    {
        KorviScene* scene = GetSceneManager().GetActiveScene();
        return scene != nullptr ? scene->GetHandle() : 0;
    }

    int GetSceneHandleByName(ICallString name)
    {
        KorviScene* scene = GetSceneManager().FindSceneByName(core::string(name.AsUTF8().c_str()));
        return scene != nullptr ? scene->GetHandle() : 0;
    }

    void GetSceneAt(int index, int& handle, ScriptingExceptionRecord& exception)
    {
        RuntimeSceneManager& scenes = GetSceneManager();
        if (index < 0 || index >= scenes.GetSceneCount())
        {
            exception.OutOfRange("Scene index \"%d\" is out of range.", index);
            return;
        }
        handle = scenes.GetSceneAt(index)->GetHandle();
    }
}
