// What scripts ask of an animator beyond its parameters and layers: states
// and transitions, jumps, behaviours, the humanoid goals and bones, name
// hashing and statistics. Queries go to the first controller playable under
// the bound playable, jumps and setters to all of them; without one every
// query answers its neutral value. The animator's warnings reach no log in
// this player, so a guard that fails simply returns.
#include "Runtime/Animation/Animator.h"
#include <cstdio>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Misc/UTF8.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/human/HumanMeasures.h"

using namespace anivora;
using namespace anivora::animation;
using namespace KorviEngine::Animation;

// Other text is hashed as its UTF-8 bytes; ASCII text (in line, in the
// header) as the code units are, eight or sixteen at a time, so the
// scripts' per-frame String forms neither copy nor allocate and cost little
// beside the call (the same value as zlib's CRC of the bytes, the engine's
// own).
uint32_t Animator::UTF8StringToCRC32(const uint16_t* chars, size_t length)
{
    std::string bytes;
    // The length counts UTF-16 code units, not bytes: a single é, one unit, becomes the two bytes
    // C3 A9, and both enter the hash.
    ConvertUTF16toUTF8(chars, int(length), bytes);
    return anivora::crc32(bytes.data(), bytes.size());
}

// The script operations' warning hook: this player reports parameter
// misuse by scripts nowhere (the result codes already tell the caller).
void Animator::WarningStringIfLoggingActive(const char* /*text*/) const {}

// The result is a set of bits and each is tested on its own, so one call can produce several
// messages. A result with none of these bits set produces none.
void Animator::ValidateParameterString(int result, const char* name) const
{
    // snprintf cuts the message to this size and still terminates it, so a very long parameter
    // name shortens the text and does not overrun the buffer.
    char text[320];
    if (result & kParameterMismatchFailure)
    {
        snprintf(text, sizeof(text), "Parameter type '%s' does not match.", name);
        WarningStringIfLoggingActive(text);
    }
    if (result & kParameterDoesNotExist)
    {
        snprintf(text, sizeof(text), "Parameter '%s' does not exist.", name);
        WarningStringIfLoggingActive(text);
    }
    if (result & kAnimatorNotInitialized)
        WarningStringIfLoggingActive("Animator has not been initialized.");
    if (result & kParameterIsControlledByCurve)
    {
        snprintf(text, sizeof(text), "Parameter '%s' is controlled by a curve.", name);
        WarningStringIfLoggingActive(text);
    }
}

// For callers that hold only the hash: the number is turned into a name and takes the same path as
// the string form. The longest case, "Hash -2147483648", is 16 characters and fits the buffer.
void Animator::ValidateParameterID(int result, int id) const
{
    char name[32];
    snprintf(name, sizeof(name), "Hash %d", id);
    ValidateParameterString(result, name);
}

// --- states, transitions, jumps

#define KORVI_FIRST_CONTROLLER_PLAYABLE(neutral)        \
    if (!ValidateHasPlayable())                         \
        return neutral;                                 \
    PrepareAnimatorControllerPlayableCache();           \
    if (m_ControllerPlayableCache.empty())              \
        return neutral;                                 \
    AnimatorControllerPlayable& first = *m_ControllerPlayableCache[0]

// The macro may return the neutral value from this method, and otherwise declares the reference
// first used below. It refreshes the playable cache on each call, so first must not be kept beyond
// the method.
bool Animator::HasParameter(int id)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(false);
    return first.HasParameter(id);
}

// The neutral value here is an error code and not 0, so a caller can tell a missing playable apart
// from a parameter that no curve controls.
int Animator::ParameterControlledByCurve(int id)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(kAnimatorNoPlayable);
    return first.ParameterControlledByCurve(id);
}

std::vector<AnimatorControllerParameter> Animator::GetParameters()
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(std::vector<AnimatorControllerParameter>());
    return first.GetParameters();
}

KorviStr Animator::GetLayerName(int index)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(KorviStr());
    return first.GetLayerName(index);
}

// Answers -1 without a controller playable, since 0 is a valid layer index.
int Animator::GetLayerIndex(const char* name)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(-1);
    return first.GetLayerIndex(name);
}

