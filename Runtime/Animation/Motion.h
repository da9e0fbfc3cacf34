#pragma once
// Motion (class 207): the abstract asset an animator state can play. It
// keeps the two-way links to its users (controllers, animators, playables)
// that must hear when it changes or goes away. Main thread only.
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/UserList.h"

class AnimationClip;

class Motion : public NamedObject
{
    REGISTER_DERIVED_CLASS(Motion, NamedObject, 207, true, false)
public:
    Motion(const MemLabelId& label, ObjectCreationMode mode);
    ~Motion() override;

    virtual float GetAverageDuration() = 0;
    virtual float GetAverageAngularSpeed() = 0;
    virtual Vector3f GetAverageSpeed() = 0;
    virtual float GetApparentSpeed() = 0;
    virtual bool IsHumanMotion() = 0;
    virtual bool IsLooping() = 0;
    virtual bool IsLegacy() = 0;
    // Links list's owner to this motion as one of its dependencies.
    virtual void AddSelfToDependencies(UserList& list);

    // list's owner then hears this motion's notifications.
    void AddObjectUser(UserList& list);
    // Sends message to every linked user; a user may unlink while handling it.
    void NotifyObjectUsers(const MessageIdentifier& message);
    UserList& GetUserList() { return m_ObjectUsers; }

    void MainThreadCleanup() override;

private:
    UserList m_ObjectUsers;
};

// Sends message from sender (seen as of senderClassID) to every object
// linked in users; a user may unlink while handling it.
void SendMessageToUsers(UserList& users, Object& sender, int senderClassID, const MessageIdentifier& message);

void RegisterClass_Motion();
