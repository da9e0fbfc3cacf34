/*
 * Keeps an animation clip in two forms, plain curve and event lists and a muscle clip with its
 * bindings, and answers queries, tracks changes and handles storage for both. The average, looping
 * and statistics queries read the muscle clip through GetRuntimeAsset, while legacy clips take
 * their length from a cached time range computed from the lists. ClipWasModified spreads a change
 * to playables, object users and one global callback, and clears that range. Transfer reads the
 * curve lists, then the muscle clip, then the bindings; only after that can old layouts be
 * converted and the whole be validated, with damaged run-time data dropped.
 */
#include "Runtime/Animation/AnimationClip.h"
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/Keywords.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"

using anivora::animation::ClipMuscleConstant;
using KorviEngine::Animation::GenericBinding;

namespace
{
    // Stored with the clip's type tree: the curve lists are shown as a whole
    // (1), the compression settings only in the importer (16).
    const int kCurveListMetaFlags = 1;
    const int kImportSettingMetaFlags = 16;
    // Muscle-clip slots 0..13 are the motion and root transforms.
    const int32_t kLastRootMotionSlot = 13;
    const int kTransformClassID = 4;
    // A transfer instruction: compressed clips carry no packed rotation curves.
    const int kTransferNoCompressedCurves = 0x2000000;
    // The most a stored muscle clip's size reserves before its record is read.
    const uint32_t kMaxMuscleClipReservation = 16u << 20;

    AnimationClip::DidModifyClipCallback* s_DidModifyClipCallback = nullptr;

    // The pair (infinity, -infinity) means an empty range: the first finite time replaces both
    // ends. ClearCachedRange stores the same pair to mark the cache as cleared.
    const float kInfinity = std::numeric_limits<float>::infinity();

    // Hashes the characters without the terminating zero; IsHumanMotion finds a curve's muscle
    // slot by this value.
    uint32_t NameCRC(const core::string& name) { return CRCDone(CRCFeed(CRCBegin(), name.c_str(), name.size())); }

    // Only ever grows the range it is given, so calls for several lists can be chained: (0.5, 2)
    // widened by a curve spanning (0, 1) becomes (0, 2).
    template<class Curves>
    void WidenRangeByCurves(const Curves& curves, std::pair<float, float>& range)
    {
        for (const auto& record : curves)
        {
            const std::pair<float, float> own = record.curve.GetRange();
            range.first = std::min(range.first, own.first);
            range.second = std::max(range.second, own.second);
        }
    }
}

// A new clip has no muscle clip, so the speed, duration and looping queries answer zero or false
// until one is read or set.
AnimationClip::AnimationClip(const MemLabelId& label, ObjectCreationMode mode)
    : Motion(label, mode),
      m_ClipAllocator(anivora::memory::ChainedAllocator::kDefaultBlockSize),
      m_SampleRate(60.0F),
      m_Compressed(false),
      m_UseHighQualityCurve(true),
      m_WrapMode(0),
      m_Legacy(false),
      m_MuscleClip(nullptr),
      m_MuscleClipSize(0),
      m_CachedRange(0.0F, 0.0F),
      m_Bounds(Vector3f(0.0F, 0.0F, 0.0F), Vector3f(0.0F, 0.0F, 0.0F))
{
}

AnimationClip::~AnimationClip()
{
    CleanupAnivoraData();
    for (AnimationStateList::iterator i = m_AnimationStates.begin(); i != m_AnimationStates.end();)
    {
        ListNode<AnimationState>& node = *i;
        // The iterator moves on before the node is unlinked, because a removed node no longer
        // leads to its successor. The states are only unlinked here, not deleted.
        ++i;
        node.RemoveFromList();
    }
}

