/*
 * Builds a texture that carries a size but no pixels: Create allocates it, assigns its instance
 * ID, resets it and awakens it, in that order, and cleanup drops its identifier from the registry
 * before the base cleanup.
 */
#include "Runtime/Graphics/LowerResBlitTexture.h"
#include <new>
#include "Runtime/Allocator/MemoryManager.h"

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
    // A width of 1920 gives 1/1920, while 0 or a negative side gives 1 instead of dividing by
    // zero.
    m_TexelSizeX = width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
    m_TexelSizeY = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
}

LowerResBlitTexture* LowerResBlitTexture::Create()
{
    // As the class producers allocate objects: an allocation root while it is built.
    LowerResBlitTexture* texture = NewAsNamedRoot<LowerResBlitTexture>(kMemBaseObject, "Objects", "LowerResBlitTexture", __FILE__, __LINE__,
                                                                       kMemBaseObject, kCreateObjectDefault);
    if (texture == nullptr)
        return nullptr;
    AllocateAndAssignInstanceID(texture);
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // The data size is still 0 by 0 here, until the caller runs SetSize.
    return texture;
}
