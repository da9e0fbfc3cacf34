#pragma once
// How a model's transforms map onto the humanoid body (which transform plays
// which human bone, with muscle limits), the model's rest pose and global
// tuning values: what the avatar builder and the transform pruning read,
// and its conversions from and to the scripts' structs.
//
// The script side is a pointer to a struct's own storage (an unboxed value
// or an array element); field offsets come from the runtime and references
// are stored through the collector's write barrier. Null arrays and null
// strings read as empty. Main thread (managed memory).
#include <vector>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// Degrees; lanes x = twist, y, z. modified: the limits replace the defaults.
struct SkeletonBoneLimit
{
    Vector3f min = Vector3f(0.0F, 0.0F, 0.0F);
    Vector3f max = Vector3f(0.0F, 0.0F, 0.0F);
    Vector3f value = Vector3f(0.0F, 0.0F, 0.0F);
    float length = 0.0F;
    bool modified = false;
};

struct HumanBone
{
    KorviStr boneName;   // the model's transform
    KorviStr humanName;  // the humanoid bone
    SkeletonBoneLimit limit;
    HumanBone() = default;
    explicit HumanBone(const KorviStr& human) : humanName(human) {}
};

struct SkeletonBone
{
    KorviStr name;
    Vector3f position = Vector3f(0.0F, 0.0F, 0.0F);
    Quaternionf rotation = Quaternionf::identity();
    Vector3f scale = Vector3f(1.0F, 1.0F, 1.0F);
    bool transformModified = false;
};

struct HumanDescription
{
    std::vector<HumanBone> human;
    std::vector<SkeletonBone> skeleton;
    float armTwist = 0.0F;
    float foreArmTwist = 0.0F;
    float upperLegTwist = 0.0F;
    float legTwist = 0.0F;
    float armStretch = 0.0F;
    float legStretch = 0.0F;
    float feetSpacing = 0.0F;
    KorviStr rootMotionBoneName;  // generic avatars only; scripts do not carry it
    bool hasTranslationDoF = false;
};

// The scripts' description as it arrives by reference: its storage, read
// through the runtime's field offsets (never declared natively).
struct MonoHumanDescription;

// Element conversions: script is the element's storage, of the class given.
void HumanLimitToMono(const SkeletonBoneLimit& native, void* script, ScriptingClassPtr klass);
void HumanLimitFromMono(const void* script, ScriptingClassPtr klass, SkeletonBoneLimit& native);
void HumanBoneToMono(const HumanBone& native, void* script, ScriptingClassPtr klass);
void HumanBoneFromMono(const void* script, ScriptingClassPtr klass, HumanBone& native);
void SkeletonBoneToMono(const SkeletonBone& native, void* script, ScriptingClassPtr klass);
void SkeletonBoneFromMono(const void* script, ScriptingClassPtr klass, SkeletonBone& native);

// script: a KorviEngine.HumanDescription's storage. False when the
// animation module's script classes are not loaded (nothing converted).
// FromMono keeps native.rootMotionBoneName as it was.
bool HumanDescriptionToMono(const HumanDescription& native, void* script);
bool HumanDescriptionFromMono(const void* script, HumanDescription& native);

// Empties list, then (for a non-null array) one default element per array
// element, each filled by convert(element storage, element class, entry).
template<class T>
void ScriptingStructArrayToVector(ScriptingArrayPtr array, std::vector<T>& list,
                                  void (*convert)(const void*, ScriptingClassPtr, T&));
