/*
 * Stores a terrain's layer weights four to a texture and bakes the layers into a base map with a
 * smaller specular or metallic companion. Layer i sits in alphamap i / 4, channel i % 4, and both
 * the readers and the writers rely on that. During a load, AwakeFromLoadThreaded may bake on the
 * loading thread into textures without instance IDs; AwakeFromLoad then uploads them, or bakes on
 * the main thread if there are none. Later edits either bake at once or set m_BaseMapDirty for
 * RecalculateBasemapIfDirty.
 */
#include "Runtime/Terrain/SplatDatabase.h"
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const ProfilerInformation kGenerateBasemapMarker("Terrain.GenerateBasemap", kGroupOther);
    enum { kDerivedHideFlags = 61, kStackBufferLimit = 2000 };

    // Scratch memory of count elements: on the stack below the limit, else
    // from the temporary allocator.
    template<class T>
    class ScratchBuffer
    {
    public:
        // The memory is not initialised, so callers write before they read. With 4-byte texels,
        // 499 of them (1,996 bytes) stay on the stack and 500 go to the allocator. m_Data may
        // point into the object itself, so a buffer must not be copied.
        explicit ScratchBuffer(size_t count) : m_Heap(kMemTempAlloc)
        {
            if (count * sizeof(T) < kStackBufferLimit)
                m_Data = reinterpret_cast<T*>(m_Stack.data());
            else
            {
                m_Heap.resize_uninitialized(count);
                m_Data = m_Heap.data();
            }
        }
        T* data() { return m_Data; }

    private:
        alignas(16) std::array<uint8_t, kStackBufferLimit> m_Stack;
        dynamic_array<T> m_Heap;
        T* m_Data = nullptr;
    };

    // A float that may be infinite or NaN (a zero tile or terrain size)
    // into an int, limited instead of undefined.
    int ClampToInt(double value)
    {
        // Only NaN differs from itself; it becomes 0. The limits are tested before the cast
        // because converting an out-of-range double to int is undefined. Values in range are cut
        // toward zero.
        if (!(value == value))
            return 0;
        if (value >= double(INT_MAX))
            return INT_MAX;
        if (value <= double(INT_MIN))
            return INT_MIN;
        return int(value);
    }

    // Sides beyond this are no terrain's: a file claiming one would make a
    // few bytes allocate gigabytes.
    bool ValidResolution(int resolution) { return resolution > 0 && resolution <= SplatDatabase::kMaxMapResolution; }

    // Every texel of the top level; false when the pixels cannot be written.
    bool ClearTopLevel(Texture2D& texture, const ColorRGBA32& color)
    {
        ImageReference image;
        if (!texture.GetWriteImageReference(&image, 0, 0))
            return false;
        image.ClearImage(color);
        return true;
    }

    // Two channels per multiplication: each channel gets (channel x weight) >> 8.
    inline uint32_t WeighPacked(uint32_t p, uint32_t w)
    {
        // Each product fits in 16 bits, so two channels share one multiplication without touching
        // each other. Weight 128 turns 0x80402010 into 0x40201008. A channel of 255 at weight 255
        // gives 65025 >> 8 = 254, so full weight loses one step, and layers whose weights total
        // 255 cannot carry into the next channel when summed.
        return ((w * ((p >> 8) & 0x00FF00FFu)) & 0xFF00FF00u) | (((w * (p & 0x00FF00FFu)) >> 8) & 0x00FF00FFu);
    }

    // One layer as the base map samples it: the texels of the chosen mip and
    // the 16.16 stepping over them.
    struct LayerSampler
    {
        // The level's texels: the texture's own when they are stored as
        // sampled, else a converted copy.
        const uint32_t* pixels = nullptr;
        dynamic_array<uint32_t> texels = dynamic_array<uint32_t>(kMemTempAlloc);
        // The defaults describe a single texel: the mask 0xFFFF keeps the whole part of a position
        // at 0 and the steps are 0. A layer without a texture is sampled through them.
        uint32_t width = 1;
        uint32_t maskX = 0xFFFF, maskZ = 0xFFFF;
        uint32_t stepX = 0, stepZ = 0;
        uint32_t startX = 0, z = 0;
        uint32_t x = 0, rowOffset = 0;
    };

    void PrepareSampler(LayerSampler& sampler, const SplatPrototype& layer, Texture2D* texture, const Vector3f& size, int res,
        bool requiresSmoothness, const TerrainData* context, int index)
    {
        // A missing texture logs an error and counts as one white texel, so the bake goes on with
        // the other layers.
        if (texture == nullptr)
        {
            KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(context), "TerrainData is missing splat texture %d.", index);
            sampler.texels.resize_initialized(1, 0xFFFFFFFFu);
            sampler.pixels = sampler.texels.data();
            return;
        }
        const int w = std::max(texture->GetDataWidth(), 1), h = std::max(texture->GetDataHeight(), 1);
        // rx and rz are how often the tile repeats across the terrain, and tx and tz how many base
        // map texels one tile covers. For a terrain 1000 wide, tile 10 and res 1024, rx is 100 and
        // tx is 10. A 512 x 512 texture then has ratio 262144 / 100 = 2621, and half its log2 is
        // 5.68, so mip 5 is taken, 16 texels wide.
        const double rx = double(size.x) / double(layer.tileSize.x);
        const double rz = double(size.z) / double(layer.tileSize.y);
        const int64_t tx = std::max(1, ClampToInt(double(res) / rx));
        const int64_t tz = std::max(1, ClampToInt(double(res) / rz));
        const int64_t ratio = (int64_t(w) * int64_t(h)) / (tx * tz);
        const int mipCount = std::max(texture->GetMipmapCount(), 1);
        // A ratio of 0, when the tile is magnified, has a log2 of minus infinity; ClampToInt and
        // the outer limits turn that into mip 0. The upper limit keeps the choice within the
        // levels the texture has.
        const int mip = std::min(std::max(ClampToInt(std::log2(double(ratio)) * 0.5), 0), mipCount - 1);
        const int format = texture->GetTextureFormat();
        const int minimum = std::max(GetMinimumTextureMipSizeForFormat(format), 1);
        const int mw = std::max(w >> mip, minimum), mh = std::max(h >> mip, minimum);
        // When the material wants smoothness but the format has no alpha, the layer's single
        // smoothness value takes alpha's place. That changes texels, so it rules out reading the
        // texture's own memory below.
        const bool smoothnessInAlpha = requiresSmoothness && !HasAlphaTextureFormat(format);
        ImageReference level;
        // The level is read in place only when it is RGBA32 of the expected size with tightly
        // packed rows, because the bake steps from row to row by width alone. The pointer is
        // borrowed: the texture must stay loaded and unchanged until the bake ends.
        const SharedTextureData* data = texture->GetTextureData();
        if (!smoothnessInAlpha && data != nullptr && data->HasData() && data->GetImageReference(&level, 0, mip) &&
            level.GetFormat() == kTexFormatRGBA32 && level.GetWidth() == mw && level.GetHeight() == mh && level.GetRowBytes() == mw * 4)
            sampler.pixels = reinterpret_cast<const uint32_t*>(level.GetImageData());
        else
        {
            sampler.texels.resize_initialized(size_t(mw) * size_t(mh), 0u);
            if (!texture->GetPixels32(mip, reinterpret_cast<ColorRGBA32*>(sampler.texels.data()), int64_t(sampler.texels.size())))
            {
                // A level that cannot be read adds no colour to the base map instead of ending the
                // bake.
                ErrorStringObject("Failed to get pixels of splat texture", context);
                std::fill(sampler.texels.begin(), sampler.texels.end(), 0u);
            }
            if (smoothnessInAlpha)
            {
                // Alpha is the top byte of the packed texel, so the mask keeps the three colour
                // channels as they are.
                const uint32_t alpha = uint32_t(NormalizedToByte(layer.smoothness)) << 24;
                for (uint32_t& texel : sampler.texels)
                    texel = (texel & 0x00FFFFFFu) | alpha;
            }
            sampler.pixels = sampler.texels.data();
        }
        sampler.width = uint32_t(mw);
        // A position ANDed with the mask never exceeds it, so its whole part stays below the
        // level's side whatever the step or offset. For a power-of-two side this is an exact wrap:
        // 16 texels give the mask 0xFFFFF.
        sampler.maskX = uint32_t(mw) * 65536u - 1u;
        sampler.maskZ = uint32_t(mh) * 65536u - 1u;
        // Texels advanced per base map texel, in 16.16. In the example of 100 repeats, 16 texels
        // and res 1024 this is 1.5625 texels, or 102400.
        sampler.stepX = uint32_t(ClampToInt(rx * mw / res * 65536.0));
        sampler.stepZ = uint32_t(ClampToInt(rz * mh / res * 65536.0));
        // The terrain size cancels out, leaving the offset in tiles times the level's width:
        // offset 5 with tile 10 and 16 texels starts at texel 8. A negative offset wraps through
        // the unsigned conversion and the mask.
        sampler.startX = uint32_t(ClampToInt(double(layer.tileOffset.x) / size.x * rx * mw * 65536.0));
        // Half a step moves the sample to the middle of the base map texel. z gets it once here,
        // while x gets it at the start of each row.
        sampler.z = (uint32_t(ClampToInt(double(layer.tileOffset.y) / size.z * rz * mh * 65536.0)) + sampler.stepZ / 2u) & sampler.maskZ;
    }
}

