// User authorisation: nothing granted by default, the request / reply flow
// with its operations, the pending-request message, and the dialog's life
// through the game-object services (a recording fake).
#include "Runtime/Utilities/UserAuthorizationManager.h"
#include <gtest/gtest.h>
#include <vector>
#include "Testing/LogCapture.h"

namespace
{
struct FakeDialogs
{
    static std::vector<int>& Alive() { static std::vector<int> s; return s; }
    static int& Created() { static int s = 0; return s; }
    static int& Destroyed() { static int s = 0; return s; }
    static int Create()
    {
        const int id = 1000 + 2 * (++Created());
        Alive().push_back(id);
        return id;
    }
    static bool Exists(int id) { for (int a : Alive()) if (a == id) return true; return false; }
    static void Destroy(int id)
    {
        ++Destroyed();
        for (size_t i = 0; i < Alive().size(); i++)
            if (Alive()[i] == id)
                Alive().erase(Alive().begin() + i);
    }
    // Any non-null marker stands for the dialog's component.
    static Object* Component(int id) { return reinterpret_cast<Object*>(static_cast<intptr_t>(id)); }
};
const UserAuthorizationDialogServices kFakeServices = { FakeDialogs::Create, FakeDialogs::Exists, FakeDialogs::Destroy, FakeDialogs::Component };

class UserAuthorization : public testing::Test
{
protected:
    void SetUp() override
    {
        FakeDialogs::Alive().clear();
        FakeDialogs::Created() = FakeDialogs::Destroyed() = 0;
        UserAuthorizationManager::SetDialogServices(&kFakeServices);
        GetUserAuthorizationManager().Reset();
    }
    void TearDown() override
    {
        GetUserAuthorizationManager().Reset();
        UserAuthorizationManager::SetDialogServices(nullptr);
    }
};

CallObjectState CountResume(Object*, void* userData)
{
    ++*static_cast<int*>(userData);
    return kCallObjectStateNone;
}
}

TEST_F(UserAuthorization, NothingIsAuthorisedUntilTheUserSaysYes)
{
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    EXPECT_EQ(0, manager.GetAuthorizedModes());
    EXPECT_EQ(nullptr, manager.GetAuthorizationDialog());

    AsyncOperation* request = manager.RequestUserAuthorization(UserAuthorizationManager::kWebCam);
    ASSERT_NE(nullptr, request);
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(0.0F, request->GetProgress());
    EXPECT_EQ(2, request->GetRefCount());  // the caller's and the manager's

    // The dialog exists while the request is pending, made once.
    Object* dialog = manager.GetAuthorizationDialog();
    EXPECT_NE(nullptr, dialog);
    EXPECT_EQ(dialog, manager.GetAuthorizationDialog());
    EXPECT_EQ(1, FakeDialogs::Created());

    // A second request meanwhile is refused with a message and a done operation.
    {
        LogCapture log;
        AsyncOperation* second = manager.RequestUserAuthorization(UserAuthorizationManager::kMicrophone);
        EXPECT_TRUE(second->IsDone());
        EXPECT_NE(std::string::npos, log.Text().find("A RequestUserAuthorization is already pending."));
        second->Release();
    }

    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(1, request->GetRefCount());
    EXPECT_EQ(UserAuthorizationManager::kWebCam, manager.GetAuthorizedModes());
    request->Release();

    // The next ask after the reply destroys the dialog.
    EXPECT_EQ(nullptr, manager.GetAuthorizationDialog());
    EXPECT_EQ(1, FakeDialogs::Destroyed());
    EXPECT_TRUE(FakeDialogs::Alive().empty());

    // Asking again for what is granted is done at once, without a dialog.
    AsyncOperation* granted = manager.RequestUserAuthorization(UserAuthorizationManager::kWebCam);
    EXPECT_TRUE(granted->IsDone());
    EXPECT_EQ(nullptr, manager.GetAuthorizationDialog());
    EXPECT_EQ(1, FakeDialogs::Created());
    granted->Release();
}

TEST_F(UserAuthorization, RefusalGrantsNothingAndThePlatformMayGrantAhead)
{
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    AsyncOperation* request = manager.RequestUserAuthorization(UserAuthorizationManager::kWebCam | UserAuthorizationManager::kMicrophone);
    EXPECT_FALSE(request->IsDone());
    manager.ReplyToUserAuthorizationRequest(false, true);
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(0, manager.GetAuthorizedModes());
    request->Release();

    manager.SetAuthorizedModes(UserAuthorizationManager::kMicrophone);
    AsyncOperation* microphone = manager.RequestUserAuthorization(UserAuthorizationManager::kMicrophone);
    EXPECT_TRUE(microphone->IsDone());
    microphone->Release();
    // Only the part not granted yet is asked for, but the request names both.
    AsyncOperation* both = manager.RequestUserAuthorization(UserAuthorizationManager::kWebCam | UserAuthorizationManager::kMicrophone);
    EXPECT_FALSE(both->IsDone());
    EXPECT_EQ(3, manager.GetPendingModes());
    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_EQ(3, manager.GetAuthorizedModes());
    both->Release();
}

TEST_F(UserAuthorization, TheReplyResumesTheWaitingCoroutine)
{
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    AsyncOperation* request = manager.RequestUserAuthorization(UserAuthorizationManager::kMicrophone);
    int cleanups = 0;
    request->SetCoroutineCallback(CountResume, nullptr, &cleanups, [](void* userData) {
        ++*static_cast<int*>(userData);
        return kCallObjectStateNone;
    });
    EXPECT_TRUE(request->HasCoroutineCallback());
    manager.ReplyToUserAuthorizationRequest(true, false);
    // No target object: the continuation is skipped, the cleanup still runs once.
    EXPECT_EQ(1, cleanups);
    EXPECT_FALSE(request->HasCoroutineCallback());
    request->Release();
}

TEST_F(UserAuthorization, WithoutServicesThereIsNoDialog)
{
    UserAuthorizationManager::SetDialogServices(nullptr);
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    AsyncOperation* request = manager.RequestUserAuthorization(UserAuthorizationManager::kWebCam);
    EXPECT_EQ(nullptr, manager.GetAuthorizationDialog());
    manager.ReplyToUserAuthorizationRequest(false, false);
    request->Release();
}
