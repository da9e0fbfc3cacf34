/*
 * Delivers messages to objects through callbacks found by class ID and message ID. Each class has
 * a MessageForwarder with one callback per message and an optional general callback for the rest.
 * MessageHandler first numbers the messages, then Initialize copies the forwarders and records in
 * a bit table which class takes which message; that order matters because the table is sized by
 * the message count. SendMessageDirect shows the path of a message: ask whether the class has a
 * callback, then hand it to the forwarder. A separate flag tells whether the world is playing.
 */
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    bool s_IsWorldPlaying = false;
}

// --- MessageForwarder ---

MessageForwarder::MessageForwarder()
    : m_SupportedMessages(kMemNewDelete), m_SupportedMessagesParameter(kMemNewDelete),
      m_GeneralMessage(nullptr), m_CanHandleGeneralMessage(nullptr)
{
}

// The array reaches just to the highest ID registered, so an ID past its end is an ordinary case
// and means no callback.
MessageForwarder::MessageCallback MessageForwarder::GetMessageCallback(int messageID) const
{
    if (messageID < 0 || static_cast<size_t>(messageID) >= m_SupportedMessages.size())
        return nullptr;
    return m_SupportedMessages[messageID];
}

// 0 stands for no stated parameter type, and Initialize then skips its type check.
int MessageForwarder::GetExpectedParameter(int messageID) const
{
    if (messageID < 0 || static_cast<size_t>(messageID) >= m_SupportedMessagesParameter.size())
        return 0;
    return m_SupportedMessagesParameter[messageID];
}

// The callback for the message wins over the general one. With neither, the message is dropped
// silently.
void MessageForwarder::HandleMessage(void* receiver, int messageID, MessageData& data) const
{
    if (MessageCallback callback = GetMessageCallback(messageID))
        callback(receiver, messageID, data);
    else if (m_GeneralMessage != nullptr)
        m_GeneralMessage(receiver, messageID, data);
}

// Unlike HasMessageCallback, this asks the receiver itself when just the general callback could
// take the message, so two objects of one class may answer differently.
bool MessageForwarder::WillHandleMessage(void* receiver, const MessageIdentifier& identifier) const
{
    if (GetMessageCallback(identifier.messageID) != nullptr)
        return true;
    if (m_GeneralMessage == nullptr || !identifier.HasOption(MessageIdentifier::kMessageToScripts))
        return false;
    MessageData empty;
    return m_CanHandleGeneralMessage != nullptr && m_CanHandleGeneralMessage(receiver, identifier.messageID, empty);
}

// Answers for the class as a whole, without a receiver, which is what Initialize needs to fill its
// table.
bool MessageForwarder::HasMessageCallback(const MessageIdentifier& identifier) const
{
    if (GetMessageCallback(identifier.messageID) != nullptr)
        return true;
    return m_GeneralMessage != nullptr && identifier.HasOption(MessageIdentifier::kMessageToScripts);
}

void MessageForwarder::RegisterMessageCallback(int messageID, MessageCallback callback, int expectedParameter)
{
    if (messageID < 0)
        return;
    // Both arrays grow together so that one ID indexes both. Registering ID 5 with 3 entries
    // present gives 6, with 3 and 4 left null and 0.
    if (m_SupportedMessages.size() <= static_cast<size_t>(messageID))
    {
        m_SupportedMessages.resize_initialized(messageID + 1, nullptr);
        m_SupportedMessagesParameter.resize_initialized(messageID + 1, 0);
    }
    m_SupportedMessages[messageID] = callback;
    m_SupportedMessagesParameter[messageID] = expectedParameter;
}

void MessageForwarder::RegisterAllMessagesCallback(MessageCallback callback, CanHandleMessageCallback canHandle)
{
    m_GeneralMessage = callback;
    m_CanHandleGeneralMessage = canHandle;
}