// With allowLoad the reference itself is resolved, which may load the texture. Without it the
// lookup takes objects that already exist, partially loaded ones included, and checks the class
// before the cast. The threaded bake passes false throughout.
Texture2D* ResolveTerrainTexture(const PPtr<Texture2D>& reference, bool allowLoad)
{
    if (allowLoad)
        return reference;
    Object* object = InstanceIDToObjectPartiallyLoadedThreadSafe(reference.GetInstanceID(), true);
    return object != nullptr && object->IsDerivedFrom(Texture2D::GetClassIDStatic()) ? static_cast<Texture2D*>(object) : nullptr;
}

// True for a texture the loader has made but not yet registered under its ID. The registered table
// is checked first, under the creation lock, and a hit there answers false at once; only then is
// the persistent manager asked for a partially loaded object.
bool TerrainTextureAwaitsIntegration(const PPtr<Texture2D>& reference)
{
    const int id = reference.GetInstanceID();
    LockObjectCreation();
    const bool integrated = Object::IDToPointer(id) != nullptr;
    UnlockObjectCreation();
    if (integrated)
        return false;
    PersistentManager* manager = GetPersistentManagerPtr();
    Object* object = manager != nullptr ? manager->GetPartiallyLoadedObject(id) : nullptr;
    return object != nullptr && object->IsDerivedFrom(Texture2D::GetClassIDStatic());
}

