#pragma once
// What a skinned mesh renderer asks of the cloth on its game object: take
// the freshly skinned vertices before the simulation, and give back the
// simulated vertices' world bounds. The cloth component sets itself on the
// renderer while it is enabled (SkinnedMeshRenderer::SetCloth) and clears
// itself when disabled. Without a physics module (GetIPhysics() null) no
// cloth takes part.
class AABB;

class ISkinnedCloth
{
public:
    virtual ~ISkinnedCloth() {}
    // normals and tangents point into vertices, or are null when not skinned.
    virtual void SetUpSkinnedBuffers(const void* vertices, const void* normals, const void* tangents, int stride, bool final) = 0;
    virtual AABB GetWorldBounds() const = 0;
};
