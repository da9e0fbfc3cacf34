#pragma once
// Texture tests, fuzz targets and benchmarks: a texture factory, a settable
// device capability record (this machine's GL has full non-power-of-two
// support, so the restricted paths need a stand-in value), a fixture that
// renders through the recording null device, a message counter, and a
// texture's stored bytes written and read through its own transfer.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

inline Texture2D* NewTexture2D()
{
    return static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// Overrides the device capabilities for its lifetime and restores them.
class ScopedGraphicsCaps
{
public:
    ScopedGraphicsCaps() : m_Saved(GetGraphicsCaps()) {}
    ~ScopedGraphicsCaps() { GetGraphicsCaps() = m_Saved; }
    GraphicsCaps& operator*() { return GetGraphicsCaps(); }
    GraphicsCaps* operator->() { return &GetGraphicsCaps(); }
    void SetNPOT(NPOTCaps level, bool compressedNeedPOT = false)
    {
        GetGraphicsCaps().npot = level;
        GetGraphicsCaps().compressedTexturesNeedPOT = compressedNeedPOT;
    }

private:
    GraphicsCaps m_Saved;
};

// The stored bytes of a live texture through its own transfer (byte-swapped with kSwap).
template<bool kSwap>
dynamic_array<uint8_t> WriteTexture(Object& texture, int flags = 0)
{
    static_assert(!kSwap, "objects write natively; the other byte order is made from the type tree");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<kSwap> writer;
    CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    texture.VirtualRedirectTransfer(writer);
    cache.CompleteWriting();
    return bytes;
}
template<bool kSwap>
void ReadTexture(dynamic_array<uint8_t>& bytes, Object& texture)
{
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<kSwap> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, 0, bytes.size());
    texture.VirtualRedirectTransfer(reader);
    cache.End();
}

// The null device is current, full NPOT caps by default (restored after),
// the texture policy statics at their defaults, and textures made through
// Make are destroyed at the end.
class TextureDeviceTest : public ::testing::Test
{
protected:
    // The engine starts before a fixture built on this one makes its
    // members: a read manager that a member starts when there is none would
    // otherwise become the engine's own and be stopped with the test, and
    // every later read of the process would fail.
    TextureDeviceTest() { StartEngineClassesOnce(); }
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        m_SavedDevice = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_Caps->npot = kNPOTFull;
        m_Caps->compressedTexturesNeedPOT = false;
        m_Caps->maxTextureSize = 16384;
    }
    void TearDown() override
    {
        for (Texture2D* t : m_Textures)
            DestroySingleObject(t);
        Texture::SetMasterTextureLimit(0, false);
        SetGfxDevice(m_SavedDevice);
    }
    Texture2D* Make()
    {
        Texture2D* t = NewTexture2D();
        m_Textures.push_back(t);
        return t;
    }
    // A texture initialised and filled with a gradient (x, y, x + y, 255 per pixel of mip 0).
    Texture2D* MakeFilled(int width, int height, int format, int flags)
    {
        Texture2D* t = Make();
        EXPECT_TRUE(t->InitTexture(width, height, format, flags, 1, -1));
        ImageReference image;
        if (t->GetWriteImageReference(&image, 0, 0))
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                {
                    const ColorRGBA32 c(uint8_t(x), uint8_t(y), uint8_t(x + y), 255);
                    t->SetPixels32(x, y, 1, 1, 0, &c);
                }
        return t;
    }
    int CountCalls(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& c : m_Device.GetCalls())
            n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    GfxDeviceNull m_Device;
    ScopedGraphicsCaps m_Caps;
    std::vector<Texture2D*> m_Textures;
    GfxDevice* m_SavedDevice = nullptr;
};

// The same for textures of any class (volume, array, cube, sparse), made
// through MakeTexture and destroyed at the end; 3D and array textures are
// on, with 64 array layers.
class TextureKindsDeviceTest : public TextureDeviceTest
{
protected:
    void SetUp() override
    {
        TextureDeviceTest::SetUp();
        m_Caps->supports3DTextures = true;
        m_Caps->supports2DArrayTextures = true;
        m_Caps->maxTextureArraySlices = 64;
    }
    void TearDown() override
    {
        for (Object* o : m_Objects)
            DestroySingleObject(o);
        TextureDeviceTest::TearDown();
    }
    template<class T>
    T* MakeTexture()
    {
        T* t = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(t);
        return t;
    }
    std::vector<Object*> m_Objects;
};