bool Animator::HasState(int layer, int id)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(false);
    return first.HasState(layer, id);
}

// The output is reset before the guard, so a caller that ignores a false result reads a default
// state and not leftovers from an earlier call.
bool Animator::GetAnimatorStateInfo(int layer, int which, AnimatorStateInfo& out)
{
    out = AnimatorStateInfo();
    KORVI_FIRST_CONTROLLER_PLAYABLE(false);
    return first.GetAnimatorStateInfo(layer, which, out);
}

// Unlike the state query above, the output is not reset here: when there is no controller playable
// it keeps what the caller had in it.
bool Animator::GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& out)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(false);
    return first.GetAnimatorTransitionInfo(layer, out);
}

// The list is handed straight to the playable and is left untouched when there is none, so entries
// already in it stay.
bool Animator::GetAnimatorClipInfo(int layer, bool current, dynamic_array<AnimatorClipInfo>& clips)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(false);
    return first.GetAnimatorClipInfo(layer, current, clips);
}

KorviStr Animator::GetAnimatorStateName(int layer, bool current)
{
    KORVI_FIRST_CONTROLLER_PLAYABLE(KorviStr());
    return first.GetAnimatorStateName(layer, current);
}

#undef KORVI_FIRST_CONTROLLER_PLAYABLE

// Sends the jump to every cached controller playable with the same layer, state and times. The
// cache is refreshed after the guard and before the loop, so the loop runs over the current tree;
// an empty cache makes the call do nothing.
void Animator::GotoState(int layer, int id, float normalizedTime, float transitionDuration, float transitionTime)
{
    if (!ValidateHasAnimatorController())
        return;  // "Animator does not have an AnimatorController"
    PrepareAnimatorControllerPlayableCache();
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        playable->GotoState(layer, id, normalizedTime, transitionDuration, transitionTime);
}

// Has the same guard and loop as GotoState and differs only in the call made on each playable, so
// a change to how the playables are chosen belongs in both.
void Animator::GotoStateInFixedTime(int layer, int id, float fixedTime, float transitionDuration, float transitionTime)
{
    if (!ValidateHasAnimatorController())
        return;  // "Animator does not have an AnimatorController"
    PrepareAnimatorControllerPlayableCache();
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        playable->GotoStateInFixedTime(layer, id, fixedTime, transitionDuration, transitionTime);
}

// Asks the animator's own controller playable and not the first cached one, so with only other
// controllers in the tree the answer is an empty string. The pointer is tested first because it is
// dereferenced at the end.
KorviStr Animator::ResolveHash(int id) const
{
    return m_OwnControllerPlayable != nullptr && HasAnimatorController() ? m_OwnControllerPlayable->ResolveHash(id) : KorviStr();
}

// --- behaviours

DozuZerorarod* Animator::GetBehaviour(ScriptingClassPtr klass)
{
    if (m_BoundPlayable == nullptr)
        return nullptr;
    // Collected afresh: a script may have rebuilt the tree since the cache.
    dynamic_array<AnimatorControllerPlayable*> playables(kMemTempAlloc);
    m_BoundPlayable->CollectAnimatorControllerPlayables(playables);
    // Playables are asked in the order they were collected and the first behaviour found ends the
    // search.
    for (AnimatorControllerPlayable* playable : playables)
        if (DozuZerorarod* behaviour = playable->GetBehaviour(klass))
            return behaviour;
    return nullptr;
}

// Joins the behaviours of all controller playables in collection order. Nothing is filtered out,
// so a behaviour reported by two playables appears twice.
StateMachineBehaviourVector Animator::GetBehaviours(ScriptingClassPtr klass)
{
    StateMachineBehaviourVector all(kMemTempAlloc);
    if (m_BoundPlayable == nullptr)
        return all;
    dynamic_array<AnimatorControllerPlayable*> playables(kMemTempAlloc);
    m_BoundPlayable->CollectAnimatorControllerPlayables(playables);
    for (AnimatorControllerPlayable* playable : playables)
    {
        const StateMachineBehaviourVector some = playable->GetBehaviours(klass);
        for (const PPtr<DozuZerorarod>& behaviour : some)
            all.push_back(behaviour);
    }
    return all;
}

