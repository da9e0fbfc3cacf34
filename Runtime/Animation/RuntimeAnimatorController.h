#pragma once
// RuntimeAnimatorController (class 93, abstract): what every animator and
// controller playable runs, read only through the virtual operations below.
// It keeps the users to tell when the controller changes and the links to
// the clips it depends on (a clip's change reaches the controller through
// them). Main thread only.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Misc/UserList.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

class AnimationClip;
class DozuZerorarod;
namespace anivora { namespace animation { struct ControllerConstant; } }
namespace KorviEngine { namespace Animation { struct AnimationSetBindings; } }

// Where a state's behaviours lie in the controller's behaviour list.
struct StateKey
{
    uint32_t m_StateID = 0;
    int32_t m_LayerIndex = 0;
    bool operator<(const StateKey& other) const
    {
        // Unsigned state ID first, then the signed layer index.
        return m_StateID != other.m_StateID ? m_StateID < other.m_StateID : m_LayerIndex < other.m_LayerIndex;
    }
    bool operator==(const StateKey& other) const { return m_StateID == other.m_StateID && m_LayerIndex == other.m_LayerIndex; }
    static const char* GetTypeString() { return "StateKey"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateID, "m_StateID");
        transfer.Transfer(m_LayerIndex, "m_LayerIndex");
    }
};

struct StateRange
{
    uint32_t m_StartIndex = 0;
    uint32_t m_Count = 0;
    static const char* GetTypeString() { return "StateRange"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StartIndex, "m_StartIndex");
        transfer.Transfer(m_Count, "m_Count");
    }
};

// Stored as a map, read as a list: the stored order is kept (a default
// entry made while resizing is state 0, layer -1, nothing).
struct StateMachineBehaviourRanges : std::vector<std::pair<StateKey, StateRange> >
{
    using std::vector<std::pair<StateKey, StateRange> >::vector;
    void resize(size_t count)
    {
        std::vector<std::pair<StateKey, StateRange> >::resize(count, std::make_pair(StateKey{0, -1}, StateRange()));
    }
};

template<>
struct SerializeTraits<StateMachineBehaviourRanges> : SerializeTraitsArray<StateMachineBehaviourRanges, true>
{
    enum { kMinimumByteSize = 4 };
    static const char* GetTypeString(const void* = nullptr) { return "map"; }
    static bool MightContainPPtr() { return false; }
};

struct StateMachineBehaviourVectorDescription
{
    // Kept in the stored order: lookups are by binary search, so ranges
    // stored out of order are missed.
    StateMachineBehaviourRanges m_StateMachineBehaviourRanges;
    dynamic_array<uint32_t> m_StateMachineBehaviourIndices{kMemAnimation};
    static const char* GetTypeString() { return "StateMachineBehaviourVectorDescription"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateMachineBehaviourRanges, "m_StateMachineBehaviourRanges");
        transfer.Transfer(m_StateMachineBehaviourIndices, "m_StateMachineBehaviourIndices");
    }
    void Clear()
    {
        m_StateMachineBehaviourRanges.clear();
        m_StateMachineBehaviourIndices.clear();
    }
    // The indices of key's behaviours, each checked against the indices
    // list; false when key has no range.
    bool Find(const StateKey& key, StateRange& range) const;
};

struct AnimationClipOverride
{
    DECLARE_SERIALIZE(AnimationClipOverride)
    PPtr<AnimationClip> m_OriginalClip;
    PPtr<AnimationClip> m_OverrideClip;
};

typedef dynamic_array<PPtr<AnimationClip> > AnimationClipVector;
typedef dynamic_array<PPtr<DozuZerorarod> > StateMachineBehaviourVector;
typedef std::vector<AnimationClipOverride> AnimationClipOverrideVector;

class RuntimeAnimatorController : public NamedObject
{
    REGISTER_DERIVED_CLASS(RuntimeAnimatorController, NamedObject, 93, true, false)
public:
    RuntimeAnimatorController(const MemLabelId& label, ObjectCreationMode mode);
    ~RuntimeAnimatorController() override;

    virtual anivora::animation::ControllerConstant* GetAsset(bool checkedOut = true) = 0;
    virtual KorviEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() = 0;
    virtual AnimationClipVector GetAnimationClips() const = 0;
    virtual KorviStr StringFromID(uint32_t id) const = 0;
    virtual StateMachineBehaviourVector const& GetBehaviours() const = 0;
    virtual StateMachineBehaviourVectorDescription const& GetStateMachineBehaviourVectorDescription() const = 0;
    virtual bool HasMultiThreadedStateMachine() const = 0;
    virtual const AnimationClipOverrideVector* GetAnimationClipOverrideVector() const { return nullptr; }
    virtual void RegisterAnimationClips();
    virtual AnimationClipVector GetAnimationClipsToRegister() const = 0;

    UserList& GetUserList() { return m_Users; }
    UserList& GetClipDependencies() { return m_ClipDependencies; }
    void NotifyObjectUsers(const MessageIdentifier& message);

    void MainThreadCleanup() override;

    // A one-clip controller for sampling clip through the controller
    // machinery, over the source's parameter layout and defaults; null
    // when the allocator fails. Its layer is bound to 0 with weight 1.
    static anivora::animation::ControllerConstant* BuildCustomController(const AnimationClip& clip, const anivora::animation::ControllerConstant* source,
                                                                         anivora::memory::Allocator& allocator);
    static void DestroyCustomController(anivora::animation::ControllerConstant* controller, anivora::memory::Allocator& allocator);

protected:
    UserList m_Users;
    UserList m_ClipDependencies;
};

void RegisterClass_RuntimeAnimatorController();
