/*
 * Carries script calls on mesh filters, skinned renderers and static batching over to the engine
 * objects, turning wrappers and instance IDs into typed references and managed arrays into element
 * pointers with a count. Results go back as wrappers or arrays of wrappers. Static batching runs
 * in two steps: InternalCombineVertices makes the combined mesh and returns it, then
 * InternalCombineIndices fills in its triangles and gives up its readable copy, so the vertices
 * must come first. No state is held here between calls.
 */
#include "Runtime/Export/MeshRendererBindings.h"
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Export/MeshBindings.h"
#include "Runtime/Graphics/Mesh/MeshCombiner.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // A null or empty array gives a null pointer and a count of 0, so callers can loop on the
    // count without a check of their own. The pointer leads straight into the managed array, with
    // sizeof(T) as the stride: three 80-byte sub-mesh records span 240 bytes. T must therefore
    // match the script's layout exactly.
    template<class T>
    const T* Records(ScriptingArrayPtr array, int& count)
    {
        count = array != nullptr ? scripting_array_length(array) : 0;
        return count > 0 ? static_cast<const T*>(scripting_array_element_ptr(array, 0, sizeof(T))) : nullptr;
    }
}

namespace MeshRendererBindings
{
    ScriptingObjectPtr WrapMesh(const Mesh* mesh)
    {
        // Wrappers are made for non-const objects, so the const is cast away here; a script can
        // change the mesh it receives.
        return mesh != nullptr ? Scripting::ScriptingWrapperFor(const_cast<Mesh*>(mesh)) : nullptr;
    }

    void SetSharedMesh(MeshFilter& self, ScriptingObjectPtr mesh)
    {
        // The reference is built from the wrapper's instance ID, not from a pointer to the mesh.
        PPtr<Mesh> reference;
        reference.SetInstanceID(Scripting::GetInstanceIDFor(mesh));
        self.SetSharedMesh(reference);
    }

    ScriptingObjectPtr GetInstantiatedMesh(MeshFilter& self) { return WrapMesh(self.GetInstantiatedMesh()); }

    ScriptingArrayPtr GetBones(const SkinnedMeshRenderer& self, ScriptingExceptionRecord&)
    {
        // A bone that no longer exists stands as null.
        std::vector<Object*> bones;
        // Each bone keeps its slot, even when it resolves to null, so positions in the script's
        // array match those in the renderer's list.
        for (const PPtr<Transform>& bone : self.GetBones())
            bones.push_back(static_cast<Transform*>(bone));
        return CreateScriptingArrayFromKorviObjects(bones, Transform::GetClassIDStatic());
    }

    void SetBones(SkinnedMeshRenderer& self, ScriptingArrayPtr bones, ScriptingExceptionRecord&)
    {
        int count = 0;
        const ScriptingObjectPtr* elements = Records<ScriptingObjectPtr>(bones, count);
        // Sized up front, so each element lands at its own index; a null array gives an empty
        // list, which clears the bones.
        dynamic_array<PPtr<Transform>> list(static_cast<size_t>(count), kMemTempAlloc);
        // A bone whose wrapper holds an object of another class is stored as
        // none: the renderer dereferences its bones as transforms.
        for (int i = 0; i < count; i++)
            list[static_cast<size_t>(i)] = PPtr<Transform>(ScriptingObjectOfType<Transform>(elements[i]).GetPtr());
        self.SetBones(list);
    }

    void SetRootBone(SkinnedMeshRenderer& self, ScriptingObjectPtr transform)
    {
        PPtr<Transform> root;
        // The ID is taken only when the wrapper resolves to a Transform; otherwise 0 is stored,
        // meaning no root bone.
        root.SetInstanceID(ScriptingObjectOfType<Transform>(transform).GetPtr() != nullptr ? Scripting::GetInstanceIDFor(transform) : 0);
        self.SetRootBone(root);
    }

    AABB GetLocalBounds(SkinnedMeshRenderer& self)
    {
        AABB bounds;
        self.GetSkinnedMeshLocalAABB(bounds);
        return bounds;
    }

    // A null target records the exception and returns before the renderer is touched, since the
    // bake needs a mesh to write into.
    void BakeMesh(SkinnedMeshRenderer& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception)
    {
        Mesh* target = mesh.GetPtr();
        if (target == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.BakeMesh(*target);
    }

    ScriptingObjectPtr InternalGetMesh(int instanceID) { return WrapMesh(MeshBindings::MeshFromInstanceID(instanceID)); }

    ScriptingObjectPtr InternalCombineVertices(ScriptingArrayPtr meshes, ICallString meshName, ScriptingExceptionRecord&)
    {
        int count = 0;
        const ScriptingMeshInstance* records = Records<ScriptingMeshInstance>(meshes, count);
        // One engine record per script record, in the same order. A mesh ID that names no mesh
        // leaves a null mesh in its slot instead of dropping the slot.
        CombineInstances instances(static_cast<size_t>(count), kMemTempAlloc);
        for (int i = 0; i < count; i++)
        {
            CombineInstance& instance = instances[static_cast<size_t>(i)];
            instance.mesh = MeshBindings::MeshFromInstanceID(records[i].meshInstanceID);
            instance.additionalVertexStreams = MeshBindings::MeshFromInstanceID(records[i].additionalVertexStreamsMeshInstanceID);
            instance.transform = records[i].transform;
            instance.lightmapScaleOffset = records[i].lightmapScaleOffset;
            instance.realtimeLightmapScaleOffset = records[i].realtimeLightmapScaleOffset;
        }
        // The new object is reset and awakened before the combine writes vertices into it.
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        const core::string name(meshName.IsNull() ? "" : meshName.AsUTF8().c_str());
        CombineMeshVerticesForStaticBatching(instances, name, *mesh, true);
        return Scripting::ScriptingWrapperFor(mesh);
    }

    void InternalCombineIndices(ScriptingArrayPtr subMeshes, ScriptingObjectOfType<Mesh> combinedMesh, ScriptingExceptionRecord& exception)
    {
        // Checked before the records are read, so a null mesh leaves nothing half done.
        Mesh* mesh = combinedMesh.GetPtr();
        if (mesh == nullptr)
        {
            exception.NullObject();
            return;
        }
        int count = 0;
        const ScriptingSubMeshInstance* records = Records<ScriptingSubMeshInstance>(subMeshes, count);
        {
            // The inner scope releases this temporary list before the mesh is reloaded below.
            CombineInstances instances(static_cast<size_t>(count), kMemTempAlloc);
            for (int i = 0; i < count; i++)
            {
                CombineInstance& instance = instances[static_cast<size_t>(i)];
                instance.mesh = MeshBindings::MeshFromInstanceID(records[i].meshInstanceID);
                // Where this record's vertices start in the combined mesh, as given by the script;
                // it is not checked against the vertex count here.
                instance.vertexOffset = static_cast<uint32_t>(records[i].vertexOffset);
                instance.subMeshIndex = records[i].subMeshIndex;
                instance.transform = records[i].transform;
            }
            CombineMeshIndicesForStaticBatching(instances, *mesh, false, true);
        }
        // Runs after the indices are written, as the mesh stops being readable here. The
        // keep-vertices setting is passed back unchanged, and AwakeFromLoad follows so that it
        // works with the new flags.
        mesh->SetReadableAndKeepFlags(false, mesh->GetKeepVertices(), true);
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
}