void SplatPrototypeToCpp(const MonoSplatPrototype& src, SplatPrototype& dst)
{
    // Textures cross over as instance IDs; the other fields are plain copies.
    dst.texture = PPtr<Texture2D>(Scripting::GetInstanceIDFor(src.texture));
    dst.normalMap = PPtr<Texture2D>(Scripting::GetInstanceIDFor(src.normalMap));
    dst.tileSize = src.tileSize;
    dst.tileOffset = src.tileOffset;
    dst.specularMetallic = src.specularMetallic;
    dst.smoothness = src.smoothness;
}

void SplatPrototypeToMono(const SplatPrototype& src, MonoSplatPrototype& dst)
{
    // Making a wrapper needs the object itself, so each reference is resolved here, unlike in the
    // opposite direction.
    dst.texture = Scripting::ScriptingWrapperFor(static_cast<Texture2D*>(src.texture));
    dst.normalMap = Scripting::ScriptingWrapperFor(static_cast<Texture2D*>(src.normalMap));
    dst.tileSize = src.tileSize;
    dst.tileOffset = src.tileOffset;
    dst.specularMetallic = src.specularMetallic;
    dst.smoothness = src.smoothness;
}

// Frees nothing itself. The derived textures are raw pointers released by MainThreadCleanup, which
// has to run before this.
SplatDatabase::~SplatDatabase()
{
}

// Records the sizes without allocating or baking; the textures follow with the layers.
void SplatDatabase::Init(int alphamapResolution, int baseMapResolution)
{
    m_AlphamapResolution = alphamapResolution;
    m_BaseMapResolution = baseMapResolution;
}

// --- Alphamaps ---

Texture2D* SplatDatabase::AllocateAlphamap(const ColorRGBAf& fill)
{
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    // An invalid resolution skips the resize, so the texture keeps the size Reset gave it.
    if (ValidResolution(m_AlphamapResolution))
        texture->ResizeWithFormat(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, Texture2D::kMipmapMask);
    texture->SetWrapMode(kTexWrapClamp);
    if (!ClearTopLevel(*texture, ColorRGBA32(fill)))
        ErrorStringObject("Unable to retrieve image reference", m_TerrainData);
    texture->UpdateImageData();
    texture->SetName(Format("SplatAlpha %u", unsigned(m_AlphaTextures.size())).c_str());
    return texture;
}

