#pragma once
// Tearing down the world a scene load replaces, and the clean-up after
// every completed scene load. Main thread only.
//
// A scene game object is a game object that no file backs (not persistent)
// and that does not carry the don't-save hide flag; a root is one whose
// transform has no parent. Don't-destroy-on-load objects survive because the
// single-mode load marks them don't-save around UnloadGameScene.
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;

// Whether the game object has a transform without a parent.
bool IsRootGameObject(GameObject& gameObject);
// Appends the instance IDs of every scene game object.
void CollectSceneGameObjects(dynamic_array<int>& out);
// Destroys the listed game objects, roots first with their hierarchies, then
// every ID still alive; then the world-destroyed callbacks run. IDs that no
// longer resolve are skipped.
void DestroyWorldObjects(const dynamic_array<int>& instanceIDs);
// Every scene game object destroyed (DestroyWorldObjects), then every scene
// record that is not loading dropped, its game objects left alone.
void DestroyWorld();
// The same for a single-mode load, with the world-destroyed callbacks run
// after the scene records are gone, and the time it took printed. The scene
// being loaded keeps its record: its objects are not registered yet.
void UnloadGameScene();
// After a scene load has awakened its objects: the after-load callbacks, the
// graphics state reset, a full managed collection, the renderers' update, the
// physics manager's re-awake, the after-load delayed calls and the current
// quality level applied again.
void CleanupAfterLoad();

// The two graphics steps of CleanupAfterLoad, which belong to the graphics
// area above this one: bring every renderer up to date, and apply the current
// quality level again without its expensive changes. The player's graphics
// start-up installs them and its shutdown takes them back (nullptr); without
// them a load runs neither.
struct SceneLoadGraphicsSteps
{
    void (*updateRenderers)() = nullptr;
    void (*applyQualitySettings)() = nullptr;
};
void SetSceneLoadGraphicsSteps(const SceneLoadGraphicsSteps& steps);
const SceneLoadGraphicsSteps& GetSceneLoadGraphicsSteps();

// The input layer's reset of every axis and key, which a completed load runs
// before it awakens the scene (the input manager installs it at its class
// start-up; without it nothing is reset).
void SetSceneLoadInputReset(void (*reset)());
void ResetInputForSceneLoad();

// Hooks a load runs on the scene it has just awakened. The player changes
// nothing in a loaded scene and keeps nothing of it persistent, so both are
// empty here; they mark where such a step belongs.
void PostprocessScene();
void VerifyNothingIsPersistentInLoadedScene(const char* path);
