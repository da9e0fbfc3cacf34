/*
 * Tracks which modes are authorised and runs at most one request at a time. A request stores its
 * modes and an operation; the reply merges or drops the modes, then wakes and releases the
 * operation. The dialog is made and destroyed lazily, by calls to GetAuthorizationDialog.
 */
#include "Runtime/Utilities/UserAuthorizationManager.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const UserAuthorizationDialogServices* s_DialogServices = nullptr;
}

UserAuthorizationManager gUserAuthorizationManager;

UserAuthorizationManager& GetUserAuthorizationManager()
{
    return gUserAuthorizationManager;
}

bool UserAuthorizationManagerOperation::IsDone()
{
    // The answer comes from the manager's shared state, so a Reset ends the wait just as a reply
    // does.
    return GetUserAuthorizationManager().GetPendingModes() == 0;
}

UserAuthorizationManager::UserAuthorizationManager() : m_AuthorizedModes(0), m_PendingModes(0), m_PendingOperation(nullptr)
{
    Reset();
}

UserAuthorizationManager::~UserAuthorizationManager()
{
    if (m_PendingOperation != nullptr)
        m_PendingOperation->Release();
}

void UserAuthorizationManager::SetDialogServices(const UserAuthorizationDialogServices* services)
{
    s_DialogServices = services;
}

void UserAuthorizationManager::Reset()
{
    // Webcam and microphone are the user's to grant: none is authorised by default.
    m_AuthorizedModes = 0;
    m_PendingModes = 0;
    if (m_PendingOperation != nullptr)
        m_PendingOperation->Release();
    m_PendingOperation = nullptr;
    m_AuthorizationDialog.SetInstanceID(0);
}

AsyncOperation* UserAuthorizationManager::RequestUserAuthorization(int modes)
{
    if (m_PendingOperation != nullptr)
    {
        DebugStringToFile("A RequestUserAuthorization is already pending.", 0, "Runtime/Utilities/UserAuthorizationManager", 69, kError);
        return KORVI_NEW(UserAuthorizationManagerErrorOperation, kMemDefault)();
    }
    // With 2 authorised, asking for 3 leaves bit 1 and needs the user; asking for 0 is done at
    // once.
    if ((modes & ~m_AuthorizedModes) == 0)
        return KORVI_NEW(UserAuthorizationManagerErrorOperation, kMemDefault)();

    m_PendingModes = modes;
    UserAuthorizationManagerOperation* operation = KORVI_NEW(UserAuthorizationManagerOperation, kMemDefault)();
    // This reference is the manager's own; the one from creation goes to the caller.
    operation->AddRef();
    m_PendingOperation = operation;
    return operation;
}

void UserAuthorizationManager::ReplyToUserAuthorizationRequest(bool granted, bool)
{
    if (granted)
        m_AuthorizedModes |= m_PendingModes;
    // Cleared before the coroutine resumes, so that IsDone is already true for it.
    m_PendingModes = 0;
    if (m_PendingOperation != nullptr)
    {
        AsyncOperation* operation = m_PendingOperation;
        // Detached first, so a request made by the resumed code is accepted and its operation is
        // kept.
        m_PendingOperation = nullptr;
        operation->InvokeCoroutine();
        operation->Release();
    }
}

Object* UserAuthorizationManager::GetAuthorizationDialog()
{
    if (s_DialogServices == nullptr)
        return nullptr;
    const int dialog = m_AuthorizationDialog.GetInstanceID();
    // A remembered ID can outlive its game object; the dialog is then made again while a request
    // is pending.
    const bool exists = dialog != 0 && s_DialogServices->dialogExists(dialog);
    if (m_PendingModes == 0)
    {
        if (exists)
            s_DialogServices->destroyDialog(dialog);
        m_AuthorizationDialog.SetInstanceID(0);
        return nullptr;
    }
    if (!exists)
        m_AuthorizationDialog.SetInstanceID(s_DialogServices->createDialog());
    if (m_AuthorizationDialog.GetInstanceID() == 0)
        return nullptr;
    return s_DialogServices->getDialogComponent(m_AuthorizationDialog.GetInstanceID());
}
