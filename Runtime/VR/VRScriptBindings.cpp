// The bodies of the script API of VR (classes of "KorviEngine.VR", rows of
// artifacts/generated/common/modules/VRBindings.table, all strict: the main
// thread only); without a device the getters answer their defaults
// (false, 0, empty strings, identity poses) and the setters do nothing.
#include "Runtime/VR/VRScriptBindings.h"
#include "Runtime/VR/VRModule.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/VR/VRDevice.h"

namespace
{
    // Looks the device up anew on each call, because a reload destroys it and creates another; a
    // pointer kept between script calls could dangle. Null covers both a module that does not
    // exist and one without a device.
    VRDevice* VRScriptDevice()
    {
        return VRModule::s_Instance != nullptr ? VRModule::s_Instance->GetDevice() : nullptr;
    }
}

namespace VRScriptBindings
{
    // The null test comes first and short-circuits, so the device is only asked when there is one.
    // The getters below follow the same pattern, and none of these functions raises a script
    // exception.
    bool VRSettings_GetEnabled(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetEnabled();
    }
    void VRSettings_SetEnabled(bool value, ScriptingExceptionRecord&)
    {
        // The pointer is declared in the condition, so the setter body runs only with a device;
        // otherwise the value is dropped, not remembered for a later device.
        if (VRDevice* device = VRScriptDevice())
            device->SetEnabled(value != 0);
    }
    bool VRSettings_GetShowDeviceView(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetShowDeviceView();
    }
    void VRSettings_SetShowDeviceView(bool value, ScriptingExceptionRecord&)
    {
        if (VRDevice* device = VRScriptDevice())
            device->SetShowDeviceView(value != 0);
    }
    // Without a device the answer is 0, not the neutral scale of 1, so a script that divides by it
    // has to check for a device first.
    float VRSettings_GetRenderScale(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetRenderScale() : 0.0f;
    }
    void VRSettings_SetRenderScale(float value, ScriptingExceptionRecord&)
    {
        if (VRDevice* device = VRScriptDevice())
            device->SetRenderScale(value);
    }
    int VRSettings_GetEyeTextureWidth(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetEyeTextureWidth() : 0;
    }
    int VRSettings_GetEyeTextureHeight(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetEyeTextureHeight() : 0;
    }
    float VRSettings_GetRenderViewportScaleInternal(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetRenderViewportScale() : 0.0f;
    }
    void VRSettings_SetRenderViewportScaleInternal(float value, ScriptingExceptionRecord&)
    {
        if (VRDevice* device = VRScriptDevice())
            device->SetRenderViewportScale(value);
    }
    // Gives an empty string when there is no device, whereas the module's current device name is
    // "None" in that case.
    ScriptingStringPtr VRSettings_GetLoadedDeviceName(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceName() : "");
    }
    // Only files a request; the current device stays in use during this call. The order of the
    // names is the order in which they are tried, and whether the new device starts rendering
    // follows from whether the present one is enabled, so without a device it is not started.
    void VRSettings_LoadDeviceByName(ScriptingArrayPtr names, ScriptingExceptionRecord&)
    {
        VRDeviceNames list;
        const int count = scripting_array_length_safe(names);
        for (int i = 0; i < count; i++)
        {
            ScriptingObjectPtr name = GetScriptingArrayObjectElement(names, i);
            // Null elements are left out, since there is no string to convert; the remaining names
            // keep their order.
            if (name != nullptr)
                list.push_back(core::string(scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(name)).c_str()));
        }
        VRDevice* device = VRScriptDevice();
        VRDevice::RequestReloadVRDevice(list, device != nullptr && device->GetEnabled());
    }
    // Needs no device: the list comes from a static function, so scripts can read it before one is
    // loaded.
    ScriptingArrayPtr VRSettings_GetSupportedDevices(ScriptingExceptionRecord&)
    {
        VRDeviceNames names;
        VRDevice::GetSupportedDevices(names);
        return StringVectorToScripting(names);
    }
    // Present means connected, which is independent of being enabled: a connected device that was
    // switched off still counts.
    bool VRDevice_GetIsPresent(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetDeviceConnected();
    }
    ScriptingStringPtr VRDevice_GetFamily(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceName() : "");
    }
    ScriptingStringPtr VRDevice_GetModel(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceModel() : "");
    }
    float VRDevice_GetRefreshRate(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetDeviceRefreshRate() : 0.0f;
    }
    // Written on both paths, so the caller never reads back what its variable held before.
    void VRDevice_GetNativePtr(void*& value, ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        value = device != nullptr ? device->GetNativePtr() : nullptr;
    }
    float VRStats_GetGpuTimeLastFrame(ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetGPUTimeLastFrame() : 0.0f;
    }
    // The node number is handed to the device unchecked, so handling an unknown node is left to
    // the device.
    void InputTracking_GetLocalPosition(int node, Vector3f& value, ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        value = device != nullptr ? device->GetLocalPosition(node) : Vector3f(0.0f, 0.0f, 0.0f);
    }
    void InputTracking_GetLocalRotation(int node, Quaternionf& value, ScriptingExceptionRecord&)
    {
        VRDevice* device = VRScriptDevice();
        // The default needs w = 1: four zeros would not be a rotation, while (0, 0, 0, 1) turns
        // nothing.
        value = device != nullptr ? device->GetLocalRotation(node) : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    }
    void InputTracking_Recenter(ScriptingExceptionRecord&)
    {
        if (VRDevice* device = VRScriptDevice())
            device->Recenter();
    }
}
