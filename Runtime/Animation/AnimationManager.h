#pragma once
// Advances every active legacy animation component once a frame, and those
// that animate physics once per fixed step, through the two player-loop
// animation slots. Each component owns one list node and links and unlinks
// it itself (AddDynamic / AddFixed, or the node's own removal); a component
// that leaves or joins during the walk simply is or is not in the list the
// next pass walks. Main thread only.
#include "Runtime/Utilities/LinkedList.h"

// What the manager drives: the legacy Animation component.
class LegacyAnimationUpdater
{
public:
    virtual ~LegacyAnimationUpdater() {}
    virtual void UpdateAnimation(double globalTime) = 0;
};
typedef ListNode<LegacyAnimationUpdater> AnimationManagerNode;

class AnimationManager
{
public:
    typedef List<AnimationManagerNode> AnimationList;

    static void InitializeClass();
    static void CleanupClass();

    void AddDynamic(AnimationManagerNode& node) { node.RemoveFromList(); m_Animations.push_back(node); }
    void AddFixed(AnimationManagerNode& node) { node.RemoveFromList(); m_FixedAnimations.push_back(node); }
    // The fixed list during a fixed step, the frame's list otherwise.
    void Update();
    // The walk itself, for a given time and list.
    void Update(double globalTime, bool fixedStep);

    AnimationList& GetDynamicList() { return m_Animations; }
    AnimationList& GetFixedList() { return m_FixedAnimations; }

private:
    AnimationList m_Animations;
    AnimationList m_FixedAnimations;
};

// Null before the class initialisation and after its clean-up.
AnimationManager* GetAnimationManagerPtr();
AnimationManager& GetAnimationManager();
