#pragma once
// Stored references to render classes that the camera, the renderers and
// the settings managers keep: their reference type names
// ("PPtr<RenderTexture>" ...) are fixed here, so that those headers can
// store and compare the references by instance ID without including the
// classes' own headers; code that calls the classes' operations includes
// them.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/Shader.h"

class RenderTexture;
class Material;
class Cubemap;
class Light;
class ShaderVariantCollection;

template<> inline const char* PPtr<RenderTexture>::GetTypeString() { return "PPtr<RenderTexture>"; }
template<> inline const char* PPtr<Material>::GetTypeString() { return "PPtr<Material>"; }
template<> inline const char* PPtr<Cubemap>::GetTypeString() { return "PPtr<Cubemap>"; }
template<> inline const char* PPtr<Light>::GetTypeString() { return "PPtr<Light>"; }
template<> inline const char* PPtr<ShaderVariantCollection>::GetTypeString() { return "PPtr<ShaderVariantCollection>"; }

// Whether a reference names a live (or loadable) object.
template<class T>
inline bool PPtrResolves(const PPtr<T>& reference)
{
    return reference.GetInstanceID() != 0 && InstanceIDToObject(reference.GetInstanceID()) != nullptr;
}
