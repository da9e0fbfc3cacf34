/*
 * Reads a whole file into one buffer that the image owns and frees on destruction.
 */
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/File/File.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

ResourceImage::ResourceImage(const core::string& path) : m_Data(nullptr), m_Size(0)
{
    const uint64_t length = GetFileLength(path);
    // An empty file leaves the image unloaded without a message, as does a length size_t cannot
    // hold.
    if (length == 0 || length > SIZE_MAX)
        return;
    uint8_t* data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemResource, static_cast<size_t>(length), 16));
    if (data == nullptr)
        return;
    if (!ReadFromFile(path, data, 0, length))
    {
        ErrorStringMsg("Resource image '%s' could not be read", path.c_str());
        KORVI_FREE(kMemResource, data);
        return;
    }
    // Set only after the full read succeeded, so IsLoaded is never true for partial content.
    m_Data = data;
    m_Size = static_cast<size_t>(length);
}

ResourceImage::~ResourceImage()
{
    if (m_Data != nullptr)
        KORVI_FREE(kMemResource, m_Data);
}
