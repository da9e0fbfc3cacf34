/*
 * Hands out a mesh's skin in the form asked for by bones per vertex: the stored four-bone records,
 * or two-bone and one-bone arrays derived from them on first use. A derived array is returned as
 * it stands until emptied, so ClearSkinCache must follow a change to m_Skin.
 */
#include "Runtime/Graphics/Mesh/MeshSkinning.h"

const void* MeshSkinningData::GetSkinInfluence(int bonesPerVertex)
{
    if (m_Skin.empty())
        return nullptr;
    switch (bonesPerVertex)
    {
        case 4:
            return m_Skin.data();
        case 2:
            if (m_CachedSkin2.empty())
            {
                m_CachedSkin2.resize_uninitialized(m_Skin.size());
                for (size_t i = 0; i < m_Skin.size(); i++)
                {
                    const BoneInfluence& in = m_Skin[i];
                    // A vertex whose first two weights are both 0 keeps 0, not NaN.
                    const float sum = in.weight[0] + in.weight[1];
                    const float inv = sum > 0.0F ? 1.0F / sum : 0.0F;
                    // Dividing by the sum makes the kept pair add up to 1 again: 0.5 and 0.25
                    // become 2/3 and 1/3.
                    m_CachedSkin2[i].weight[0] = in.weight[0] * inv;
                    m_CachedSkin2[i].weight[1] = in.weight[1] * inv;
                    m_CachedSkin2[i].boneIndex[0] = in.boneIndex[0];
                    m_CachedSkin2[i].boneIndex[1] = in.boneIndex[1];
                }
            }
            return m_CachedSkin2.data();
        case 1:
            if (m_CachedSkin1.empty())
            {
                m_CachedSkin1.resize_uninitialized(m_Skin.size());
                for (size_t i = 0; i < m_Skin.size(); i++)
                    m_CachedSkin1[i] = m_Skin[i].boneIndex[0];
            }
            return m_CachedSkin1.data();
        default:
            return nullptr;
    }
}
