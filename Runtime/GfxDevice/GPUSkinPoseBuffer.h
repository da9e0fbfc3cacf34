#pragma once
// A device's buffer of bone matrices for skinning on the GPU. A device that
// skins on the GPU derives its own; the bone count is that of the last
// update.
#include <cstdint>

class GPUSkinPoseBuffer
{
public:
    virtual ~GPUSkinPoseBuffer() {}
    virtual int GetBoneCount() const { return m_BoneCount; }

    int32_t m_BoneCount = 0;
};