void AnimationClip::InitializeClass()
{
    // Human-motion checks look curve names up among the muscle-clip slots.
    anivora::animation::InitializeMuscleClipTables();
    // Lets data stored with m_UseCompression be read as m_Compressed, the name Transfer asks for.
    RegisterAllowNameConversion("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterAllowNameConversion("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

// There is one callback for all clips: setting another replaces it, and null turns it off.
void AnimationClip::SetDidModifyClipCallback(DidModifyClipCallback* callback) { s_DidModifyClipCallback = callback; }
AnimationClip::DidModifyClipCallback* AnimationClip::GetDidModifyClipCallback() { return s_DidModifyClipCallback; }

// --- Queries ---

float AnimationClip::GetAverageDuration()
{
    ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr ? clip->m_StopTime - clip->m_StartTime : 0.0F;
}

float AnimationClip::GetAverageAngularSpeed()
{
    ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr ? clip->m_AverageAngularSpeed : 0.0F;
}

Vector3f AnimationClip::GetAverageSpeed()
{
    ClipMuscleConstant* clip = GetRuntimeAsset();
    if (clip == nullptr)
        return Vector3f(0.0F, 0.0F, 0.0F);
    return Vector3f(clip->m_AverageSpeed[0], clip->m_AverageSpeed[1], clip->m_AverageSpeed[2]);
}

// Scales the average speed by one plus the square of half the average angular speed, so a turning
// clip counts as faster. A speed of (3, 0, 4) has length 5; with an angular speed of 2 the factor
// is 1 + 1 * 1, giving 10. Without a muscle clip both parts are zero, and so is the result.
float AnimationClip::GetApparentSpeed()
{
    const Vector3f v = GetAverageSpeed();
    const float turn = GetAverageAngularSpeed() * 0.5F;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * (1.0F + turn * turn);
}

bool AnimationClip::IsLooping()
{
    ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr && clip->m_LoopTime;
}

// A clip is human motion when it animates an animator slot beyond the root ones. The plain curves
// name their slot by text, which has to be hashed and looked up, while a binding's attribute is
// compared as the slot number itself. A clip that has only slots 0 to 13 is not human.
bool AnimationClip::IsHumanMotion()
{
    for (const FloatCurve& curve : m_FloatCurves)
        if (curve.classID == kAnimatorClassID && anivora::animation::FindMuscleIndex(NameCRC(curve.attribute)) > kLastRootMotionSlot)
            return true;
    if (m_MuscleClip != nullptr)
        for (const GenericBinding& binding : m_ClipBindingConstant.genericBindings)
            if (binding.classID == kAnimatorClassID && binding.attribute > uint32_t(kLastRootMotionSlot))
                return true;
    return false;
}

// Size zero counts as no muscle clip even when the pointer is set: TransferBlobSerialize gives an
// empty clip a default record, which must not be taken for real data.
ClipMuscleConstant* AnimationClip::GetRuntimeAsset()
{
    return m_MuscleClip != nullptr && m_MuscleClipSize != 0 ? m_MuscleClip : nullptr;
}

const ClipMuscleConstant* AnimationClip::GetRuntimeAsset() const
{
    return m_MuscleClip != nullptr && m_MuscleClipSize != 0 ? m_MuscleClip : nullptr;
}

const GenericBinding* AnimationClip::GetGenericBindings(uint32_t& count) const
{
    count = uint32_t(m_ClipBindingConstant.genericBindings.size());
    // The pointer is borrowed from the list and is good only until the list changes, for example
    // when CleanupAnivoraData clears it.
    return m_ClipBindingConstant.genericBindings.data();
}

// The mapping's references are instance IDs in memory: the merge borrows
// them as the integer table its object-reference values index.
static_assert(sizeof(PPtr<Object>) == sizeof(int32_t), "a reference is its instance ID");

const int32_t* AnimationClip::GetPPtrCurveMapping(uint32_t& count) const
{
    count = uint32_t(m_ClipBindingConstant.pptrCurveMapping.size());
    return count != 0 ? reinterpret_cast<const int32_t*>(m_ClipBindingConstant.pptrCurveMapping.data()) : nullptr;
}

// Keeps the pointer itself and makes no copy, so the record must stay alive until it is replaced
// or cleaned up. The bindings are left as they are and have to match the new record.
void AnimationClip::SetRuntimeAsset(ClipMuscleConstant* muscleClip, uint32_t size)
{
    AnimationPlayable::NoteAllocationInputsChanged();
    m_MuscleClip = muscleClip;
    // A null record forces the size to zero, so that GetStats does not report bytes for nothing.
    m_MuscleClipSize = muscleClip != nullptr ? size : 0;
}

// Only a cleared cache gets here: a new clip keeps its (0, 0).
std::pair<float, float> AnimationClip::RecomputeRange()
{
    std::pair<float, float> range(kInfinity, -kInfinity);
    WidenRangeByCurves(m_RotationCurves, range);
    WidenRangeByCurves(m_EulerCurves, range);
    WidenRangeByCurves(m_PositionCurves, range);
    WidenRangeByCurves(m_ScaleCurves, range);
    WidenRangeByCurves(m_FloatCurves, range);
    for (const PPtrCurve& curve : m_PPtrCurves)
    {
        // An empty curve has no first or last key to read and must not affect the range.
        if (curve.curve.empty())
            continue;
        // Only the end keys are looked at, so keys have to be in time order. With 60 samples per
        // second, a last key at 2.0 ends the range at about 2.017.
        range.first = std::min(range.first, curve.curve.front().time);
        // The last object shows for one sample.
        range.second = std::max(range.second, curve.curve.back().time + 1.0F / m_SampleRate);
    }
    if (!m_Events.empty())
    {
        // Events need time order as well, since only the first and last are read. An infinite time
        // is left out because it would make the range, and with it the clip's length, endless.
        if (std::isfinite(m_Events.front().time))
            range.first = std::min(range.first, m_Events.front().time);
        if (std::isfinite(m_Events.back().time))
            range.second = std::max(range.second, m_Events.back().time);
    }
    // With nothing to measure, the clip is given one second. This also keeps the cleared mark from
    // being stored as a result.
    if (range.first == kInfinity && range.second == -kInfinity)
        range = std::make_pair(0.0F, 1.0F);
    m_CachedRange = range;
    return range;
}

// The two forms measure differently. A muscle clip running from 1 to 3 has length 2, but a legacy
// clip, or one without a muscle clip, whose curves span 1 to 3 has length 3, because playback from
// time zero is counted.
float AnimationClip::GetLength()
{
    ClipMuscleConstant* clip = GetRuntimeAsset();
    if (!m_Legacy && clip != nullptr)
        return clip->m_StopTime - clip->m_StartTime;
    return GetRange().second;
}

void AnimationClip::GetStats(AnimationClipStats& stats)
{
    std::memset(&stats, 0, sizeof(stats));
    // Filled in before the early return, so the size is reported in either case and the curve
    // counts stay zero when there is no muscle clip.
    stats.size = int32_t(m_MuscleClipSize);
    ClipMuscleConstant* clip = GetRuntimeAsset();
    if (clip == nullptr)
        return;
    // The total counts single float curves, not bindings: a position adds 3, a quaternion 4 and
    // any binding off the transform 1. One of each gives 8. A transform binding with an attribute
    // outside 1 to 4 adds nothing.
    for (const GenericBinding& binding : m_ClipBindingConstant.genericBindings)
    {
        if (binding.classID == kTransformClassID)
        {
            switch (binding.attribute)
            {
                case 1: stats.positionCurves++; stats.totalCurves += 3; break;
                case 2: stats.quaternionCurves++; stats.totalCurves += 4; break;
                case 3: stats.scaleCurves++; stats.totalCurves += 3; break;
                case 4: stats.eulerCurves++; stats.totalCurves += 3; break;
                default: break;
            }
            continue;
        }
        if (binding.isPPtrCurve)
            stats.pptrCurves++;
        else if (KorviEngine::Animation::IsMuscleBinding(binding))
            stats.muscleCurves++;
        else
            stats.genericCurves++;
        stats.totalCurves++;
    }
    // These three counts come from the clip's own storage and split the curves by how they are
    // stored, independently of the binding counts above.
    if (!clip->m_Clip.IsNull())
    {
        stats.constantCurves = int32_t(clip->m_Clip->m_ConstantClip.curveCount);
        stats.denseCurves = int32_t(clip->m_Clip->m_DenseClip.m_CurveCount);
        stats.streamCurves = int32_t(clip->m_Clip->m_StreamedClip.curveCount);
    }
}

// --- Modification ---

void AnimationClip::ClipWasModified(bool cleanupAnivoraData)
{
    // Clip playables holding this clip bind its data again.
    AnimationPlayable::NoteAllocationInputsChanged();
    // Passing true throws away the muscle clip and its bindings, for changes to the curve lists
    // that leave them out of date.
    if (cleanupAnivoraData)
        CleanupAnivoraData();
    NotifyObjectUsers(kDidModifyMotion);
    ClearCachedRange();
    if (s_DidModifyClipCallback != nullptr)
        s_DidModifyClipCallback(this, m_AnimationStates);
}

void AnimationClip::ClipWasModifiedAndUpdateClipSettings()
{
    ClipWasModified(true);
    // Called for its effect, not its result: it fills the range cache that ClipWasModified has
    // just cleared.
    GetRange();
}

// Forgets the muscle clip and then releases its memory as a whole through the allocator, without
// running the record's destructor. The bindings go with it because they describe that record's
// curves by position and mean nothing without it. The plain curve lists and events are kept.
void AnimationClip::CleanupAnivoraData()
{
    AnimationPlayable::NoteAllocationInputsChanged();
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    m_ClipAllocator.Reset();
    m_ClipBindingConstant.genericBindings.clear();
    m_ClipBindingConstant.pptrCurveMapping.clear();
}

void AnimationClip::ClearCachedRange() { m_CachedRange = std::make_pair(kInfinity, -kInfinity); }

void AnimationClip::SetName(const char* name)
{
    // Compared before the base class stores the new name, as afterwards both would be equal.
    // Setting the same name again notifies nobody.
    const bool changed = std::strcmp(GetName(), name) != 0;
    Super::SetName(name);
    if (changed)
        NotifyObjectUsers(kDidModifyMotion);
}

void AnimationClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // False keeps the muscle clip that loading has just read; true would discard it.
    ClipWasModified(false);
}

void AnimationClip::MainThreadCleanup()
{
    AnimationPlayable::NoteAllocationInputsChanged();
    // The callback gets a null clip as the sign that this one is going away. It runs while the
    // states are still linked, so it can reach them through the list, which is emptied right
    // after.
    if (s_DidModifyClipCallback != nullptr)
        s_DidModifyClipCallback(nullptr, m_AnimationStates);
    for (AnimationStateList::iterator i = m_AnimationStates.begin(); i != m_AnimationStates.end();)
    {
        ListNode<AnimationState>& node = *i;
        ++i;
        node.RemoveFromList();
    }
    NotifyObjectUsers(kDidDeleteMotion);
    Super::MainThreadCleanup();
}

// --- Stored form ---

template<class TransferFunction>
void AnimationClip::TransferRotationCurves(TransferFunction& transfer)
{
    // A clip stores its rotations either plain or packed, chosen by m_Compressed, and the form not
    // in use is transferred as an empty list to keep the stored layout the same.
    const bool reading = transfer.IsReading();
    if (m_Compressed)
    {
        // The packed curves are the rotation curves; the plain list is empty.
        QuaternionCurves unused;
        transfer.Transfer(unused, "m_RotationCurves", kCurveListMetaFlags);
        if ((transfer.GetFlags() & kTransferNoCompressedCurves) != 0)
            return;
        CompressedCurves compressed;
        if (transfer.IsWriting())
            CompressCurves(compressed);
        transfer.Transfer(compressed, "m_CompressedRotationCurves", kCurveListMetaFlags);
        // A SafeBinaryRead can come back without the property. Unpacking then would replace the
        // rotation curves with those of an empty record, so it is skipped.
        bool found = true;
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            found = transfer.DidReadLastProperty();
        if (reading && found)
            DecompressCurves(compressed);
        return;
    }
    transfer.Transfer(m_RotationCurves, "m_RotationCurves", kCurveListMetaFlags);
    CompressedCurves discarded;
    // Whatever is read here is dropped, since the plain list above already holds the rotations.
    transfer.Transfer(discarded, "m_CompressedRotationCurves", kCurveListMetaFlags);
}

// The muscle clip and its size: the type tree is declared from a default
// record and the reference pass visits a throw-away one (the muscle clip
// holds no references); the readers and the writer give the clip a default
// muscle clip first when it has none, reserving its stored size so that it
// lands in one block. A null from the allocator fails the read: the record
// is read past into scratch memory and dropped.
template<class TransferFunction>
void AnimationClip::TransferBlobSerialize(TransferFunction& transfer)
{
    // Arrays inside the muscle clip are allocated through the transfer, so they land in the clip's
    // own chain and are released together with the record. Each way out sets the allocator back to
    // null so that later fields do not use it.
    transfer.SetAllocator(&m_ClipAllocator);
    transfer.Transfer(m_MuscleClipSize, "m_MuscleClipSize");
    if (!transfer.IsReading() && !transfer.IsWriting())
    {
        anivora::memory::ChainedAllocator scratch;
        ClipMuscleConstant* standIn = scratch.Construct<ClipMuscleConstant>(8);
        if (standIn != nullptr)
        {
            transfer.SetAllocator(&scratch);
            transfer.Transfer(*standIn, "m_MuscleClip");
            standIn->~ClipMuscleConstant();
        }
        // The scratch allocator ends with this block, so the transfer must not go on pointing at
        // it.
        transfer.SetAllocator(nullptr);
        return;
    }
    if (m_MuscleClip == nullptr)
    {
        // The stored size comes from the file: a larger one than any clip
        // needs is not reserved up front (the chain then grows block by
        // block as the record is read, which the stream's own counts bound).
        if (m_MuscleClipSize <= kMaxMuscleClipReservation)
            m_ClipAllocator.Reserve(m_MuscleClipSize);
        m_MuscleClip = m_ClipAllocator.Construct<ClipMuscleConstant>(8);
    }
    if (m_MuscleClip == nullptr)
    {
        ErrorStringMsg("AnimationClip '%s': no memory for its muscle clip (%u bytes)", GetName(), m_MuscleClipSize);
        anivora::memory::ChainedAllocator scratch;
        transfer.SetAllocator(&scratch);
        if (ClipMuscleConstant* standIn = scratch.Construct<ClipMuscleConstant>(8))
        {
            transfer.Transfer(*standIn, "m_MuscleClip");
            standIn->~ClipMuscleConstant();
        }
        transfer.SetAllocator(nullptr);
        // The size has to agree with the missing record, or GetStats would report memory the clip
        // does not have.
        m_MuscleClipSize = 0;
        return;
    }
    transfer.Transfer(*m_MuscleClip, "m_MuscleClip");
    transfer.SetAllocator(nullptr);
}

void AnimationClip::ConvertOldBindingLayout()
{
    // Old run-time clips named their curves in a value layout: each
    // transform group becomes one binding, anything else a parameter.
    if (m_MuscleClip != nullptr && !m_MuscleClip->m_Clip.IsNull() && !m_MuscleClip->m_Clip->m_Binding.IsNull())
    {
        // A value layout lists single floats, with a transform group's floats next to each other
        // and its X entry first. Eight entries made of a position, a quaternion and one parameter
        // become three bindings, as the index goes from 0 to 3, 7 and 8.
        const anivora::ValueArrayConstant& layout = *m_MuscleClip->m_Clip->m_Binding;
        const uint32_t count = layout.m_ValueArray.IsNull() ? 0 : layout.m_Count;
        const uint32_t positionKey = anivora::CRCKey(anivora::ePositionX);
        const uint32_t quaternionKey = anivora::CRCKey(anivora::eQuaternionX);
        const uint32_t scaleKey = anivora::CRCKey(anivora::eScaleX);
        for (uint32_t i = 0; i < count;)
        {
            const anivora::ValueConstant& entry = layout.m_ValueArray[i];
            GenericBinding binding;
            if (entry.m_TypeID == positionKey || entry.m_TypeID == quaternionKey || entry.m_TypeID == scaleKey)
            {
                binding.path = entry.m_ID;
                binding.classID = kTransformClassID;
                binding.attribute = entry.m_TypeID == positionKey ? 1 : entry.m_TypeID == quaternionKey ? 2 : 3;
                // Steps over the rest of the group, whose entries would otherwise be taken for
                // parameters.
                i += entry.m_TypeID == quaternionKey ? 4 : 3;
            }
            else
            {
                binding.attribute = entry.m_ID;
                binding.classID = kAnimatorClassID;
                i += 1;
            }
            m_ClipBindingConstant.genericBindings.push_back(binding);
        }
    }
}

template<class TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The order of the transfers from here on is the stored layout, so moving one changes the
    // format.
    transfer.SetVersion(kClassVersion);
    const bool reading = transfer.IsReading();
    // Version 5 and older told legacy clips by an animation type (1: legacy).
    int32_t animationType = 1;
    const bool olderThan6 = reading && transfer.IsVersionSmallerOrEqual(5);
    if (olderThan6)
        transfer.Transfer(animationType, "m_AnimationType");

    transfer.Transfer(m_Legacy, "m_Legacy");
    transfer.Transfer(m_Compressed, "m_Compressed", kImportSettingMetaFlags);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", kImportSettingMetaFlags);
    // The three one-byte flags leave the stream off a four-byte boundary, which the data after
    // them expects.
    transfer.Align();
    // Depends on m_Compressed having been transferred already, since that flag decides which form
    // is handled.
    TransferRotationCurves(transfer);
    transfer.Transfer(m_EulerCurves, "m_EulerCurves", kCurveListMetaFlags);
    transfer.Transfer(m_PositionCurves, "m_PositionCurves", kCurveListMetaFlags);
    transfer.Transfer(m_ScaleCurves, "m_ScaleCurves", kCurveListMetaFlags);
    transfer.Transfer(m_FloatCurves, "m_FloatCurves", kCurveListMetaFlags);
    transfer.Transfer(m_PPtrCurves, "m_PPtrCurves", kCurveListMetaFlags);
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_Bounds, "m_Bounds");

    // Version 4 and older called the root transform of generic clips "Motion".
    if (reading && transfer.IsVersionSmallerOrEqual(4) && !IsHumanMotion())
    {
        // The human-motion test above runs before this read's muscle clip and bindings arrive, so
        // for a freshly made clip it rests on the float curves just read.
        static const char* const kRenames[][2] = {{"MotionT.x", "RootT.x"}, {"MotionT.y", "RootT.y"}, {"MotionT.z", "RootT.z"},
                                                  {"MotionQ.x", "RootQ.x"}, {"MotionQ.y", "RootQ.y"}, {"MotionQ.z", "RootQ.z"},
                                                  {"MotionQ.w", "RootQ.w"}};
        for (FloatCurve& curve : m_FloatCurves)
        {
            if (curve.classID != kAnimatorClassID)
                continue;
            for (const auto& rename : kRenames)
                if (curve.attribute == rename[0])
                {
                    curve.attribute = rename[1];
                    break;
                }
        }
    }

    TransferBlobSerialize(transfer);
    transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
    // Needs both the muscle clip and the binding list in place, and has to come before validation,
    // which walks the bindings it adds.
    if (reading)
        ConvertOldBindingLayout();
    transfer.Transfer(m_Events, "m_Events", kCurveListMetaFlags);
    // Overrides the m_Legacy transferred earlier: type 1 makes the clip legacy, any other value
    // does not.
    if (olderThan6)
        m_Legacy = animationType == 1;
    if (reading)
        ValidateRuntimeAssetAfterRead();
}

