// The VR script API over the running managed runtime: without a device the
// calls answer their defaults; with the built-in stereo display they answer
// for it. Called through the managed declarations, as scripts call them.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/VR/VRDevice.h"
#include "Runtime/VR/VRModule.h"

namespace
{
// Each helper ends in Call, so a test picks a managed method by class, name and argument count.
class VRBindingsManagedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MonoTest::Manager();
        ExportVRBindings();
    }

    // Returns null when the class or method is not found, and also when the method itself gives
    // back nothing, so callers have to accept null. The lookups use EXPECT because gtest's ASSERT
    // macros only compile in functions returning void.
    MonoObject* Call(const char* className, const char* method, void** args = nullptr, int argc = 0)
    {
        MonoClass* klass = MonoTest::Manager().GetMonoClass(className, "KorviEngine.VR");
        EXPECT_NE(nullptr, klass) << className;
        if (klass == nullptr)
            return nullptr;
        MonoMethod* found = mono_class_get_method_from_name(klass, method, argc);
        EXPECT_NE(nullptr, found) << method;
        if (found == nullptr)
            return nullptr;
        MonoObject* exception = nullptr;
        // The null target means the method has to be static; properties are reached through their
        // get_ methods.
        MonoObject* result = mono_runtime_invoke(found, nullptr, args, &exception);
        EXPECT_EQ(nullptr, exception) << method;
        return result;
    }
    std::string String(const char* className, const char* method)
    {
        return scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(Call(className, method)));
    }
    // T must match the managed return type in size and layout, since the boxed bytes are read as
    // they are. A null result becomes T(), which can equal an expected default such as 0 or false,
    // but a failed lookup has by then been recorded by Call.
    template<class T>
    T Value(const char* className, const char* method, void** args = nullptr, int argc = 0)
    {
        MonoObject* boxed = Call(className, method, args, argc);
        return boxed != nullptr ? *static_cast<T*>(mono_object_unbox(boxed)) : T();
    }
    // A null array gives an empty list, so it compares unequal to the one-entry lists expected
    // below.
    std::vector<std::string> Strings(const char* className, const char* method)
    {
        std::vector<std::string> out;
        MonoArray* array = reinterpret_cast<MonoArray*>(Call(className, method));
        for (uintptr_t i = 0; array != nullptr && i < mono_array_length(array); i++)
            out.push_back(scripting_cpp_string_for(mono_array_get(array, MonoString*, i)));
        return out;
    }
};
}

TEST_F(VRBindingsManagedTest, WithoutADeviceTheCallsAnswerDefaults)
{
    // The context is shared by the whole process, so the old pointer is kept and put back on the
    // test's last line.
    Object* saved = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    SetManagerPtrInContext(ManagerContext::kBuildSettings, nullptr);
    EXPECT_FALSE(Value<bool>("VRSettings", "get_enabled"));
    EXPECT_EQ(Value<float>("VRSettings", "get_renderScale"), 0.0f);
    EXPECT_EQ(Value<int>("VRSettings", "get_eyeTextureWidth"), 0);
    EXPECT_EQ(String("VRSettings", "get_loadedDeviceName"), "");
    EXPECT_EQ(Strings("VRSettings", "get_supportedDevices"), (std::vector<std::string>{"None"}));
    EXPECT_FALSE(Value<bool>("VRDevice", "get_isPresent"));
    EXPECT_EQ(String("VRDevice", "get_model"), "");
    EXPECT_EQ(Value<float>("VRStats", "get_gpuTimeLastFrame"), 0.0f);
    // Value-type arguments are passed by address, and the count of 1 also takes part in choosing
    // the method.
    int node = 2;
    void* args[] = { &node };
    const Quaternionf rotation = Value<Quaternionf>("InputTracking", "GetLocalRotation", args, 1);
    EXPECT_EQ(rotation.w, 1.0f) << "the identity rotation";
    // Nothing comes back to compare; the check is Call's own, that the method exists and raises
    // nothing.
    Call("InputTracking", "Recenter");
    SetManagerPtrInContext(ManagerContext::kBuildSettings, saved);
}

TEST_F(VRBindingsManagedTest, TheStereoDisplayAnswersForItself)
{
    // The module may already be there; the test cleans it up only when it made it.
    const bool ownModule = VRModule::s_Instance == nullptr;
    if (ownModule)
        InitializeVRModule();
    Object* saved = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    BuildSettings* build = static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    build->enabledVRDevices = {"stereo"};
    SetManagerPtrInContext(ManagerContext::kBuildSettings, build);
    // Clearing first leaves the stereo display as the one registered device when CreateVRModule
    // looks for "stereo".
    ClearRegisteredVRDevices();
    RegisterVRDeviceStereoDisplay();
    VRModule::s_Instance->CreateVRModule(VRDeviceNames(1, "stereo"), true);
    ASSERT_NE(VRModule::s_Instance->GetDevice(), nullptr);

    EXPECT_EQ(String("VRSettings", "get_loadedDeviceName"), "stereo");
    EXPECT_EQ(String("VRDevice", "get_family"), "stereo");
    EXPECT_EQ(Strings("VRSettings", "get_supportedDevices"), (std::vector<std::string>{"stereo"}));
    EXPECT_FALSE(Value<bool>("VRDevice", "get_isPresent")) << "not asked yet";
    // The same getter is read on both sides of this call, which shows that the update changes the
    // answer and creating the device does not.
    VRModule::s_Instance->EarlyUpdate();
    EXPECT_TRUE(Value<bool>("VRDevice", "get_isPresent")) << "its connection query answers true";
    EXPECT_EQ(Value<float>("VRSettings", "get_renderScale"), 1.0f);

    VRModule::s_Instance->DestroyVRDevice();
    ClearRegisteredVRDevices();
    // The context has to point away from build before build is destroyed, or it would hold a
    // dangling pointer.
    SetManagerPtrInContext(ManagerContext::kBuildSettings, saved);
    DestroySingleObject(build);
    if (ownModule)
        CleanupVRModule();
}
