/*
 * Lets script code read and change application-wide state and work with scenes, through free
 * functions over the engine's managers that convert arguments and results between managed and
 * native form. Where a manager may be absent, the pointer is tested and a fixed default is
 * answered. Scenes cross to scripts as integer handles, which Resolve turns back into a pointer
 * for the length of one call. A failure the script must see goes into the exception record before
 * anything has been changed. In the other direction, three scene callbacks, registered at runtime
 * initialization and removed at cleanup, invoke managed scene manager methods on the main thread.
 */
#include "Runtime/Export/ApplicationSceneBindings.h"
#include <csignal>
#include <cstdlib>
#include <vector>
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Export/ScriptingAsyncOperation.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/ApplicationInfo.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/UserAuthorizationManager.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kApplicationBindingsSource[] = "artifacts/generated/common/runtime/KorviEngineApplicationBindings.gen";
}

namespace ApplicationBindings
{
    namespace
    {
        // The text crosses as a C string, so anything after an embedded NUL does not reach the
        // managed string.
        ScriptingStringPtr NewString(const core::string& text) { return scripting_string_new(text.c_str()); }

        // The player settings' string, empty without player settings.
        template<class Member>
        ScriptingStringPtr PlayerSettingsString(Member member)
        {
            PlayerSettings* settings = GetPlayerSettingsPtr();
            // Both arms must have the same type, so the member is copied into a temporary
            // core::string. It lives until NewString has returned, which keeps the c_str() taken
            // in there valid.
            return NewString(settings != nullptr ? settings->*member : core::string());
        }
    }

    ScriptingStringPtr GetDataPath() { return NewString(GetAppDataPath()); }
    // The leading :: picks the global function; without it the name would find this very function
    // in the enclosing namespace.
    ScriptingStringPtr GetStreamingAssetsPath() { return NewString(::GetStreamingAssetsPath()); }
    ScriptingStringPtr GetPersistentDataPath() { return NewString(GetPersistentDataPathApplicationSpecific()); }
    ScriptingStringPtr GetTemporaryCachePath() { return NewString(GetTemporaryCachePathApplicationSpecific()); }
    ScriptingStringPtr GetAbsoluteURL() { return PlayerSettingsString(&PlayerSettings::absoluteURL); }
    ScriptingStringPtr GetSrcValue() { return PlayerSettingsString(&PlayerSettings::srcValue); }
    ScriptingStringPtr GetProductName() { return PlayerSettingsString(&PlayerSettings::productName); }
    ScriptingStringPtr GetCompanyName() { return PlayerSettingsString(&PlayerSettings::companyName); }
    ScriptingStringPtr GetCloudProjectId() { return PlayerSettingsString(&PlayerSettings::cloudProjectId); }
    ScriptingStringPtr GetVersion() { return NewString(GetApplicationInfo().GetVersion()); }
    ScriptingStringPtr GetBundleIdentifier() { return NewString(GetApplicationInfo().GetBundleIdentifier()); }

    bool GetSubmitAnalytics()
    {
        PlayerSettings* settings = GetPlayerSettingsPtr();
        // Missing player settings read as false; the test has to come first because the right side
        // dereferences the pointer.
        return settings != nullptr && settings->GetSubmitAnalytics();
    }

    int GetBackgroundLoadingPriority()
    {
        PreloadManager* preload = GetPreloadManagerPtr();
        // The default is the enum's normal priority cast to int, so a script gets a value of the
        // same enum with or without a manager.
        return preload != nullptr ? static_cast<int>(preload->GetThreadPriority()) : static_cast<int>(kNormalPriority);
    }

    void SetBackgroundLoadingPriority(int priority)
    {
        // Without a preload manager the value is dropped, and a later get still answers normal
        // priority.
        if (PreloadManager* preload = GetPreloadManagerPtr())
            preload->SetThreadPriority(static_cast<ThreadPriority>(priority));
    }

    bool IsLoadingLevel()
    {
        PreloadManager* preload = GetPreloadManagerPtr();
        // Queued loads count as well as running ones, so a script sees true from the moment its
        // request waits in the queue. No manager means nothing can be loading.
        return preload != nullptr && preload->IsLoadingOrQueued();
    }

