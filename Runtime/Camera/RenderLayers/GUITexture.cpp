/*
 * Draws textured boxes in screen space, either for a GUITexture element or for a direct
 * DrawGUITexture call. Both paths snap the box to whole pixels, build a grid of vertices in the
 * device's dynamic vertex buffer and draw that one chunk once for each shader pass that can be
 * applied. They share a lazily found shader; direct calls go through a material, while an element
 * keeps its own property sheet. That sheet holds the texture's sampling scale, so it is rebuilt
 * when the texture's size or mip limit changes. Class cleanup drops the shared material and shader
 * reference.
 */
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include <algorithm>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kGUITextureRenderMarker("GUITexture.Render", 2);
    const ProfilerInformation kGUITextureDrawMarker("GUITexture.Draw");
    const char* const kGUITextureShaderName = "Hidden/Internal-GUITexture";
    // Textures the device must keep exactly as they are (never padded).
    enum { kTextureUsageNeverPadded = 6 };
    enum { kMaxMipShift = 31 };

    PostLayerMaterial s_GUITextureMaterial;
    // Found again when the shader it named is gone.
    PPtr<Shader> s_GUITextureShader;

    const Prismel::FastPropertyName& MainTexName()
    {
        static const Prismel::FastPropertyName kMainTex("_MainTex");
        return kMainTex;
    }

    // How many top mip levels the master texture limit skips for this texture; a texture without
    // mipmaps gets 0. The cap of 31 keeps the shifts in CalculateGUITextureScale defined for a
    // 32-bit int.
    int MipShift(const Texture& texture)
    {
        return texture.HasMipMap() ? std::min(Texture::GetMasterTextureLimit() & 0xFF, int(kMaxMipShift)) : 0;
    }

    Shader* GUITextureShader()
    {
        Shader* shader = dynamic_pptr_cast<Shader*>(s_GUITextureShader);
        // With no script mapper, or no shader of that name, the result is null and the next call
        // looks again; callers must cope with null.
        if (shader == nullptr)
            if (ScriptMapper* mapper = GetScriptMapperPtr())
            {
                shader = mapper->FindShader(kGUITextureShaderName);
                s_GUITextureShader = shader;
            }
        return shader;
    }

    // Reserves, fills and releases one chunk of GUI triangles.
    bool MakeGUIChunk(int columns, int rows, const float* xs, const float* ys, const float* us, const float* vs, const ColorRGBA32& color,
                      DynamicVBOChunkHandle& chunk)
    {
        // Each grid cell is two triangles: 2 by 2 corners give 4 vertices and 6 indices, 4 by 4
        // give 16 and 54.
        const uint32_t vertices = uint32_t(columns * rows), indices = uint32_t((columns - 1) * (rows - 1) * 6);
        DynamicVBO& vbo = GetGfxDevice().GetDynamicVBO();
        void* vb = nullptr;
        void* ib = nullptr;
        if (!vbo.GetChunk(sizeof(PostLayerVertex), vertices, indices, kPrimitiveTriangles, &vb, &ib, &chunk) || vb == nullptr || ib == nullptr)
            return false;
        BuildGUIGrid(columns, rows, xs, ys, us, vs, color, static_cast<PostLayerVertex*>(vb), static_cast<uint16_t*>(ib));
        // The chunk has to be filled before it is released, and released before the callers draw
        // it.
        vbo.ReleaseChunk(chunk, vertices, indices);
        return true;
    }

    void DrawGUIChunk(const DynamicVBOChunkHandle& chunk, const ChannelAssigns& channels)
    {
        PROFILER_AUTO(kGUITextureDrawMarker, nullptr);
        DrawPostLayerChunk(chunk, channels);
    }
}

// Makes a vertex for each pair of a column (xs, us) and a row (ys, vs), row by row. The callers
// pass rows from the bottom of the box to its top, whichever way their y axis runs, so the
// triangles wind the same way on screen in both. The buffers must hold columns * rows vertices and
// 6 indices per cell.
void BuildGUIGrid(int columns, int rows, const float* xs, const float* ys, const float* us, const float* vs, const ColorRGBA32& color,
                  PostLayerVertex* vertices, uint16_t* indices)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            vertices[r * columns + c] = PostLayerVertex{ Vector3f(xs[c], ys[r], 0.0f), color, us[c], vs[r] };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c)
        {
            // For a 4 wide grid, cell 0 gives 0, 4, 1 and 1, 4, 5: two triangles sharing the edge
            // from vertex 1 to vertex 4. Indices are 16 bits wide, which limits the grid size.
            const uint16_t i = uint16_t(r * columns + c), next = uint16_t(columns);
            *indices++ = i;
            *indices++ = uint16_t(i + next);
            *indices++ = uint16_t(i + 1);
            *indices++ = uint16_t(i + 1);
            *indices++ = uint16_t(i + next);
            *indices++ = uint16_t(i + next + 1);
        }
}

