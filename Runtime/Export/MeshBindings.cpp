/*
 * Connects the script mesh calls to the native Mesh. Most bodies turn managed arrays, lists and
 * strings into raw pointers with lengths, chiefly through Elements, and hand them to the mesh
 * scripting helpers together with the exception record. Failures take one of two routes: an
 * exception recorded for the script, or a console error after which the call returns without doing
 * its work. Bone weights and bind poses are copied as raw bytes into new arrays, so their native
 * and managed layouts must agree.
 */
#include "Runtime/Export/MeshBindings.h"
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/MeshCombiner.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kMeshBindingsSource[] = "artifacts/generated/common/runtime/MeshBindings.gen";
}

namespace
{
    // A plain cast without a type check: the object must already be an array or null.
    ScriptingArrayPtr AsArray(ScriptingObjectPtr object) { return reinterpret_cast<ScriptingArrayPtr>(object); }

    // The first element and the length of an optional array (null: none, 0).
    template<class T>
    T* Elements(ScriptingArrayPtr array, int& length)
    {
        // An empty array yields a null pointer just as a missing one does, so the address of a
        // first element is never asked for where there is none. A caller that must tell the two
        // apart has to test the array itself.
        length = array != nullptr ? scripting_array_length(array) : 0;
        return length > 0 ? static_cast<T*>(scripting_array_element_ptr(array, 0, sizeof(T))) : nullptr;
    }

    void LogBadSubMesh(ScriptingObjectPtr self, const char* what)
    {
        // The receiver comes as the raw script object, so its native mesh may be missing; the
        // message is then logged with instance ID 0.
        Mesh* mesh = ScriptingObjectOfType<Mesh>(self).GetPtr();
        DebugStringToFile(Format("Failed getting %s. Submesh index is out of bounds.", what).c_str(), 0, kMeshBindingsSource, __LINE__, kError,
                          mesh != nullptr ? mesh->GetInstanceID() : 0);
    }

    // T must have the byte layout of elementClass, since the elements are copied without
    // conversion. A count of 0 gives an empty array, not null.
    template<class T>
    ScriptingArrayPtr CopyToNewArray(ScriptingClassPtr elementClass, const T* data, size_t count)
    {
        ScriptingArrayPtr array = scripting_array_new(elementClass, sizeof(T), count);
        if (count != 0)
            memcpy(scripting_array_element_ptr(array, 0, sizeof(T)), data, count * sizeof(T));
        return array;
    }

    // Offsets are in bytes from the start of the list object, hence the char pointer.
    char* ListField(ScriptingObjectPtr list, size_t offset) { return reinterpret_cast<char*>(list) + offset; }
}

namespace MeshBindings
{
    void Create(ScriptingObjectOfType<Mesh> mono, ScriptingExceptionRecord&)
    {
        CreateObjectFromScript<Mesh>(mono.GetScriptingObject(), kScriptCreatedResetThenAwake);
    }

    void PrintErrorCantAccessMesh(const Mesh& self, int channel, ScriptingExceptionRecord&)
    {
        // A number that is no channel names the mesh's data as a whole
        // rather than reading past the table.
        const char* name = channel >= 0 && channel < kShaderChannelCount ? kMeshComponentNamePluralForError[channel] : "data";
        // The finished text goes in as the argument of "%s", because a percent sign in the mesh's
        // name would otherwise be read as a format.
        KORVI_BINDING_ERROR_OBJECT(kMeshBindingsSource, &self, "%s", Format("Not allowed to access %s on mesh '%s'", name, self.GetName()).c_str());
    }

    void PrintErrorCantAccessMeshForIndices(const Mesh& self)
    {
        KORVI_BINDING_ERROR_OBJECT(kMeshBindingsSource, &self, "%s", Format("Not allowed to access triangles/indices on mesh '%s'", self.GetName()).c_str());
    }

    void PrintErrorBadSubmeshIndexTriangles(ScriptingObjectPtr self) { LogBadSubMesh(self, "triangles"); }

    void PrintErrorBadSubmeshIndexIndices(ScriptingObjectPtr self) { LogBadSubMesh(self, "indices"); }