    void Quit()
    {
        // Quitting is a request to the input manager, so the call returns to the script and a
        // CancelQuit in the same frame can still take it back. Without an input manager the
        // request is lost.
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
        // The named string owns the UTF-8 bytes while the log call reads them. The text is passed
        // as an argument of "%s", so a percent sign in it is printed and not taken as a format.
        const std::string call = text.AsUTF8();
        KORVI_LOG_FORMATTED(kLog, 0, "External Call: %s", call.c_str());
    }

    bool CanStreamedLevelBeLoaded(int index)
    {
        BuildSettings* build = GetBuildSettingsPtr();
        // The valid range is 0 to count - 1: with two scenes, 0 and 1 pass while -1 and 2 fail.
        // The null test stands first because GetSceneCount needs the object.
        return build != nullptr && index >= 0 && index < build->GetSceneCount();
    }

    bool CanStreamedLevelBeLoadedByName(ICallString name)
    {
        const core::string scene(name.AsUTF8().c_str());
        BuildSettings* build = GetBuildSettingsPtr();
        // The build settings are asked first, and a hit there returns before the bundles are
        // searched. An index of -1 means the name is unknown to them.
        if (build != nullptr && build->GetSceneIndex(scene) != -1)
            return true;
        // An empty path means that no bundle holds the scene, so the answer is the negation of
        // empty(). This also runs without build settings, so a bundle scene can be found even
        // then.
        return !GetAssetBundleManager().GetAssetBundleScenePath(scene).empty();
    }

    void CaptureScreenshot(ICallString fileName, int superSize)
    {
        // Folder and name are passed apart, not joined here, so that the callee can judge the name
        // against the folder it must stay in. The call queues the screenshot; the image is not
        // ready when it returns.
        QueueScreenshotInFolder(GetPersistentDataPathApplicationSpecific().c_str(), fileName.AsUTF8(), superSize);
    }

    void OpenURL(ICallString url)
    {
        // Nothing opens other programs on this platform.
        (void)url;
    }

    ScriptingStringPtr GetValueForARGV(ICallString name)
    {
        const std::string key = name.AsUTF8();
        // An absent argument and one without a value both give an empty string, so a caller that
        // must tell them apart has to ask for its presence separately.
        if (!HasARGV(key))
            return scripting_string_new("");
        const std::vector<std::string> values = GetValuesForARGV(key);
        // Several values may follow one argument and the first is returned: "-key first second"
        // gives "first". The list can be empty for a bare flag, hence the test before values[0].
        return scripting_string_new(values.empty() ? "" : values[0].c_str());
    }

    ScriptingObjectPtr RequestUserAuthorization(int modes)
    {
        // The request may stay open until a reply arrives, so the script receives an operation it
        // can wait on instead of a result.
        return CreateScriptingAsyncOperation(GetUserAuthorizationManager().RequestUserAuthorization(modes));
    }

    bool HasUserAuthorization(int modes)
    {
        // Every requested bit must be granted, not just one of them: with 1 authorized, a request
        // for 3 gives 1 & 3 = 1, which is not 3, so false. A request for 0 is true whatever has
        // been granted.
        return (GetUserAuthorizationManager().GetAuthorizedModes() & modes) == modes;
    }

    void ForceCrash(int kind)
    {
        switch (kind)
        {
            case 0:
                // The line is printed before the signal because nothing after it can be relied on
                // to run.
                printf_console("Forcing a crash -- Intentionally Dereferencing NULL pointer\n");
                // What the dereference would do, without relying on undefined behaviour.
                raise(SIGSEGV);
                // raise() returns if the signal is ignored or its handler returns; abort() then
                // still ends the process, and control cannot fall into the next case.
                abort();
            case 1:
                // This kind logs and then returns to the script; the process goes on.
                DebugStringToFile("Intentionally caused fatal error", 0, kApplicationBindingsSource, __LINE__, kLogModeOutOfMemory);
                break;
            case 2:
                abort();
            default:
                break;
        }
    }

