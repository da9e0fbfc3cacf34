/*
 * Gives script a flat set of free functions for headset settings, device facts, GPU timing and
 * tracked poses. No signature carries a device or any other object, so the bodies have to find the
 * current one themselves. Each function takes a ScriptingExceptionRecord by reference as its last
 * parameter. Scalars, strings and arrays come back as return values, while the native pointer, the
 * position and the rotation are written through a reference.
 */
#pragma once
// The hand-written bodies of the VR script API; the generated thunks of
// artifacts/generated/common/modules/VRBindings.table make the main-thread
// check and call them. Without a device the getters answer their defaults.
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace VRScriptBindings
{
    bool VRSettings_GetEnabled(ScriptingExceptionRecord&);
    void VRSettings_SetEnabled(bool value, ScriptingExceptionRecord&);
    bool VRSettings_GetShowDeviceView(ScriptingExceptionRecord&);
    void VRSettings_SetShowDeviceView(bool value, ScriptingExceptionRecord&);
    float VRSettings_GetRenderScale(ScriptingExceptionRecord&);
    void VRSettings_SetRenderScale(float value, ScriptingExceptionRecord&);
    int VRSettings_GetEyeTextureWidth(ScriptingExceptionRecord&);
    int VRSettings_GetEyeTextureHeight(ScriptingExceptionRecord&);
    float VRSettings_GetRenderViewportScaleInternal(ScriptingExceptionRecord&);
    void VRSettings_SetRenderViewportScaleInternal(float value, ScriptingExceptionRecord&);
    ScriptingStringPtr VRSettings_GetLoadedDeviceName(ScriptingExceptionRecord&);
    void VRSettings_LoadDeviceByName(ScriptingArrayPtr names, ScriptingExceptionRecord&);
    ScriptingArrayPtr VRSettings_GetSupportedDevices(ScriptingExceptionRecord&);
    bool VRDevice_GetIsPresent(ScriptingExceptionRecord&);
    ScriptingStringPtr VRDevice_GetFamily(ScriptingExceptionRecord&);
    ScriptingStringPtr VRDevice_GetModel(ScriptingExceptionRecord&);
    float VRDevice_GetRefreshRate(ScriptingExceptionRecord&);
    void VRDevice_GetNativePtr(void*& value, ScriptingExceptionRecord&);
    float VRStats_GetGpuTimeLastFrame(ScriptingExceptionRecord&);
    // The node arrives as a plain int, so its type does not limit it to valid nodes. The result
    // goes into value, as it does for the rotation below.
    void InputTracking_GetLocalPosition(int node, Vector3f& value, ScriptingExceptionRecord&);
    void InputTracking_GetLocalRotation(int node, Quaternionf& value, ScriptingExceptionRecord&);
    void InputTracking_Recenter(ScriptingExceptionRecord&);
}