// Returns the address of the vector the playable refers to, not a copy, so it is usable only while
// that vector exists. Null means there is no controller, which differs from a controller with an
// empty vector.
const StateMachineBehaviourVector* Animator::GetStateMachineBehaviours() const
{
    if (m_OwnControllerPlayable == nullptr || !HasAnimatorController())
        return nullptr;
    return &m_OwnControllerPlayable->GetStateMachineBehaviours();
}

// --- humanoid goals, hints and look-at

namespace
{
    // The output's human pose of an initialised humanoid animator, else null.
    human::HumanPose* HumanPoseOf(const Animator::AvatarDataSet& set)
    {
        // Returns a pointer into the live output, so a setter that writes through it changes the
        // animator's pose directly. The const on the set does not extend to what its pointers lead
        // to. The pose itself may also be null, so callers test the result.
        if (!set.initialized || set.constant == nullptr || !set.constant->isHuman() || set.output == nullptr)
            return nullptr;
        return set.output->m_HumanPose;
    }

    // The index is validated before the pose is looked up, so the array access is reached only
    // with a valid goal. The goal, weight and hint accessors below rely on this and test for null
    // only.
    human::HumanGoal* GoalOf(const Animator::AvatarDataSet& set, int goal)
    {
        human::HumanPose* pose = Animator::ValidateGoalIndex(goal) ? HumanPoseOf(set) : nullptr;
        return pose != nullptr ? &pose->m_GoalArray[goal] : nullptr;
    }

    Vector3f ToVector(const math::float_storage<3>& v) { return Vector3f(v.v[0], v.v[1], v.v[2]); }
    void Store(math::float_storage<3>& to, const Vector3f& v) { to.v[0] = v.x, to.v[1] = v.y, to.v[2] = v.z; }
}

// The position is returned as stored; only the rotation accessors apply an orientation offset.
Vector3f Animator::GetGoalPosition(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    return g != nullptr ? ToVector(g->m_X.t) : Vector3f::zero;
}

void Animator::SetGoalPosition(int goal, const Vector3f& position)
{
    if (human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal))
        Store(g->m_X.t, position);
}

// Multiplies the stored rotation by the goal's orientation offset on the right, which undoes the
// conversion in SetGoalRotation.
Quaternionf Animator::GetGoalRotation(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    if (g == nullptr)
        return Quaternionf::identity();
    const math::float4_storage q =
        math::quatNormalizeSafe(math::quatMul(math::_float4(g->m_X.q), human::HumanGetGoalOrientationOffset(human::Goal(goal))));
    return Quaternionf(q.v[0], q.v[1], q.v[2], q.v[3]);
}

// Stores the rotation times the conjugate of the offset, the inverse of what the getter does. With
// an offset of 90 degrees about X, setting identity stores -90 degrees about X, and the getter's
// +90 brings back identity. The multiplication order must match in both, since quaternion products
// do not commute.
void Animator::SetGoalRotation(int goal, const Quaternionf& rotation)
{
    human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    if (g == nullptr)
        return;
    const math::_float4 q = math::float4(rotation.x, rotation.y, rotation.z, rotation.w);
    g->m_X.q = math::quatNormalizeSafe(math::quatMul(q, math::quatConj(human::HumanGetGoalOrientationOffset(human::Goal(goal)))));
}

float Animator::GetGoalWeightPosition(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    return g != nullptr ? g->m_WeightT : 0.0F;
}

// The weight is stored as given, without clamping: 1.5 stays 1.5 and is read back as 1.5.
void Animator::SetGoalWeightPosition(int goal, float weight)
{
    if (human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal))
        g->m_WeightT = weight;
}

// The rotation weight is a separate field, so changing the position weight does not affect it.
float Animator::GetGoalWeightRotation(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    return g != nullptr ? g->m_WeightR : 0.0F;
}

void Animator::SetGoalWeightRotation(int goal, float weight)
{
    if (human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal))
        g->m_WeightR = weight;
}

