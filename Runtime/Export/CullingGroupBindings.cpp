/*
 * Creates, feeds, queries and destroys the native culling group whose pointer sits in a script
 * object's handle field. Creation and teardown exchange that pointer, so the call that takes a
 * group out of the field has to destroy it or hand it on. Calls on a live group receive it by
 * reference and pass script arrays on as a pointer and a length. A bad index goes into the
 * exception record, and the script gets false or 0.
 */
#include "Runtime/Export/CullingGroupBindings.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kCullingGroupBindingsSource[] = "artifacts/generated/common/runtime/CullingGroupBindings.gen";
}

namespace
{
    static_assert(sizeof(Vector4f) == 16, "a script bounding sphere is 16 bytes");

    // Taking the pointer also clears the field, so a second take on the same object gets null and
    // one group is not deleted twice.
    CullingGroup* TakeGroup(ScriptingObjectPtr self)
    {
        return self != nullptr ? static_cast<CullingGroup*>(ExchangeScriptHandlePointer(self, nullptr)) : nullptr;
    }

    // With 5 spheres, indices 0 to 4 pass, while 5 and -1 record the exception. A group without
    // spheres accepts no index.
    bool CheckSphereIndex(const CullingGroup& group, int index, ScriptingExceptionRecord& exception)
    {
        if (index < 0 || unsigned(index) >= group.GetBoundingSphereCount())
            return exception.OutOfRange("Sphere index is out of range.");
        return true;
    }
}

namespace CullingGroupBindings
{
    void Init(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
        {
            exception.NullObject();
            return;
        }
        CullingGroup* group = KORVI_NEW(CullingGroup, kMemCulling)();
        group->Init();
        // A group an earlier Init left is destroyed, not lost.
        if (CullingGroup* old = static_cast<CullingGroup*>(ExchangeScriptHandlePointer(self, group)))
            KORVI_DELETE(old, kMemCulling);
        group->SetScriptingObject(self);
    }

    void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        if (CullingGroup* group = TakeGroup(self))
            KORVI_DELETE(group, kMemCulling);
    }

    void FinalizerFailure(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        KORVI_BINDING_ERROR(kCullingGroupBindingsSource, "%s", "Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will likely result in a crash.");
        CullingGroup* group = TakeGroup(self);
        if (group == nullptr)
            return;
        // The main thread may be culling this group or sending its events:
        // it destroys the group itself, before its next cull.
        if (CullingGroupManager* manager = CullingGroupManager::Get())
            manager->QueueForDisposal(group);
        else
            KORVI_DELETE(group, kMemCulling);
    }

    void SetBoundingSpheres(CullingGroup& self, ScriptingArrayPtr spheres, ScriptingExceptionRecord&)
    {
        // A null array and an empty one both end as length 0 with a null pointer, so no element
        // address is requested from an array without elements.
        const int length = spheres != nullptr ? scripting_array_length(spheres) : 0;
        const Vector4f* first = length > 0 ? static_cast<const Vector4f*>(scripting_array_element_ptr(spheres, 0, sizeof(Vector4f))) : nullptr;
        self.SetBoundingSpheres(first, unsigned(length));
        // The group goes on reading the script's memory after this call returns, so it also
        // receives a handle on the array. With no spheres there is nothing to hold and the handle
        // is 0.
        self.SetBoundingSpheresHandle(first != nullptr ? scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(spheres)) : 0);
    }

    int QueryIndices(CullingGroup& self, bool visible, int distanceIndex, int options, ScriptingArrayPtr result, int firstIndex,
                     ScriptingExceptionRecord& exception)
    {
        // This must come before the unsigned conversion in the query below, where -1 would turn
        // into 4294967295.
        if (firstIndex < 0)
        {
            exception.OutOfRange("firstIndex must not be negative.");
            return 0;
        }
        const int length = result != nullptr ? scripting_array_length(result) : 0;
        unsigned* indices = length > 0 ? static_cast<unsigned*>(scripting_array_element_ptr(result, 0, sizeof(int32_t))) : nullptr;
        // An empty array also leaves indices null, which the group could not tell from a call
        // without an array. It therefore answers 0 here, and only a null result goes on to the
        // query with no buffer.
        if (result != nullptr && indices == nullptr)
            return 0;
        return int(self.QueryIndices(visible, distanceIndex, options, indices, unsigned(firstIndex), unsigned(length)));
    }

    bool IsVisible(CullingGroup& self, int index, ScriptingExceptionRecord& exception)
    {
        // The short circuit keeps a bad index from reaching the group.
        return CheckSphereIndex(self, index, exception) && self.IsVisible(unsigned(index));
    }

    int GetDistance(CullingGroup& self, int index, ScriptingExceptionRecord& exception)
    {
        return CheckSphereIndex(self, index, exception) ? self.GetDistance(unsigned(index)) : 0;
    }

    void SetBoundingDistances(CullingGroup& self, ScriptingArrayPtr distances, ScriptingExceptionRecord&)
    {
        const int length = distances != nullptr ? scripting_array_length(distances) : 0;
        const float* first = length > 0 ? static_cast<const float*>(scripting_array_element_ptr(distances, 0, sizeof(float))) : nullptr;
        // An empty array keeps no distances, as a null one does.
        self.SetBoundingDistances(first, unsigned(length));
    }
}
