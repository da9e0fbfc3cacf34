// The advertising identifier on a platform without a source: a request
// answers false and its waiter hears once, with the error, instead of
// waiting for ever; a cached identifier answers at once until it is 120 s
// old. And the application's identity from the player settings.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/AdsIdHandler.h"
#include "Runtime/Misc/ApplicationInfo.h"
#include "Runtime/Misc/PlayerSettings.h"

namespace
{
    // Keeps the latest answer and counts the calls, so a callback that comes twice shows up as 2
    // instead of overwriting the first unseen.
    struct Listener : IAdsIdListener
    {
        int calls = 0;
        std::string identifier, error;
        bool tracking = false;
        void OnAdsIdReceived(const std::string& id, bool trackingEnabled, const std::string& text) override
        {
            calls++;
            identifier = id;
            tracking = trackingEnabled;
            error = text;
        }
    };

    // The clock has to live at namespace scope because SetClock takes a plain function pointer,
    // which cannot carry state of its own.
    double s_Now = 1000.0;
    double Now() { return s_Now; }
}

TEST(AdsIdHandler, WithoutASourceTheWaiterHearsOnceWithTheError)
{
    AdsIdHandler handler;
    handler.SetClock(Now);
    Listener listener;
    // The listener is called before the request returns, so the checks below need no waiting.
    EXPECT_FALSE(handler.RequestAdsIdAsync(listener));
    EXPECT_EQ(AdsIdHandler::kStateFinished, handler.GetState());
    EXPECT_EQ(1, listener.calls) << "never left waiting";
    EXPECT_EQ("", listener.identifier);
    EXPECT_EQ("Advertising identifier is not available on this platform", listener.error);
    // The first answer also took the listener off the list, so this extra round finds nobody to
    // call and the count stays at 1.
    handler.InvokeAllAdsIdListeners();
    EXPECT_EQ(1, listener.calls) << "called back once only";
}

TEST(AdsIdHandler, ACachedIdentifierAnswersAtOnceFor120Seconds)
{
    struct Case
    {
        // Seconds between storing the identifier and asking for it; 119 and 121 lie on either side
        // of the 120 s limit.
        double age;
        bool answeredWithIdentifier;
    } cases[] = {{119.0, true}, {121.0, false}};
    for (const Case& c : cases)
    {
        // A new handler for each case keeps the identifier cached by one from answering the next.
        AdsIdHandler handler;
        handler.SetClock(Now);
        // The clock must be set before the identifier is stored, since its age counts from that
        // moment: stored at 1000, asked for at 1119 or 1121.
        s_Now = 1000.0;
        handler.SetCachedAdsId("ad-1234", true);
        s_Now = 1000.0 + c.age;
        Listener listener;
        handler.RequestAdsIdAsync(listener);
        EXPECT_EQ(1, listener.calls) << c.age;
        // The flag serves both outcomes: at 119 s identifier, tracking and no error; at 121 s an
        // empty identifier, tracking off and the error text.
        EXPECT_EQ(c.answeredWithIdentifier, listener.identifier == "ad-1234") << c.age;
        EXPECT_EQ(c.answeredWithIdentifier, listener.error.empty()) << c.age;
        EXPECT_EQ(c.answeredWithIdentifier, listener.tracking) << c.age;
    }
}

TEST(ApplicationInfo, IdentityComesFromThePlayerSettings)
{
    ApplicationInfo& info = GetApplicationInfo();
    EXPECT_EQ("", std::string(info.GetInstallerName().c_str()));
    EXPECT_EQ(0, info.GetInstallMode());
    EXPECT_EQ(0, info.GetSandboxType());
    // Registers the class only when it has no type information yet, as another test in the same
    // process may have done so already.
    if (Object::ClassIDToRTTI(PlayerSettings::GetClassIDStatic()) == nullptr)
    {
        PlayerSettings::RegisterClass();
        Object::IsDerivedFromImpl::Init();
    }
    Object* before = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
    PlayerSettings* settings = static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    settings->bundleVersion = "2.5.1";
    settings->bundleIdentifier = "com.example.korvi";
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    EXPECT_STREQ("2.5.1", info.GetVersion().c_str());
    EXPECT_STREQ("com.example.korvi", info.GetBundleIdentifier().c_str());
    // The former manager goes back before the settings are destroyed, so the context is not left
    // pointing at a deleted object.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, before);
    Object* object = settings;
    DestroySingleObject(object);
}