// Fills the gaps of a class from its base: callbacks the class already has are kept, so they act
// as overrides. The parameter type moves with its callback.
void MessageForwarder::AddBaseMessages(const MessageForwarder& base)
{
    size_t count = std::max(m_SupportedMessages.size(), base.m_SupportedMessages.size());
    m_SupportedMessages.resize_initialized(count, nullptr);
    m_SupportedMessagesParameter.resize_initialized(count, 0);
    for (size_t i = 0; i < base.m_SupportedMessages.size(); i++)
    {
        if (m_SupportedMessages[i] == nullptr && base.m_SupportedMessages[i] != nullptr)
        {
            m_SupportedMessages[i] = base.m_SupportedMessages[i];
            m_SupportedMessagesParameter[i] = base.m_SupportedMessagesParameter[i];
        }
    }
    // The two general callbacks are taken as a pair, so the query is not combined with a handler
    // from another class.
    if (m_GeneralMessage == nullptr)
    {
        m_GeneralMessage = base.m_GeneralMessage;
        m_CanHandleGeneralMessage = base.m_CanHandleGeneralMessage;
    }
}

// --- MessageHandler ---

MessageHandler::MessageHandler()
    : m_SupportedMessages(kMemPermanent), m_Forwarder(kMemNewDelete), m_ClassCount(0), m_MessageCount(0),
      m_MessageIDToIdentifier(kMemNewDelete)
{
}

void MessageHandler::InitializeMessageIdentifiers()
{
    MessageIdentifier::SortedMessages sorted = MessageIdentifier::GetSortedMessages(false);
    m_MessageIDToIdentifier.clear();
    m_MessageNameToIndex.clear();
    m_MessageCount = 0;
    for (MessageIdentifier::SortedMessages::iterator i = sorted.begin(); i != sorted.end(); ++i)
    {
        MessageIdentifier identifier = i->second;
        // The ID is the position in m_MessageIDToIdentifier, so lookups by ID can index that array
        // directly.
        identifier.messageID = m_MessageCount;
        m_MessageIDToIdentifier.push_back(identifier);
        m_MessageNameToIndex[i->first] = m_MessageCount;
        m_MessageCount++;
    }

    // The numbers are written back into the registered identifiers, whose messageID senders use.
    // Identifiers sharing a name get the same number.
    MessageIdentifier::RegisteredMessages& registered = MessageIdentifier::GetRegisteredMessages();
    for (size_t i = 0; i < registered.size(); i++)
    {
        std::map<std::string, int>::const_iterator found = m_MessageNameToIndex.find(registered[i]->messageName);
        if (found != m_MessageNameToIndex.end())
            registered[i]->messageID = found->second;
    }
}

void MessageHandler::Initialize(const MessageForwarders& forwarders)
{
    m_Forwarder = forwarders;
    m_ClassCount = static_cast<int>(m_Forwarder.size());
    // Emptied first so that every bit starts as false; growing or shrinking in place would keep
    // bits from an earlier call.
    m_SupportedMessages.resize(0);
    m_SupportedMessages.resize(static_cast<size_t>(m_MessageCount) * m_ClassCount, false);
    for (int messageID = 0; messageID < m_MessageCount; messageID++)
    {
        const MessageIdentifier& identifier = m_MessageIDToIdentifier[messageID];
        for (int classID = 0; classID < m_ClassCount; classID++)
        {
            const MessageForwarder& forwarder = m_Forwarder[classID];
            if (!forwarder.HasMessageCallback(identifier))
                continue;
            int expected = forwarder.GetExpectedParameter(messageID);
            // On a mismatch the bit stays clear, so the table does not offer a callback that would
            // read the data as the wrong type.
            if (expected != 0 && expected != identifier.parameterClassID)
            {
                ErrorStringMsg("The message: %s in the class with classID: %d uses a parameter type that is different from the message's parameter type: %d != %d.",
                               identifier.messageName, classID, expected, identifier.parameterClassID);
                continue;
            }
            // One row of classes per message: with 10 classes, class 3 and message 2 use bit 3 + 2
            // * 10 = 23.
            m_SupportedMessages.set_(classID + messageID * m_ClassCount);
        }
    }
    // Keeps the full set of what can be handled, so that SetMessageEnabled can restore a bit it
    // cleared.
    m_HandledMessages = m_SupportedMessages;
}

