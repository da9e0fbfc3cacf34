#pragma once
// Script requests for permission to use the webcam or the microphone, and the
// dialog that asks the user. Idle (nothing pending) -> Pending (a request that
// needs an answer) -> Idle (after the reply). Nothing is authorised until the
// platform layer grants it (SetAuthorizedModes) or the user says yes.
// Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Misc/AsyncOperation.h"

class Object;

// The game-object services the dialog stands on, installed by the game-object
// layer. Without them no dialog is made (GetAuthorizationDialog gives null).
struct UserAuthorizationDialogServices
{
    // A new game object with an empty name, the components "Transform" and
    // "UserAuthorizationDialog" and hide flags 1; its instance ID, 0 on failure.
    int (*createDialog)();
    // Whether the game object still exists.
    bool (*dialogExists)(int instanceID);
    // Immediate destruction of the game object.
    void (*destroyDialog)(int instanceID);
    // The game object's component of class 114 (the script that draws the dialog).
    Object* (*getDialogComponent)(int instanceID);
};

class UserAuthorizationManager
{
public:
    enum Mode { kWebCam = 1, kMicrophone = 2 };

    UserAuthorizationManager();
    ~UserAuthorizationManager();

    // Nothing authorised, nothing pending, no dialog remembered.
    void Reset();
    // What the platform allows without asking (its policy, not ours).
    void SetAuthorizedModes(int modes) { m_AuthorizedModes = modes; }
    int GetAuthorizedModes() const { return m_AuthorizedModes; }
    int GetPendingModes() const { return m_PendingModes; }

    // An operation with one reference for the caller: done at once when a
    // request is already pending (logged) or everything asked for is already
    // authorised; otherwise done when the user has replied.
    AsyncOperation* RequestUserAuthorization(int modes);
    // granted adds the pending modes to the authorised ones; the waiting
    // coroutine resumes. remember is not used.
    void ReplyToUserAuthorizationRequest(bool granted, bool remember);
    // While a request is pending: the dialog's drawing component (the dialog
    // is made on first call); afterwards the dialog is destroyed and null returned.
    Object* GetAuthorizationDialog();

    static void SetDialogServices(const UserAuthorizationDialogServices* services);

private:
    int m_AuthorizedModes;
    int m_PendingModes;
    AsyncOperation* m_PendingOperation;
    PPtr<Object> m_AuthorizationDialog;  // the dialog's game object
};

class UserAuthorizationManagerOperation : public AsyncOperation
{
public:
    bool IsDone() override;
    float GetProgress() override { return 0.0F; }

protected:
    ~UserAuthorizationManagerOperation() override {}
};

class UserAuthorizationManagerErrorOperation : public AsyncOperation
{
public:
    bool IsDone() override { return true; }
    float GetProgress() override { return 0.0F; }

protected:
    ~UserAuthorizationManagerErrorOperation() override {}
};

UserAuthorizationManager& GetUserAuthorizationManager();
