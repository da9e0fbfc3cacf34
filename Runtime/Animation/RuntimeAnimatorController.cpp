/*
 * The shared part of animator controllers: it looks up a state's behaviours, passes on change
 * messages and builds a one-clip controller. Two user lists carry the links. One reaches the
 * objects that run the controller; the other ties the controller to its clips and is rebuilt from
 * the list a derived class supplies. Cleanup tells the users first and only then drops both lists.
 */
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include <algorithm>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Controller.h"

// Binary search over the stored ranges, which must be in StateKey order. When it returns false,
// range is left untouched.
bool StateMachineBehaviourVectorDescription::Find(const StateKey& key, StateRange& range) const
{
    typedef std::pair<StateKey, StateRange> Entry;
    // lower_bound gives the first entry not less than key, which may belong to another state,
    // hence the equality test that follows.
    const auto found = std::lower_bound(m_StateMachineBehaviourRanges.begin(), m_StateMachineBehaviourRanges.end(), key,
                                        [](const Entry& entry, const StateKey& k) { return entry.first < k; });
    if (found == m_StateMachineBehaviourRanges.end() || !(found->first == key))
        return false;
    // The range comes from the file: it is cut at the end of the indices list.
    const uint32_t size = uint32_t(m_StateMachineBehaviourIndices.size());
    // A copy is cut, so the stored table keeps its values. The start is limited first, otherwise
    // size - m_StartIndex could wrap below zero. With 4 indices, start 9 and count 1 become start
    // 4 and count 0.
    range = found->second;
    if (range.m_StartIndex > size)
        range.m_StartIndex = size;
    range.m_Count = std::min(range.m_Count, size - range.m_StartIndex);
    return true;
}

RuntimeAnimatorController::RuntimeAnimatorController(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Users(this), m_ClipDependencies(this)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
    m_ClipDependencies.Clear();
    m_Users.Clear();
}

void RuntimeAnimatorController::NotifyObjectUsers(const MessageIdentifier& message)
{
    SendMessageToUsers(m_Users, *this, GetClassIDStatic(), message);
}

void RuntimeAnimatorController::MainThreadCleanup()
{
    // This must come before the lists are cleared, or no user would hear it.
    NotifyObjectUsers(kDidModifyAnimatorController);
    m_ClipDependencies.Clear();
    m_Users.Clear();
    Super::MainThreadCleanup();
}

void RuntimeAnimatorController::RegisterAnimationClips()
{
    const AnimationClipVector clips = GetAnimationClipsToRegister();
    // Dropping the old links first lets this run again after the clip set changes, without
    // duplicates or links to clips no longer used.
    m_ClipDependencies.Clear();
    for (const PPtr<AnimationClip>& reference : clips)
    {
        if (reference.IsNull())
            continue;
        // A reference that is set may still resolve to no object; such a clip is skipped.
        if (AnimationClip* clip = reference)
            clip->AddObjectUser(m_ClipDependencies);
    }
}

anivora::animation::ControllerConstant* RuntimeAnimatorController::BuildCustomController(const AnimationClip& clip,
                                                                                       const anivora::animation::ControllerConstant* source,
                                                                                       anivora::memory::Allocator& allocator)
{
    anivora::animation::ControllerConstant* controller =
        anivora::animation::CreateSingleClipControllerConstant(anivora::crc32(clip.GetName()), source, allocator);
    // The build can fail and return null, and the first layer may only be read when there is one.
    if (controller != nullptr && controller->m_LayerCount != 0)
    {
        anivora::animation::LayerConstant& layer = *controller->m_LayerArray[0];
        layer.m_Binding = 0;
        layer.m_DefaultWeight = 1.0F;
    }
    return controller;
}

// Pass the allocator that built the controller, since its records go back there.
void RuntimeAnimatorController::DestroyCustomController(anivora::animation::ControllerConstant* controller, anivora::memory::Allocator& allocator)
{
    anivora::animation::DestroyControllerConstantAndRecords(controller, allocator);
}

void RegisterClass_RuntimeAnimatorController()
{
    RegisterInitializeClassCallback(RuntimeAnimatorController::GetClassIDStatic(), &RuntimeAnimatorController::RegisterClass, nullptr, nullptr,
                                    nullptr);
}
