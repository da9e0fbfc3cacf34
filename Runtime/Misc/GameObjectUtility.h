#pragma once
// Engine-wide game-object services the player host calls. Main thread only.
#include "Runtime/BaseClasses/MessageIdentifier.h"

// Sends the message with its data to every game object. Until game objects
// are built there is nobody to receive it; an observer (tests, tools) may
// watch what is sent.
void SendMessageToEveryone(const MessageIdentifier& message, MessageData data);

typedef void SendMessageToEveryoneObserver(const MessageIdentifier& message, MessageData& data);
void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer);
