/*
 * Motion holds its links to dependent objects in one user list, and the free function walks such a
 * list to deliver a message, so that other asset types can share the same delivery loop.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"

Motion::Motion(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode), m_ObjectUsers(this) {}

Motion::~Motion() {}

void Motion::AddSelfToDependencies(UserList& list) { list.AddUser(m_ObjectUsers); }

void Motion::AddObjectUser(UserList& list) { m_ObjectUsers.AddUser(list); }

void Motion::NotifyObjectUsers(const MessageIdentifier& message) { SendMessageToUsers(m_ObjectUsers, *this, GetClassIDStatic(), message); }

void SendMessageToUsers(UserList& users, Object& sender, int senderClassID, const MessageIdentifier& message)
{
    MessageData data;
    data.SetData(&sender, senderClassID);
    // A user that unlinks itself while it handles the message moves the last
    // entry into its slot: walk from the end, re-reading the size.
    for (int i = users.GetSize() - 1; i >= 0; i--)
    {
        // One handler may unlink several users at once. With five users, if the call at i = 4
        // leaves two, i = 3 and i = 2 are skipped and the walk resumes at 1.
        if (i >= users.GetSize())
            continue;
        if (Object* user = users.GetTargetOwner(i))
            SendMessageDirect(*user, message, data);
    }
}

void Motion::MainThreadCleanup()
{
    // The links go before the base class cleanup, and no message is sent from here.
    m_ObjectUsers.Clear();
    Super::MainThreadCleanup();
}

void RegisterClass_Motion()
{
    RegisterInitializeClassCallback(Motion::GetClassIDStatic(), &Motion::RegisterClass, nullptr, nullptr, nullptr);
}