    void SetArrayForChannelImpl(Mesh& self, int channel, int type, int dimension, ScriptingObjectPtr values, int count,
                                ScriptingExceptionRecord& exception)
    {
        int length = 0;
        // The element type is known only from type and dimension, so bytes stand in for it. That
        // is enough for the address of element 0, and length still counts array elements, not
        // bytes.
        const void* data = Elements<uint8_t>(AsArray(values), length);
        // Without an array the count is forced to 0, so that the helper is not told of elements
        // that do not exist.
        SetMeshComponentFromArrayFromScript(self, channel, type, dimension, data, length, values != nullptr ? count : 0, exception);
    }

    ScriptingObjectPtr GetAllocArrayFromChannelImpl(const Mesh& self, int channel, int type, int dimension, ScriptingExceptionRecord& exception)
    {
        return reinterpret_cast<ScriptingObjectPtr>(AllocExtractMeshComponentFromScript(self, channel, type, dimension, exception));
    }

    void GetArrayFromChannelImpl(const Mesh& self, int channel, int type, int dimension, ScriptingObjectPtr values,
                                 ScriptingExceptionRecord& exception)
    {
        // Null is refused here, though SetArrayForChannelImpl accepts it: this call needs an array
        // to write into.
        if (values == nullptr)
        {
            exception.Null("values is null");
            return;
        }
        int length = 0;
        void* data = Elements<uint8_t>(AsArray(values), length);
        ExtractMeshComponentFromScript(self, channel, type, dimension, data, length, exception);
    }

    bool HasChannel(const Mesh& self, int channel)
    {
        // Checked first because the channel number is used to look up the vertex data. A channel
        // the mesh lacks has dimension 0.
        if (channel < 0 || channel >= kShaderChannelCount)
            return false;
        return self.GetVertexData().GetChannel(channel).dimension != 0;
    }

    void ResizeList(ScriptingObjectPtr list, int size, ScriptingExceptionRecord& exception)
    {
        if (list == nullptr)
        {
            exception.Null("list is null");
            return;
        }
        // The count may never pass the list's own array: managed code would
        // read past it.
        const ManagedLayout& layout = GetManagedLayout();
        // Reads the list's own array straight from its field, at the offset the managed layout
        // gives.
        ScriptingArrayPtr items = *reinterpret_cast<ScriptingArrayPtr*>(ListField(list, layout.listItemsOffset));
        const int capacity = items != nullptr ? scripting_array_length(items) : 0;
        // With an array of 8 elements the sizes 0 to 8 pass, while 9 and -1 raise. A list without
        // an array accepts only 0.
        if (size < 0 || size > capacity)
        {
            exception.OutOfRange("The list's count %d is outside its capacity %d.", size, capacity);
            return;
        }
        // Only the count changes: the array is neither reallocated nor cleared, so growing the
        // count exposes whatever the elements already hold.
        memcpy(ListField(list, layout.listSizeOffset), &size, sizeof(int32_t));
    }

    ScriptingObjectPtr ExtractArrayFromList(ScriptingObjectPtr list, ScriptingExceptionRecord&)
    {
        int count = 0;
        // The item count is dropped, and a list's array can be longer than the list. The script
        // side therefore has to pass the count along itself.
        return reinterpret_cast<ScriptingObjectPtr>(GetScriptingListItems(list, count));
    }

    ScriptingArrayPtr GetTrianglesImpl(const Mesh& self, int subMesh, ScriptingExceptionRecord& exception)
    {
        return AllocExtractMeshTrianglesFromScript(self, subMesh, exception);
    }

    ScriptingArrayPtr GetIndicesImpl(const Mesh& self, int subMesh, ScriptingExceptionRecord& exception)
    {
        return AllocExtractMeshIndicesFromScript(self, subMesh, exception);
    }

    void SetTrianglesImpl(Mesh& self, int subMesh, ScriptingArrayPtr triangles, int count, bool calculateBounds, ScriptingExceptionRecord& exception)
    {
        // Triangles are the index call with a fixed topology, so both go through the same handling
        // of null arrays and counts.
        SetIndicesImpl(self, subMesh, kPrimitiveTriangles, triangles, count, calculateBounds, exception);
    }

    void SetIndicesImpl(Mesh& self, int subMesh, int topology, ScriptingArrayPtr indices, int count, bool calculateBounds,
                        ScriptingExceptionRecord& exception)
    {
        int length = 0;
        const int32_t* data = Elements<int32_t>(indices, length);
        // length is the size of the array and count the part to use; the two differ when the array
        // comes from a list. A list of 6 indices in an array of 8 arrives as length 8 and count 6.
        SetMeshIndicesFromScript(self, subMesh, topology, data, length, indices != nullptr ? count : 0, calculateBounds, exception);
    }

