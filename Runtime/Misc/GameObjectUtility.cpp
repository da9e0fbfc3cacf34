#include "Runtime/Misc/GameObjectUtility.h"

namespace
{
    SendMessageToEveryoneObserver* s_Observer = nullptr;
}

void SendMessageToEveryone(const MessageIdentifier& message, MessageData data)
{
    if (s_Observer != nullptr)
        s_Observer(message, data);
}

void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer)
{
    s_Observer = observer;
}
