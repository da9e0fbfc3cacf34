#pragma once
// The whole content of one resource file, loaded into memory; objects
// address their bulk data in it by offset.
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

enum ActiveResourceImage
{
    kResourceImageNotSupported = -1,
    kGPUResourceImage = 0,
    kStreamingResourceImage = 1,
    kTextureResourceImage = 2,
    kResourceImageCount = 3
};

class ResourceImage
{
public:
    // Loads the file (label Resource, alignment 16); a file that cannot be
    // read leaves the image empty (null data).
    explicit ResourceImage(const core::string& path);
    ~ResourceImage();
    ResourceImage(const ResourceImage&) = delete;
    ResourceImage& operator=(const ResourceImage&) = delete;

    const uint8_t* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }
    bool IsLoaded() const { return m_Data != nullptr; }

private:
    uint8_t* m_Data;
    size_t m_Size;
};

// The resource images accompanying one serialized file (not owned here).
struct ResourceImageGroup
{
    ResourceImage* resourceImages[kResourceImageCount] = {nullptr, nullptr, nullptr};
};
