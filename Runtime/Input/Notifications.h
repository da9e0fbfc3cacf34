/*
 * Gives the script API its two notification types and the free functions that go with them. The
 * setters drop their argument and the getters return constants, so no value written can be read
 * back and no call depends on an earlier one. Both classes still hold data members, but no getter
 * reads them.
 */
#pragma once
// Local and remote notifications of the script API. This TV has no
// notification service: notifications hold nothing, scheduling does
// nothing, and every query answers 0, false, null or an empty list.
#include <string>
#include <vector>

class iPhoneLocalNotification
{
public:
    iPhoneLocalNotification() : m_Handle(nullptr) {}
    // The source is ignored: a copy starts with a null handle, so two objects never share one.
    iPhoneLocalNotification(const iPhoneLocalNotification&) : m_Handle(nullptr) {}
    // Assignment clears the target's handle instead of taking the source's, which also makes
    // self-assignment harmless.
    iPhoneLocalNotification& operator=(const iPhoneLocalNotification&) { m_Handle = nullptr; return *this; }

    double GetFireDate() const { return 0.0; }
    void SetFireDate(double) {}
    // Text getters here return null, not an empty string, so callers must test before reading.
    const char* GetTimeZone() const { return nullptr; }
    void SetTimeZone(const char*) {}
    int GetRepeatInterval() const { return 0; }
    void SetRepeatInterval(int) {}
    int GetRepeatCalendar() const { return 0; }
    void SetRepeatCalendar(int) {}
    const char* GetAlertBody() const { return nullptr; }
    void SetAlertBody(const char*) {}
    const char* GetAlertAction() const { return nullptr; }
    void SetAlertAction(const char*) {}
    // Stays false even after SetHasAction(true).
    bool HasAction() const { return false; }
    void SetHasAction(bool) {}
    const char* GetAlertLaunchImage() const { return nullptr; }
    void SetAlertLaunchImage(const char*) {}
    int GetApplicationIconBadgeNumber() const { return 0; }
    void SetApplicationIconBadgeNumber(int) {}
    const char* GetSoundName() const { return nullptr; }
    void SetSoundName(const char*) {}
    static const char* GetDefaultSoundName() { return nullptr; }
    void* GetUserInfo() const { return nullptr; }
    void SetUserInfo(void*) {}

    void Schedule() {}
    void PresentNow() {}
    void Cancel() {}
    static void CancelAll() {}
    // Returns a new empty vector by value, so the caller has no elements to release.
    static std::vector<iPhoneLocalNotification*> GetScheduled() { return std::vector<iPhoneLocalNotification*>(); }

private:
    void* m_Handle;
};

class iPhoneRemoteNotification
{
public:
    iPhoneRemoteNotification() : m_HasAction(false), m_BadgeNumber(0), m_UserInfo(nullptr) {}

    const char* GetAlertBody() const { return nullptr; }
    bool HasAction() const { return false; }
    int GetApplicationIconBadgeNumber() const { return 0; }
    const char* GetSoundName() const { return nullptr; }
    void* GetUserInfo() const { return nullptr; }

    static void Register(int) {}
    static void Unregister() {}
    static void SetDeviceToken(const void*, int) {}
    static void SetError(const char*) {}
    static int GetEnabledTypes() { return 0; }
    // The length 0 matches the null pointer from GetDeviceToken: copying that many bytes reads
    // nothing.
    static int GetDeviceTokenLength() { return 0; }
    static const void* GetDeviceToken() { return nullptr; }
    static const char* GetError() { return nullptr; }

private:
    std::string m_AlertBody;
    // Set by the constructor and read nowhere; the attribute keeps the compiler's unused-member
    // warning quiet.
    [[maybe_unused]] bool m_HasAction;
    [[maybe_unused]] int m_BadgeNumber;
    std::string m_SoundName;
    [[maybe_unused]] void* m_UserInfo;
};

int GetLocalNotificationCount();
iPhoneLocalNotification* CopyLocalNotification(int index);
void ClearLocalNotifications();
int GetRemoteNotificationCount();
iPhoneRemoteNotification* CopyRemoteNotification(int index);
void ClearRemoteNotifications();
void RegisterForNotifications(int types, bool registerRemote);
int GetEnabledNotificationTypes();
