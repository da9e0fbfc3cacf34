/*
 * Draws a string at the place on the screen given by its object's transform, and reports the
 * rectangle it covers. Drawing and measuring both get mesh, bounds and offset from Generate, but
 * each works out the placement itself, so a change to GetTextMatrix needs the same change in
 * GetScreenRect. The transform's position is a fraction of the screen: in pixel-correct mode it is
 * turned into whole pixels and the transform's scale is ignored, otherwise the text scales with
 * the screen. Settings read from storage are cleaned up before either path uses them. A missing
 * font or material is filled in from the built-in font at the time of use and is not stored.
 */
#include "Runtime/TextRendering/GUIText.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/UTF16String.h"

namespace TextRenderingPrivate
{
namespace
{
    enum { kGUITextVersion = 3 };
    const ProfilerInformation gGUITextRender("GUIText.Render", kGroupGUI);

    // Without a game object or a transform the text sits at the origin with scale 1, so callers
    // need no null check.
    void TransformOf(const GUIText& text, Vector3f& position, Vector3f& scale)
    {
        const Transform* transform = text.GetGameObjectPtr() != nullptr ? text.GetGameObject().QueryComponentTransform() : nullptr;
        position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
        scale = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1.0f, 1.0f, 1.0f);
    }

    // A pixel scale that is no positive number reads as 1.
    float PixelScaleOf(const Font& font)
    {
        const float scale = font.GetPixelScale();
        // NaN fails the comparison with 0 and infinity fails isfinite, so neither reaches the
        // matrices.
        return scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
    }
}

GUIText::GUIText(const MemLabelId& label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_Text(), m_Anchor(kUpperLeft), m_Alignment(kLeft), m_PixelOffset(0.0f, 0.0f), m_LineSpacing(1.0f),
      m_TabSize(4.0f), m_FontSize(0), m_FontStyle(0), m_Color(255, 255, 255, 255), m_PixelCorrect(true), m_RichText(true)
{
}

GUIText::~GUIText() {}

// Restores the layout settings only. Text, font, material, size, style, colour and the rich text
// flag are left as they are here.
void GUIText::Reset()
{
    Super::Reset();
    m_Anchor = kUpperLeft;
    m_Alignment = kLeft;
    m_PixelOffset = Vector2f(0.0f, 0.0f);
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
    m_PixelCorrect = true;
}

// One function for reading and writing: the order of the calls is the stored layout, so a field
// cannot be moved or added without a new version.
template<class TransferFunction>
void GUIText::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kGUITextVersion);
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_Alignment, "m_Alignment");
    transfer.Transfer(m_PixelOffset, "m_PixelOffset");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Transfer(m_PixelCorrect, "m_PixelCorrect");
    transfer.Transfer(m_RichText, "m_RichText");
    // The two bools before it take a byte each; this pads the data to the next 4-byte boundary.
    transfer.Align();
    // Only after reading: writing must not change the object.
    if (transfer.IsReading())
        SanitizeStoredFields();
}

IMPLEMENT_OBJECT_SERIALIZE(GUIText)

void GUIText::SanitizeStoredFields()
{
    // A value that is not finite would pass through the rounding into the whole matrix and the
    // screen rectangle, so both axes are checked here once.
    m_PixelOffset.x = FiniteOr(m_PixelOffset.x, 0.0f, 1e7f);
    m_PixelOffset.y = FiniteOr(m_PixelOffset.y, 0.0f, 1e7f);
    SanitizeStoredTextSettings(m_Anchor, m_Alignment, m_LineSpacing, m_TabSize, m_FontSize, m_FontStyle);
}

// Can still return null when there is no built-in font either, so callers have to check.
Font* GUIText::GetFont() const
{
    Font* font = m_Font;
    return font != nullptr ? font : GetBuiltinFont();
}

// Null is stored as instance ID 0, which clears the reference; GetFontAndMaterial then falls back
// to the font's own material.
void GUIText::SetMaterial(Material* material) { m_Material = PPtr<Material>(material != nullptr ? material->GetInstanceID() : 0); }