void MessageHandler::SetMessageEnabled(ClassIDType classID, int messageID, bool enabled)
{
    // As unsigned numbers, negative IDs become very large, so one comparison rejects both ends of
    // the range.
    if (static_cast<uint32_t>(classID) >= static_cast<uint32_t>(m_ClassCount) ||
        static_cast<uint32_t>(messageID) >= static_cast<uint32_t>(m_MessageCount))
        return;
    const size_t bit = classID + static_cast<size_t>(messageID) * m_ClassCount;
    // Enabling cannot add a message the class had no usable callback for at Initialize; its bit
    // stays clear.
    if (enabled && m_HandledMessages.test_(bit))
        m_SupportedMessages.set_(bit);
    else
        m_SupportedMessages.reset_(bit);
}

// The enabled bits are not read here, so a caller has to ask first, as SendMessageDirect does.
void MessageHandler::HandleMessage(void* receiver, ClassIDType classID, int messageID, MessageData& data)
{
    if (static_cast<uint32_t>(classID) >= static_cast<uint32_t>(m_ClassCount))
        return;
    // The handler's allocations belong to no object that happens to be current.
    bool pushed = push_allocation_root(nullptr, nullptr, false) != 0;
    m_Forwarder[classID].HandleMessage(receiver, messageID, data);
    // Popped only when the push took effect, which keeps the root stack balanced.
    if (pushed)
        pop_allocation_root();
}

bool MessageHandler::WillHandleMessage(void* receiver, ClassIDType classID, int messageID) const
{
    if (static_cast<uint32_t>(classID) >= static_cast<uint32_t>(m_ClassCount) ||
        static_cast<uint32_t>(messageID) >= static_cast<uint32_t>(m_MessageCount))
        return false;
    return m_Forwarder[classID].WillHandleMessage(receiver, m_MessageIDToIdentifier[messageID]);
}

int MessageHandler::MessageNameToID(const std::string& name) const
{
    std::map<std::string, int>::const_iterator found = m_MessageNameToIndex.find(name);
    return found != m_MessageNameToIndex.end() ? found->second : -1;
}

// The ID must be from 0 to the message count minus 1; it is not checked here. CheckMessageDataType
// tests the range before it uses the similar MessageIDToParameter.
const char* MessageHandler::MessageIDToName(int messageID) const
{
    return m_MessageIDToIdentifier[messageID].messageName;
}

int MessageHandler::MessageIDToParameter(int messageID) const
{
    return m_MessageIDToIdentifier[messageID].parameterClassID;
}

bool CheckMessageDataType(int messageID, const MessageData& data)
{
    MessageHandler& handler = GameObject::GetMessageHandler();
    if (messageID < 0 || messageID >= handler.GetMessageCount())
        return false;
    return data.type == handler.MessageIDToParameter(messageID);
}

// Without a handler, or without a callback for the target's class, nothing is sent and the caller
// is not told.
void SendMessageDirect(Object& target, const MessageIdentifier& identifier, MessageData& data)
{
    MessageHandler* handler = GameObject::GetMessageHandlerPtr();
    if (handler == nullptr)
        return;
    ClassIDType classID = target.GetClassID();
    if (handler->HasMessageCallback(classID, identifier.messageID))
        handler->HandleMessage(&target, classID, identifier.messageID, data);
}

bool IsWorldPlaying()
{
    return s_IsWorldPlaying;
}

void SetIsWorldPlaying(bool playing)
{
    s_IsWorldPlaying = playing;
}
