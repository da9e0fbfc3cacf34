// The web-request and advertisement stubs over the running managed runtime,
// called through their declarations as scripts would: the export functions
// register exactly their rows (the seven others none), the advertisement
// calls answer false on the main thread, and off it they are refused with the
// member's own name; the managed-class tables find what the engine assembly
// holds and report the required entry it lacks.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include "Runtime/CloudWebServices/CloudWebServicesModule.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Testing/LogCapture.h"

namespace
{
    // Returns the names an export function adds to the record of registered calls, in order, by
    // noting the length before and copying what was appended. The record is cut back afterwards,
    // so calls don't add up. In a build that keeps no record the result is empty.
    std::vector<std::string> RegisteredBy(void (*exportFunction)())
    {
        const size_t before = GetRegisteredInternalCalls().size();
        exportFunction();
        const std::vector<std::string>& all = GetRegisteredInternalCalls();
        // Copied before the record is cut back, since all refers to the record itself.
        std::vector<std::string> added(all.begin() + static_cast<long>(before), all.end());
        // The start-up cross-check of other tests compares the records with
        // the engine assembly, which does not declare these calls.
        ForgetRegisteredInternalCallsAfter(before);
        return added;
    }

    // Calls the stubs by reflection through a separate test assembly that declares their classes.
    // The set-up opens it once for the whole suite, and the tests share its image.
    class CloudWebServicesStubs : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            MonoTest::Manager();
            const std::string path = std::string(KORVI_MANAGED_BUILD_DIR) + "/Tests/KorviEngine.CloudWebServices.dll";
            MonoAssembly* assembly = mono_domain_assembly_open(mono_domain_get(), path.c_str());
            // Stays null if the assembly can't be opened. The test that calls into it asserts this
            // first, before any class lookup.
            s_Image = assembly != nullptr ? mono_assembly_get_image(assembly) : nullptr;
            // The calls must be registered before a script method bound to them is invoked.
            // RegisteredBy trims the record again, but the registrations themselves stay in force
            // for the tests below.
            RegisteredBy(&ExportKorviAdsInternalBindings);
            RegisteredBy(&ExportUploadHandlerBindings);
        }
        // KorviAdsInternal.<method>(arguments); the exception's message, if any, in raised.
        static MonoObject* Call(const char* method, void** arguments, int count, std::string* raised)
        {
            MonoClass* klass = mono_class_from_name(s_Image, "KorviEngine.Advertisements", "KorviAdsInternal");
            // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
            // void. The missing class is therefore carried on as a null target, which ends the
            // call below.
            EXPECT_NE(nullptr, klass);
            // The overload is chosen by name and number of parameters, so count has to match the
            // declaration.
            MonoMethod* target = klass != nullptr ? mono_class_get_method_from_name(klass, method, count) : nullptr;
            EXPECT_NE(nullptr, target) << method;
            if (target == nullptr)
                return nullptr;
            MonoObject* exception = nullptr;
            // The null instance marks a static method. An exception doesn't cross into C++ but
            // lands in the last argument, and the result is then null.
            MonoObject* result = mono_runtime_invoke(target, nullptr, arguments, &exception);
            if (exception != nullptr && raised != nullptr)
            {
                // This is the exception's ToString text, which holds its type as well as its
                // message, so tests search in it instead of comparing it whole.
                MonoString* message = mono_object_to_string(exception, nullptr);
                char* text = mono_string_to_utf8(message);
                *raised = text;
                // The UTF-8 buffer belongs to the caller and is released once the string has
                // copied it.
                mono_free(text);
            }
            return result;
        }
        static MonoImage* s_Image;
    };
    MonoImage* CloudWebServicesStubs::s_Image = nullptr;
}