// Checks in stages and stops at the first failure: whether the record fitted its memory, whether
// its own structure holds, and whether its object references name real entries.
void AnimationClip::ValidateRuntimeAssetAfterRead()
{
    if (m_MuscleClip == nullptr)
        return;
    bool valid = true;
    if (m_ClipAllocator.GetRefusedTargets() != 0)
    {
        ErrorStringMsg("AnimationClip '%s': its muscle clip does not fit its memory and is dropped", GetName());
        // The refusals have been dealt with, so they are cleared and a later read is judged on its
        // own.
        m_ClipAllocator.ClearRefusedTargets();
        valid = false;
    }
    else if (!anivora::animation::ValidateClipMuscleConstant(*m_MuscleClip, GetName()))
        valid = false;
    else
    {
        // Object-reference curves hold indices into the mapping: every key
        // of the streamed part and every constant of such a curve must name
        // an entry.
        const anivora::animation::Clip& clip = *m_MuscleClip->m_Clip;
        // Reached only after ValidateClipMuscleConstant has accepted the record; m_Clip is
        // dereferenced here with no null test of its own.
        const uint32_t mapping = uint32_t(m_ClipBindingConstant.pptrCurveMapping.size());
        const uint32_t streamed = clip.m_StreamedClip.curveCount;
        const uint32_t dense = clip.m_DenseClip.m_CurveCount;
        // Curves are numbered through the bindings in order, each taking as many numbers as it has
        // floats. After a position (3) and a quaternion (4), an object-reference binding is curve
        // 7.
        uint32_t curve = 0;
        dynamic_array<uint8_t> isReference(kMemTempAlloc);
        isReference.resize_initialized(anivora::animation::GetClipCurveCount(clip), 0);
        for (const GenericBinding& binding : m_ClipBindingConstant.genericBindings)
        {
            const uint32_t width = binding.classID == kTransformClassID ? (binding.attribute == 2 ? 4 : binding.attribute >= 1 && binding.attribute <= 4 ? 3 : 1) : 1;
            // The bindings may describe more curves than the clip has, so the index is checked
            // before the mark is set.
            if (binding.isPPtrCurve && curve < isReference.size())
                isReference[curve] = 1;
            curve += width;
        }
        const uint32_t words = clip.m_StreamedClip.data.IsNull() ? 0 : clip.m_StreamedClip.dataSize;
        const uint32_t* data = clip.m_StreamedClip.data.Get();
        // The stream is a run of frames, each with two leading words, the second being the key
        // count, and then five words per key. A frame with 2 keys takes 2 + 2 * 5 = 12 words, so
        // the next one starts 12 words on.
        for (uint32_t at = 0; valid && at + 2 <= words;)
        {
            const uint32_t keys = data[at + 1];
            for (uint32_t k = 0; k < keys; k++)
            {
                const uint32_t* key = data + at + 2 + k * 5;
                float c3;
                std::memcpy(&c3, key + 4, sizeof(c3));
                // In the streamed part the entry number is stored as the raw bits of the key's
                // last float, so it is copied out bit by bit and not converted. The constant part
                // below holds it as an ordinary float value instead.
                uint32_t value;
                std::memcpy(&value, &c3, sizeof(value));
                // The curve number is checked against the marks before it indexes them. With 3
                // entries in the mapping, values 0 to 2 pass; with an empty mapping every
                // reference fails.
                if (key[0] < isReference.size() && isReference[key[0]] && value >= mapping)
                {
                    ErrorStringMsg("AnimationClip '%s': its muscle clip is damaged: object curve %u names entry %u of %u",
                                   GetName(), key[0], value, mapping);
                    valid = false;
                    // Leaves only the loop over keys; the loop over frames ends through its own
                    // test of the valid flag.
                    break;
                }
            }
            at += 2 + keys * 5;
        }
        const uint32_t constants = clip.m_ConstantClip.data.IsNull() ? 0 : clip.m_ConstantClip.curveCount;
        for (uint32_t c = 0; valid && c < constants; c++)
        {
            // Constant curves are numbered after the streamed and dense ones: with 7 streamed and
            // 2 dense curves, the first constant is curve 9.
            const uint32_t index = streamed + dense + c;
            const float value = clip.m_ConstantClip.data[c];
            // Written as a negated range test so that a NaN, for which both comparisons are false,
            // is refused too.
            if (index < isReference.size() && isReference[index] && !(value >= 0.0F && value < float(mapping)))
            {
                ErrorStringMsg("AnimationClip '%s': its muscle clip is damaged: object curve %u names entry %g of %u", GetName(),
                               index, double(value), mapping);
                valid = false;
            }
        }
    }
    // The muscle clip and the bindings are dropped together, leaving a clip that still has its
    // plain curves and events but answers run-time queries as if it had no muscle clip.
    if (!valid)
        CleanupAnivoraData();
}

IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)

void RegisterClass_AnimationClip()
{
    // Motion is the base class, so it is registered before the class derived from it.
    RegisterClass_Motion();
    RegisterInitializeClassCallback(AnimationClip::GetClassIDStatic(), &AnimationClip::RegisterClass, &AnimationClip::InitializeClass,
                                    nullptr, &AnimationClip::CleanupClass);
}
