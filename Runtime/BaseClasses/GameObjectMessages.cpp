// GameObject's side of the message tables.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"

namespace
{
    // Both tables are made on first use under kMemNewDelete, the label CleanupMessageHandlers
    // frees them with.
    MessageHandler* s_MessageHandler = nullptr;
    MessageForwarders* s_RegisteredMessageForwarders = nullptr;
    // The largest class ID deriving from Component, found once.
    int s_LargestComponentClassID = -1;


    // Grows the registration table until classID has a slot and returns that slot. The reference
    // points into a resizable array, so use it before the next call. The ID must not be negative,
    // which the two Register methods check first.
    MessageForwarder& PendingForwarder(ClassIDType classID)
    {
        // -1 means not searched yet. An empty result is stored as 0, so the search is not
        // repeated. Using back() relies on the list ending with its largest ID.
        if (s_LargestComponentClassID < 0)
        {
            dynamic_array<ClassIDType> components(kMemTempAlloc);
            Object::FindAllDerivedClasses(kComponentClassID, components, false);
            s_LargestComponentClassID = components.empty() ? 0 : components.back();
        }
        if (s_RegisteredMessageForwarders == nullptr)
            s_RegisteredMessageForwarders = KORVI_NEW(MessageForwarders, kMemNewDelete)(kMemNewDelete);
        // With a largest component ID of 341, a request for 315 gives 342 slots, and one for 400
        // gives 401. The table is never shrunk here.
        size_t needed = static_cast<size_t>(std::max(s_LargestComponentClassID, classID)) + 1;
        if (s_RegisteredMessageForwarders->size() < needed)
            s_RegisteredMessageForwarders->resize_initialized(needed);
        return (*s_RegisteredMessageForwarders)[classID];
    }
}

void GameObject::InitializeMessageIdentifiers()
{
    if (s_MessageHandler == nullptr)
        s_MessageHandler = KORVI_NEW(MessageHandler, kMemNewDelete)();
    if (s_RegisteredMessageForwarders == nullptr)
        s_RegisteredMessageForwarders = KORVI_NEW(MessageForwarders, kMemNewDelete)(kMemNewDelete);
    s_MessageHandler->InitializeMessageIdentifiers();
}

void GameObject::RegisterMessageHandler(ClassIDType classID, const MessageIdentifier& message, MessageCallback callback, int typeID)
{
    if (classID < 0)
        return;
    PendingForwarder(classID).RegisterMessageCallback(message.messageID, callback, typeID);
}

void GameObject::RegisterAllMessagesHandler(ClassIDType classID, MessageCallback callback, CanHandleMessageCallback canHandle)
{
    if (classID < 0)
        return;
    PendingForwarder(classID).RegisterAllMessagesCallback(callback, canHandle);
}

void GameObject::InitializeMessageHandlers()
{
    dynamic_array<ClassIDType> classes(kMemTempAlloc);
    Object::GetAllRegisteredClassIDs(classes);
    // Called only for its growth, so that the last registered class has a slot even if it
    // registered no handler.
    if (!classes.empty())
        PendingForwarder(classes.back());
    else if (s_RegisteredMessageForwarders == nullptr)
        s_RegisteredMessageForwarders = KORVI_NEW(MessageForwarders, kMemNewDelete)(kMemNewDelete);
    // The registrations stay as they were made: the tables are built from a
    // copy that takes its bases' handlers, so building them again (a module
    // registering late, a test) gives the same tables plus what was added.
    const MessageForwarders& registered = *s_RegisteredMessageForwarders;
    MessageForwarders forwarders(registered, kMemTempAlloc);

    for (size_t i = 0; i < classes.size(); i++)
    {
        // Bases are read from the untouched registrations, not from the copy being filled, so a
        // base's handlers don't arrive a second time through a class between. For 341, the walk
        // adds those of 315 and then those of 2.
        ClassIDType classID = classes[i];
        if (classID <= 0 || static_cast<size_t>(classID) >= forwarders.size())
            continue;
        // From the direct base upwards, stopping before Object.
        for (ClassIDType base = Object::GetSuperClassID(classID); base > 0; base = Object::GetSuperClassID(base))
            if (static_cast<size_t>(base) < registered.size())
                forwarders[classID].AddBaseMessages(registered[base]);
    }

    GetMessageHandler().Initialize(forwarders);
}

void GameObject::CleanupMessageHandlers()
{
    KORVI_DELETE(s_MessageHandler, kMemNewDelete);
    KORVI_DELETE(s_RegisteredMessageForwarders, kMemNewDelete);
    // Makes the next registration search the classes again, so component classes added since then
    // count.
    s_LargestComponentClassID = -1;
}

// Hands both tables to the caller, who then owns them. With the pointers cleared, later calls
// build a fresh set without touching the detached one.
GameObject::MessageTables GameObject::DetachMessageTables()
{
    MessageTables tables;
    tables.handler = s_MessageHandler;
    tables.forwarders = s_RegisteredMessageForwarders;
    s_MessageHandler = nullptr;
    s_RegisteredMessageForwarders = nullptr;
    s_LargestComponentClassID = -1;
    return tables;
}

void GameObject::RestoreMessageTables(const MessageTables& tables)
{
    // Frees the current tables before taking over the given ones, which must therefore not be the
    // tables in use.
    CleanupMessageHandlers();
    s_MessageHandler = tables.handler;
    s_RegisteredMessageForwarders = tables.forwarders;
}

MessageHandler& GameObject::GetMessageHandler()
{
    if (s_MessageHandler == nullptr)
        s_MessageHandler = KORVI_NEW(MessageHandler, kMemNewDelete)();
    return *s_MessageHandler;
}

// May return null before the handler is made, whereas GetMessageHandler creates it.
MessageHandler* GameObject::GetMessageHandlerPtr()
{
    return s_MessageHandler;
}