void SplatDatabase::SetSplatPrototypes(const std::vector<SplatPrototype>& splats)
{
    // Rounded up to whole alphamaps: 5 layers need (5 + 3) / 4 = 2.
    const size_t needed = (splats.size() + 3) / 4;
    while (m_AlphaTextures.size() < needed)
    {
        // Only the first alphamap starts red, which gives layer 0 full weight everywhere.
        // Alphamaps added later start at 0, so new layers leave the existing look alone.
        const ColorRGBAf fill = m_AlphaTextures.empty() ? ColorRGBAf(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
        m_AlphaTextures.push_back(PPtr<Texture2D>(AllocateAlphamap(fill)));
    }
    // Surplus alphamaps are destroyed while the list still refers to them; the resize then drops
    // the references. Their weights are lost.
    for (size_t i = needed; i < m_AlphaTextures.size(); ++i)
        if (Texture2D* surplus = m_AlphaTextures[i])
            DestroySingleObject(surplus);
    m_AlphaTextures.resize(needed);
    m_Splats = splats;
    // Runs after m_Splats and the alphamaps agree, since the bake reads both.
    RecalculateBasemap(false);
}

// Replaces alphamaps that are missing after a load, with the same starting weights as
// SetSplatPrototypes. It adds but does not remove, and it marks the base map dirty without baking.
void SplatDatabase::CheckConsistency()
{
    const size_t needed = (m_Splats.size() + 3) / 4;
    if (m_AlphaTextures.size() < needed)
        m_AlphaTextures.resize(needed);
    for (size_t i = 0; i < needed; ++i)
    {
        if (static_cast<Texture2D*>(m_AlphaTextures[i]) != nullptr)
            continue;
        const ColorRGBAf fill = i == 0 ? ColorRGBAf(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
        m_AlphaTextures[i] = PPtr<Texture2D>(AllocateAlphamap(fill));
        m_BaseMapDirty = true;
    }
}

Texture2D* SplatDatabase::ResolveAlphamap(size_t index, bool allowLoad) const
{
    return ResolveTerrainTexture(m_AlphaTextures[index], allowLoad);
}

bool SplatDatabase::CheckAlphamaps(bool allowLoad) const
{
    for (size_t i = 0; i < m_AlphaTextures.size(); ++i)
        if (ResolveAlphamap(i, allowLoad) == nullptr)
            return false;
    return true;
}

// Answers without loading anything: one absent layer texture or alphamap is enough for false. The
// threaded bake asks this first.
bool SplatDatabase::CheckResourcesAvailable() const
{
    for (const SplatPrototype& layer : m_Splats)
        if (ResolveTerrainTexture(layer.texture, false) == nullptr)
            return false;
    return CheckAlphamaps(false);
}

// True while every source is still unregistered. A single texture that has already been
// integrated, or cannot be found, stops the threaded bake.
bool SplatDatabase::SourcesAwaitIntegration() const
{
    for (const SplatPrototype& layer : m_Splats)
        if (!TerrainTextureAwaitsIntegration(layer.texture))
            return false;
    for (const PPtr<Texture2D>& alphamap : m_AlphaTextures)
        if (!TerrainTextureAwaitsIntegration(alphamap))
            return false;
    return true;
}

// Fills out with the weights of all layers side by side per texel: layer l of texel k is at k * n
// + l. This is the form the bake reads.
void SplatDatabase::GetAlphamaps(dynamic_array<uint8_t>& out, bool allowLoad)
{
    for (size_t i = 0; i < m_AlphaTextures.size(); ++i)
    {
        Texture2D* alphamap = ResolveAlphamap(i, allowLoad);
        if (alphamap == nullptr)
            KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(m_TerrainData), "splatdatabase alphamap %d is null", int(i));
        else if (alphamap->GetDataWidth() != m_AlphamapResolution)
        {
            if (i > 0)
                KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(m_TerrainData),
                    "splatdatabase alphamap %d texture size doesn't match to other alphamap textures.", int(i));
            else
            {
                KORVI_LOG_FORMATTED(kScriptingWarning, GetObjectInstanceID(m_TerrainData),
                    "splatdatabase alphamap %d texture size doesn't match alphamap resolution setting: please resave the terrain asset.", int(i));
                // Alphamap 0 decides: its real width replaces the stored resolution, and since it
                // comes first, the others are compared with the corrected value.
                m_AlphamapResolution = alphamap->GetDataWidth();
            }
        }
    }
    const size_t n = m_Splats.size();
    const size_t res = size_t(std::max(m_AlphamapResolution, 0));
    const size_t texels = res * res;
    // Layers past the last alphamap stay 0; otherwise every byte is written below.
    if (m_AlphaTextures.size() * 4 >= n)
        out.resize_uninitialized(n * texels);
    else
        out.resize_initialized(n * texels, 0);
    if (n == 0 || texels == 0)
        return;
    ScratchBuffer<ColorRGBA32> buffer(texels);
    for (size_t t = 0; t < m_AlphaTextures.size() && 4 * t < n; ++t)
    {
        Texture2D* alphamap = ResolveAlphamap(t, allowLoad);
        ColorRGBA32* pixels = buffer.data();
        // An alphamap that is missing, of another size or unreadable counts as weight 0 for its
        // layers, so the output stays complete.
        if (alphamap == nullptr || size_t(alphamap->GetDataWidth()) != res || size_t(alphamap->GetDataHeight()) != res ||
            !alphamap->GetPixels32(0, pixels, int64_t(texels)))
        {
            KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(m_TerrainData), "splatdatabase alphamap %d is invalid", int(t));
            std::fill(pixels, pixels + texels, ColorRGBA32(0, 0, 0, 0));
        }
        // The last alphamap may be partly used: with 6 layers, alphamap 1 supplies two channels.
        // Its second channel at texel 10 goes to out[10 * 6 + 4 + 1], which is layer 5.
        const size_t layers = std::min<size_t>(4, n - 4 * t);
        for (size_t k = 0; k < texels; ++k)
        {
            const uint8_t channels[4] = { pixels[k].r, pixels[k].g, pixels[k].b, pixels[k].a };
            for (size_t c = 0; c < layers; ++c)
                out[k * n + 4 * t + c] = channels[c];
        }
    }
}

