#pragma once
// Message dispatch tables. Each class has a forwarder holding its handler per
// message ID (inherited from its bases at start-up) and an optional catch-all
// handler for messages meant for scripts. The message handler condenses the
// forwarders into one bit per (class, message): whether the class handles
// the message, a single bit test on every send.
#include <map>
#include <string>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/dynamic_bitset.h"

class Object;

class MessageForwarder
{
public:
    typedef void (*MessageCallback)(void* receiver, int messageID, MessageData& data);
    typedef bool (*CanHandleMessageCallback)(void* receiver, int messageID, MessageData& data);

    MessageForwarder();

    void HandleMessage(void* receiver, int messageID, MessageData& data) const;
    // True with a specific handler; otherwise what the catch-all predicate says
    // for an empty payload, for messages meant for scripts only.
    bool WillHandleMessage(void* receiver, const MessageIdentifier& identifier) const;
    // A specific handler, or a catch-all handler and a message meant for scripts.
    bool HasMessageCallback(const MessageIdentifier& identifier) const;
    MessageCallback GetMessageCallback(int messageID) const;
    // The parameter kind the handler was registered with (0: any).
    int GetExpectedParameter(int messageID) const;

    // A second registration for the same message replaces the first.
    void RegisterMessageCallback(int messageID, MessageCallback callback, int expectedParameter);
    void RegisterAllMessagesCallback(MessageCallback callback, CanHandleMessageCallback canHandle);
    // Takes every handler of base that this forwarder lacks, and the base's
    // catch-all pair when this one has none.
    void AddBaseMessages(const MessageForwarder& base);

private:
    dynamic_array<MessageCallback> m_SupportedMessages;
    dynamic_array<int> m_SupportedMessagesParameter;
    MessageCallback m_GeneralMessage;
    CanHandleMessageCallback m_CanHandleGeneralMessage;
};

typedef dynamic_array<MessageForwarder> MessageForwarders;

class MessageHandler
{
public:
    MessageHandler();

    // IDs in message-name order for every registered message that is not a
    // notification, written back into the identifiers.
    void InitializeMessageIdentifiers();
    // Copies the forwarders and fills the supported bits. A handler
    // registered for a different parameter kind than its message's logs an
    // error and leaves the bit clear.
    void Initialize(const MessageForwarders& forwarders);

    bool HasMessageCallback(ClassIDType classID, int messageID) const
    {
        return static_cast<uint32_t>(classID) < static_cast<uint32_t>(m_ClassCount) &&
               static_cast<uint32_t>(messageID) < static_cast<uint32_t>(m_MessageCount) &&
               m_SupportedMessages.test_(classID + messageID * m_ClassCount);
    }
    // Switches one message off or on for one class (not its subclasses): a
    // disabled message is not delivered to components of the class. Enabling
    // restores only what the class handles. Constant time: some modules
    // switch messages around every step. Classes or messages out of range
    // are ignored.
    void SetMessageEnabled(ClassIDType classID, int messageID, bool enabled);
    // Runs the class's handler with the current allocation root cleared.
    void HandleMessage(void* receiver, ClassIDType classID, int messageID, MessageData& data);
    bool WillHandleMessage(void* receiver, ClassIDType classID, int messageID) const;

    int MessageNameToID(const std::string& name) const;
    const char* MessageIDToName(int messageID) const;
    int MessageIDToParameter(int messageID) const;
    const MessageIdentifier& MessageIDToMessageIdentifier(int messageID) const { return m_MessageIDToIdentifier[messageID]; }
    int GetMessageCount() const { return m_MessageCount; }
    int GetClassCount() const { return m_ClassCount; }

private:
    dynamic_bitset m_SupportedMessages;
    // What Initialize found; m_SupportedMessages less the disabled ones.
    dynamic_bitset m_HandledMessages;
    MessageForwarders m_Forwarder;
    int m_ClassCount;
    int m_MessageCount;
    dynamic_array<MessageIdentifier> m_MessageIDToIdentifier;
    std::map<std::string, int> m_MessageNameToIndex;
};

// Whether the payload kind is the message's parameter class ID.
bool CheckMessageDataType(int messageID, const MessageData& data);

// Calls the target's handler for the message if its class has one.
void SendMessageDirect(Object& target, const MessageIdentifier& identifier, MessageData& data);

// A process-wide flag kept beside the message handler.
bool IsWorldPlaying();
void SetIsWorldPlaying(bool playing);
