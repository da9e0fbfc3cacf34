#pragma once
// The compressed stored form of one rotation curve: key times as packed tick
// differences (1/100 s), values as packed quaternions, slopes as 6-bit
// floats, and the curve's two wrap modes.
//
// Lossy by design: times are truncated to ticks and a curve that began before
// 0 comes back starting at 0; in-slopes alone are stored unless one of them is
// NaN, and out-slopes then come back equal to them.
//
// Damaged stored data: DecompressQuatCurve checks the packed arrays against
// each other (byte lengths, bit sizes, the slope count of 4 or 8 per key)
// and leaves the curve empty when they disagree.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Math/AnimationCurve.h"

class CompressedAnimationCurve
{
public:
    core::string m_Path;
    PackedIntVector m_Times;
    PackedQuatVector m_Values;
    PackedFloatVector m_Slopes;
    int32_t m_PreInfinity = 0;
    int32_t m_PostInfinity = 0;

    // Times are the key times in seconds; the offset of a curve starting
    // before 0 is dropped.
    static void CompressTimeKeys(const AnimationCurveQuat& curve, PackedIntVector& times);
    // Fills the key times of a curve already sized to the packed count.
    static void DecompressTimeKeys(const PackedIntVector& times, AnimationCurveQuat& curve);

    void CompressQuatCurve(const AnimationCurveQuat& curve, const core::string& path);
    // False (and an empty curve) when the record's arrays disagree.
    bool DecompressQuatCurve(AnimationCurveQuat& curve, core::string& path) const;

    static const char* GetTypeString() { return "CompressedAnimationCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Path, "m_Path");
        transfer.Transfer(m_Times, "m_Times");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_Slopes, "m_Slopes");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
    }
};
