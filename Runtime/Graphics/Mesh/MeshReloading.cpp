/*
 * Collects the mesh objects into a temporary list, then drops each one's device buffers before
 * uploading it again, mesh by mesh.
 */
#include "Runtime/Graphics/Mesh/MeshReloading.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"

void ReloadAllMeshesToGfxDevice()
{
    dynamic_array<Object*> meshes(kMemTempAlloc);
    Object::FindObjectsOfType(Mesh::GetClassIDStatic(), meshes);
    for (Object* object : meshes)
    {
        Mesh& mesh = static_cast<Mesh&>(*object);
        mesh.UnloadFromGfxDevice();
        mesh.ReloadToGfxDevice();
    }
}
