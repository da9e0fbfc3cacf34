#pragma once
// A camera's image filters: the full-screen effects scripts attach to it,
// in two ordered lists, those run after the opaque geometry and those run
// at the end of the render, and the chain that runs one list. A filter is
// identified by its component and callback; within a list filters keep the
// order of their components on the game object.
//
// The chain's intermediate render textures come from the caller's
// ImageFilterTargets (the camera's temporary textures). Main thread only.
#include <vector>
#include "Runtime/Interfaces/IRenderScripts.h"

class ImageFilterTargets
{
public:
    virtual ~ImageFilterTargets() {}
    virtual RenderTexture* GetTemporary() = 0;
    virtual void ReleaseTemporary(RenderTexture* texture) = 0;
};

class ImageFilters
{
public:
    typedef std::vector<ImageFilter> FilterList;

    // Replaces an entry with the same component and callback in either list.
    void AddImageFilter(const ImageFilter& filter);
    // Erases every entry with the same component and callback.
    void RemoveImageFilter(const ImageFilter& filter);

    // Runs one list from source to destination: each filter reads the
    // previous one's output; the last writes destination, the others a
    // temporary texture of targets (released afterwards). The list is copied
    // first, so filters may add or remove filters while it runs.
    void DoRender(RenderTexture* source, RenderTexture* destination, bool afterOpaque, ImageFilterTargets& targets);

    const FilterList& GetOpaqueFilters() const { return m_OpaqueFilters; }
    const FilterList& GetFinalFilters() const { return m_FinalFilters; }

private:
    FilterList m_OpaqueFilters;
    FilterList m_FinalFilters;
};