// The same layout as the byte version, for a rectangle and in floats. The caller provides room for
// width * height * layer count values.
void SplatDatabase::GetAlphamaps(unsigned x, unsigned y, unsigned width, unsigned height, float* out)
{
    const size_t n = m_Splats.size();
    const size_t texels = size_t(width) * size_t(height);
    if (texels == 0)
        return;
    ScratchBuffer<ColorRGBAf> buffer(texels);
    ColorRGBAf* colors = buffer.data();
    for (size_t t = 0; t < m_AlphaTextures.size() && 4 * t < n; ++t)
    {
        // The buffer is shared by all alphamaps, so it is reset each time; a missing alphamap then
        // yields zeros instead of the previous one's weights.
        std::fill(colors, colors + texels, ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f));
        if (Texture2D* alphamap = m_AlphaTextures[t])
            alphamap->GetPixels(int(x), int(y), int(width), int(height), 0, colors);
        else
            KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(m_TerrainData), "splatdatabase alphamap %d is null", int(t));
        const size_t layers = std::min<size_t>(4, n - 4 * t);
        for (size_t k = 0; k < texels; ++k)
        {
            const float channels[4] = { colors[k].r, colors[k].g, colors[k].b, colors[k].a };
            for (size_t c = 0; c < layers; ++c)
                out[k * n + 4 * t + c] = channels[c];
        }
    }
}

void SplatDatabase::SetAlphamaps(int x, int y, int width, int height, const float* weights)
{
    const size_t n = m_Splats.size();
    // Negative sizes count as 0, and an empty rectangle returns without marking the base map
    // dirty.
    const size_t texels = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    if (texels == 0)
        return;
    ScratchBuffer<ColorRGBAf> buffer(texels);
    ColorRGBAf* colors = buffer.data();
    for (size_t t = 0; t < m_AlphaTextures.size() && 4 * t < n; ++t)
    {
        const size_t layers = std::min<size_t>(4, n - 4 * t);
        for (size_t k = 0; k < texels; ++k)
        {
            // Channels without a layer are written as 0. The weights are stored as given; nothing
            // here makes them total 1.
            float channels[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (size_t c = 0; c < layers; ++c)
                channels[c] = weights[k * n + 4 * t + c];
            colors[k] = ColorRGBAf(channels[0], channels[1], channels[2], channels[3]);
        }
        if (Texture2D* alphamap = m_AlphaTextures[t])
        {
            alphamap->SetPixels(x, y, width, height, int(texels), colors, 0);
            alphamap->UpdateImageData();
        }
        else
            KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(m_TerrainData), "splatdatabase alphamap %d is null", int(t));
    }
    // Marks instead of baking, so a series of edits can share one bake through
    // RecalculateBasemapIfDirty.
    m_BaseMapDirty = true;
}

// Painted weights do not survive: each alphamap is resized and reset, the first to full weight for
// layer 0 and the rest to 0.
void SplatDatabase::SetAlphamapResolution(int resolution)
{
    m_AlphamapResolution = resolution;
    for (size_t i = 0; i < m_AlphaTextures.size(); ++i)
    {
        Texture2D* alphamap = m_AlphaTextures[i];
        if (alphamap == nullptr || !ValidResolution(resolution))
            continue;
        alphamap->ResizeWithFormat(resolution, resolution, kTexFormatARGB32, Texture2D::kMipmapMask);
        ClearTopLevel(*alphamap, i == 0 ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 0, 0, 0));
        alphamap->UpdateImageData();
    }
    RecalculateBasemap(false);
}