// A hint lives inside its goal's record, so the index is a goal index and goes through the same
// validation.
Vector3f Animator::GetHintPosition(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    return g != nullptr ? ToVector(g->m_HintT) : Vector3f::zero;
}

void Animator::SetHintPosition(int goal, const Vector3f& position)
{
    if (human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal))
        Store(g->m_HintT, position);
}

float Animator::GetHintWeightPosition(int goal) const
{
    const human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal);
    return g != nullptr ? g->m_HintWeightT : 0.0F;
}

// The hint has a weight of its own; setting it leaves the goal's position and rotation weights
// alone.
void Animator::SetHintWeightPosition(int goal, float weight)
{
    if (human::HumanGoal* g = GoalOf(m_AvatarDataSet, goal))
        g->m_HintWeightT = weight;
}

// Writes the target only. The four weights below are set separately and keep their values.
void Animator::SetLookAtPosition(const Vector3f& position)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        Store(pose->m_LookAtPosition, position);
}

// The four look-at weights share one vector: lane 0 is clamp, 1 body, 2 head and 3 eyes. Each
// setter writes one lane and leaves the other three as they were.
void Animator::SetLookAtClampWeight(float weight)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        pose->m_LookAtWeight.v[0] = weight;
}

void Animator::SetLookAtBodyWeight(float weight)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        pose->m_LookAtWeight.v[1] = weight;
}

void Animator::SetLookAtHeadWeight(float weight)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        pose->m_LookAtWeight.v[2] = weight;
}

void Animator::SetLookAtEyesWeight(float weight)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        pose->m_LookAtWeight.v[3] = weight;
}

// --- bones

namespace
{
    // The human skeleton node of a bone, -1 when the avatar does not map it.
    int HumanNodeOf(const Animator::AvatarDataSet& set, int humanBone)
    {
        if (!set.initialized || set.constant == nullptr || !set.constant->isHuman())
            return -1;
        return HumanTrait::GetBoneId(set.constant, humanBone);
    }

    // The avatar skeleton node of a human node, -1 outside the table.
    int AvatarNodeOf(const AvatarConstant& constant, int humanNode)
    {
        // The lower bound is tested as a signed number before the cast. An entry inside the table
        // may itself be negative, so callers have to test the result as well.
        if (humanNode < 0 || uint32_t(humanNode) >= constant.m_HumanSkeletonIndexCount)
            return -1;
        return constant.m_HumanSkeletonIndexArray[humanNode];
    }
}

// Goes through two index spaces: the bone gives a node in the human skeleton, and that node gives
// one in the avatar skeleton. If bone 10 is human node 12 and entry 12 of the table holds 17, the
// transform bound to avatar node 17 is returned. Null means a step had no mapping.
Transform* Animator::GetBoneTransform(int humanBone)
{
    const AvatarDataSet& set = m_AvatarDataSet;
    const int humanNode = HumanNodeOf(set, humanBone);
    // A human node that is not negative proves that set.constant is not null, because HumanNodeOf
    // has tested it; that makes the dereference here valid.
    const int node = humanNode < 0 ? -1 : AvatarNodeOf(*set.constant, humanNode);
    if (node < 0 || set.bindings == nullptr)
        return nullptr;
    // With a transform hierarchy the bindings are indexed by avatar node. Without one only the
    // exposed transforms exist, in an order of their own, so they are searched by skeletonIndex,
    // and a bone that was not exposed gives null.
    if (m_HasTransformHierarchy)
        return uint32_t(node) < set.bindings->skeletonBindingCount ? set.bindings->skeletonBindings[node] : nullptr;
    for (uint32_t i = 0; i < set.bindings->exposedTransformCount; i++)
        if (set.bindings->exposedTransforms[i].skeletonIndex == node)
            return set.bindings->exposedTransforms[i].transform;
    return nullptr;
}

