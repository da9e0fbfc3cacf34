#pragma once
// Makes one object of class T for a file the writer builds. Not the
// temporary label: a game object and its components may be destroyed on the
// deletion thread, which cannot free into this thread's temporary stack.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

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