    void InvokeWeakListenerCallbacks(ScriptingObjectPtr target, void* gcHandle, ScriptingArrayPtr arguments)
    {
        if (target == nullptr)
            return;
        // The handle arrives widened to a pointer, while Mono's GC handles are 32-bit numbers, so
        // it goes through uintptr_t and is narrowed back. The target is null when a weak handle's
        // object has been collected, which the test below catches.
        MonoObject* methods = mono_gchandle_get_target(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gcHandle)));
        // Only an array of method handles is taken: any other object would
        // make its contents method pointers.
        MonoClass* handleClass = mono_class_from_name(mono_get_corlib(), "System", "RuntimeMethodHandle");
        // Null is tested first because mono_object_get_class reads the object. Mono keeps one
        // class per element type and rank, so comparing pointers is enough to recognize a
        // one-dimensional RuntimeMethodHandle array.
        if (methods == nullptr || handleClass == nullptr || mono_object_get_class(methods) != mono_array_class_get(handleClass, 1))
            return;
        MonoArray* array = reinterpret_cast<MonoArray*>(methods);
        const uintptr_t count = mono_array_length(array);
        MonoClass* targetClass = mono_object_get_class(target);
        for (uintptr_t i = 0; i < count; i++)
        {
            // RuntimeMethodHandle is a struct around one native pointer, so an element is
            // pointer-sized and its slot can be read directly as a MonoMethod*. This reading
            // depends on the array type check above.
            MonoMethod* method = *reinterpret_cast<MonoMethod**>(mono_array_addr_with_size(array, sizeof(void*), i));
            if (method == nullptr)
                continue;
            MonoClass* owner = mono_method_get_class(method);
            // The method must be declared by the target's class or one of its base classes, since
            // it is invoked with target as its instance. A method of a base class passes for a
            // derived target; one of an unrelated class is skipped. The false leaves interfaces
            // out of the comparison.
            if (owner != targetClass && !mono_class_is_subclass_of(targetClass, owner, false))
                continue;
            // Declared inside the loop, so each method starts with null and an earlier method's
            // exception is not logged again for the next one.
            MonoObject* exception = nullptr;
            InvokeManagedMethodArray(method, target, arguments, &exception);
            if (exception != nullptr)
                Scripting::LogException(reinterpret_cast<ScriptingExceptionPtr>(exception), 0, "Error Invoking KorviEvent");
        }
    }
}

namespace SceneBindings
{
    namespace
    {
        // The scene events reach the scene manager's script events; nothing
        // runs before a script domain exists or off the main thread.
        bool CanRaiseSceneEvent(const ScriptingMethodMono& method)
        {
            // The conditions are tested at each event and not at registration, because the
            // callbacks are installed at runtime initialization and may fire before there is a
            // domain to run managed code in.
            return !method.IsNull() && Thread::CurrentThreadIsMainThread() && GetScriptingManagerPtr() != nullptr &&
                   scripting_domain_get() != nullptr;
        }

        void RaiseSceneLoaded(int handle, AwakeFromLoadQueue&, int mode)
        {
            const ScriptingMethodMono method = GetCoreScriptingClasses().sceneManagerInternalSceneLoaded;
            if (!CanRaiseSceneEvent(method))
                return;
            ScriptingInvocation invocation(method);
            // The scene is passed as its handle, by address. The parameter is a by-value copy, so
            // that address stays valid through Invoke.
            invocation.arguments.AddStruct(&handle);
            // The first scene loads as a single scene.
            invocation.arguments.AddEnum(mode == kLoadSceneAdditive ? kLoadSceneAdditive : kLoadSceneSingle);
            invocation.Invoke();
        }

        void RaiseSceneUnloaded(int handle)
        {
            const ScriptingMethodMono method = GetCoreScriptingClasses().sceneManagerInternalSceneUnloaded;
            if (!CanRaiseSceneEvent(method))
                return;
            ScriptingInvocation invocation(method);
            // The handle is all the event needs, so nothing here reads the scene object, which is
            // being unloaded.
            invocation.arguments.AddStruct(&handle);
            invocation.Invoke();
        }

        void RaiseActiveSceneChanged(KorviScene* previous, KorviScene* active)
        {
            const ScriptingMethodMono method = GetCoreScriptingClasses().sceneManagerInternalActiveSceneChanged;
            if (!CanRaiseSceneEvent(method))
                return;
            // A missing scene on either side becomes handle 0, the value for no scene. The locals
            // are needed because AddStruct takes an address.
            int previousHandle = previous != nullptr ? previous->GetHandle() : 0;
            int activeHandle = active != nullptr ? active->GetHandle() : 0;
            ScriptingInvocation invocation(method);
            invocation.arguments.AddStruct(&previousHandle);
            invocation.arguments.AddStruct(&activeHandle);
            invocation.Invoke();
        }

