// The script API of VR (classes of "KorviEngine.VR"). Every call runs on the
// main thread only; without a device the getters answer their defaults
// (false, 0, empty strings, identity poses) and the setters do nothing.
#include "Runtime/VR/VRModule.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/VR/VRDevice.h"

namespace
{
    void VRCheckMainThread(const char* name)
    {
        if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
            ThreadAndSerializationSafeCheckReportError(name, true);
    }

    VRDevice* VRScriptDevice()
    {
        return VRModule::s_Instance != nullptr ? VRModule::s_Instance->GetDevice() : nullptr;
    }

    unsigned char VRSettings_Get_Custom_PropEnabled()
    {
        VRCheckMainThread("get_enabled");
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetEnabled();
    }
    void VRSettings_Set_Custom_PropEnabled(unsigned char value)
    {
        VRCheckMainThread("set_enabled");
        if (VRDevice* device = VRScriptDevice())
            device->SetEnabled(value != 0);
    }
    unsigned char VRSettings_Get_Custom_PropShowDeviceView()
    {
        VRCheckMainThread("get_showDeviceView");
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetShowDeviceView();
    }
    void VRSettings_Set_Custom_PropShowDeviceView(unsigned char value)
    {
        VRCheckMainThread("set_showDeviceView");
        if (VRDevice* device = VRScriptDevice())
            device->SetShowDeviceView(value != 0);
    }
    float VRSettings_Get_Custom_PropRenderScale()
    {
        VRCheckMainThread("get_renderScale");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetRenderScale() : 0.0f;
    }
    void VRSettings_Set_Custom_PropRenderScale(float value)
    {
        VRCheckMainThread("set_renderScale");
        if (VRDevice* device = VRScriptDevice())
            device->SetRenderScale(value);
    }
    int VRSettings_Get_Custom_PropEyeTextureWidth()
    {
        VRCheckMainThread("get_eyeTextureWidth");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetEyeTextureWidth() : 0;
    }
    int VRSettings_Get_Custom_PropEyeTextureHeight()
    {
        VRCheckMainThread("get_eyeTextureHeight");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetEyeTextureHeight() : 0;
    }
    float VRSettings_Get_Custom_PropRenderViewportScaleInternal()
    {
        VRCheckMainThread("get_renderViewportScaleInternal");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetRenderViewportScale() : 0.0f;
    }
    void VRSettings_Set_Custom_PropRenderViewportScaleInternal(float value)
    {
        VRCheckMainThread("set_renderViewportScaleInternal");
        if (VRDevice* device = VRScriptDevice())
            device->SetRenderViewportScale(value);
    }
    ScriptingStringPtr VRSettings_Get_Custom_PropLoadedDeviceName()
    {
        VRCheckMainThread("get_loadedDeviceName");
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceName() : "");
    }
    void VRSettings_CUSTOM_LoadDeviceByName(ScriptingArrayPtr names)
    {
        VRCheckMainThread("LoadDeviceByName");
        VRDeviceNames list;
        const int count = scripting_array_length_safe(names);
        for (int i = 0; i < count; i++)
        {
            ScriptingObjectPtr name = GetScriptingArrayObjectElement(names, i);
            if (name != nullptr)
                list.push_back(core::string(scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(name)).c_str()));
        }
        VRDevice* device = VRScriptDevice();
        VRDevice::RequestReloadVRDevice(list, device != nullptr && device->GetEnabled());
    }
    ScriptingArrayPtr VRSettings_Get_Custom_PropSupportedDevices()
    {
        VRCheckMainThread("get_supportedDevices");
        VRDeviceNames names;
        VRDevice::GetSupportedDevices(names);
        ScriptingClassPtr stringClass = GetScriptingManager().GetCommonClasses().systemString;
        ScriptingArrayPtr array = scripting_array_new(stringClass, sizeof(ScriptingObjectPtr), names.size());
        for (size_t i = 0; i < names.size(); i++)
            SetScriptingArrayObjectElement(array, static_cast<int>(i),
                reinterpret_cast<ScriptingObjectPtr>(scripting_string_new(names[i].c_str())));
        return array;
    }
    unsigned char VRDevice_Get_Custom_PropIsPresent()
    {
        VRCheckMainThread("get_isPresent");
        VRDevice* device = VRScriptDevice();
        return device != nullptr && device->GetDeviceConnected();
    }
    ScriptingStringPtr VRDevice_Get_Custom_PropFamily()
    {
        VRCheckMainThread("get_family");
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceName() : "");
    }
    ScriptingStringPtr VRDevice_Get_Custom_PropModel()
    {
        VRCheckMainThread("get_model");
        VRDevice* device = VRScriptDevice();
        return scripting_string_new(device != nullptr ? device->GetDeviceModel() : "");
    }
    float VRDevice_Get_Custom_PropRefreshRate()
    {
        VRCheckMainThread("get_refreshRate");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetDeviceRefreshRate() : 0.0f;
    }
    void VRDevice_CUSTOM_INTERNAL_CALL_GetNativePtr(void** value)
    {
        VRCheckMainThread("INTERNAL_CALL_GetNativePtr");
        VRDevice* device = VRScriptDevice();
        *value = device != nullptr ? device->GetNativePtr() : nullptr;
    }
    float VRStats_Get_Custom_PropGpuTimeLastFrame()
    {
        VRCheckMainThread("get_gpuTimeLastFrame");
        VRDevice* device = VRScriptDevice();
        return device != nullptr ? device->GetGPUTimeLastFrame() : 0.0f;
    }
    void InputTracking_CUSTOM_INTERNAL_CALL_GetLocalPosition(int node, Vector3f* value)
    {
        VRCheckMainThread("INTERNAL_CALL_GetLocalPosition");
        VRDevice* device = VRScriptDevice();
        *value = device != nullptr ? device->GetLocalPosition(node) : Vector3f(0.0f, 0.0f, 0.0f);
    }
    void InputTracking_CUSTOM_INTERNAL_CALL_GetLocalRotation(int node, Quaternionf* value)
    {
        VRCheckMainThread("INTERNAL_CALL_GetLocalRotation");
        VRDevice* device = VRScriptDevice();
        *value = device != nullptr ? device->GetLocalRotation(node) : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    }
    void InputTracking_CUSTOM_Recenter()
    {
        VRCheckMainThread("Recenter");
        if (VRDevice* device = VRScriptDevice())
            device->Recenter();
    }

    struct VRBinding
    {
        const char* name;
        const void* function;
    };
