#pragma once
// Makes one object of class T for a file the writer builds. Not the
// temporary label: a game object and its components may be destroyed on the
// deletion thread, which cannot free into this thread's temporary stack.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

template<class T>
T* MakeDemoObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// A named material on a shader placeholder, added to the shared file at the
// given local identifier and preloaded with it.
inline Material* AddDemoMaterial(SerializedFileWriter& shared, PreloadData& preload, const char* name, int shaderPlaceholder, int64_t localID)
{
    Material* material = MakeDemoObject<Material>();
    material->SetName(name);
    material->SetShaderReference(PPtr<Shader>(shaderPlaceholder));
    shared.AddObject(*material, localID);
    preload.m_Assets.push_back(PPtr<Object>(material->GetInstanceID()));
    return material;
}

// The script asset of one class of the first scene's script assembly.
inline MonoScript* MakeDemoScript(const char* className, const FirstSceneScript& script)
{
    MonoScript* asset = MakeDemoObject<MonoScript>();
    asset->InitializeAndRegisterScript(core::string(), className, script.nameSpace.c_str(), script.assemblyName.c_str(), false);
    asset->SetName(className);
    return asset;
}

// A script component running the script, added to the holder.
inline DozuZerorarod& AddDemoScriptComponent(GameObject& holder, MonoScript& script)
{
    DozuZerorarod* component = MakeDemoObject<DozuZerorarod>();
    GameObject::AddComponentInternal(holder, *component);
    component->SetScript(&script);
    return *component;
}

// The game object, then each of its components, from the block's first
// identifier on; the identifier after the last one used.
inline int64_t AddDemoObjectWithComponents(SerializedFileWriter& scene, GameObject& gameObject, int64_t firstLocalID)
{
    scene.AddObject(gameObject, firstLocalID);
    for (int i = 0; i < gameObject.GetComponentCount(); i++)
        scene.AddObject(gameObject.GetComponentAtIndex(i), firstLocalID + 1 + i);
    return firstLocalID + 1 + gameObject.GetComponentCount();
}

// A reset component of class T on the game object, added to the scene at localID.
template<class T>
T& AddDemoComponent(SerializedFileWriter& scene, GameObject& gameObject, int64_t localID)
{
    T* component = MakeDemoObject<T>();
    component->Reset();
    GameObject::AddComponentInternal(gameObject, *component);
    scene.AddObject(*component, localID);
    return *component;
}
