/*
 * Creates playables together with their handle nodes, passes handles to script objects and
 * destroys playables in two steps. Scheduling raises the node's version, which turns existing
 * handles invalid while the playable itself lives on in the pending list;
 * ProcessPendingDestructions later unlinks and deletes it. The node stays behind with a null
 * playable.
 */
#include "Runtime/Director/DirectorManager.h"
#include <mono/metadata/attrdefs.h>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

DirectorManager& GetDirectorManager()
{
    static DirectorManager s_Manager;
    return s_Manager;
}

DirectorManager::~DirectorManager()
{
    for (PlayableHandleNode& node : m_Nodes)
        delete node.playable;
}

Playable& DirectorManager::CreatePlayable(ScriptingClassPtr scriptClass)
{
    // Adding at the end of a deque leaves existing elements where they are, so node pointers held
    // by handles and playables stay good.
    m_Nodes.emplace_back();
    PlayableHandleNode& node = m_Nodes.back();
    node.playable = new Playable(node, scriptClass);
    ++m_PlayableCount;
    return *node.playable;
}

ScriptingObjectPtr DirectorManager::FinishConstruction(ScriptingObjectPtr object, const HPlayable& handle)
{
    if (object == nullptr)
        return nullptr;
    MonoClass* klass = mono_object_get_class(object);
    void* node = handle.node;
    int32_t version = static_cast<int32_t>(handle.version);
    if (mono_class_is_valuetype(klass))
    {
        // The first two instance fields, at the offsets the runtime gives.
        void* iterator = nullptr;
        MonoClassField* fields[2] = {nullptr, nullptr};
        int found = 0;
        while (found < 2)
        {
            MonoClassField* field = mono_class_get_fields(klass, &iterator);
            if (field == nullptr)
                break;
            if ((mono_field_get_flags(field) & MONO_FIELD_ATTR_STATIC) == 0)
                fields[found++] = field;
        }
        // The fields are written only if they are a native int followed by a 32-bit int; any other
        // layout is returned untouched.
        if (found == 2 && mono_type_get_type(mono_field_get_type(fields[0])) == MONO_TYPE_I &&
            mono_type_get_type(mono_field_get_type(fields[1])) == MONO_TYPE_I4)
        {
            mono_field_set_value(object, fields[0], &node);
            mono_field_set_value(object, fields[1], &version);
        }
        return object;
    }
    MonoMethod* setHandle = nullptr;
    for (MonoClass* owner = klass; owner != nullptr && setHandle == nullptr; owner = mono_class_get_parent(owner))
        setHandle = mono_class_get_method_from_name(owner, "SetHandle", 2);
    if (setHandle != nullptr)
    {
        void* arguments[] = {&version, &node};
        MonoObject* exception = nullptr;
        InvokeManagedMethod(setHandle, object, arguments, &exception);
    }
    InitManagedObject(object);
    return object;
}

void DirectorManager::ScheduleForDestruction(Playable& playable)
{
    // Must run once per playable, as a second entry would delete it twice;
    // Playable::ScheduleForDestruction ensures this with m_Scheduled.
    playable.GetNode().version++;
    m_Pending.push_back(&playable);
}

void DirectorManager::ProcessPendingDestructions()
{
    std::vector<Playable*> pending;
    // Swapped out first, so anything scheduled during the loop waits for the next call and does
    // not disturb the iteration.
    pending.swap(m_Pending);
    for (Playable* playable : pending)
    {
        playable->DisconnectAll();
        // Keeps the manager's destructor from deleting the playable again.
        playable->GetNode().playable = nullptr;
        delete playable;
        --m_PlayableCount;
    }
}
