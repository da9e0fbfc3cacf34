/*
 * Destroys the game objects of the current world and does the work that follows a load. Tear-down
 * gathers instance IDs first and then destroys from that list, resolving each ID again at the
 * moment of use, because destroying a root takes listed children with it. DestroyWorld and
 * UnloadGameScene share these steps but differ in when the world-destroyed callbacks run. Graphics
 * and input steps are reached through installed function pointers and skipped while those are
 * null.
 */
#include "Runtime/Misc/SceneUnloading.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

#include <chrono>

namespace
{
    const ProfilerInformation kCollectGameObjectsMarker("CollectGameObjects");
    const ProfilerInformation kUnloadSceneMarker("UnloadScene");

    // Roots first, so that children listed before their root go with it
    // and are not torn out of their hierarchy one by one; then whatever is
    // left (game objects without a transform).
    void DestroyListedGameObjectsRootsFirst(const dynamic_array<int>& instanceIDs)
    {
        for (int id : instanceIDs)
        {
            GameObject* gameObject = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(id));
            if (gameObject != nullptr && IsRootGameObject(*gameObject))
                DestroyObjectHighLevel(gameObject, true);
        }
        // IDs destroyed in the first pass no longer resolve, so DestroyObjectHighLevel has to
        // accept a null pointer here.
        for (int id : instanceIDs)
            DestroyObjectHighLevel(Object::IDToPointer(id), true);
    }
}

bool IsRootGameObject(GameObject& gameObject)
{
    Transform* transform = gameObject.QueryComponentTransform();
    return transform != nullptr && transform->GetParent() == nullptr;
}

void CollectSceneGameObjects(dynamic_array<int>& out)
{
    PROFILER_AUTO(kCollectGameObjectsMarker, nullptr);
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindObjectsOfType(kGameObjectClassID, gameObjects);
    // The flag is tested on each object alone. An unflagged child of a don't-save parent is
    // therefore listed, and as it is no root it goes in the second destroying pass.
    for (Object* object : gameObjects)
        if (!object->IsPersistent() && (object->GetHideFlags() & kHideFlagDontSave) == 0)
            out.push_back(object->GetInstanceID());
}

void DestroyWorldObjects(const dynamic_array<int>& instanceIDs)
{
    DestroyListedGameObjectsRootsFirst(instanceIDs);
    GlobalCallbacks::Get().didDestroyWorld.Invoke();
}

void DestroyWorld()
{
    dynamic_array<int> gameObjects(kMemDynamicArray);
    CollectSceneGameObjects(gameObjects);
    // Runs the callbacks too, so they still see the scene records that the next line drops.
    DestroyWorldObjects(gameObjects);
    GetSceneManager().UnloadAllScenesWithoutDestroyingGameObjects();
}

void UnloadGameScene()
{
    PROFILER_AUTO(kUnloadSceneMarker, nullptr);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    dynamic_array<int> gameObjects(kMemTempAlloc);
    CollectSceneGameObjects(gameObjects);
    // Not DestroyWorldObjects, which would run the callbacks while the old scene records still
    // exist.
    DestroyListedGameObjectsRootsFirst(gameObjects);
    GetSceneManager().UnloadAllScenesWithoutDestroyingGameObjects();
    GlobalCallbacks::Get().didDestroyWorld.Invoke();
    // Measured after the callbacks, so their time is part of the printed figure.
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf_console("UnloadTime: %f ms\n", milliseconds);
}

namespace
{
    SceneLoadGraphicsSteps s_SceneLoadGraphicsSteps;
}

void CleanupAfterLoad()
{
    // The modules' after-load work: the render-buffer collection and the
    // graphics device's reset of the state it caches are registered there by
    // the player's graphics start-up.
    GlobalCallbacks::Get().didCompleteSceneLoad.Invoke();
    ClearRepeatingLogMessageState();
    // A load leaves much managed garbage behind; collect it now rather than
    // in the first frames of the scene.
    if (IsMonoInitialized())
        scripting_gc_collect(scripting_gc_maxgeneration());
    // Comes before the after-load delayed calls, which therefore run with the renderers already
    // updated.
    if (s_SceneLoadGraphicsSteps.updateRenderers != nullptr)
        s_SceneLoadGraphicsSteps.updateRenderers();
    // This manager and the next are looked up and skipped when absent, so the clean-up also works
    // in a context without them.
    if (Object* physics = GetManagerPtrFromContext(ManagerContext::kPhysicsManager))
        physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The mode passed here restricts the update to calls queued for after a load; calls queued for
    // a frame stay in the queue.
    if (Object* delayedCalls = GetManagerPtrFromContext(ManagerContext::kDelayedCallManager))
        static_cast<DelayedCallManager*>(delayedCalls)->Update(DelayedCallManager::kDelayedCallAfterLoad);
    if (s_SceneLoadGraphicsSteps.applyQualitySettings != nullptr)
        s_SceneLoadGraphicsSteps.applyQualitySettings();
}

void SetSceneLoadGraphicsSteps(const SceneLoadGraphicsSteps& steps)
{
    // Both pointers are replaced together, so a struct with one left null turns that step off.
    s_SceneLoadGraphicsSteps = steps;
}

const SceneLoadGraphicsSteps& GetSceneLoadGraphicsSteps()
{
    return s_SceneLoadGraphicsSteps;
}

void PostprocessScene()
{
}

void VerifyNothingIsPersistentInLoadedScene(const char*)
{
}

namespace
{
    void (*s_SceneLoadInputReset)() = nullptr;
}

// There is one slot: a later function replaces the earlier one, and null removes it.
void SetSceneLoadInputReset(void (*reset)()) { s_SceneLoadInputReset = reset; }

void ResetInputForSceneLoad()
{
    if (s_SceneLoadInputReset != nullptr)
        s_SceneLoadInputReset();
}
