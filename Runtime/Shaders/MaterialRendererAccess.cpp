// What flattening a renderer into render nodes takes of its materials: the
// shared data with one reference held by the node, and the custom queue.
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Null for any other object than a material. Every node of every frame
    // asks this of each of its materials: the exact class is compared inline
    // before the class table is walked for derived classes.
    inline Material* AsMaterial(Object* object)
    {
        if (object == nullptr)
            return nullptr;
        if (object->GetClassID() == Material::GetClassIDStatic() || object->IsDerivedFrom(Material::GetClassIDStatic()))
            return static_cast<Material*>(object);
        return nullptr;
    }

    // Flattening hands empty slots to AcquireDefault, so these see only
    // non-zero instance IDs.

    // A main-thread PPtr lookup loads the material when it is not resident
    // yet; any other object than a material gives nothing.
    SharedMaterialData* AcquireOnMainThread(int instanceID, int32_t& customRenderQueue)
    {
        customRenderQueue = -1;
        Material* material = AsMaterial(PPtr<Object>(instanceID));
        if (material == nullptr)
            return nullptr;
        customRenderQueue = material->GetCustomRenderQueue();
        return material->AcquireSharedMaterialData();
    }

    // Jobs never load and never build: a material not resident, or whose
    // data the main thread has not built yet, is left for the main thread.
    bool AcquireFromJob(int instanceID, SharedMaterialData*& data, int32_t& customRenderQueue)
    {
        data = nullptr;
        customRenderQueue = -1;
        const Material* material = AsMaterial(Object::IDToPointer(instanceID));
        if (material == nullptr)
            return false;
        data = material->AcquireSharedMaterialDataFromJob();
        if (data == nullptr)
            return false;
        customRenderQueue = material->GetCustomRenderQueue();
        return true;
    }

    // Empty slots draw with the default material; off the main thread only
    // once its data is built.
    SharedMaterialData* AcquireDefault()
    {
        Material* material = Material::GetDefault();
        if (material == nullptr)
            return nullptr;
        return Thread::CurrentThreadIsMainThread() ? material->AcquireSharedMaterialData() : material->AcquireSharedMaterialDataFromJob();
    }

    void Release(SharedMaterialData* data)
    {
        if (data != nullptr)
            data->Release();
    }

    void AddReference(SharedMaterialData* data)
    {
        data->AddRef();
    }

    uint32_t ChangeEpoch()
    {
        return Material::GetChangeEpoch();
    }

    const RendererMaterialAccess kMaterialAccess = {&AcquireOnMainThread, &AcquireFromJob, &AcquireDefault, &Release, &AddReference, &ChangeEpoch};
}

void RegisterMaterialAccessForRenderers(bool on)
{
    SetRendererMaterialAccess(on ? &kMaterialAccess : nullptr);
}