// The share of the GPU texture that holds real data, at the first mip level in use. For 100x60
// data in a 128x64 texture with a shift of 1 that is 50 / 64 and 30 / 32.
Vector2f CalculateGUITextureScale(int dataWidth, int dataHeight, int gpuWidth, int gpuHeight, int mipShift, bool padded)
{
    if (!padded)
        return Vector2f(1.0f, 1.0f);
    const int gw = gpuWidth >> mipShift, gh = gpuHeight >> mipShift;
    // A large shift can bring a GPU size down to 0; that axis then gets scale 1, which avoids a
    // division by zero.
    return Vector2f(gw != 0 ? float(dataWidth >> mipShift) / float(gw) : 1.0f, gh != 0 ? float(dataHeight >> mipShift) / float(gh) : 1.0f);
}

Vector2f CalculateGUITextureScale(const Texture& texture)
{
    const int w = texture.GetDataWidth(), h = texture.GetDataHeight();
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 100 & 99 is 96.
    const bool npot = (w & (w - 1)) != 0 || (h & (h - 1)) != 0;
    // A texture counts as padded only if all four conditions hold; a single miss makes the scale
    // (1, 1).
    const bool padded = texture.GetDimension() == kTexDim2D && npot && !texture.IsNPOTAllowed() && texture.GetUsageMode() != kTextureUsageNeverPadded;
    return CalculateGUITextureScale(w, h, texture.GetGPUWidth(), texture.GetGPUHeight(), MipShift(texture), padded);
}

void HandleGUITextureProps(ShaderPropertySheet& sheet, Texture* texture)
{
    // A sheet whose shader has no such property is left untouched.
    if (!sheet.HasProperty(MainTexName()))
        return;
    if (texture == nullptr)
    {
        sheet.SetTexture(MainTexName(), nullptr);
        return;
    }
    // The vertices carry coordinates from 0 to 1 over the data part; this scale maps them onto the
    // GPU texture, so the padding is not sampled.
    sheet.SetTextureWithPlacement(MainTexName(), texture, CalculateGUITextureScale(*texture), Vector2f(0.0f, 0.0f));
}

Material* GetGUITextureMaterial()
{
    Shader* shader = GUITextureShader();
    if (shader == nullptr)
        return nullptr;
    // Null on first use or when the material has gone, and a new one is made then. The else branch
    // below covers a material that outlived its shader: it is pointed at the shader just found.
    Material* material = s_GUITextureMaterial.Get();
    if (material == nullptr)
    {
        material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
        s_GUITextureMaterial.Set(material);
    }
    else if (material->GetShaderPPtr() != PPtr<Shader>(shader))
        material->SetShader(shader);
    return material;
}

// Draws into a box whose y grows downwards, in the coordinates of the current matrices, which this
// function does not set. A null material means the built-in one. Borders are in pixels on screen;
// borderScale affects only how much of the texture they cover.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, float borderScale, const ColorRGBA32& color, Material* material)
{
    Material* fallback = GetGUITextureMaterial();
    if (texture == nullptr)
    {
        // The null check comes before the device check, so the error is logged even where nothing
        // could be drawn.
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    if (material == nullptr)
        material = fallback;
    if (material == nullptr || !IsGfxDevice() || g_SharedPassContext == nullptr)
        return;
    // Both edges are rounded, not the width, so boxes that share an edge still meet after
    // snapping. For x 10.4 and width 30 the edges are 10 and 40.
    const float x0 = GUIPixelRound(screenRect.x), x3 = GUIPixelRound(screenRect.x + screenRect.width);
    const float yTop = GUIPixelRound(screenRect.y), yBottom = GUIPixelRound(screenRect.y + screenRect.height);
    const float u0 = sourceRect.x, u3 = sourceRect.x + sourceRect.width;
    const float vBottom = sourceRect.y, vTop = sourceRect.y + sourceRect.height;
    DynamicVBOChunkHandle chunk;
    bool made;
    if (leftBorder == 0 && rightBorder == 0 && topBorder == 0 && bottomBorder == 0)
    {
        // The bottom row comes first, so ys runs from the larger y to the smaller while vs runs
        // upwards.
        const float xs[2] = { x0, x3 }, ys[2] = { yBottom, yTop }, us[2] = { u0, u3 }, vs[2] = { vBottom, vTop };
        made = MakeGUIChunk(2, 2, xs, ys, us, vs, color, chunk);
    }
    else
    {
        // Border coordinates are measured against the whole texture, not the source rectangle. At
        // least 1, so that an empty texture does not divide by zero.
        const float w = float(std::max(texture->GetDataWidth(), 1)), h = float(std::max(texture->GetDataHeight(), 1));
        const float xs[4] = { x0, x0 + leftBorder, x3 - rightBorder, x3 };
        const float ys[4] = { yBottom, yBottom - bottomBorder, yTop + topBorder, yTop };
        // With a left border of 8, a borderScale of 2 and a 64 pixel wide texture, the inner
        // column lies 8 pixels in on screen but at u0 + 16 / 64.
        const float us[4] = { u0, u0 + borderScale * leftBorder / w, u3 - borderScale * rightBorder / w, u3 };
        const float vs[4] = { vBottom, vBottom + borderScale * bottomBorder / h, vTop - borderScale * topBorder / h, vTop };
        made = MakeGUIChunk(4, 4, xs, ys, us, vs, color, chunk);
    }
    if (!made)
        return;
    // Writes the texture into the material's own properties, so it stays set there after the draw.
    // It must come before the passes are applied.
    HandleGUITextureProps(material->GetWritableProperties(), texture);
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->GetActiveSubShaderIndex() : 0;
    const int passes = material->GetPassCount();
    // The same chunk is drawn again for each pass; a pass that yields no channels is skipped.
    for (int pass = 0; pass < passes; ++pass)
        if (const ChannelAssigns* channels = material->SetPassSlow(pass, *g_SharedPassContext, subShader))
            DrawGUIChunk(chunk, *channels);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, const ColorRGBA32& color, Material* material)
{
    DrawGUITexture(screenRect, texture, sourceRect, leftBorder, rightBorder, topBorder, bottomBorder, 1.0f, color, material);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, int leftBorder, int rightBorder, int topBorder, int bottomBorder,
                    const ColorRGBA32& color, Material* material)
{
    // The unit source rectangle takes the whole texture.
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), leftBorder, rightBorder, topBorder, bottomBorder, 1.0f, color, material);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const ColorRGBA32& color, Material* material)
{
    // Zero borders select the plain four-vertex quad.
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), 0, 0, 0, 0, 1.0f, color, material);
}