    // Counts the shapes, not their frames: one shape can have several frames.
    int GetBlendShapeCount(const Mesh& self) { return static_cast<int>(self.GetBlendShapeData().channels.size()); }

    ScriptingStringPtr GetBlendShapeName(const Mesh& self, int shapeIndex, ScriptingExceptionRecord& exception)
    {
        const char* name = GetBlendShapeNameFromScript(self, shapeIndex, exception);
        // A null name is passed on as a null string instead of being read as text.
        return name != nullptr ? scripting_string_new(name) : nullptr;
    }

    void GetBlendShapeFrameVertices(const Mesh& self, int shapeIndex, int frameIndex, ScriptingArrayPtr deltaVertices, ScriptingArrayPtr deltaNormals,
                                    ScriptingArrayPtr deltaTangents, ScriptingExceptionRecord& exception)
    {
        // Each array is optional and has its own length, so the helper can check them one by one;
        // a missing array arrives as null with length 0.
        int vertices = 0, normals = 0, tangents = 0;
        Vector3f* v = Elements<Vector3f>(deltaVertices, vertices);
        Vector3f* n = Elements<Vector3f>(deltaNormals, normals);
        Vector3f* t = Elements<Vector3f>(deltaTangents, tangents);
        GetBlendShapeFrameVerticesFromScript(self, shapeIndex, frameIndex, v, vertices, n, normals, t, tangents, exception);
    }

    void AddBlendShapeFrame(Mesh& self, ICallString name, float weight, ScriptingArrayPtr deltaVertices, ScriptingArrayPtr deltaNormals,
                            ScriptingArrayPtr deltaTangents, ScriptingExceptionRecord& exception)
    {
        // The lengths are not compared here; the helper receives all three and the exception
        // record.
        int vertices = 0, normals = 0, tangents = 0;
        const Vector3f* v = Elements<Vector3f>(deltaVertices, vertices);
        const Vector3f* n = Elements<Vector3f>(deltaNormals, normals);
        const Vector3f* t = Elements<Vector3f>(deltaTangents, tangents);
        // The UTF-8 copy lives on this frame only; the thunk raises after it is gone.
        const std::string utf8 = name.IsNull() ? std::string() : name.AsUTF8().str();
        AddBlendShapeFrameFromScript(self, utf8.c_str(), weight, v, vertices, n, normals, t, tangents, exception);
    }

    int GetBlendShapeIndex(const Mesh& self, ICallString name, ScriptingExceptionRecord&)
    {
        // A null script string becomes an empty one, so the lookup always gets a valid C string.
        const std::string utf8 = name.IsNull() ? std::string() : name.AsUTF8().str();
        return GetChannelIndex(self.GetBlendShapeData(), utf8.c_str());
    }

    void RecalculateBounds(Mesh& self, ScriptingExceptionRecord&)
    {
        // A mesh that scripts may not access keeps its bounds and logs an error; no exception is
        // recorded, so the script carries on.
        if (self.CanAccessFromScript())
            self.RecalculateBounds();
        else
            KORVI_BINDING_ERROR_OBJECT(kMeshBindingsSource, &self, "%s", Format("Not allowed to call RecalculateBounds() on mesh '%s'", self.GetName()).c_str());
    }

    void RecalculateNormals(Mesh& self, ScriptingExceptionRecord&)
    {
        // The same rule as for the bounds: a refused call leaves the normals as they were and only
        // logs.
        if (self.CanAccessFromScript())
            self.RecalculateNormals();
        else
            KORVI_BINDING_ERROR_OBJECT(kMeshBindingsSource, &self, "%s", Format("Not allowed to call RecalculateNormals() on mesh '%s'", self.GetName()).c_str());
    }

    int GetTopology(const Mesh& self, int subMesh, ScriptingExceptionRecord&)
    {
        // The cast lets one comparison cover both ends: -1 becomes 4294967295, which is past the
        // submesh count.
        if (static_cast<uint32_t>(subMesh) < self.GetSubMeshCount())
            return self.GetSubMesh(static_cast<uint32_t>(subMesh)).topology;
        KORVI_BINDING_ERROR(kMeshBindingsSource, "%s", "Failed getting topology. Submesh index is out of bounds.");
        return 0;
    }