// Writes into the workspace's body pose and not into a Transform. That pose is indexed by human
// node, so the avatar node used by GetBoneTransform would address the wrong bone here.
void Animator::SetBoneLocalRotation(int humanBone, const Quaternionf& rotation)
{
    const int humanNode = HumanNodeOf(m_AvatarDataSet, humanBone);
    skeleton::SkeletonPose* pose = m_AvatarDataSet.workspace != nullptr ? m_AvatarDataSet.workspace->m_BodyPose : nullptr;
    if (humanNode < 0 || pose == nullptr || uint32_t(humanNode) >= pose->m_Count)
        return;
    pose->m_X[humanNode].q = math::float4(rotation.x, rotation.y, rotation.z, rotation.w);
}

// Answers by pointer comparison over the same bindings GetBoneTransform reads, but accepts any
// bound skeleton node, mapped to a human bone or not. The null test at the top also keeps a null
// argument from matching an empty binding.
bool Animator::IsBoneTransform(const Transform* transform) const
{
    const AvatarDataSet& set = m_AvatarDataSet;
    if (transform == nullptr || !set.initialized || set.bindings == nullptr)
        return false;
    if (m_HasTransformHierarchy)
    {
        for (uint32_t i = 0; i < set.bindings->skeletonBindingCount; i++)
            if (set.bindings->skeletonBindings[i] == transform)
                return true;
        return false;
    }
    // An exposed transform with skeletonIndex -1 belongs to no skeleton node, so it does not count
    // as a bone.
    for (uint32_t i = 0; i < set.bindings->exposedTransformCount; i++)
        if (set.bindings->exposedTransforms[i].transform == transform && set.bindings->exposedTransforms[i].skeletonIndex != -1)
            return true;
    return false;
}

// --- statistics

core::string Animator::GetStats()
{
    // Prepare runs first, so asking for statistics can itself build the animator's data; the
    // fallback text appears only if that fails.
    if (!Prepare())
        return "Not initialized";
    AnimationClipStats sum = {};
    const dynamic_array<AnimationClip*>& clips = GetAnimationClips();
    for (AnimationClip* clip : clips)
    {
        // The record is zeroed for each clip, so nothing from the previous clip can be added a
        // second time.
        AnimationClipStats s = {};
        clip->GetStats(s);
        sum.positionCurves += s.positionCurves;
        sum.quaternionCurves += s.quaternionCurves;
        sum.eulerCurves += s.eulerCurves;
        sum.scaleCurves += s.scaleCurves;
        sum.muscleCurves += s.muscleCurves;
        sum.genericCurves += s.genericCurves;
        sum.pptrCurves += s.pptrCurves;
        sum.totalCurves += s.totalCurves;
        sum.constantCurves += s.constantCurves;
        sum.denseCurves += s.denseCurves;
        sum.streamCurves += s.streamCurves;
    }
    // Guards the division for an animator without curves, which prints 0.0 for each share. With
    // 120 curves in total, 30 dense ones give 100.0 * 30 / 120 = 25.0.
    auto percent = [&sum](int32_t part) { return sum.totalCurves < 1 ? 0.0 : 100.0 * double(part) / double(sum.totalCurves); };
    char text[512];
    snprintf(text, sizeof(text),
             "Clip Count: %d\n"
             "Curves Pos: %d Quat: %d Euler: %d Scale: %d Muscles: %d Generic: %d PPtr: %d\n"
             "Curves Count: %d Constant: %d (%.1f%%) Dense: %d (%.1f%%) Stream: %d (%.1f%%)\n",
             int(clips.size()), sum.positionCurves, sum.quaternionCurves, sum.eulerCurves, sum.scaleCurves, sum.muscleCurves, sum.genericCurves,
             sum.pptrCurves, sum.totalCurves, sum.constantCurves, percent(sum.constantCurves), sum.denseCurves, percent(sum.denseCurves),
             sum.streamCurves, percent(sum.streamCurves));
    return text;
}

core::string Animator::GetPerformanceHints()
{
    // Unlike GetStats this does not call Prepare: it reports on what is already built and does not
    // trigger a build.
    if (m_BindingsDataSet.generic == nullptr)
        return "Not initialized";
    core::string text("Instance memory: ");
    text.append(FormatBytes(int64_t(GetRuntimeMemorySize())));
    return text;
}

// --- body, root and feet settings of the avatar data set: read from and
// written into the built set (a generic or unbuilt animator answers the
// neutral value and ignores the setter; a rebuild starts from defaults).

