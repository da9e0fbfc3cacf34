#pragma once
// The muscle clip: a runtime clip of float curves plus what playing it as
// a humanoid clip with root motion needs: the curve that feeds each
// muscle-clip slot (MuscleClipTables.h), start and stop values, loop and
// root-motion settings and values precomputed when the clip is built.
//
// A constant is built once (CreateClipMuscleConstant, filled by the clip
// builder, then the InitClipMuscle* steps) or read, then shared read-only.
// Every index of m_IndexArray is -1 or names a curve of the clip: built
// constants are checked (ValidateClipMuscleConstant) and one that fails
// has no curves; the owner of a stored constant checks it after the read
// and drops it when it fails. Create/Destroy allocate
// and give back on the allocator passed (null accepted by Destroy); the
// precomputation samples on a scratch allocator over the temporary label;
// nothing else allocates, keeps state or locks.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/FixedArrayTransfer.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace animation
{
    struct ValueDelta
    {
        DECLARE_SERIALIZE(ValueDelta)
        float m_Start = 0.0F;
        float m_Stop = 0.0F;
    };

    struct ClipMuscleConstant
    {
        DECLARE_SERIALIZE(ClipMuscleConstant)
        human::HumanPose m_DeltaPose;  // start relative to stop
        math::trsX m_StartX;
        math::trsX m_LeftFootStartX;
        math::trsX m_RightFootStartX;
        math::float3_storage m_AverageSpeed;
        OffsetPtr<Clip> m_Clip;
        float m_StartTime;
        float m_StopTime;
        float m_OrientationOffsetY;  // degrees
        float m_Level;
        float m_CycleOffset;
        float m_AverageAngularSpeed;
        int32_t m_IndexArray[kMuscleCurveCount];  // curve per slot, -1 none
        uint32_t m_ValueArrayDeltaCount;
        OffsetPtr<ValueDelta> m_ValueArrayDelta;
        uint32_t m_ValueArrayReferencePoseCount;
        OffsetPtr<float> m_ValueArrayReferencePose;
        bool m_Mirror;
        bool m_LoopTime;
        bool m_LoopBlend;
        bool m_LoopBlendOrientation;
        bool m_LoopBlendPositionY;
        bool m_LoopBlendPositionXZ;
        bool m_KeepOriginalOrientation;
        bool m_KeepOriginalPositionY;
        bool m_KeepOriginalPositionXZ;
        bool m_HeightFromFeet;
        ClipMuscleConstant();
    };

    struct ClipMuscleInput
    {
        float m_Time = 0.0F;
        float m_PreviousTime = 0.0F;
        int32_t m_TargetIndex = 0;  // 0 none, 1 the root, 2..5 goals 0..3
        float m_TargetTime = 1.0F;
        float m_Speed = 1.0F;
        bool m_Mirror = false;
        float m_CycleOffset = 0.0F;
    };

    static_assert(alignof(ClipMuscleConstant) == 8, "ClipMuscleConstant alignment");

    // clip must not be null; one zeroed delta per curve.
    ClipMuscleConstant* CreateClipMuscleConstant(Clip* clip, memory::Allocator& allocator);
    // Not the clip: it belongs to whoever made it.
    void DestroyClipMuscleConstant(ClipMuscleConstant* constant, memory::Allocator& allocator);
    ClipMuscleInput* CreateClipMuscleInput(const ClipMuscleConstant* constant, memory::Allocator& allocator);
    void DestroyClipMuscleInput(ClipMuscleInput* input, memory::Allocator& allocator);

    // After a read or a build: a valid clip, one delta per curve,
    // every index -1 or below the curve count. False with one error naming
    // owner otherwise.
    bool ValidateClipMuscleConstant(const ClipMuscleConstant& constant, const char* owner);

    // The clip time in seconds to sample for a normalised time; out gets
    // the normalised time used and cycle the whole cycles under it (for a
    // looping clip cycle + the unmirrored normalised time is the time; a
    // clip that does not loop counts toward zero). Saturated, so huge or
    // NaN times still give a time inside the clip.
    float ComputeClipTime(float normalizedTimeIn, float startTime, float stopTime, float cycleOffset, bool loop, float speed,
                          float& normalizedTimeOut, float& cycle, bool negativeTime);

    // Transform groups sampled at a clip time: missing translation and
    // rotation lanes 0, a missing w 1; rotation normalised, t.w = t.z, unit scale.
    math::trsX EvaluateMotion(const ClipMuscleConstant& constant, ClipMemory& memory, float time);
    math::trsX EvaluateRoot(const ClipMuscleConstant& constant, ClipMemory& memory, float time);
    math::trsX EvaluateGoal(const ClipMuscleConstant& constant, ClipMemory& memory, float time, int32_t goal);
    // The same from the precomputed start or stop values.
    math::trsX GetMotionStartX(const ClipMuscleConstant& constant);
    math::trsX GetMotionStopX(const ClipMuscleConstant& constant);
    math::trsX GetRootStartX(const ClipMuscleConstant& constant);
    math::trsX GetRootStopX(const ClipMuscleConstant& constant);
    bool HasMotionCurves(const ClipMuscleConstant& constant);
    bool HasRootCurves(const ClipMuscleConstant& constant);
    int32_t GetClipCurveCount(const ClipMuscleConstant& constant);

    // A pose from sampled curve values (one per curve), or from the start
    // values of a delta array; look-at, goal weights and hints untouched.
    void GetHumanPose(const ClipMuscleConstant& constant, const float* values, human::HumanPose& pose);
    void GetHumanPose(const ClipMuscleConstant& constant, const ValueDelta* deltas, human::HumanPose& pose);

    void InitClipMuscleDeltaValues(ClipMuscleConstant& constant);
    void InitClipMuscleDeltaPose(ClipMuscleConstant& constant);
    void ComputeClipMuscleDeltaPose(const ClipMuscleConstant& constant, float startTime, float stopTime, human::HumanPose& delta,
                                    math::trsX& startX, math::trsX& leftFootStartX, math::trsX& rightFootStartX,
                                    memory::Allocator& allocator);

    // A constant that failed validation: no slot names a curve any more.
    void ClipMuscleConstantDropCurves(ClipMuscleConstant& constant);

    template<class TransferFunction>
    void ValueDelta::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Stop, "m_Stop");
    }

    template<class TransferFunction>
    void ClipMuscleConstant::Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_DeltaPose, "m_DeltaPose");
        transfer.Transfer(m_StartX, "m_StartX");
        transfer.Transfer(m_LeftFootStartX, "m_LeftFootStartX");
        transfer.Transfer(m_RightFootStartX, "m_RightFootStartX");
        transfer.Transfer(m_AverageSpeed, "m_AverageSpeed");
        TransferOffsetPtrRecord(m_Clip, "m_Clip", transfer, 4);
        transfer.Transfer(m_StartTime, "m_StartTime");
        transfer.Transfer(m_StopTime, "m_StopTime");
        transfer.Transfer(m_OrientationOffsetY, "m_OrientationOffsetY");
        transfer.Transfer(m_Level, "m_Level");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_AverageAngularSpeed, "m_AverageAngularSpeed");
        TransferFixedArray(m_IndexArray, "m_IndexArray", transfer);
        TransferOffsetPtr(m_ValueArrayDelta, m_ValueArrayDeltaCount, "m_ValueArrayDelta", transfer);
        TransferOffsetPtr(m_ValueArrayReferencePose, m_ValueArrayReferencePoseCount, "m_ValueArrayReferencePose", transfer);
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Transfer(m_LoopTime, "m_LoopTime");
        transfer.Transfer(m_LoopBlend, "m_LoopBlend");
        transfer.Transfer(m_LoopBlendOrientation, "m_LoopBlendOrientation");
        transfer.Transfer(m_LoopBlendPositionY, "m_LoopBlendPositionY");
        transfer.Transfer(m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
        transfer.Transfer(m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
        transfer.Transfer(m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
        transfer.Transfer(m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
        transfer.Transfer(m_HeightFromFeet, "m_HeightFromFeet");
        // Older data had one flag for looping and loop blending.
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
            m_LoopTime = m_LoopBlend;
        transfer.Align();
        // The owner validates what it read (ValidateClipMuscleConstant), so
        // that the one error names the asset the constant came from.
    }
}
}

template<>
struct SerializeTraits<anivora::animation::ValueDelta> : SerializeTraits<anivora::animation::ValueDelta, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 8 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::ClipMuscleConstant> : SerializeTraits<anivora::animation::ClipMuscleConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 200 };
    static bool MightContainPPtr() { return false; }
};
