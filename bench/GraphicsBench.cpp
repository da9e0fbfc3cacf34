// Pixel work: the software decoders on 2048 x 2048 images (megapixels per
// second through the items counter) beside the decoders of Debian's libsquish
// (DXT5) and libETC1 (ETC1, the part of ETC2 it knows) on the same data; the
// common blits (RGBA32 <-> RGB565, RGBA32 <-> ARGB32, RGB24 -> RGBA32,
// Alpha8) beside plain loops; the run-time DXT compressor;
// Texture2D::GetPixels32 of a 2048 x 2048 RGBA32 texture beside a memcpy of
// its bytes; a frame of 1,000 temporary render-texture takes and releases
// beside the same keys found, erased and inserted in a std::multimap; 100
// streamed 512 x 512 textures from one resource file through the
// time-sliced upload beside a synchronous read-and-upload loop of the same
// textures (with variants that attribute the difference); CopyTexture of a readable 2048 x 2048 texture beside a memcpy;
// Texture3D::RebuildMipMap of a 128^3 volume beside CreateMipMap; a baked
// 1024 x 1024 RGBA32 procedural output uploaded beside a Texture2D upload of
// the same pixels (both on the quiet null device); the thirteen documented
// visibility expressions evaluated beside the same conditions as plain C++.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <png.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/AsyncUploadTestSupport.h"
#include "Runtime/Graphics/DXTCompression.h"
#include "Runtime/Graphics/GfxImage/Blitter.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/ProceduralVisibleIfEvaluator.h"
#include "Runtime/Graphics/CopyTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#if KORVI_HAVE_SQUISH_ORACLE
#include <squish.h>
#endif
#if KORVI_HAVE_ETC1_ORACLE
#include <android/ETC1/etc1.h>
#endif

namespace
{
const int kSize = 2048;

std::vector<uint8_t> TestPicture()
{
    std::vector<uint8_t> pixels(static_cast<size_t>(kSize) * kSize * 4);
    std::mt19937 random(1);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kSize + x) * 4];
            const int noise = static_cast<int>(random() & 15);
            p[0] = static_cast<uint8_t>((x / 8 + noise) & 255);
            p[1] = static_cast<uint8_t>((y / 8 + noise) & 255);
            p[2] = static_cast<uint8_t>(((x ^ y) / 16) & 255);
            p[3] = static_cast<uint8_t>((x + y) / 16);
        }
    return pixels;
}

const std::vector<uint8_t>& Picture()
{
    static const std::vector<uint8_t> s_Picture = TestPicture();
    return s_Picture;
}

const std::vector<uint8_t>& DXT5Data()
{
    static const std::vector<uint8_t> s_Data = []
    {
        std::vector<uint8_t> blocks(static_cast<size_t>(kSize / 4) * (kSize / 4) * 16);
        FastCompressImage(kSize, kSize, Picture().data(), blocks.data(), true, false);
        return blocks;
    }();
    return s_Data;
}

// Random ETC1 blocks (individual and in-range differential modes only): valid
// ETC2 RGB data that the ETC1 library decodes too.
const std::vector<uint8_t>& ETC1Data()
{
    static const std::vector<uint8_t> s_Data = []
    {
        std::vector<uint8_t> blocks(static_cast<size_t>(kSize / 4) * (kSize / 4) * 8);
        std::mt19937 random(2);
        for (size_t b = 0; b < blocks.size(); b += 8)
        {
            for (int i = 0; i < 8; ++i)
                blocks[b + i] = static_cast<uint8_t>(random());
            if (blocks[b + 3] & 2)
                for (int c = 0; c < 3; ++c)
                {
                    const int base = blocks[b + c] >> 3;
                    int delta = blocks[b + c] & 7;
                    delta = delta & 4 ? delta - 8 : delta;
                    if (base + delta < 0 || base + delta > 31)
                        blocks[b + c] &= 0xF8;
                }
        }
        return blocks;
    }();
    return s_Data;
}

// Random bytes: every ETC2 mode (T, H and planar included) and EAC alpha.
const std::vector<uint8_t>& ETC2RGBAData()
{
    static const std::vector<uint8_t> s_Data = []
    {
        std::vector<uint8_t> blocks(static_cast<size_t>(kSize / 4) * (kSize / 4) * 16);
        std::mt19937 random(3);
        for (uint8_t& b : blocks)
            b = static_cast<uint8_t>(random());
        return blocks;
    }();
    return s_Data;
}