// Returns the material that drawing would use, not the bare field, so it can be non-null when none
// was set.
Material* GUIText::GetMaterial() const
{
    Font* font = nullptr;
    Material* material = nullptr;
    GetFontAndMaterial(font, material);
    return material;
}

// Fills the two gaps separately: a set font without any material keeps its face and takes the
// built-in material, and a set material without a font is used with the built-in font. On failure
// both outputs are null and the result is false.
bool GUIText::GetFontAndMaterial(Font*& font, Material*& material) const
{
    font = m_Font;
    material = m_Material;
    if (font != nullptr && material == nullptr)
        material = font->GetMaterial();
    if (font != nullptr && material != nullptr)
        return true;
    // Reached only when something is missing, so a text with its own font and material does not
    // depend on the built-in font.
    Font* builtin = GetBuiltinFont();
    if (builtin == nullptr)
    {
        LogString("Couldn't load default font!");
        font = nullptr;
        material = nullptr;
        return false;
    }
    Material* builtinMaterial = builtin->GetMaterial();
    if (builtinMaterial == nullptr)
    {
        LogString("Couldn't load default font material!");
        font = nullptr;
        material = nullptr;
        return false;
    }
    if (font == nullptr)
        font = builtin;
    if (material == nullptr)
        material = builtinMaterial;
    return true;
}

// Shared by drawing and measuring, so both see the same layout. The generator comes from
// TextMeshGenerator::Get and is not deleted by the callers here.
TextMeshGenerator* GUIText::Generate(Font& font, Vector2f& offset) const
{
    UTF16String text(m_Text.c_str());
    TextMeshGenerator* generator = TextMeshGenerator::Get(text, &font, m_Anchor, m_Alignment, 0.0f, m_TabSize, m_LineSpacing, m_RichText,
                                                          m_PixelCorrect, m_Color, 1.0f, m_FontSize, m_FontStyle);
    const float W = generator->GetBounds().width, H = generator->GetBounds().height;
    // The rectangle is built from the text's own bounds, so they are read first. For bounds of 40
    // x 10 it is (0, 0, -40, 20); the signs and the doubled height belong to the offset both
    // callers rely on.
    offset = generator->GetTextOffset(Rectf(0.0f, 0.0f, -W, 2.0f * H));
    return generator;
}

