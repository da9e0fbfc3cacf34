#pragma once
// Fixtures of the game-object and transform tests: a component that records
// the messages, awakes and deactivations it receives (in one shared log, so
// that the order across objects shows), a stand-in with the rect
// transform's class ID, and helpers that build and destroy trees.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"

enum { kRecorderClassID = 315, kSilentComponentClassID = 316 };
// Past the 327 class IDs that stored files' class bit sets cover.
enum { kHighRecorderClassID = 341 };

struct RecordedEvent
{
    std::string what;    // message name, "Awake" or "Deactivate"
    std::string object;  // the game object's name
    int value;           // message payload, awake mode or deactivate operation
};

class RecorderComponent : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(RecorderComponent, Korvi::Component, kRecorderClassID, false, false)
public:
    RecorderComponent(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        Record("Awake", mode);
        if (s_OnAwake)
            s_OnAwake(*this);
    }
    void Deactivate(DeactivateOperation operation) override
    {
        Record("Deactivate", operation);
        if (s_OnDeactivate)
            s_OnDeactivate(*this);
    }

    void Record(const char* what, int value)
    {
        if (s_Recording)
            s_Log.push_back(RecordedEvent{what, GetGameObjectPtr() != nullptr ? GetGameObject().GetName() : "", value});
    }

    static void OnMessage(void* receiver, int messageID, MessageData& data)
    {
        RecorderComponent* self = static_cast<RecorderComponent*>(receiver);
        const char* name = GameObject::GetMessageHandler().MessageIDToName(messageID);
        int value = data.type == kMessageParameterInt ? data.GetInt() : 0;
        if (data.type == 2 && data.GetData<Object>() != nullptr)
            value = data.GetData<Object>()->GetInstanceID();
        self->Record(name, value);
        if (s_OnMessage)
            s_OnMessage(*self, name);
    }

    // Registers the handlers; the caller then builds the dispatch tables.
    static void RegisterHandlers()
    {
        GameObject::RegisterMessageHandler(kRecorderClassID, kTransformChanged, OnMessage, kMessageParameterInt);
        GameObject::RegisterMessageHandler(kRecorderClassID, kBeforeTransformParentChanged, OnMessage, 0);
        GameObject::RegisterMessageHandler(kRecorderClassID, kTransformParentChanged, OnMessage, 0);
        GameObject::RegisterMessageHandler(kRecorderClassID, kTransformChildrenChanged, OnMessage, 0);
        GameObject::RegisterMessageHandler(kRecorderClassID, kLayerChanged, OnMessage, 0);
        GameObject::RegisterMessageHandler(kRecorderClassID, kDidRemoveComponent, OnMessage, 2);
    }

    static std::vector<RecordedEvent> s_Log;
    static bool s_Recording;
    static void (*s_OnMessage)(RecorderComponent& self, const char* message);
    static void (*s_OnAwake)(RecorderComponent& self);
    static void (*s_OnDeactivate)(RecorderComponent& self);
};

// A component that handles nothing.
class SilentComponent : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(SilentComponent, Korvi::Component, kSilentComponentClassID, false, false)
public:
    SilentComponent(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
};

// A recorder with a class ID past the stored table; it handles what its base does.
class HighRecorderComponent : public RecorderComponent
{
    REGISTER_DERIVED_CLASS(HighRecorderComponent, RecorderComponent, kHighRecorderClassID, false, false)
public:
    HighRecorderComponent(const MemLabelId& label, ObjectCreationMode mode) : RecorderComponent(label, mode) {}
};

void RegisterGameObjectTestClasses();

// Builds fresh message tables with the recorder's handlers and clears the log.
class GameObjectTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new active game object with a transform (and a recorder when asked).
    GameObject& MakeObject(const char* name, bool recorder = true);
    Transform& MakeTransform(const char* name, Transform* parent = nullptr, bool recorder = true);
    // A rect transform, for the merge rules that tell the two apart.
    UI::RectTransform* NewRectTransform();
    // Events recorded since the last call, as "what:object:value" lines.
    std::vector<std::string> TakeLog();
    // Only the events whose what is one of the given names.
    std::vector<std::string> TakeLog(std::initializer_list<const char*> what);
    void DestroyAll();

    std::vector<int> m_ObjectIDs;
};