        // Installed as plain function pointers, so UnregisterSceneEvents can remove them by naming
        // the same functions. An event added here needs its counterpart there.
        void RegisterSceneEvents(void*)
        {
            GlobalCallbacks& callbacks = GlobalCallbacks::Get();
            SceneCallbacks::Get().afterSceneAwake.Register(&RaiseSceneLoaded);
            callbacks.didUnloadScene.Register(&RaiseSceneUnloaded);
            SceneCallbacks::Get().activeSceneChanged.Register(&RaiseActiveSceneChanged);
        }

        void UnregisterSceneEvents(void*)
        {
            GlobalCallbacks& callbacks = GlobalCallbacks::Get();
            SceneCallbacks::Get().afterSceneAwake.Unregister(&RaiseSceneLoaded);
            callbacks.didUnloadScene.Unregister(&RaiseSceneUnloaded);
            SceneCallbacks::Get().activeSceneChanged.Unregister(&RaiseActiveSceneChanged);
        }

        // Nothing calls the two functions directly: constructing this static object hands them to
        // the runtime's initialization and cleanup.
        RegisterRuntimeInitializeAndCleanup s_SceneEvents(&RegisterSceneEvents, &UnregisterSceneEvents);
    }

    KorviScene* Resolve(int handle)
    {
        // Handle 0 is answered without asking the manager. The pointer is borrowed from the
        // manager, so callers resolve the handle anew on each call and do not keep it.
        return handle != 0 ? GetSceneManager().GetScene(handle) : nullptr;
    }

    bool IsValid(int handle) { return Resolve(handle) != nullptr; }

    ScriptingStringPtr GetPath(int handle)
    {
        KorviScene* scene = Resolve(handle);
        // An unresolved handle gives a null string, not an empty one, so a script can tell it from
        // a scene that has no path.
        return scene != nullptr ? scripting_string_new(scene->GetPath().c_str()) : nullptr;
    }

    ScriptingStringPtr GetName(int handle)
    {
        KorviScene* scene = Resolve(handle);
        return scene != nullptr ? scripting_string_new(scene->GetName().c_str()) : nullptr;
    }

    void SetName(int handle, ICallString name, ScriptingExceptionRecord& exception)
    {
        KorviScene* scene = Resolve(handle);
        if (scene == nullptr)
            return;
        // A non-empty path marks a saved scene, whose name comes from its file; renaming is
        // refused and the name left alone. An unresolved handle, by contrast, returned above with
        // no exception.
        if (!scene->GetPath().empty())
        {
            exception.InvalidOperation("Setting a name on a saved scene is not allowed (the filename is used as name). Scene: '%s'",
                                       scene->GetPath().c_str());
            return;
        }
        scene->SetName(core::string(name.AsUTF8().c_str()));
    }

    bool GetIsLoaded(int handle)
    {
        KorviScene* scene = Resolve(handle);
        // True for kLoaded alone: a scene still on its way in answers false here, although
        // SetActiveScene would accept it.
        return scene != nullptr && scene->GetLoadingState() == KorviScene::kLoaded;
    }

    int GetBuildIndex(int handle)
    {
        KorviScene* scene = Resolve(handle);
        return scene != nullptr ? scene->GetBuildIndex() : -1;
    }

    int GetRootCount(int handle)
    {
        KorviScene* scene = Resolve(handle);
        return scene != nullptr ? scene->GetRootCount() : 0;
    }

