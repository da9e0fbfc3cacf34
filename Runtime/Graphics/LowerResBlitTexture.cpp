#include "Runtime/Graphics/LowerResBlitTexture.h"
#include <new>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

LowerResBlitTexture::LowerResBlitTexture(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode)
{
}

LowerResBlitTexture::~LowerResBlitTexture()
{
}

void LowerResBlitTexture::MainThreadCleanup()
{
    TextureIDMapErase(m_TexID);
    NamedObject::MainThreadCleanup();
}

void LowerResBlitTexture::SetSize(int width, int height)
{
    m_Width = width;
    m_Height = height;
    m_TexelSizeX = width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
    m_TexelSizeY = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
}

LowerResBlitTexture* LowerResBlitTexture::Create()
{
    // As the class producers allocate objects: an allocation root while it is built.
    const bool rootPushed = MemoryProfiler::s_MemoryProfiler != nullptr;
    void* memory = operator new(sizeof(LowerResBlitTexture), kMemBaseObject, 16, "Objects", "LowerResBlitTexture", __FILE__, __LINE__);
    LowerResBlitTexture* texture = ::new (memory) LowerResBlitTexture(kMemBaseObject, kCreateObjectDefault);
    if (rootPushed)
        pop_allocation_root();
    AllocateAndAssignInstanceID(texture);
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return texture;
}