void SplatDatabase::SetBaseMapResolution(int resolution)
{
    m_BaseMapResolution = resolution;
    RecalculateBasemap(false);
}

// --- The base map ---

bool SplatDatabase::PrepareDerivedTexture(Texture2D*& texture, int resolution)
{
    if (!ValidResolution(resolution))
        return false;
    if (texture == nullptr)
    {
        // Made in the mode for use off the main thread and without an instance ID. An ID of 0 is
        // the sign by which UploadBasemap, DidCreateOnLoadingThread and DestroyDerivedTextures
        // recognise a texture not yet registered.
        void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
        texture = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectFromNonMainThread);
        texture->Reset();
        return texture->InitTexture(resolution, resolution, kTexFormatRGBA32, Texture2D::kMipmapMask, 1, -1);
    }
    // An existing texture is kept when side, format and mip chain already fit; otherwise it is
    // resized in place, so pointers to it stay valid.
    const SharedTextureData* data = texture->GetTextureData();
    if (data == nullptr || data->GetWidth() != resolution || data->GetHeight() != resolution || texture->GetTextureFormat() != kTexFormatRGBA32 ||
        !texture->HasMipMap())
        return texture->ResizeWithFormat(resolution, resolution, kTexFormatRGBA32, Texture2D::kMipmapMask);
    return true;
}