// --- the GUITexture component ---

GUITexture::GUITexture(const MemLabelId& label, ObjectCreationMode mode) : GUIElement(label, mode)
{
}

GUITexture::~GUITexture()
{
    // The element holds its own reference to the sheet and gives it back here.
    if (m_Sheet != nullptr)
        m_Sheet->Release();
}

template<class TransferFunction>
void GUITexture::Transfer(TransferFunction& transfer)
{
    // The base class data comes first. One body serves both reading and writing, so the order and
    // names of these fields are the stored form; changing them changes how saved data is read.
    Super::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture", 2048);
    transfer.Transfer(m_Color, "m_Color", 2048);
    transfer.Transfer(m_PixelInset, "m_PixelInset");
    transfer.Transfer(m_LeftBorder, "m_LeftBorder");
    transfer.Transfer(m_RightBorder, "m_RightBorder");
    transfer.Transfer(m_TopBorder, "m_TopBorder");
    transfer.Transfer(m_BottomBorder, "m_BottomBorder");
}

IMPLEMENT_OBJECT_SERIALIZE(GUITexture)

void GUITexture::CleanupClass()
{
    s_GUITextureMaterial.Release();
    s_GUITextureShader = PPtr<Shader>();
}

void GUITexture::Reset()
{
    Super::Reset();
    // Becomes 128 in each channel of the vertex colour.
    m_Color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    m_PixelInset = Rectf(0, 0, 0, 0);
    m_LeftBorder = m_RightBorder = m_TopBorder = m_BottomBorder = 0;
}

void GUITexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading fills in only the texture reference. Setting it again takes the cached size and mip
    // limit from the texture and builds the sheet, which rendering needs.
    SetTexture(GetTexture());
}

Texture* GUITexture::GetTexture() const
{
    return dynamic_pptr_cast<Texture*>(m_Texture);
}

void GUITexture::SetTexture(Texture* texture)
{
    m_Texture = texture;
    if (texture != nullptr)
    {
        // These three values are what RenderGUIElement compares to notice that the texture has
        // changed since the sheet was built.
        m_CachedWidth = texture->GetDataWidth();
        m_CachedHeight = texture->GetDataHeight();
        m_CachedMipLimit = MipShift(*texture);
    }
    BuildSheet();
}

void GUITexture::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    BuildSheet();
}

// No sheet rebuild is needed: borders go only into the vertices, which are built anew at each
// render.
void GUITexture::SetBorders(int left, int right, int top, int bottom)
{
    m_LeftBorder = left;
    m_RightBorder = right;
    m_TopBorder = top;
    m_BottomBorder = bottom;
}