    void GetRootGameObjects(int handle, ScriptingObjectPtr resultList, ScriptingExceptionRecord& exception)
    {
        // Tested before anything else because mono_object_get_class below reads the object.
        if (resultList == nullptr)
        {
            exception.ArgumentNull("rootGameObjects");
            return;
        }
        // The list must be a List<T> whose items take game objects: the
        // fill writes into its fields.
        MonoClass* listClass = mono_object_get_class(resultList);
        MonoClass* gameObjectClass = GetMonoManager().GetMonoClass("GameObject", kEngineNameSpace);
        // The backing field is looked up once the class is known to be a generic List, so an
        // object of another type leaves itemsField null and ends in the argument error below.
        ScriptingFieldPtr itemsField = Scripting::IsSystemCollectionsGenericList(listClass) ? Scripting::BackingArrayFieldForListOfT(listClass) : nullptr;
        MonoObject* items = nullptr;
        if (itemsField != nullptr)
            mono_field_get_value(resultList, itemsField, &items);
        // The element type is taken from the item array the list really holds. A null array gives
        // a null class, which is refused below together with the wrong types.
        MonoClass* elementClass = items != nullptr ? mono_class_get_element_class(mono_object_get_class(items)) : nullptr;
        // The items may be GameObject or a base class of it, since either can store game objects.
        // A list of object passes; a list of strings is refused.
        if (elementClass == nullptr || gameObjectClass == nullptr ||
            (elementClass != gameObjectClass && !mono_class_is_subclass_of(gameObjectClass, elementClass, false)))
        {
            exception.Argument("The list given for the root game objects is not a List<GameObject>.");
            return;
        }
        // An unresolved handle raises nothing: roots stays empty and the list is still handed to
        // the fill, with no objects.
        std::vector<Object*> roots;
        if (KorviScene* scene = Resolve(handle))
        {
            KorviScene::RootList& list = scene->GetRoots();
            // The root list holds transforms, so the game object is fetched from each; a transform
            // without one is left out.
            for (KorviScene::RootList::iterator i = list.begin(); i != list.end(); ++i)
                if (GameObject* gameObject = i->GetData()->GetGameObjectPtr())
                    roots.push_back(gameObject);
        }
        // The list's own element class goes along, not GameObject's, because the check above lets
        // the two differ.
        FillScriptingListFromKorviObjects(resultList, roots, elementClass);
    }

    int GetSceneCountInBuildSettings()
    {
        BuildSettings* build = GetBuildSettingsPtr();
        return build != nullptr ? build->GetSceneCount() : 0;
    }

    int GetActiveSceneHandle()
    {
        KorviScene* scene = GetSceneManager().GetActiveScene();
        return scene != nullptr ? scene->GetHandle() : 0;
    }

    bool SetActiveScene(int& handle, ScriptingExceptionRecord& exception)
    {
        KorviScene* scene = Resolve(handle);
        // The result of Argument is returned directly, so recording the error and leaving are one
        // statement.
        if (scene == nullptr)
            return exception.Argument("SceneManager.SetActiveScene failed; invalid scene");
        // Only kNotLoaded is refused, so a scene that is still loading can already be made active.
        if (scene->GetLoadingState() == KorviScene::kNotLoaded)
            return exception.Argument("SceneManager.SetActiveScene failed; scene '%s' is not loaded and therefore cannot be set active",
                                      scene->GetName().c_str());
        return GetSceneManager().SetActiveScene(*scene);
    }

    int GetSceneHandleByPath(ICallString path)
    {
        KorviScene* scene = GetSceneManager().FindSceneByPath(core::string(path.AsUTF8().c_str()));
        // No match gives 0, the handle for no scene, and raises nothing; the script sees an
        // invalid scene.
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
        // With two scenes, indices 0 and 1 are valid. On a bad index handle is left as the caller
        // passed it.
        if (index < 0 || index >= scenes.GetSceneCount())
        {
            exception.OutOfRange("Scene index \"%d\" is out of range.", index);
            return;
        }
        handle = scenes.GetSceneAt(index)->GetHandle();
    }

    ScriptingObjectPtr LoadSceneAsyncNameIndexInternal(ICallString sceneName, int buildIndex, bool isAdditive, bool mustCompleteNextFrame,
                                                       ScriptingExceptionRecord&)
    {
        const core::string name(sceneName.AsUTF8().c_str());
        SceneBuildInfo info;
        // Turns the name or the build index into the scene's paths. An unknown scene gives a null
        // operation and records no exception, so the caller has to test the result.
        if (!GetSceneBuildInfo(name, buildIndex, info))
            return nullptr;
        KorviScene* scene = nullptr;
        LoadSceneOperation* operation =
            GetSceneManager().LoadSceneAsync(info.scenePath, info.sceneFilePath, info.sharedAssetsPath, KorviGUID(), info.buildIndex,
                                             isAdditive ? kLoadSceneAdditive : kLoadSceneSingle, mustCompleteNextFrame, &scene);
        if (operation == nullptr)
            return nullptr;
        // An index of -1 means the scene was requested by name, and the new scene then takes that
        // name as the script wrote it. For a request by number the name is left as the load set
        // it.
        if (buildIndex == -1 && scene != nullptr)
            scene->SetName(name);
        return CreateScriptingAsyncOperation(operation);
    }