// Bakes the base map and its companion from the layers and weights. Threaded calls neither load
// nor upload: they take textures that are already there and leave registration to UploadBasemap on
// the main thread.
void SplatDatabase::RecalculateBasemap(bool threaded)
{
    PROFILER_AUTO(kGenerateBasemapMarker, nullptr);
    // Giving up here is silent. No base map exists after a first load then, so AwakeFromLoad sees
    // nothing made on the loading thread and bakes itself.
    if (threaded && !(CheckResourcesAvailable() && SourcesAwaitIntegration()))
        return;
    const int res = m_BaseMapResolution;
    // A zero or oversized resolution from the file would give an empty
    // texture or weights beyond any texture's size.
    if (!ValidResolution(res) || !ValidResolution(m_AlphamapResolution) || !PrepareDerivedTexture(m_BaseMap, res))
    {
        ErrorStringObject("Unable to create base map", m_TerrainData);
        return;
    }
    // A base map below 4 texels still gets a one-texel companion, never an empty one.
    const int m = std::max(1, std::min(res / 4, m_AlphamapResolution));
    // The companion has a quarter of the base map's side, but no more than the alphamap's: 1024
    // with alphamaps of 512 gives 256.
    if (!PrepareDerivedTexture(m_SpecularMetallicMap, m))
    {
        ErrorStringObject("Unable to create base map", m_TerrainData);
        return;
    }

    const Vector3f size = m_TerrainData != nullptr ? m_TerrainData->GetHeightmap().GetSize() : Vector3f(1.0f, 1.0f, 1.0f);
    const size_t n = m_Splats.size();
    // Sized once and never grown, because a sampler's pixels may point into its own texels.
    std::vector<LayerSampler> samplers(n);
    bool anySRGB = false;
    for (size_t i = 0; i < n; ++i)
    {
        Texture2D* texture = ResolveTerrainTexture(m_Splats[i].texture, !threaded);
        if (texture != nullptr && texture->GetStoredColorSpace() != kTexColorSpaceLinear)
            anySRGB = true;
        PrepareSampler(samplers[i], m_Splats[i], texture, size, res, m_MaterialRequiresSmoothness, m_TerrainData, int(i));
    }
    // The player settings are the main thread's: the loading thread reads the remembered answer.
    const int activeColorSpace = threaded ? GetCachedActiveColorSpace() : GetActiveColorSpace();
    m_BaseMap->SetStoredColorSpaceNoDirtyNoApply(anySRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    // One sRGB layer is enough to blend all layers through squares below, provided the active
    // colour space is 1.
    const bool linear = anySRGB && activeColorSpace == 1;

    dynamic_array<uint8_t> weights(kMemTempAlloc);
    if (n > 0)
        GetAlphamaps(weights, !threaded);
    // Alphamap 0 may have repaired the resolution to its own width: with
    // none left, every weight is 0 on a one-texel map.
    int64_t alphaRes = m_AlphamapResolution;
    // The byte count is compared as well, so that the indexing below always matches the buffer.
    if (alphaRes < 1 || weights.size() != n * size_t(alphaRes) * size_t(alphaRes))
    {
        alphaRes = 1;
        weights.resize_initialized(n, 0);
    }

    ImageReference image;
    if (m_BaseMap->GetWriteImageReference(&image, 0, 0))
    {
        // Without layers the base map becomes opaque white.
        if (n == 0)
        {
            for (int r = 0; r < image.GetHeight(); ++r)
                std::fill(image.GetRowPtr(r), image.GetRowPtr(r) + size_t(res) * 4, uint8_t(0xFF));
        }
        else
        {
            // Alphamap texels per base map texel in 16.16, taken without filtering. For 512 over
            // 1024 the step is 32768, so column 5 reads weight column 163840 >> 16 = 2. As step is
            // rounded down, the last column stays inside the alphamap.
            const int64_t step = (alphaRes << 16) / res;
            dynamic_array<float> unit(kMemTempAlloc);
            if (linear)
            {
                unit.resize_uninitialized(n);
            }
            for (int r = 0; r < res; ++r)
            {
                uint32_t* row = reinterpret_cast<uint32_t*>(image.GetRowPtr(r));
                const size_t weightRow = size_t(n) * size_t(alphaRes) * size_t((int64_t(r) * step) >> 16);
                for (LayerSampler& s : samplers)
                {
                    // x starts afresh on every row, while z carries on from row to row and is
                    // advanced after the columns.
                    s.x = (s.startX + s.stepX / 2u) & s.maskX;
                    s.rowOffset = s.width * (s.z >> 16);
                }
                for (int c = 0; c < res; ++c)
                {
                    const uint8_t* w = weights.data() + weightRow + n * size_t((int64_t(c) * step) >> 16);
                    if (!linear)
                    {
                        // Packed channels are simply added, which holds as long as the weights of
                        // a texel total no more than 255; a larger total could carry into the
                        // neighbouring channel.
                        uint32_t sum = 0;
                        for (size_t i = 0; i < n; ++i)
                        {
                            LayerSampler& s = samplers[i];
                            sum += WeighPacked(s.pixels[s.rowOffset + (s.x >> 16)], w[i]);
                            s.x = (s.x + s.stepX) & s.maskX;
                        }
                        row[c] = sum;
                    }
                    else
                    {
                        // Squaring and the square root stand in for the sRGB curve, alpha
                        // included. White at weight 128 over black at 127 gives sqrt(0.502) * 255,
                        // stored as 180, where the integer path gives 127.
                        float acc[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
                        for (size_t i = 0; i < n; ++i)
                        {
                            LayerSampler& s = samplers[i];
                            const uint32_t p = s.pixels[s.rowOffset + (s.x >> 16)];
                            s.x = (s.x + s.stepX) & s.maskX;
                            const float weight = float(w[i]) / 255.0f;
                            for (int ch = 0; ch < 4; ++ch)
                            {
                                const float v = float((p >> (8 * ch)) & 0xFFu) / 255.0f;
                                acc[ch] += weight * v * v;
                            }
                        }
                        uint32_t packed = 0;
                        for (int ch = 0; ch < 4; ++ch)
                            packed |= (uint32_t(std::sqrt(acc[ch]) * 255.0f) & 0xFFu) << (8 * ch);
                        row[c] = packed;
                    }
                }
                for (LayerSampler& s : samplers)
                    s.z = (s.z + s.stepZ) & s.maskZ;
            }
        }
    }

    ImageReference specular;
    if (m_SpecularMetallicMap->GetWriteImageReference(&specular, 0, 0))
    {
        std::vector<uint32_t> colors(n);
        for (size_t i = 0; i < n; ++i)
        {
            const Vector4f& v = m_Splats[i].specularMetallic;
            ColorRGBA32 color;
            // The metallic form repeats w in all three colour channels; the other takes xyz as the
            // colour.
            color.Set(m_MaterialRequiresMetallic ? ColorRGBAf(v.w, v.w, v.w, 1.0f) : ColorRGBAf(v.x, v.y, v.z, 1.0f));
            color.a = 255;
            colors[i] = color.GetUInt32();
        }
        const int64_t step = (alphaRes << 16) / m;
        for (int r = 0; r < m; ++r)
        {
            uint32_t* row = reinterpret_cast<uint32_t*>(specular.GetRowPtr(r));
            const size_t weightRow = size_t(n) * size_t(alphaRes) * size_t((int64_t(r) * step) >> 16);
            for (int c = 0; c < m; ++c)
            {
                uint32_t sum = 0;
                // Without layers the companion is all zeros, unlike the white base map.
                if (n > 0)
                {
                    const uint8_t* w = weights.data() + weightRow + n * size_t((int64_t(c) * step) >> 16);
                    for (size_t i = 0; i < n; ++i)
                        sum += WeighPacked(colors[i], w[i]);
                }
                row[c] = sum;
            }
        }
    }

    // The smaller levels are derived from level 0, so this has to follow the loops above.
    m_BaseMap->RebuildMipMap();
    m_SpecularMetallicMap->RebuildMipMap();
    if (!threaded)
        UploadBasemap();
    // Remembered for GetBasemap, which bakes again when the active colour space differs. The early
    // returns above skip this and leave the dirty mark as it was.
    m_ColorSpace = activeColorSpace;
    m_BaseMapDirty = false;
}

void SplatDatabase::RecalculateBasemapIfDirty()
{
    if (m_BaseMapDirty)
        RecalculateBasemap(false);
}

void SplatDatabase::UploadBasemap()
{
    for (Texture2D* texture : { m_BaseMap, m_SpecularMetallicMap })
    {
        if (texture == nullptr)
            continue;
        // First upload only: later calls find an ID and go straight to the awake step. Both
        // textures have theirs before either is awakened.
        if (texture->GetInstanceID() == 0)
        {
            AllocateAndAssignInstanceID(texture);
            texture->SetHideFlags(kDerivedHideFlags);
            texture->SetWrapMode(kTexWrapClamp);
        }
    }
    for (Texture2D* texture : { m_BaseMap, m_SpecularMetallicMap })
        if (texture != nullptr)
            texture->AwakeFromLoad(kDefaultAwakeFromLoad);
}

Texture2D* SplatDatabase::GetBasemap()
{
    // A change of colour space is handled here, but the dirty mark is not; pending edits need
    // RecalculateBasemapIfDirty first.
    if (m_ColorSpace != GetActiveColorSpace())
        RecalculateBasemap(false);
    // A base map baked on the loading thread is withheld until UploadBasemap has given it an ID.
    return m_BaseMap != nullptr && m_BaseMap->GetInstanceID() != 0 ? m_BaseMap : nullptr;
}

// Never bakes, so after a colour space change it is current only once GetBasemap has run.
Texture2D* SplatDatabase::GetSpecularMetallicMap() const
{
    return m_SpecularMetallicMap != nullptr && m_SpecularMetallicMap->GetInstanceID() != 0 ? m_SpecularMetallicMap : nullptr;
}

void SplatDatabase::SetMaterialRequiresMetallic(bool value)
{
    // Setting the same value again costs no bake; a real change waits for
    // RecalculateBasemapIfDirty.
    if (value != m_MaterialRequiresMetallic)
        m_BaseMapDirty = true;
    m_MaterialRequiresMetallic = value;
}

void SplatDatabase::SetMaterialRequiresSmoothness(bool value)
{
    if (value != m_MaterialRequiresSmoothness)
        m_BaseMapDirty = true;
    m_MaterialRequiresSmoothness = value;
}

// --- Life ---

void SplatDatabase::AwakeFromLoad(int)
{
    // Comes first because both the bake and its weights need a complete set of alphamaps.
    CheckConsistency();
    if (DidCreateOnLoadingThread())
        UploadBasemap();
    else
        RecalculateBasemap(false);
}

void SplatDatabase::AwakeFromLoadThreaded()
{
    RecalculateBasemap(true);
}

// Turns false as soon as UploadBasemap has assigned the ID, so it describes a pending upload
// rather than the texture's origin.
bool SplatDatabase::DidCreateOnLoadingThread() const
{
    return m_BaseMap != nullptr && m_BaseMap->GetInstanceID() == 0;
}

void SplatDatabase::DestroyDerivedTextures()
{
    for (Texture2D** texture : { &m_BaseMap, &m_SpecularMetallicMap })
    {
        if (*texture == nullptr)
            continue;
        // A registered texture is destroyed through the object system; one without an ID was never
        // registered there and is deleted directly. Clearing the pointer makes a second call
        // harmless and lets a later bake allocate again.
        if ((*texture)->GetInstanceID() != 0)
            DestroySingleObject(*texture);
        else
            delete_object_internal(*texture);
        *texture = nullptr;
    }
}

void SplatDatabase::MainThreadCleanup()
{
    DestroyDerivedTextures();
}