    void SetSubMeshCount(Mesh& self, int count, ScriptingExceptionRecord&)
    {
        // Tested before the cast below, which would turn -1 into a request for 4294967295
        // submeshes.
        if (count < 0)
        {
            KORVI_BINDING_ERROR(kMeshBindingsSource, "%s", "subMeshCount can't be set to negative value");
            return;
        }
        self.SetSubMeshCount(static_cast<uint32_t>(count), true);
    }

    // Turns the instance ID of a script record into a mesh, or null when the ID is 0, names
    // nothing or names another kind of object.
    const Mesh* MeshFromInstanceID(int instanceID)
    {
        if (instanceID == 0)
            return nullptr;
        // Objects already in memory are tried first; only an ID not found there goes to the
        // persistent manager, which may have to read the object.
        Object* object = Object::IDToPointer(instanceID);
        if (object == nullptr)
            object = ReadObjectFromPersistentManager(instanceID);
        // An ID can belong to an object of a different class, so the class is checked before the
        // static_cast.
        return object != nullptr && object->IsDerivedFrom(Mesh::GetClassIDStatic()) ? static_cast<const Mesh*>(object) : nullptr;
    }

    void CombineMeshes(Mesh& self, ScriptingArrayPtr combine, bool mergeSubMeshes, bool useMatrices, ScriptingExceptionRecord&)
    {
        int count = 0;
        // The array is read in place as native records, so ScriptingCombineInstance must match the
        // script struct field by field.
        const ScriptingCombineInstance* records = Elements<const ScriptingCombineInstance>(combine, count);
        // One instance per record, in temporary memory that lasts for this call only.
        CombineInstances instances(static_cast<size_t>(count), kMemTempAlloc);
        for (int i = 0; i < count; i++)
        {
            CombineInstance& instance = instances[static_cast<size_t>(i)];
            instance.transform = records[i].transform;
            instance.subMeshIndex = records[i].subMeshIndex;
            // A record whose mesh can't be found stays in the list with a null mesh, so the
            // instances keep the order and number of the script's array.
            instance.mesh = MeshFromInstanceID(records[i].meshInstanceID);
        }
        ::CombineMeshes(instances, self, mergeSubMeshes, useMatrices);
    }

    ScriptingArrayPtr GetBoneWeights(const Mesh& self, ScriptingExceptionRecord&)
    {
        // A reference to the mesh's own data; the script gets a copy, so editing the returned
        // array has no effect until SetBoneWeights is called.
        const dynamic_array<BoneInfluence, 16>& skin = self.GetSkinningData().m_Skin;
        return CopyToNewArray(GetCoreScriptingClasses().boneWeight, skin.data(), skin.size());
    }

    void SetBoneWeights(Mesh& self, ScriptingArrayPtr weights, ScriptingExceptionRecord&)
    {
        int count = 0;
        const BoneInfluence* data = Elements<const BoneInfluence>(weights, count);
        // A null array and an empty one look the same here: both pass a null pointer and a count
        // of 0.
        self.SetBoneWeights(data, static_cast<size_t>(count));
    }

    ScriptingArrayPtr GetBindposes(const Mesh& self, ScriptingExceptionRecord&)
    {
        // As with the bone weights, a mesh without bind poses returns an empty array rather than
        // null.
        const dynamic_array<Matrix4x4f, 16>& poses = self.GetSkinningData().m_BindPose;
        return CopyToNewArray(GetCoreScriptingClasses().matrix4x4, poses.data(), poses.size());
    }

    void SetBindposes(Mesh& self, ScriptingArrayPtr poses, ScriptingExceptionRecord&)
    {
        int count = 0;
        const Matrix4x4f* data = Elements<const Matrix4x4f>(poses, count);
        // The matrices are passed as they lie in the managed array, without being transposed or
        // converted.
        self.SetBindposes(data, static_cast<size_t>(count));
    }

    void MarkDynamic(Mesh& self)
    {
        // A refused call does nothing and logs nothing, unlike RecalculateBounds and
        // RecalculateNormals.
        if (self.CanAccessFromScript())
            self.MarkDynamic();
    }

    void UploadMeshData(Mesh& self, bool markNoLongerReadable)
    {
        // The access check comes before the upload, so a mesh closed to scripts is left as it is,
        // again without a message.
        if (self.CanAccessFromScript())
            self.UploadMeshData(markNoLongerReadable);
    }
}
