/*
 * Answers the free notification functions with fixed values; as both counts are 0, a loop over
 * them never asks for a copy.
 */
#include "Runtime/Input/Notifications.h"

int GetLocalNotificationCount() { return 0; }
iPhoneLocalNotification* CopyLocalNotification(int) { return nullptr; }
void ClearLocalNotifications() {}
int GetRemoteNotificationCount() { return 0; }
iPhoneRemoteNotification* CopyRemoteNotification(int) { return nullptr; }
void ClearRemoteNotifications() {}
void RegisterForNotifications(int, bool) {}
int GetEnabledNotificationTypes() { return 0; }