void SetMegapixels(benchmark::State& state, int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DecodeDXT5(benchmark::State& state)
{
    const std::vector<uint8_t>& data = DXT5Data();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(kTexFormatDXT5, kSize, kSize, data.data(), data.size(), kSize, kSize, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeDXT5)->Unit(benchmark::kMillisecond);

void BM_DecodeETC2RGB_ETC1Data(benchmark::State& state)
{
    const std::vector<uint8_t>& data = ETC1Data();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(kTexFormatETC2RGB, kSize, kSize, data.data(), data.size(), kSize, kSize, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeETC2RGB_ETC1Data)->Unit(benchmark::kMillisecond);

void BM_DecodeETC2RGBA_AllModes(benchmark::State& state)
{
    const std::vector<uint8_t>& data = ETC2RGBAData();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(kTexFormatETC2RGBA, kSize, kSize, data.data(), data.size(), kSize, kSize, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeETC2RGBA_AllModes)->Unit(benchmark::kMillisecond);

void BM_DecodePVRTC4(benchmark::State& state)
{
    const std::vector<uint8_t>& data = ETC1Data();  // any bytes: 2048 x 2048 at 4 bpp is the same size
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, kSize, kSize, data.data(), data.size(), kSize, kSize, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodePVRTC4)->Unit(benchmark::kMillisecond);

#if KORVI_HAVE_SQUISH_ORACLE
void BM_DecodeDXT5_Libsquish(benchmark::State& state)
{
    const std::vector<uint8_t>& data = DXT5Data();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (auto _ : state)
    {
        squish::DecompressImage(out.data(), kSize, kSize, data.data(), squish::kDxt5);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeDXT5_Libsquish)->Unit(benchmark::kMillisecond);
#endif

#if KORVI_HAVE_ETC1_ORACLE
void BM_DecodeETC1_LibETC1(benchmark::State& state)
{
    const std::vector<uint8_t>& data = ETC1Data();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 3);
    for (auto _ : state)
    {
        etc1_decode_image(data.data(), out.data(), kSize, kSize, 3, kSize * 3);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeETC1_LibETC1)->Unit(benchmark::kMillisecond);
#endif

// The common conversions, each beside the loop one would write for it by
// hand over the bytes (same results, bit for bit). The source bytes of every
// format come from the test picture.
struct BlitCase
{
    int srcFormat, dstFormat;
    void (*plainLoop)(const uint8_t* s, uint8_t* d, size_t pixels);
};

const BlitCase kBlitCases[] =
{
    { kTexFormatRGBA32, kTexFormatRGB16, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 4, d += 2)
        {
            const int w = ((s[0] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[2] >> 3);
            d[0] = static_cast<uint8_t>(w);
            d[1] = static_cast<uint8_t>(w >> 8);
        } } },
    { kTexFormatRGB16, kTexFormatRGBA32, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 2, d += 4)
        {
            const int w = s[0] | (s[1] << 8), r = w >> 11, g = (w >> 5) & 63, b = w & 31;
            d[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            d[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            d[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
            d[3] = 255;
        } } },
    { kTexFormatRGBA32, kTexFormatARGB32, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 4, d += 4)
        {
            d[0] = s[3]; d[1] = s[0]; d[2] = s[1]; d[3] = s[2];
        } } },
    { kTexFormatARGB32, kTexFormatRGBA32, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 4, d += 4)
        {
            d[0] = s[1]; d[1] = s[2]; d[2] = s[3]; d[3] = s[0];
        } } },
    { kTexFormatRGB24, kTexFormatRGBA32, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 3, d += 4)
        {
            d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255;
        } } },
    { kTexFormatAlpha8, kTexFormatRGBA32, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 1, d += 4)
        {
            d[0] = 0; d[1] = 0; d[2] = 0; d[3] = s[0];
        } } },
    { kTexFormatRGBA32, kTexFormatAlpha8, [](const uint8_t* s, uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i, s += 4, d += 1)
            d[0] = s[3]; } },
};

const char* const kBlitCaseNames[] =
{
    "RGBA32ToRGB565", "RGB565ToRGBA32", "RGBA32ToARGB32", "ARGB32ToRGBA32", "RGB24ToRGBA32", "Alpha8ToRGBA32", "RGBA32ToAlpha8"
};

