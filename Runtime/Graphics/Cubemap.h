#pragma once
// Cubemap (class 89): a Texture2D whose data holds six square images, one
// per face in the order +X, -X, +Y, -Y, +Z, -Z, each with its own mip chain.
// It uploads all faces in one device call, rebuilds mips face by face, may
// name the 2D textures its faces were made from, and can blend the borders
// of neighbouring faces (FixupEdges). Its wrap mode is clamp after every
// upload. A cube map whose data is not six square faces is not uploaded.
//
// Main thread, but for UpdateFileTextureUploadInstruction (loading thread).
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"

class GfxDevice;

class Cubemap : public Texture2D
{
    REGISTER_DERIVED_CLASS(Cubemap, Texture2D, 89, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kFaceCount = 6 };

    Cubemap(const MemLabelId& label, ObjectCreationMode mode);
    ~Cubemap() override;

    TextureDimension GetDimension() const override { return kTexDimCube; }
    int GetTextureLayerCount() const override { return kFaceCount; }

    bool InitTexture(int width, int height, int format, int flags = kNoMipmap, int imageCount = kFaceCount, int mipCount = -1,
        intptr_t nativeTexture = 0) override;
    void UploadTexture(bool dontUseSubImage) override;
    void RebuildMipMap() override;
    void UpdateFileTextureUploadInstruction(FileTextureUploadInstruction* instruction) override;

    // Blends the borders of adjacent faces over fixupWidth texels, level by
    // level, in the texture's stored colour space; the caller uploads.
    void FixupEdges(int fixupWidth);

    void SetSourceTexture(int face, Texture2D* texture);
    Texture2D* GetSourceTexture(int face) const;

private:
    std::vector<PPtr<Texture2D> > m_SourceTextures;
};

bool UploadCubemapData(TextureID textureID, const uint8_t* data, int dataSize, int faceDataSize, int size, int height, int mipCount,
    int format, unsigned int uploadFlags, TextureColorSpace colorSpace, GfxDevice& device);

// The piecewise-linear sRGB curves of some consoles; each inverts the other on 0..1.
float GammaToLinearSpaceXenon(float value);
float LinearToGammaSpaceXenon(float value);
ColorRGBAf GammaToLinearSpaceXenon(const ColorRGBAf& color);
ColorRGBAf LinearToGammaSpaceXenon(const ColorRGBAf& color);
