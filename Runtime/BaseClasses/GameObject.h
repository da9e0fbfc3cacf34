#pragma once
// What message dispatch needs of GameObject: the one message handler, the
// pending per-class forwarders classes register their handlers into during
// class initialisation, and the build of the dispatch tables. The scene
// object itself (components, layer, tag, activation) is added here by the
// game-object work.
#include "Runtime/BaseClasses/MessageHandler.h"

class GameObject
{
public:
    typedef MessageForwarder::MessageCallback MessageCallback;
    typedef MessageForwarder::CanHandleMessageCallback CanHandleMessageCallback;

    // Engine start-up, right after the class registry is built: makes the
    // handler and the pending forwarders and assigns the message IDs.
    static void InitializeMessageIdentifiers();
    // Graphics start-up, after the classes' post-initialisation: inherits
    // handlers from the bases (nearest ancestor wins), fills the supported
    // bits and empties the pending forwarders.
    static void InitializeMessageHandlers();
    // Frees the handler and the pending forwarders.
    static void CleanupMessageHandlers();

    static void RegisterMessageHandler(ClassIDType classID, const MessageIdentifier& message, MessageCallback callback, int typeID);
    static void RegisterAllMessagesHandler(ClassIDType classID, MessageCallback callback, CanHandleMessageCallback canHandle);

    static MessageHandler& GetMessageHandler();
    // Null before InitializeMessageIdentifiers and after cleanup.
    static MessageHandler* GetMessageHandlerPtr();
};
