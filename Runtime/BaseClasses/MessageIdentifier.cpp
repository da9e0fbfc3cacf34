/*
 * Defines the engine's message identifiers and keeps a process-wide list of pointers to them. The
 * list is filled at start-up or on first request, whichever comes first, and GetSortedMessages
 * turns it into a map by name while reporting definitions that disagree. Float payloads are also
 * packed into and out of the data word here.
 */
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#define KORVI_DEFINE_MESSAGE(IDENTIFIER, NAME, OPTIONS, PARAMETER, SCRIPT_PARAMETER) \
    MessageIdentifier IDENTIFIER(NAME, OPTIONS, PARAMETER, SCRIPT_PARAMETER);
KORVI_FOR_EACH_MESSAGE(KORVI_DEFINE_MESSAGE)
#undef KORVI_DEFINE_MESSAGE

namespace
{
    MessageIdentifier::RegisteredMessages* s_RegisteredMessages = nullptr;
    RegisterRuntimeInitializeAndCleanup s_MessageIdentifierRegistration(MessageIdentifier::StaticInitialize, MessageIdentifier::StaticDestroy, 0);

    // Two null names count as equal and a null never equals a real name; strcmp must not be given
    // a null pointer.
    bool SameText(const char* a, const char* b)
    {
        if (a == nullptr || b == nullptr)
            return a == b;
        return strcmp(a, b) == 0;
    }
}

void MessageIdentifier::StaticInitialize(void*)
{
    // Start-up and GetRegisteredMessages can both call this, and a second run would replace the
    // list and lose entries added since.
    if (s_RegisteredMessages != nullptr)
        return;
    s_RegisteredMessages = KORVI_NEW(RegisteredMessages, kMemPermanent)(kMemPermanent);
// Stores addresses, so an ID written through the list reaches the global identifier.
#define KORVI_REGISTER_MESSAGE(IDENTIFIER, NAME, OPTIONS, PARAMETER, SCRIPT_PARAMETER) s_RegisteredMessages->push_back(&IDENTIFIER);
    KORVI_FOR_EACH_MESSAGE(KORVI_REGISTER_MESSAGE)
#undef KORVI_REGISTER_MESSAGE
}

void MessageIdentifier::StaticDestroy(void*)
{
    KORVI_DELETE(s_RegisteredMessages, kMemPermanent);
}

MessageIdentifier::RegisteredMessages& MessageIdentifier::GetRegisteredMessages()
{
    if (s_RegisteredMessages == nullptr)
        StaticInitialize();
    return *s_RegisteredMessages;
}

MessageIdentifier::SortedMessages MessageIdentifier::GetSortedMessages(bool notifications)
{
    SortedMessages sorted;
    RegisteredMessages& registered = GetRegisteredMessages();
    for (size_t i = 0; i < registered.size(); i++)
    {
        const MessageIdentifier& identifier = *registered[i];
        if (identifier.HasOption(kMessageNotification) != notifications)
            continue;
        // insert leaves an existing entry alone, so the earliest registered definition wins and
        // later ones are just compared with it. The map holds copies of the identifiers.
        std::pair<SortedMessages::iterator, bool> inserted = sorted.insert(SortedMessages::value_type(identifier.messageName, identifier));
        if (inserted.second)
            continue;
        const MessageIdentifier& first = inserted.first->second;
        std::string name(identifier.messageName);
        if (first.parameterClassID != identifier.parameterClassID || !SameText(first.scriptParameterName, identifier.scriptParameterName))
            ErrorString(("There are conflicting definitions of the message: " + name +
                         ". The parameter of one message has to be the same across all definitions of that message.").c_str());
        if (first.options != identifier.options)
            ErrorString(("There are conflicting options of the message: " + name).c_str());
    }
    return sorted;
}

// Copies the bit pattern instead of converting the value: 2.5f is stored as 0x40200000, not as 2.
void MessageData::SetFloat(float value)
{
    type = kMessageParameterFloat;
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    data = static_cast<intptr_t>(bits);
}

// Takes the low 32 bits back as a float without looking at type, so the caller must know the
// payload is a float.
float MessageData::GetFloat() const
{
    uint32_t bits = static_cast<uint32_t>(data);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}