void GUIText::RenderGUIElement(const Rectf& screen)
{
    PROFILER_AUTO(gGUITextRender, this);
    if (m_Text.empty())
        return;
    Font* font = nullptr;
    Material* material = nullptr;
    if (!GetFontAndMaterial(font, material))
        return;
    Vector2f o;
    TextMeshGenerator* generator = Generate(*font, o);
    Mesh* mesh = generator->GetMesh();
    // All reasons not to draw are checked before the device's matrices are touched.
    if (mesh == nullptr || mesh->GetVertexCount() == 0 || !IsGfxDevice() || g_SharedPassContext == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Not used again by name: it acts through its constructor and destructor, so it has to stand
    // before the first matrix change and live to the end of the function.
    DeviceMVPMatricesState savedMatrices;
    Matrix4x4f projection;
    const Matrix4x4f view = GetTextMatrix(screen, *font, *generator, o, projection);
    // In pixel-correct mode the projection from GetTextMatrix is only an identity and goes unused;
    // the pixel matrix of the screen takes its place.
    if (m_PixelCorrect)
        LoadPixelMatrix(Rectf(0.0f, 0.0f, screen.width, screen.height), device, true, false);
    else
        device.SetProjectionMatrix(projection);
    // The mesh is not moved by a world matrix: the whole placement is in the view matrix, which is
    // set after the projection branch so that it is the one in force.
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(view);
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->GetActiveSubShaderIndex() : 0;
    // A pass that gives no channels is skipped and the remaining ones are still drawn.
    for (int pass = 0; pass < material->GetPassCount(); ++pass)
        if (const ChannelAssigns* channels = material->SetPassSlow(pass, *g_SharedPassContext, subShader))
            DrawUtil::DrawTextMeshRaw(*channels, *mesh, TextMeshGenerator::GetVertexFormat());
}

Matrix4x4f GUIText::GetTextMatrix(const Rectf& screen, const Font& font, const TextMeshGenerator& generator, Vector2f o,
                                  Matrix4x4f& projection) const
{
    // The offset is a copy, so the shift for the alignment stays in here; GetScreenRect starts its
    // rectangle at the unshifted offset. For centred text half the width is rounded in
    // pixel-correct mode to keep glyphs on whole pixels: a width of 15 gives floor(8.0) = 8.
    const float W = generator.GetBounds().width;
    if (m_Alignment == kCenter)
        o.x += m_PixelCorrect ? std::floor(W * 0.5f + 0.5f) : W * 0.5f;
    else if (m_Alignment == kRight)
        o.x += W;
    Vector3f p, c;
    TransformOf(*this, p, c);
    Matrix4x4f view;
    if (!m_PixelCorrect)
    {
        // Both axes run from 0 to 1, so the transform's position can be used as it is.
        projection.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        // With pixel scale and transform scale at 1, a text 10 units wide covers 10 x 0.05 = 0.5
        // of the screen. The vertical factor is negative to turn the mesh's y axis around.
        const float sx = PixelScaleOf(font) * 0.05f * c.x;
        const float sy = PixelScaleOf(font) * -0.05f * c.y;
        view.SetTranslate(Vector3f(p.x + sx * o.x, p.y - sy * o.y, 0.0f));
        view.Scale(Vector3f(sx, sy, 1.0f));
        return view;
    }
    projection.SetIdentity();
    // Adding 0.5 before floor rounds to the nearest pixel: 0.5 x 801 = 400.5 becomes 401. Text
    // between two pixels would be blurred by filtering.
    const float tx = std::floor(m_PixelOffset.x + p.x * screen.width + 0.5f);
    const float ty = std::floor(m_PixelOffset.y + p.y * screen.height + 0.5f);
    view.SetTranslate(Vector3f(tx, ty, 0.0f));
    view.Scale(Vector3f(1.0f, -1.0f, 1.0f));
    // The y offset is negated because the flip set just before turns it back, so the text ends up
    // at ty + o.y, as GetScreenRect assumes.
    view.Translate(Vector3f(o.x, -o.y, 0.0f));
    return view;
}

// The rectangle passed in is ignored; the size comes from the screen manager, and without one it
// counts as 0 x 0.
Rectf GUIText::GetScreenRect(const Rectf&)
{
    if (m_Text.empty())
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Font* font = GetFont();
    if (font == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector2f o;
    TextMeshGenerator* generator = Generate(*font, o);
    const float W = generator->GetBounds().width, H = generator->GetBounds().height;
    Vector3f p, c;
    TransformOf(*this, p, c);
    ScreenManager* screenManager = GetScreenManagerPtr();
    const Rectf screen = screenManager != nullptr ? screenManager->GetRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    if (m_PixelCorrect)
    {
        const float tx = std::floor(m_PixelOffset.x + p.x * screen.width + 0.5f);
        const float ty = std::floor(m_PixelOffset.y + p.y * screen.height + 0.5f);
        // The text hangs down from its anchor line while y grows upwards, so the rectangle starts
        // H lower: 300 with a height of 20 gives 280.
        return Rectf(o.x + tx, o.y + ty - H, W, H);
    }
    const float sx = PixelScaleOf(*font) * 0.05f * c.x;
    const float sy = PixelScaleOf(*font) * -0.05f * c.y;
    const float x = (p.x + o.x * sx) * screen.width;
    const float width = W * sx * screen.width;
    const float y0 = (p.y - o.y * sy) * screen.height;
    const float h1 = H * sy * screen.height;
    // With a positive scale h1 is negative and y0 is the upper edge, so the rectangle is turned
    // over: y0 = 300 and h1 = -60 give y = 240 and height 60. With a negative vertical scale y0 is
    // already the lower edge.
    return Rectf(x, h1 < 0.0f ? y0 + h1 : y0, width, std::fabs(h1));
}
}

void RegisterClass_GUIText()
{
    using TextRenderingPrivate::GUIText;
    RegisterInitializeClassCallback(GUIText::GetClassIDStatic(), &GUIText::RegisterClass, nullptr, nullptr, nullptr);
}
