#pragma once
// The screen-sized source of the screen manager's full-screen blit: a
// texture object that owns no pixels and no device storage. The device or
// the platform supplies its image under the texture identifier; this object
// only carries the size (and the texel size 1/width, 1/height) the blit
// material samples with. Nothing can be read back from it.
//
// It is no class of the stored registry: it is made from code only, by
// ScreenManager::GetBlitTexture, and is a Texture to every query.
// Main thread.
#include "Runtime/Graphics/Texture.h"

class LowerResBlitTexture : public Texture
{
public:
    LowerResBlitTexture(const MemLabelId& label, ObjectCreationMode mode);
    ~LowerResBlitTexture() override;
    // Only the identifier's registry entry goes: the identifier names the
    // platform's image, not storage of this object.
    void MainThreadCleanup() override;
    void ApplySettings() override {}
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    int GetStorageMemorySize() const override { return 0; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    bool ExtractImageImpl(ImageReference*, int, bool, int) const override { return false; }

    // The data size and the texel size that follows from it (none for a
    // side of 0 or less).
    void SetSize(int width, int height);

    // Made from code (awake mode 4) in label's memory.
    static LowerResBlitTexture* Create();

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};