TEST_F(CloudWebServicesStubs, TheExportFunctionsRegisterTheirRowsAndTheOthersNothing)
{
    // Without the record RegisteredBy returns an empty list, and the comparisons with expected
    // names would fail for no real reason.
    if (!kInternalCallCrossCheck)
        GTEST_SKIP() << "this build records no registrations";
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.Networking.UploadHandler::InternalDestroy"}), RegisteredBy(&ExportUploadHandlerBindings));
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.Networking.DownloadHandler::InternalDestroy"}), RegisteredBy(&ExportDownloadHandlerBindings));
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.Networking.KorviWebRequest::InternalDestroy"}), RegisteredBy(&ExportWebRequestBindings));
    // Whole lists are compared, so an extra, missing or reordered row fails the test.
    EXPECT_EQ((std::vector<std::string>{
                  "KorviEngine.Advertisements.KorviAdsInternal::RegisterNative", "KorviEngine.Advertisements.KorviAdsInternal::Init",
                  "KorviEngine.Advertisements.KorviAdsInternal::Show", "KorviEngine.Advertisements.KorviAdsInternal::CanShowAds",
                  "KorviEngine.Advertisements.KorviAdsInternal::SetLogLevel", "KorviEngine.Advertisements.KorviAdsInternal::SetCampaignDataURL"}),
              RegisteredBy(&ExportKorviAdsInternalBindings));
    for (void (*empty)() : {&ExportKorviAdsBindings, &ExportCustomEventDataBindings, &ExportKorviAnalyticsHandlerBindings,
                            &ExportKorviConnectSettingsBindings, &ExportCrashReportingSettingsBindings,
                            &ExportKorviPurchasingSettingsBindings, &ExportKorviAnalyticsSettingsBindings})
        EXPECT_TRUE(RegisteredBy(empty).empty());
    // Nothing is expected of these two beyond running through one after the other.
    InitializeKorviCloudWebServicesModule();
    CleanupKorviCloudWebServicesModule();
}

TEST_F(CloudWebServicesStubs, AdvertisementsAnswerFalseOnTheMainThreadAndAreRefusedOffIt)
{
    ASSERT_NE(nullptr, s_Image);
    MonoString* zone = mono_string_new(mono_domain_get(), "zone");
    // A string argument is the object pointer itself, while the integer level further down is
    // passed by its address, as mono_runtime_invoke demands.
    void* one[] = {zone};
    void* three[] = {zone, zone, zone};
    struct Case { const char* method; void** arguments; int count; };
    const Case cases[] = {{"CanShowAds", one, 1}, {"Show", three, 3}};
    for (const Case& c : cases)
    {
        std::string raised;
        MonoObject* result = Call(c.method, c.arguments, c.count, &raised);
        EXPECT_EQ("", raised) << c.method;
        ASSERT_NE(nullptr, result) << c.method;
        // The managed bool comes back boxed, so it is unboxed before it is read.
        EXPECT_FALSE(*static_cast<bool*>(mono_object_unbox(result))) << c.method;
    }
    int level = 3;
    void* levelArgument[] = {&level};
    // One string serves three calls: Call writes to it only when an exception was raised, so if it
    // is still empty at the end, none of them raised one.
    std::string raised;
    Call("SetLogLevel", levelArgument, 1, &raised);
    Call("SetCampaignDataURL", one, 1, &raised);
    Call("RegisterNative", nullptr, 0, &raised);
    EXPECT_EQ("", raised);

    LogCapture capture;
    for (const Case& c : cases)
    {
        std::string offThread;
        MonoObject* result = nullptr;
        std::thread worker([&] {
            // A thread has to be attached to the runtime before it runs managed code, and it is
            // detached again before it ends.
            MonoThread* attached = mono_thread_attach(mono_get_root_domain());
            result = Call(c.method, c.arguments, c.count, &offThread);
            mono_thread_detach(attached);
        });
        // The worker writes to result and offThread by reference, so both are read only after the
        // join.
        worker.join();
        // Even a false answer would be a boxed object, so null means the call was refused, not
        // answered.
        EXPECT_EQ(nullptr, result) << c.method;
        EXPECT_NE(std::string::npos, offThread.find(std::string(c.method) + " can only be called from the main thread.")) << offThread;
    }
}

TEST_F(CloudWebServicesStubs, TheClassTablesFindWhatTheEngineAssemblyHolds)
{
    // Capturing starts before the tables are asked for, so that what their lookups log is caught.
    LogCapture capture;
    const KorviWebRequestScriptingClasses& web = GetKorviWebRequestScriptingClasses();
    const KorviAdsScriptingClasses& ads = GetKorviAdsScriptingClasses();
    // Neither class is in the engine assembly (their declarations are not shipped).
    EXPECT_EQ(nullptr, web.korviWebRequest);
    EXPECT_TRUE(web.downloadHandlerReceiveData.IsNull());
    EXPECT_TRUE(web.webRequestUtilsRedirectTo.IsNull());
    EXPECT_EQ(nullptr, ads.korviAdsInternal);
    // A null entry alone would pass unnoticed, so the log must also name what was not found.
    EXPECT_NE(std::string::npos, capture.Text().find("RedirectTo")) << capture.Text();
    EXPECT_NE(std::string::npos, capture.Text().find("KorviAdsInternal")) << capture.Text();
}