    void CreateScene(ICallString name, int& handle, ScriptingExceptionRecord& exception)
    {
        // Null is tested before the conversion so that a null name and an empty one are reported
        // as different errors.
        if (name.IsNull())
        {
            exception.ArgumentNull("The input scene name cannot be null");
            return;
        }
        const core::string sceneName(name.AsUTF8().c_str());
        if (sceneName.empty())
        {
            exception.Argument("The input scene name cannot be empty");
            return;
        }
        RuntimeSceneManager& scenes = GetSceneManager();
        // The name is checked before the scene is created, so a refused duplicate leaves no
        // unnamed scene behind.
        if (scenes.FindSceneByName(sceneName) != nullptr)
        {
            exception.Argument("Scene with name \"%s\" already exists", sceneName.c_str());
            return;
        }
        KorviScene* scene = scenes.CreateScene();
        scene->SetName(sceneName);
        handle = scene->GetHandle();
    }

    bool UnloadScene(int& handle, ScriptingExceptionRecord& exception)
    {
        KorviScene* scene = Resolve(handle);
        // An invalid scene raises here, while the variant by name or index below answers false
        // without an exception.
        if (scene == nullptr)
            return exception.Argument("Scene to unload is invalid");
        return GetSceneManager().UnloadAndRemoveScene(scene);
    }

    bool UnloadSceneNameIndexInternal(ICallString sceneName, int buildIndex, ScriptingExceptionRecord&)
    {
        RuntimeSceneManager& scenes = GetSceneManager();
        // -1 selects the lookup by name; with any other index the name is ignored.
        KorviScene* scene = buildIndex == -1 ? scenes.FindSceneByName(core::string(sceneName.AsUTF8().c_str())) : scenes.FindSceneByBuildIndex(buildIndex);
        return scene != nullptr && scenes.UnloadAndRemoveScene(scene);
    }

    void MergeScenes(int& source, int& destination, ScriptingExceptionRecord& exception)
    {
        KorviScene* to = Resolve(destination);
        // The destination is checked before the source, so when both are bad the script hears
        // about the destination. Each null test must precede the loading-state test that follows
        // it.
        if (to == nullptr)
            return (void)exception.Argument("DestinationScene is invalid");
        if (to->GetLoadingState() != KorviScene::kLoaded)
            return (void)exception.Argument("Destination scene is not loaded");
        KorviScene* from = Resolve(source);
        if (from == nullptr)
            return (void)exception.Argument("Source scene is invalid");
        if (from->GetLoadingState() != KorviScene::kLoaded)
            return (void)exception.Argument("Source scene is not loaded");
        // Merging a scene into itself passes all the checks and does nothing, so the manager is
        // never given one scene as both sides.
        if (from != to)
            GetSceneManager().MergeScenes(*from, *to);
    }

    void MoveGameObjectToScene(ScriptingObjectOfType<GameObject> gameObject, int& handle, ScriptingExceptionRecord& exception)
    {
        KorviScene* scene = Resolve(handle);
        if (scene == nullptr)
            return (void)exception.Argument("Destination scene is not valid");
        // A destination that is still loading is accepted, unlike in MergeScenes, which demands
        // kLoaded.
        if (scene->GetLoadingState() == KorviScene::kNotLoaded)
            return (void)exception.Argument("Destination scene is not loaded");
        GameObject* object = gameObject.GetPtr();
        if (object == nullptr)
            return (void)exception.NullObject();
        Transform* transform = object->QueryComponentTransform();
        // Only a root can move, because scenes list their roots: a transform with a parent belongs
        // to its parent's hierarchy and is refused.
        if (transform == nullptr || transform->GetParent() != nullptr)
            return (void)exception.Argument("Gameobject is not a root in a scene");
        // The transform leaves its old scene's root list before it joins the new one, so the two
        // lists never hold it at once.
        KorviScene::RemoveRootFromScene(*transform, false);
        KorviScene::AddRootToScene(*scene, *transform);
    }
}
