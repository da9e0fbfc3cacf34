#pragma once
// What the skinned mesh renderer and the physics manager ask of the cloth
// on a renderer's game object. The cloth component (which stands above
// both, beside the renderer) sets itself on the renderer while it is
// enabled (SkinnedMeshRenderer::SetCloth) and clears itself when disabled;
// each frame the renderer hands it the freshly skinned vertices through
// IPhysics::SetUpSkinnedBuffersOnSkinnedCloth, the clothing scene is
// stepped, and the manager has the cloth write the simulated vertices back
// into the same buffer, whose world bounds the renderer then takes.
#include <cstddef>

class AABB;

class ISkinnedCloth
{
public:
    virtual ~ISkinnedCloth() {}
    // vertices, normals and tangents point at the first position, normal and
    // tangent of the renderer's buffer (normals and tangents may be null),
    // stride bytes apart. The buffer stays valid until the read-back of the
    // same frame.
    virtual void SetUpSkinnedBuffers(void* vertices, void* normals, void* tangents, size_t stride) = 0;
    // Writes the simulated positions (and normals) into the buffer of this
    // frame's SetUpSkinnedBuffers, and forgets it; nothing without one.
    virtual void ReadBackSkinnedBuffers() = 0;
    virtual AABB GetWorldBounds() const = 0;
};