void GUITexture::BuildSheet()
{
    Texture* texture = GetTexture();
    Shader* shader = GUITextureShader();
    // Without a texture or shader the current sheet is kept as it is; rendering tests for both by
    // itself.
    if (texture == nullptr || shader == nullptr)
        return;
    // The old reference is given back before the pointer is overwritten, otherwise it would leak.
    if (m_Sheet != nullptr)
        m_Sheet->Release();
    m_Sheet = shader->CreatePropertySheet(GetMemoryLabel());
    if (m_Sheet != nullptr)
        HandleGUITextureProps(*m_Sheet, texture);
}

// The transform gives the centre and size as fractions of the camera rectangle, and the inset then
// moves and widens the box in pixels. Position 0.5, scale 0 and inset (-32, -32, 64, 64) on
// 640x480 give x = 320 - 32 = 288, y = 240 - 32 = 208 and size 64x64. Only the size of cameraRect
// counts, so the result is relative to its corner.
Rectf GUITexture::GetScreenRect(const Rectf& cameraRect)
{
    const Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponentTransform() : nullptr;
    const Vector3f p = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
    // Without a transform the box is centred on the camera rectangle's corner and as large as the
    // rectangle, before the inset.
    const Vector3f s = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1, 1, 1);
    const float w = cameraRect.width, h = cameraRect.height;
    const Rectf& inset = m_PixelInset;
    const float xMin = inset.x + w * (p.x - s.x * 0.5f);
    const float xMax = inset.x + inset.width + w * (p.x + s.x * 0.5f);
    const float yMin = inset.y + h * (p.y - s.y * 0.5f);
    const float yMax = inset.y + inset.height + h * (p.y + s.y * 0.5f);
    return Rectf(xMin, yMin, xMax - xMin, yMax - yMin);
}

void GUITexture::RenderGUIElement(const Rectf& cameraRect)
{
    Texture* texture = GetTexture();
    if (texture == nullptr || !IsGfxDevice() || g_SharedPassContext == nullptr)
        return;
    // The sheet's sampling scale was worked out from these values, so a texture resized in place,
    // or a new mip limit, makes it stale.
    if (texture->GetDataWidth() != m_CachedWidth || texture->GetDataHeight() != m_CachedHeight || MipShift(*texture) != m_CachedMipLimit)
    {
        m_CachedWidth = texture->GetDataWidth();
        m_CachedHeight = texture->GetDataHeight();
        m_CachedMipLimit = MipShift(*texture);
        BuildSheet();
    }
    Shader* shader = GUITextureShader();
    Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || m_Sheet == nullptr)
        return;

    DeviceMVPMatricesState savedMatrices;
    // The rectangle starts at 0, 0 because GetScreenRect returns pixels relative to the camera
    // rectangle's corner.
    LoadPixelMatrix(Rectf(0, 0, cameraRect.width, cameraRect.height), GetGfxDevice(), true, false);
    PROFILER_AUTO(kGUITextureRenderMarker, this);
    const Rectf box = GetScreenRect(cameraRect);
    const float x0 = GUIPixelRound(box.x), x3 = GUIPixelRound(box.x + box.width);
    const float y0 = GUIPixelRound(box.y), y3 = GUIPixelRound(box.y + box.height);
    const float texW = float(std::max(m_CachedWidth, 1)), texH = float(std::max(m_CachedHeight, 1));
    // All 16 vertices are built even when the borders are 0; the border cells then have no area.
    const float xs[4] = { x0, x0 + m_LeftBorder, x3 - m_RightBorder, x3 };
    // Here y grows upwards, so the bottom border is added and the top one subtracted, the reverse
    // of DrawGUITexture.
    const float ys[4] = { y0, y0 + m_BottomBorder, y3 - m_TopBorder, y3 };
    const float us[4] = { 0.0f, m_LeftBorder / texW, 1.0f - m_RightBorder / texW, 1.0f };
    const float vs[4] = { 0.0f, m_BottomBorder / texH, 1.0f - m_TopBorder / texH, 1.0f };
    DynamicVBOChunkHandle chunk;
    if (!MakeGUIChunk(4, 4, xs, ys, us, vs, ColorRGBA32(m_Color), chunk))
        return;
    const Prismel::SubShader& subShader = runtime->GetActiveSubShader();
    // The passes take their properties from the element's own sheet, so elements with different
    // textures do not disturb each other.
    for (int pass = 0; pass < subShader.GetValidPassCount(); ++pass)
        if (const ChannelAssigns* channels = subShader.GetPass(pass)->ApplyPass(0, m_Sheet, *g_SharedPassContext, shader, pass, nullptr, nullptr))
            DrawGUIChunk(chunk, *channels);
}

void RegisterClass_GUITexture()
{
    // CleanupClass is handed over here so that the shared material and shader reference go with
    // the class.
    RegisterInitializeClassCallback(GUITexture::GetClassIDStatic(), &GUITexture::RegisterClass, nullptr, nullptr, &GUITexture::CleanupClass);
}