void BM_Blit(benchmark::State& state)
{
    const BlitCase& c = kBlitCases[state.range(0)];
    state.SetLabel(kBlitCaseNames[state.range(0)]);
    const std::vector<uint8_t>& pixels = Picture();
    const int srcBytes = GetImagePixelBytes(c.srcFormat), dstBytes = GetImagePixelBytes(c.dstFormat);
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * dstBytes);
    const ImageReference src(kSize, kSize, kSize * srcBytes, c.srcFormat, const_cast<uint8_t*>(pixels.data()));
    const ImageReference dst(kSize, kSize, kSize * dstBytes, c.dstFormat, out.data());
    for (auto _ : state)
    {
        prcore::BlitImage(src, dst, ImageReference::kBlitCopy);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_Blit)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_Blit_PlainLoop(benchmark::State& state)
{
    const BlitCase& c = kBlitCases[state.range(0)];
    state.SetLabel(kBlitCaseNames[state.range(0)]);
    const std::vector<uint8_t>& pixels = Picture();
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * GetImagePixelBytes(c.dstFormat));
    for (auto _ : state)
    {
        c.plainLoop(pixels.data(), out.data(), static_cast<size_t>(kSize) * kSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_Blit_PlainLoop)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_FastCompressDXT5(benchmark::State& state)
{
    const std::vector<uint8_t>& pixels = Picture();
    std::vector<uint8_t> out(DXT5Data().size());
    for (auto _ : state)
    {
        FastCompressImage(kSize, kSize, pixels.data(), out.data(), true, false);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_FastCompressDXT5)->Unit(benchmark::kMillisecond);

Texture2D* PictureTexture()
{
    static Texture2D* s_Texture = nullptr;
    if (s_Texture != nullptr)
        return s_Texture;
    RuntimeInitialize();
    InitializeEngineNoGraphics();
    s_Texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ImageReference image;
    if (s_Texture == nullptr || !s_Texture->InitTexture(kSize, kSize, kTexFormatRGBA32, Texture2D::kDontFillMemory, 1, 1) ||
        !s_Texture->GetWriteImageReference(&image, 0, 0))
        return nullptr;
    memcpy(image.GetImageData(), Picture().data(), Picture().size());
    return s_Texture;
}

void BM_Texture2DGetPixels32(benchmark::State& state)
{
    Texture2D* texture = PictureTexture();
    if (texture == nullptr)
        return state.SkipWithError("no texture");
    std::vector<ColorRGBA32> out(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state)
    {
        texture->GetPixels32(0, out.data(), static_cast<int64_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_Texture2DGetPixels32)->Unit(benchmark::kMillisecond);

void BM_Texture2DGetPixels32_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& pixels = Picture();
    std::vector<ColorRGBA32> out(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state)
    {
        memcpy(out.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_Texture2DGetPixels32_Memcpy)->Unit(benchmark::kMillisecond);

// Decoding a 2048 x 2048 picture into a texture against the codec libraries
// called directly into a plain buffer (the same picture, encoded once).
const std::vector<uint8_t>& EncodedPicture(bool jpeg)
{
    static std::vector<uint8_t> s_Encoded[2];
    std::vector<uint8_t>& encoded = s_Encoded[jpeg ? 1 : 0];
    if (encoded.empty())
    {
        Image rgb(kSize, kSize, kTexFormatRGB24);
        rgb.BlitImage(ImageReference(kSize, kSize, kSize * 4, kTexFormatRGBA32, const_cast<uint8_t*>(Picture().data())));
        dynamic_array<unsigned char> bytes(kMemTempAlloc);
        if (jpeg ? ConvertImageToJPGBuffer(rgb, bytes, 75) : ConvertImageToPNGBuffer(rgb, bytes))
            encoded.assign(bytes.begin(), bytes.end());
    }
    return encoded;
}

// Argument 0: the PNG, 1: the JPEG.
void BM_LoadImageIntoTexture(benchmark::State& state)
{
    Texture2D* texture = PictureTexture();
    const std::vector<uint8_t>& encoded = EncodedPicture(state.range(0) != 0);
    if (texture == nullptr || encoded.empty())
        return state.SkipWithError("no texture");
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadMemoryBufferIntoTexture(*texture, encoded.data(), encoded.size()));
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_LoadImageIntoTexture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePNG_Libpng(benchmark::State& state)
{
    const std::vector<uint8_t>& png = EncodedPicture(false);
    std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
    for (auto _ : state)
    {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        image.format = PNG_FORMAT_ARGB;
        png_image_finish_read(&image, nullptr, out.data(), -kSize * 4, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodePNG_Libpng)->Unit(benchmark::kMillisecond);

void BM_DecodeJPG_Libjpeg(benchmark::State& state)
{
    const std::vector<uint8_t>& jpg = EncodedPicture(true);
    std::vector<uint8_t> out(size_t(kSize) * kSize * 3);
    for (auto _ : state)
    {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height)
        {
            JSAMPROW row = out.data() + size_t(kSize - 1 - cinfo.output_scanline) * kSize * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodeJPG_Libjpeg)->Unit(benchmark::kMillisecond);

// A frame of an effect chain: eight sizes taken together and given back,
// 125 times (1,000 pairs), then the per-frame collection. After the first
// frame every take reuses a free buffer.
const int kTempBufferKinds = 8;
const int kTempBufferRounds = 125;

void BM_TempBufferPairsPerFrame(benchmark::State& state)
{
    if (PictureTexture() == nullptr)
        return state.SkipWithError("no engine");
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
    {
        s_Device = new GfxDeviceNull();
        s_Device->SetRecording(false);
    }
    SetGfxDevice(s_Device);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.supportsRenderTextures = true;
    caps.supportsRenderTextureFormat[0] = true;
    caps.maxRenderTextureSize = 4096;
    RenderTextureMap::Initialize();
    RenderBufferManager pool;
    RenderTexture* taken[kTempBufferKinds];
    int created = 0;
    for (auto _ : state)
    {
        const int before = pool.GetTempBufferCount();
        for (int round = 0; round < kTempBufferRounds; round++)
        {
            for (int k = 0; k < kTempBufferKinds; k++)
                taken[k] = pool.GetTempBuffer(64 << (k & 3), 64 << (k >> 2), 0, 0, 0, 0, 0, 1);
            for (int k = 0; k < kTempBufferKinds; k++)
                pool.ReleaseTempBuffer(taken[k]);
        }
        pool.GarbageCollect(RenderBufferManager::kDefaultMaxAgeFrames);
        created = pool.GetTempBufferCount() - before;
    }
    state.counters["createdLastFrame"] = created;
    state.SetItemsProcessed(state.iterations() * kTempBufferKinds * kTempBufferRounds);
    pool.Cleanup();
    RenderTextureMap::Cleanup();
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_TempBufferPairsPerFrame)->Unit(benchmark::kMicrosecond);

void BM_TempBufferPairsPerFrame_Multimap(benchmark::State& state)
{
    std::multimap<uint64_t, int> pool;
    for (int k = 0; k < kTempBufferKinds; k++)
        pool.insert(std::make_pair(uint64_t(64 << (k & 3)) << 32 | uint64_t(64 << (k >> 2)), k));
    int taken[kTempBufferKinds];
    for (auto _ : state)
    {
        for (int round = 0; round < kTempBufferRounds; round++)
        {
            for (int k = 0; k < kTempBufferKinds; k++)
            {
                const uint64_t key = uint64_t(64 << (k & 3)) << 32 | uint64_t(64 << (k >> 2));
                std::multimap<uint64_t, int>::iterator it = pool.find(key);
                taken[k] = it->second;
                pool.erase(it);
            }
            for (int k = 0; k < kTempBufferKinds; k++)
                pool.insert(std::make_pair(uint64_t(64 << (k & 3)) << 32 | uint64_t(64 << (k >> 2)), taken[k]));
        }
        benchmark::DoNotOptimize(pool.size());
    }
    state.SetItemsProcessed(state.iterations() * kTempBufferKinds * kTempBufferRounds);
}
BENCHMARK(BM_TempBufferPairsPerFrame_Multimap)->Unit(benchmark::kMicrosecond);

// One resource file of 100 textures of 512 x 512 RGBA32, written once.
const int kStreamedTextureCount = 100;
const int kStreamedTextureSide = 512;
const size_t kStreamedTextureBytes = size_t(kStreamedTextureSide) * kStreamedTextureSide * 4;

const std::string& StreamedResourceFile()
{
    static std::string s_Path;
    if (!s_Path.empty())
        return s_Path;
    char pattern[] = "/tmp/korvi-streambench-XXXXXX.resS";
    const int fd = mkstemps(pattern, 5);
    if (fd < 0)
        return s_Path;
    std::vector<uint8_t> block(kStreamedTextureBytes);
    for (int t = 0; t < kStreamedTextureCount; t++)
    {
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<uint8_t>(i * 7 + t);
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    }
    close(fd);
    s_Path = pattern;
    // Removed when the benchmark program ends.
    static struct Remover
    {
        ~Remover() { unlink(s_Path.c_str()); }
    } s_Remover;
    return s_Path;
}

GfxDeviceNull* QuietNullDevice()
{
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
    {
        s_Device = new GfxDeviceNull();
        s_Device->SetRecording(false);
    }
    return s_Device;
}

// The sampling settings a streamed instruction of this program carries
// (filter 0, aniso 1, no bias, repeat), as the upload applies them.
TextureSettings StreamedTextureSettings()
{
    TextureSettings settings;
    settings.Reset();
    settings.m_FilterMode = 0;
    settings.m_Aniso = 1;
    settings.m_MipBias = 0.0f;
    settings.m_WrapMode = 0;
    settings.ClearUnsupportedSettingsForColorFormat(kTexFormatRGBA32);
    return settings;
}

struct StreamPassResult
{
    double worstSliceMs = 0.0;
    int frames = 0;
};

// All 100 textures through the manager: the default quality level's 2 ms
// slices over a 4 MB ring, one per frame, until every texture is up, then
// the idle frame that frees the ring. waitBetweenFrames: a frame waits for
// the read it needs next, as a loop with nothing else to do would; without,
// frames follow each other at once.
StreamPassResult StreamPass(AsyncUploadManager& manager, GfxDevice& device, const core::string& path, bool waitBetweenFrames)
{
    StreamPassResult result;
    AsyncFence fences[kStreamedTextureCount];
    for (int t = 0; t < kStreamedTextureCount; t++)
    {
        // Unnamed, with the sampling settings of a fresh record (filter 0, aniso 1, repeat).
        FileTextureUploadInstruction* instruction = MakePlainInstruction(manager, path, static_cast<uint32_t>(t * kStreamedTextureBytes),
            kStreamedTextureSide, kStreamedTextureSide, kTexFormatRGBA32, TextureID(1000 + t), "");
        fences[t] = manager.UploadStreamingTexture(instruction);
    }
    while (!AsyncUploadManager::HasCompleted(fences[kStreamedTextureCount - 1]))
    {
        const auto start = std::chrono::steady_clock::now();
        manager.AsyncResourceUpload(&device, 2, 4, TextureID());
        result.worstSliceMs = std::max(result.worstSliceMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (waitBetweenFrames)
            manager.WaitForActiveAsyncRead();
        result.frames++;
    }
    manager.AsyncResourceUpload(&device, 2, 4, TextureID());
    return result;
}

// The same textures one after another on one thread: each read from the
// same file at the same offset into one of slots 1 MiB buffers in turn,
// then uploaded and given its sampling settings exactly as the streamed
// upload does. False when a read came up short.
bool ReadAndUploadPass(GfxDevice& device, uint8_t* buffer, int slots)
{
    const TextureSettings settings = StreamedTextureSettings();
    std::FILE* file = std::fopen(StreamedResourceFile().c_str(), "rb");
    if (file == nullptr)
        return false;
    bool complete = true;
    for (int t = 0; t < kStreamedTextureCount && complete; t++)
    {
        uint8_t* data = buffer + size_t(t % slots) * kStreamedTextureBytes;
        std::fseek(file, long(t * kStreamedTextureBytes), SEEK_SET);
        complete = std::fread(data, 1, kStreamedTextureBytes, file) == kStreamedTextureBytes;
        if (!complete)
            break;
        UploadTextureDataParams params;
        params.texture = TextureID(1000 + t);
        params.data = data;
        params.dataSize = int64_t(kStreamedTextureBytes);
        params.width = params.height = kStreamedTextureSide;
        params.mipCount = 1;
        params.format = kTexFormatRGBA32;
        params.uploadFlags = Texture2D::kUploadCreate;
        params.colorSpace = kTexColorSpaceLinear;
        params.skipMipLevels = Texture::GetMasterTextureLimit();
        params.device = &device;
        UploadTexture2DData(params);
        settings.Apply(device, params.texture, kTexDim2D, false, kTexColorSpaceLinear, kShadowSamplingNone, false);
    }
    std::fclose(file);
    return complete;
}

// Both sides must ask the device for the same things with the same bytes,
// or their ratio says nothing: one pass of each on a recording device, its
// call logs and upload hashes compared, once per program.
bool BothSidesDoTheSameWork()
{
    static int s_Verdict = -1;
    if (s_Verdict >= 0)
        return s_Verdict == 1;
    GfxDeviceNull recorder;
    recorder.SetRecording(true);
    AsyncUploadManager manager;
    StreamPass(manager, recorder, core::string(StreamedResourceFile().c_str()), true);
    const std::vector<std::string> streamedCalls = recorder.GetCalls();
    const std::vector<GfxDeviceNull::TextureUpload> streamedUploads = recorder.GetTextureUploads();
    recorder.ClearCalls();
    std::vector<uint8_t> buffer(kStreamedTextureBytes);
    const bool read = ReadAndUploadPass(recorder, buffer.data(), 1);
    bool same = read && streamedUploads.size() == size_t(kStreamedTextureCount) &&
        recorder.GetTextureUploads().size() == streamedUploads.size();
    for (size_t i = 0; same && i < streamedUploads.size(); i++)
    {
        const GfxDeviceNull::TextureUpload& a = streamedUploads[i];
        const GfxDeviceNull::TextureUpload& b = recorder.GetTextureUploads()[i];
        same = a.id == b.id && a.size == b.size && a.width == b.width && a.height == b.height && a.format == b.format &&
            a.mipCount == b.mipCount && a.flags == b.flags && a.hash == b.hash;
    }
    // The streamed side also logs its slices; every other call must match in order.
    std::vector<std::string> deviceCalls;
    for (const std::string& call : streamedCalls)
        if (call.compare(0, 19, "AsyncResourceUpload") != 0)
            deviceCalls.push_back(call);
    same = same && deviceCalls == recorder.GetCalls();
    s_Verdict = same ? 1 : 0;
    return same;
}

// readPollNanoseconds: how long a frame's wait polls the read before it
// sleeps (0 sleeps at once, so the read thread wakes the waiting one after
// each read: the hand-off's share of the time).
void StreamTextures100(benchmark::State& state, bool waitBetweenFrames,
    uint64_t readPollNanoseconds = AsyncUploadManager::kDefaultReadPollNanoseconds)
{
    if (PictureTexture() == nullptr || GetAsyncReadManager() == nullptr || StreamedResourceFile().empty())
        return state.SkipWithError("no engine");
    if (!BothSidesDoTheSameWork())
        return state.SkipWithError("the streamed and the synchronous side ask the device for different work");
    GfxDeviceNull* device = QuietNullDevice();
    const core::string path(StreamedResourceFile().c_str());
    AsyncUploadManager manager;
    manager.SetReadPollNanoseconds(readPollNanoseconds);
    StreamPassResult last;
    for (auto _ : state)
        last = StreamPass(manager, *device, path, waitBetweenFrames);
    state.counters["frames"] = last.frames;
    state.counters["worstSliceMs"] = last.worstSliceMs;
    state.counters["ringPeakMB"] = manager.GetPeakCapacity() / double(1 << 20);
    state.SetBytesProcessed(state.iterations() * int64_t(kStreamedTextureCount) * int64_t(kStreamedTextureBytes));
}

void BM_StreamedTextures100(benchmark::State& state) { StreamTextures100(state, true); }
BENCHMARK(BM_StreamedTextures100)->Unit(benchmark::kMillisecond);

void BM_StreamedTextures100_FramesWithoutWaiting(benchmark::State& state) { StreamTextures100(state, false); }
BENCHMARK(BM_StreamedTextures100_FramesWithoutWaiting)->Unit(benchmark::kMillisecond);

// Frames that wait asleep at once, without polling the read first: every
// texture then costs the read thread a wake-up of the waiting one.
void BM_StreamedTextures100_WaitsAsleep(benchmark::State& state) { StreamTextures100(state, true, 0); }
BENCHMARK(BM_StreamedTextures100_WaitsAsleep)->Unit(benchmark::kMillisecond);

// slots: the number of 1 MiB buffers the reads go to in turn; 1 is the
// baseline, 4 spreads them over the 4 MB the streaming ring covers (its data
// is not in the cache when the next read lands there), the other
// attribution of the time.
void ReadAndUpload100(benchmark::State& state, int slots)
{
    if (PictureTexture() == nullptr || StreamedResourceFile().empty())
        return state.SkipWithError("no engine");
    if (!BothSidesDoTheSameWork())
        return state.SkipWithError("the streamed and the synchronous side ask the device for different work");
    GfxDeviceNull* device = QuietNullDevice();
    std::vector<uint8_t> buffer(size_t(slots) * kStreamedTextureBytes);
    for (auto _ : state)
    {
        if (!ReadAndUploadPass(*device, buffer.data(), slots))
            return state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kStreamedTextureCount) * int64_t(kStreamedTextureBytes));
}

void BM_StreamedTextures100_SynchronousReadAndUpload(benchmark::State& state) { ReadAndUpload100(state, 1); }
BENCHMARK(BM_StreamedTextures100_SynchronousReadAndUpload)->Unit(benchmark::kMillisecond);

void BM_StreamedTextures100_SynchronousReadAndUploadOverTheRingsFootprint(benchmark::State& state) { ReadAndUpload100(state, 4); }
BENCHMARK(BM_StreamedTextures100_SynchronousReadAndUploadOverTheRingsFootprint)->Unit(benchmark::kMillisecond);

// CopyTexture between two readable 2048 x 2048 RGBA32 textures (the CPU copy
// of the data; no device) beside a memcpy of the same bytes.
Texture2D* CopyTarget()
{
    static Texture2D* s_Texture = nullptr;
    if (s_Texture == nullptr && PictureTexture() != nullptr)
    {
        s_Texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        s_Texture->InitTexture(kSize, kSize, kTexFormatRGBA32, Texture2D::kDontFillMemory, 1, 1);
    }
    return s_Texture;
}

void BM_CopyTextureReadable2048(benchmark::State& state)
{
    Texture2D* src = PictureTexture();
    Texture2D* dst = CopyTarget();
    if (src == nullptr || dst == nullptr)
        return state.SkipWithError("no texture");
    for (auto _ : state)
    {
        CopyTexture(src, dst);
        benchmark::DoNotOptimize(dst->GetTextureData()->GetData());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_CopyTextureReadable2048)->Unit(benchmark::kMillisecond);

void BM_CopyTextureReadable2048_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& pixels = Picture();
    std::vector<uint8_t> out(pixels.size());
    for (auto _ : state)
    {
        memcpy(out.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetMegapixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_CopyTextureReadable2048_Memcpy)->Unit(benchmark::kMillisecond);

// Texture3D::RebuildMipMap of a 128^3 RGBA32 volume beside the pixel core's
// CreateMipMap on a buffer of the same chain.
const int kVolumeSize = 128;

void BM_Texture3DRebuildMipMap128(benchmark::State& state)
{
    if (PictureTexture() == nullptr)
        return state.SkipWithError("no engine");
    static Texture3D* s_Volume = nullptr;
    if (s_Volume == nullptr)
    {
        s_Volume = static_cast<Texture3D*>(Object::Produce(Texture3D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        s_Volume->InitTexture(kVolumeSize, kVolumeSize, kVolumeSize, kTexFormatRGBA32, true);
        memcpy(s_Volume->GetData(), Picture().data(), std::min<size_t>(Picture().size(), size_t(kVolumeSize) * kVolumeSize * kVolumeSize * 4));
    }
    for (auto _ : state)
    {
        s_Volume->RebuildMipMap();
        benchmark::DoNotOptimize(s_Volume->GetData());
    }
    SetMegapixels(state, int64_t(kVolumeSize) * kVolumeSize * kVolumeSize);
}
BENCHMARK(BM_Texture3DRebuildMipMap128)->Unit(benchmark::kMillisecond);

void BM_Texture3DRebuildMipMap128_CreateMipMap(benchmark::State& state)
{
    const int64_t chain = CalculateVolumeMipChainSize(kVolumeSize, kVolumeSize, kVolumeSize, kTexFormatRGBA32,
        CalculateMipMapCount3D(kVolumeSize, kVolumeSize, kVolumeSize));
    std::vector<uint8_t> data(size_t(chain) + 4);
    memcpy(data.data(), Picture().data(), std::min<size_t>(Picture().size(), size_t(kVolumeSize) * kVolumeSize * kVolumeSize * 4));
    for (auto _ : state)
    {
        CreateMipMap(data.data(), data.size(), kVolumeSize, kVolumeSize, kVolumeSize, kTexFormatRGBA32);
        benchmark::DoNotOptimize(data.data());
    }
    SetMegapixels(state, int64_t(kVolumeSize) * kVolumeSize * kVolumeSize);
}
BENCHMARK(BM_Texture3DRebuildMipMap128_CreateMipMap)->Unit(benchmark::kMillisecond);
const int kBakedSide = 1024;

// Records each upload with a hash of its bytes, so that both uploads below
// pay for reading the pixels as a real device would.
GfxDeviceNull* HashingNullDevice()
{
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
        s_Device = new GfxDeviceNull();
    return s_Device;
}

void BM_ProceduralUploadBaked1024(benchmark::State& state)
{
    if (PictureTexture() == nullptr)
        return state.SkipWithError("no engine");
    SetGfxDevice(HashingNullDevice());
    ProceduralTexture* texture =
        static_cast<ProceduralTexture*>(Object::Produce(ProceduralTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    const size_t bytes = size_t(kBakedSide) * kBakedSide * 4;
    for (auto _ : state)
    {
        // The upload drops the baked bytes: putting them back is not timed.
        state.PauseTiming();
        HashingNullDevice()->ClearCalls();
        texture->SetBakedData(TextureParameters(kBakedSide, kBakedSide, 1, kTexFormatRGBA32), Picture().data(), bytes);
        state.ResumeTiming();
        texture->UploadBakedTexture();
    }
    SetMegapixels(state, int64_t(kBakedSide) * kBakedSide);
    DestroySingleObject(texture);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_ProceduralUploadBaked1024)->Unit(benchmark::kMillisecond);

void BM_ProceduralUploadBaked1024_Texture2D(benchmark::State& state)
{
    if (PictureTexture() == nullptr)
        return state.SkipWithError("no engine");
    SetGfxDevice(HashingNullDevice());
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ImageReference image;
    if (!texture->InitTexture(kBakedSide, kBakedSide, kTexFormatRGBA32, Texture2D::kDontFillMemory, 1, 1) ||
        !texture->GetWriteImageReference(&image, 0, 0))
        return state.SkipWithError("no texture");
    memcpy(image.GetImageData(), Picture().data(), size_t(kBakedSide) * kBakedSide * 4);
    for (auto _ : state)
    {
        // The same untimed pause as the procedural upload's.
        state.PauseTiming();
        HashingNullDevice()->ClearCalls();
        state.ResumeTiming();
        texture->UploadTexture(true);
    }
    SetMegapixels(state, int64_t(kBakedSide) * kBakedSide);
    DestroySingleObject(texture);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_ProceduralUploadBaked1024_Texture2D)->Unit(benchmark::kMillisecond);

// The documented expressions over inputs a = 2, b = 1, enable = 1, size = (512, 300).
const char* const kVisibilityExpressions[] = {
    "input.enable", "input.enable == 0", "input.size.y > 256", "input.size.z", "-input.a + 2 * 3 == 4", "input.a - -1 == 3", "!!input.a",
    "(input.a", "input.a)", "input.a input.b", "input.nosuchinput", "input.a == 1 #", "",
};

bool SwallowLog(LogType, const char*, va_list)
{
    return false;
}

ProceduralMaterial* VisibilityMaterial()
{
    static ProceduralMaterial* s_Material = nullptr;
    if (s_Material != nullptr || PictureTexture() == nullptr)
        return s_Material;
    s_Material = static_cast<ProceduralMaterial*>(Object::Produce(ProceduralMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    const struct { const char* name; int type, internalType; float x, y; } inputs[] = {
        { "a", 1, 0, 2, 0 }, { "b", 1, 0, 1, 0 }, { "enable", 0, 0, 1, 0 }, { "size", 4, 1, 512, 300 },
    };
    for (const auto& i : inputs)
    {
        SubstanceInput input;
        input.name = i.name;
        input.type = i.type;
        input.internalType = i.internalType;
        input.value.scalar[0] = i.x;
        input.value.scalar[1] = i.y;
        s_Material->GetProceduralData().m_Inputs.push_back(input);
    }
    for (const char* expression : kVisibilityExpressions)
    {
        SubstanceInput input;
        input.name = std::string("e") + std::to_string(s_Material->GetProceduralData().m_Inputs.size());
        input.visibleIf = expression;
        s_Material->GetProceduralData().m_Inputs.push_back(input);
    }
    return s_Material;
}

void BM_ProceduralVisibility13(benchmark::State& state)
{
    ProceduralMaterial* material = VisibilityMaterial();
    if (material == nullptr)
        return state.SkipWithError("no engine");
    // The error rows log every time: the console is left out of the figure.
    SetLogEntryHandler(SwallowLog);
    const size_t first = material->GetProceduralData().m_Inputs.size() - std::size(kVisibilityExpressions);
    std::vector<KorviStr> names;
    for (size_t i = first; i < material->GetProceduralData().m_Inputs.size(); i++)
        names.push_back(material->GetProceduralData().m_Inputs[i].name);
    for (auto _ : state)
        for (const KorviStr& name : names)
            benchmark::DoNotOptimize(IsProceduralInputVisible(*material, name));
    SetLogEntryHandler(nullptr);
    state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}
BENCHMARK(BM_ProceduralVisibility13)->Unit(benchmark::kMicrosecond);

void BM_ProceduralVisibility13_PlainConditions(benchmark::State& state)
{
    ProceduralMaterial* material = VisibilityMaterial();
    if (material == nullptr)
        return state.SkipWithError("no engine");
    const ProceduralMaterial& m = *material;
    for (auto _ : state)
    {
        // Each condition as code would write it, reading the same inputs by name.
        const SubstanceInput& a = *m.FindSubstanceInput(KorviStr("a"));
        const SubstanceInput& enable = *m.FindSubstanceInput(KorviStr("enable"));
        const SubstanceInput& size = *m.FindSubstanceInput(KorviStr("size"));
        benchmark::DoNotOptimize(enable.value.scalar[0] != 0);
        benchmark::DoNotOptimize(!(enable.value.scalar[0] != 0) == 0);
        benchmark::DoNotOptimize(size.value.scalar[1] > 256);
        benchmark::DoNotOptimize(true);
        benchmark::DoNotOptimize(-a.value.scalar[0] + 2 * 3 == 4);
        benchmark::DoNotOptimize(a.value.scalar[0] - -1 == 3);
        for (int i = 0; i < 4; i++)
            benchmark::DoNotOptimize(true);
        benchmark::DoNotOptimize(m.FindSubstanceInput(KorviStr("nosuchinput")) == nullptr);
        benchmark::DoNotOptimize(true);
        benchmark::DoNotOptimize(true);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(std::size(kVisibilityExpressions)));
}
BENCHMARK(BM_ProceduralVisibility13_PlainConditions)->Unit(benchmark::kMicrosecond);
}
