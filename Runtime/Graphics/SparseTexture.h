#pragma once
// SparseTexture (class 171): a 2D texture whose device storage is committed
// tile by tile. A script creates it (InitTexture), learns the tile size the
// device chose, and uploads or clears single tiles of single mips. It keeps
// no CPU pixels; its stored form is only its description, and a loaded one
// stays uncreated until InitTexture. Devices without sparse support (this
// machine's GL among them) refuse it.
//
// Main thread. Tile errors are logged against the texture's instance ID.
#include <cstdint>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"

class SparseTexture : public Texture
{
    REGISTER_DERIVED_CLASS(SparseTexture, Texture, 171, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMaxSide = 16384 };

    SparseTexture(const MemLabelId& label, ObjectCreationMode mode);
    ~SparseTexture() override;
    void MainThreadCleanup() override;

    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    int GetStorageMemorySize() const override { return 0; }
    void UnloadFromGfxDevice(bool) override { DeleteGfxTexture(); }
    void UploadToGfxDevice() override {}
    bool ExtractImageImpl(ImageReference*, int, bool, int) const override { return false; }

    // mipCount -1 is the full chain; others are limited to 1 .. full.
    bool InitTexture(int width, int height, int format, int mipCount, bool linear);
    void GetUploadTileSize(int mip, int& width, int& height) const;
    bool UploadTile(int tileX, int tileY, int mip, const uint8_t* data, int size);
    bool UploadTileColor32(int tileX, int tileY, int mip, const ColorRGBA32* colors, int count);
    bool TileUploadErrorCheck(int tileX, int tileY, int mip) const;

    int GetTileWidth() const { return m_TileWidth; }
    int GetTileHeight() const { return m_TileHeight; }
    int GetFormat() const { return m_Format; }
    bool IsCreated() const { return m_IsCreated; }
    void DeleteGfxTexture();

private:
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_TileWidth;
    int32_t m_TileHeight;
    int32_t m_Format;
    bool m_IsCreated;
};
