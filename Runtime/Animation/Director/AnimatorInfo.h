#pragma once
// The records the controller queries hand to scripts and to the event
// firing: a state, a transition, a clip with its weight, and the pending
// events of one clip of one frame. Script-visible structs: plain words.
#include <cstdint>

class AnimationClip;

struct AnimatorStateInfo
{
    int32_t m_Name = 0;      // state name hash
    int32_t m_Path = 0;      // path hash
    int32_t m_FullPath = 0;  // full path hash
    float m_NormalizedTime = 0.0F;
    float m_Length = 0.0F;
    float m_Speed = 0.0F;
    float m_SpeedMultiplier = 0.0F;
    int32_t m_Tag = 0;
    int32_t m_Loop = 0;
};
static_assert(sizeof(AnimatorStateInfo) == 36, "nine 32-bit words");

struct AnimatorTransitionInfo
{
    int32_t m_FullPath = 0;
    int32_t m_UserName = 0;
    int32_t m_Name = 0;
    float m_NormalizedTime = 0.0F;
    bool m_AnyState = false;
    int32_t m_TransitionType = 0;
};

struct AnimatorClipInfo
{
    int32_t m_ClipInstanceID = 0;
    float m_Weight = 0.0F;
};

// One contributing clip of a frame: the owner fires its events from these.
struct AnimationClipEventInfo
{
    AnimationClip* m_Clip = nullptr;
    float m_Time = 0.0F;
    float m_PreviousTime = 0.0F;
    AnimatorStateInfo m_StateInfo;
    int32_t m_ClipInstanceID = 0;
    float m_Weight = 0.0F;
    float m_Speed = 0.0F;  // speed times the state's speed multiplier
};
