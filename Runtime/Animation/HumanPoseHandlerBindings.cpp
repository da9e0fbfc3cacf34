/*
 * Connects the script object to the native pose handler it owns. Each pose call fetches the
 * handler from the managed field, turns the managed muscle array into a pointer and a length, and
 * forwards both, answering false when there is no handler. Construction and disposal are the two
 * places that change the field.
 */
#include "Runtime/Animation/HumanPoseHandlerBindings.h"
#include <mono/metadata/object.h>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/Animation/ManagedFieldAccess.h"

namespace HumanPoseHandlerBindings
{
namespace
{
    HumanPoseHandler* HandlerOf(ScriptingObjectPtr self)
    {
        // Starts as null because a null self skips the read, so callers have one test for both a
        // missing object and a missing handler.
        HumanPoseHandler* handler = nullptr;
        if (self != nullptr)
            GetManagedField(self, mono_object_get_class(self), "m_Ptr", handler);
        return handler;
    }
    void SetHandler(ScriptingObjectPtr self, HumanPoseHandler* handler)
    {
        SetManagedField(self, mono_object_get_class(self), "m_Ptr", &handler);
    }
    float* Muscles(ScriptingArrayPtr muscles, size_t& count)
    {
        // A null array and an empty one both come out as count 0 with a null pointer, so element 0
        // is addressed only when it exists.
        count = muscles != nullptr ? mono_array_length(muscles) : 0;
        return count != 0 ? mono_array_addr(muscles, float, 0) : nullptr;
    }
}

void Internal_HumanPoseHandler(ScriptingObjectPtr self, ScriptingObjectOfType<Avatar> avatar, ScriptingObjectOfType<Transform> root,
                               ScriptingExceptionRecord&)
{
    if (self == nullptr)
        return;
    // A handler made twice over one object would leak the first.
    HumanPoseHandler* old = HandlerOf(self);
    if (old != nullptr)
        KORVI_DELETE(old, kMemAnimation);
    SetHandler(self, KORVI_NEW_ALIGNED(HumanPoseHandler, kMemAnimation, 16)(avatar.GetPtr(), root.GetPtr()));
}

bool Internal_GetHumanPose(ScriptingObjectPtr self, Vector3f& bodyPosition, Quaternionf& bodyRotation, ScriptingArrayPtr muscles,
                           ScriptingExceptionRecord&)
{
    HumanPoseHandler* handler = HandlerOf(self);
    if (handler == nullptr)
        return false;
    size_t count = 0;
    float* values = Muscles(muscles, count);
    return handler->GetHumanPose(bodyPosition, bodyRotation, values, count);
}

bool Internal_SetHumanPose(ScriptingObjectPtr self, Vector3f& bodyPosition, Quaternionf& bodyRotation, ScriptingArrayPtr muscles,
                           ScriptingExceptionRecord&)
{
    HumanPoseHandler* handler = HandlerOf(self);
    if (handler == nullptr)
        return false;
    size_t count = 0;
    const float* values = Muscles(muscles, count);
    return handler->SetHumanPose(bodyPosition, bodyRotation, values, count);
}

void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&)
{
    HumanPoseHandler* handler = HandlerOf(self);
    if (handler == nullptr)
        return;
    // The field is cleared before the delete, so it does not go on naming freed memory and a
    // second Dispose returns early.
    SetHandler(self, nullptr);
    KORVI_DELETE(handler, kMemAnimation);
}
}