#define KORVI_VR_BINDING(NAME, FUNCTION) { NAME, reinterpret_cast<const void*>(&FUNCTION) }
    const VRBinding kVRBindings[] = {
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_enabled", VRSettings_Get_Custom_PropEnabled),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::set_enabled", VRSettings_Set_Custom_PropEnabled),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_showDeviceView", VRSettings_Get_Custom_PropShowDeviceView),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::set_showDeviceView", VRSettings_Set_Custom_PropShowDeviceView),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_renderScale", VRSettings_Get_Custom_PropRenderScale),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::set_renderScale", VRSettings_Set_Custom_PropRenderScale),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_eyeTextureWidth", VRSettings_Get_Custom_PropEyeTextureWidth),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_eyeTextureHeight", VRSettings_Get_Custom_PropEyeTextureHeight),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_renderViewportScaleInternal", VRSettings_Get_Custom_PropRenderViewportScaleInternal),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::set_renderViewportScaleInternal", VRSettings_Set_Custom_PropRenderViewportScaleInternal),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_loadedDeviceName", VRSettings_Get_Custom_PropLoadedDeviceName),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::LoadDeviceByName", VRSettings_CUSTOM_LoadDeviceByName),
        KORVI_VR_BINDING("KorviEngine.VR.VRSettings::get_supportedDevices", VRSettings_Get_Custom_PropSupportedDevices),
        KORVI_VR_BINDING("KorviEngine.VR.VRDevice::get_isPresent", VRDevice_Get_Custom_PropIsPresent),
        KORVI_VR_BINDING("KorviEngine.VR.VRDevice::get_family", VRDevice_Get_Custom_PropFamily),
        KORVI_VR_BINDING("KorviEngine.VR.VRDevice::get_model", VRDevice_Get_Custom_PropModel),
        KORVI_VR_BINDING("KorviEngine.VR.VRDevice::get_refreshRate", VRDevice_Get_Custom_PropRefreshRate),
        KORVI_VR_BINDING("KorviEngine.VR.VRDevice::INTERNAL_CALL_GetNativePtr", VRDevice_CUSTOM_INTERNAL_CALL_GetNativePtr),
        KORVI_VR_BINDING("KorviEngine.VR.VRStats::get_gpuTimeLastFrame", VRStats_Get_Custom_PropGpuTimeLastFrame),
        KORVI_VR_BINDING("KorviEngine.VR.InputTracking::INTERNAL_CALL_GetLocalPosition", InputTracking_CUSTOM_INTERNAL_CALL_GetLocalPosition),
        KORVI_VR_BINDING("KorviEngine.VR.InputTracking::INTERNAL_CALL_GetLocalRotation", InputTracking_CUSTOM_INTERNAL_CALL_GetLocalRotation),
        KORVI_VR_BINDING("KorviEngine.VR.InputTracking::Recenter", InputTracking_CUSTOM_Recenter),
    };
#undef KORVI_VR_BINDING
    static_assert(sizeof(kVRBindings) / sizeof(kVRBindings[0]) == 22, "the VR script API has 22 native calls");
}

void ExportVRBindings()
{
    for (const VRBinding& binding : kVRBindings)
        scripting_add_internal_call(binding.name, binding.function);
}
