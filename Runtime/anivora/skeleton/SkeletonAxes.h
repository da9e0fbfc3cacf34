#pragma once
// Degrees of freedom, alignment and axes set-up on one node of a skeleton
// (the conversions are Runtime/anivora/math/AxesDoF.h). A node without axes
// (-1, or an index past the axes array) uses the half-angle tangent of its
// rotation instead. Node indices are trusted (a validated skeleton and a
// pose of its node count); nothing here allocates, keeps state or locks.
#include "Runtime/anivora/math/AxesDoF.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace skeleton
{
    math::_float3 SkeletonGetDoF(const Skeleton* skeleton, const SkeletonPose* pose, int32_t index);
    // SkeletonGetDoF for count nodes, dof[k] from index[k], with the same
    // bits; four nodes with axes in a row are worked at once.
    void SkeletonGetDoFs(const Skeleton* skeleton, const SkeletonPose* pose, const int32_t* index, math::_float3* dof, int32_t count);
    // Writes the node's rotation; translation and scale stay.
    void SkeletonSetDoF(const Skeleton* skeleton, SkeletonPose* pose, math::_float3 dof, int32_t index);
    // SkeletonSetDoF for count nodes, index[k] taking dof[k], in that order
    // (a node named twice keeps the later one), with the bits of the calls
    // one after another; four nodes with axes in a row are worked at once.
    void SkeletonSetDoFs(const Skeleton* skeleton, SkeletonPose* pose, const int32_t* index, const math::_float3* dof, int32_t count);
    // Where the bone ends: its main axis scaled by its length, through the
    // node's transform. The length is read from the axes record at the node
    // index when the array reaches it, else from the node's own axes record,
    // else it is 0 (the node's position).
    math::_float3 SkeletonNodeEndPoint(const Skeleton* skeleton, int32_t index, const SkeletonPose* pose);
    // Turns rotation so that its main axis points as target's does, by the
    // shortest arc; nothing for a node without axes or for exactly opposite
    // axes (no arc is defined: the rotation stays).
    void SkeletonAlign(const Skeleton* skeleton, math::_float4 target, math::_float4& rotation, int32_t index);
    void SkeletonAlign(const Skeleton* skeleton, const SkeletonPose* targetPose, SkeletonPose* pose, int32_t index);
    // SkeletonAlign for count nodes (rotation[k] toward target[k] on node
    // index[k]), with its bits; four nodes with axes in a row at once.
    void SkeletonAligns(const Skeleton* skeleton, const math::_float4* target, math::_float4* rotation, const int32_t* index, int32_t count);
    // Builds the node's axes record from a set-up row and the reference
    // global pose (once per mapped bone while an avatar is built).
    void SetupAxes(Skeleton* skeleton, const SkeletonPose* globalPose, const math::SetupAxesInfo& info, int32_t index, int32_t childIndex,
                   bool left, float lengthFactor);

    // A node's degrees of freedom to and from an array of named values (body
    // muscles, finger values): valueOf(k) is the index of the value that
    // axis k drives, or -1 (that axis then writes 0 and reads nothing).
    template<class ValueOf>
    math::_float3 DoFOfValues(const float* values, ValueOf valueOf)
    {
        float d[4] = {0.0F, 0.0F, 0.0F, 0.0F};
        for (int32_t k = 0; k < 3; k++)
        {
            const int32_t v = valueOf(k);
            if (v >= 0)
                d[k] = values[v];
        }
        return math::load4(d);
    }

    template<class ValueOf>
    void SkeletonSetDoFValues(const Skeleton* skeleton, SkeletonPose* pose, int32_t index, const float* values, ValueOf valueOf)
    {
        SkeletonSetDoF(skeleton, pose, DoFOfValues(values, valueOf), index);
    }

    // offset is added to every degree of freedom read.
    template<class ValueOf>
    void SkeletonGetDoFValues(const Skeleton* skeleton, const SkeletonPose* pose, int32_t index, float* values, ValueOf valueOf,
                              float offset = 0.0F)
    {
        const math::_float3 d = SkeletonGetDoF(skeleton, pose, index) + math::float4(offset);
        for (int32_t k = 0; k < 3; k++)
        {
            const int32_t v = valueOf(k);
            if (v >= 0)
                values[v] = d[k];
        }
    }
}
}