Vector3f Animator::GetBodyPosition() const
{
    const human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet);
    return pose != nullptr ? ToVector(pose->m_RootX.t) : Vector3f::zero;
}

// Sets the root transform of the human pose, so it takes effect on a built humanoid only.
void Animator::SetBodyPosition(const Vector3f& position)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        Store(pose->m_RootX.t, position);
}

// The rotation is normalized before it is stored, so a caller may pass a scaled quaternion: (0, 0,
// 0, 2) is kept as (0, 0, 0, 1).
void Animator::SetBodyRotation(const Quaternionf& rotation)
{
    if (human::HumanPose* pose = HumanPoseOf(m_AvatarDataSet))
        pose->m_RootX.q = math::quatNormalizeSafe(math::float4(rotation.x, rotation.y, rotation.z, rotation.w));
}

// Writes the avatar's transform in the avatar memory, not the human pose. It therefore needs a
// built set with memory but no humanoid, unlike the body setters above.
void Animator::SetAvatarPosition(const Vector3f& position)
{
    if (m_AvatarDataSet.initialized && m_AvatarDataSet.memory != nullptr)
        Store(m_AvatarDataSet.memory->m_AvatarX.t, position);
}

void Animator::SetAvatarRotation(const Quaternionf& rotation)
{
    if (m_AvatarDataSet.initialized && m_AvatarDataSet.memory != nullptr)
        m_AvatarDataSet.memory->m_AvatarX.q = math::quatNormalizeSafe(math::float4(rotation.x, rotation.y, rotation.z, rotation.w));
}

// Answers 0 both for a stored weight of 0 and for an animator without avatar memory; the two cases
// cannot be told apart here.
float Animator::GetPivotWeight() const
{
    return m_AvatarDataSet.initialized && m_AvatarDataSet.memory != nullptr ? m_AvatarDataSet.memory->m_PivotWeight : 0.0F;
}

namespace
{
    // Shared guard of the settings below. The input is handed out only from an initialised set,
    // and because it may still be null each accessor tests the pointer.
    AvatarInput* InputOf(const Animator::AvatarDataSet& set) { return set.initialized ? set.input : nullptr; }
}

// False can mean that the setting is off or that no avatar input exists yet.
bool Animator::GetStabilizeFeet() const
{
    const AvatarInput* input = InputOf(m_AvatarDataSet);
    return input != nullptr && input->m_StabilizeFeet;
}

// The value goes into the current input and nowhere else, so a call made before the set is built
// is lost and not applied later.
void Animator::SetStabilizeFeet(bool value)
{
    if (AvatarInput* input = InputOf(m_AvatarDataSet))
        input->m_StabilizeFeet = value;
}

float Animator::GetFeetPivotActive() const
{
    const AvatarInput* input = InputOf(m_AvatarDataSet);
    return input != nullptr ? input->m_FeetPivotActive : 0.0F;
}

// The value is stored without clamping, so the getter returns exactly what was set.
void Animator::SetFeetPivotActive(float value)
{
    if (AvatarInput* input = InputOf(m_AvatarDataSet))
        input->m_FeetPivotActive = value;
}

bool Animator::GetLayersAffectMassCenter() const
{
    const AvatarInput* input = InputOf(m_AvatarDataSet);
    return input != nullptr && input->m_LayersAffectMassCenter;
}

void Animator::SetLayersAffectMassCenter(bool value)
{
    if (AvatarInput* input = InputOf(m_AvatarDataSet))
        input->m_LayersAffectMassCenter = value;
}

// Stops at the first clip that has motion or root curves, so one such clip among many is enough.
// Null clips and clips without a runtime asset are skipped, and an empty clip list gives false.
bool Animator::IsRootTranslationOrRotationControllerByCurves()
{
    // Any clip the animator plays that animates the root or the motion.
    for (AnimationClip* clip : GetAnimationClips())
    {
        const ClipMuscleConstant* constant = clip != nullptr ? clip->GetRuntimeAsset() : nullptr;
        if (constant != nullptr && (HasMotionCurves(*constant) || HasRootCurves(*constant)))
            return true;
    }
    return false;
}
