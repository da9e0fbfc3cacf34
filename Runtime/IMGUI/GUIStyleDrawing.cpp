/*
 * Draws and measures GUI styles. Draw rounds the rectangle, picks one of the eight states and
 * hands it to DrawBackground and DrawContent; the content gets its text mesh from GetGenerator,
 * its places from CalcContentRects and its glyphs drawn by RenderText. The measuring and cursor
 * methods go through the text module too, so their results match what is drawn. Clipping is shared
 * global state: SetGUIClipRect writes a matrix for the shaders, and a method that narrows the clip
 * has to put the visible rectangle back. Fonts, materials, the clip texture and the skin are
 * cached in file-level slots until CleanupGUIStyleResources.
 */
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Interfaces/ITextRendering.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/LogAssert.h"

using TextRenderingPrivate::TextMeshGenerator;
typedef TextRenderingPrivate::Font PrivateFont;

float GUIStyle::s_GUIStyleIconSizeX = 0.0F;
float GUIStyle::s_GUIStyleIconSizeY = 0.0F;

namespace
{
    // These are the values of m_ImagePosition. The layout switches send anything outside 0 to 2 to
    // their default branch, which lays out text alone.
    const int kTextureImagePositionLeft = 0;
    const int kImageAbove = 1;
    const int kImageOnly = 2;
    const int kTextOnly = 3;
    const float kTabSize = 16.0F;
    // SetGUIClipRect depends on this size: its 0.0625 is one texel (1/16) and its 0.875 is the 14
    // inner texels (14/16). Change them together.
    const int kClipTextureSize = 16;

    // The slots hold object references that are resolved at each use and not raw pointers, so a
    // destroyed object reads as null and can be made or found again.
    PPtr<Object> s_DefaultFont;
    PPtr<Object> s_BuiltinFont;
    PPtr<Object> s_ClipTexture;
    PPtr<Object> s_BlendMaterial;
    PPtr<Object> s_BlitMaterial;
    PPtr<Object> s_TextMaterial;
    PPtr<Object> s_BuiltinSkins[3];
    // Every OnGUI call asks for the skin: a folder without it is told once,
    // not every frame.
    bool s_BuiltinSkinMissing = false;
    Rectf s_GUIClipRect(0, 0, 1, 1);

    ColorRGBAf Mul(const ColorRGBAf& a, const ColorRGBAf& b) { return ColorRGBAf(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }
    // Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would
    // give -3. Shifting a control by whole units therefore never changes how it rounds.
    float Round(float v) { return std::floor(v + 0.5F); }

    // A state counts only through its background. One that sets just a text colour is not usable
    // and is passed over by GetGUIStyleState.
    bool IsUsable(const GUIStyleState& state) { return dynamic_pptr_cast<Texture*>(state.m_Background) != nullptr; }

    // Overlap of two rectangles, never negative.
    Rectf Intersect(const Rectf& a, const Rectf& b)
    {
        // For rectangles that don't meet, the far edge falls before the near one: spans 0..10 and
        // 20..25 give x0 = 20 and x1 = 10, and the width becomes 0 instead of -10.
        const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
        const float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
        return Rectf(x0, y0, std::max(0.0F, x1 - x0), std::max(0.0F, y1 - y0));
    }

    // The right and bottom edges are outside, so a point on the border between two adjoining
    // controls belongs to one of them and not to both.
    bool Contains(const Rectf& r, const Vector2f& p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

    ColorRGBAf DisabledAlpha(const GUIState& state, ColorRGBAf c)
    {
        if (state.m_OnGUIState.m_Enabled == 0)
            c.a *= 0.5F;
        return c;
    }

    Shader* FindShader(const char* name)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        return mapper != nullptr ? mapper->FindShader(name) : nullptr;
    }

    // Returns the cached material or makes it from the named shader. A missing shader is not
    // remembered: the answer is null and the next call looks again, so callers have to cope with
    // null.
    Material* MaterialOf(PPtr<Object>& slot, const char* shaderName)
    {
        if (Material* material = dynamic_pptr_cast<Material*>(slot))
            return material;
        Shader* shader = FindShader(shaderName);
        if (shader == nullptr)
            return nullptr;
        // The shader samples the clip texture, so the texture has to be in the shared properties
        // before the first draw with this material.
        InitializeGUIClipTexture();
        Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
        slot = material;
        return material;
    }

    // Zero on the outer ring of texels and 255 inside: the ring is what hides pixels beyond the
    // clip rectangle.
    void ClipTexel(uint8_t* texel, int x, int y, int width, int height)
    {
        *texel = (x == 0 || y == 0 || x == width - 1 || y == height - 1) ? 0 : 255;
    }

    void DrawRect(GUIState& state, const Rectf& r, const ColorRGBAf& color)
    {
        (void)state;
        // A plain fill is a white texture tinted with the colour. Going through the blend material
        // makes carets, selections and underlines obey the same clip as the text.
        Texture2D* white = builtintex::GetWhiteTexture();
        if (white != nullptr)
            DrawGUITexture(r, white, 0, 0, 0, 0, ColorRGBA32(color), GetGUIBlendMaterial());
    }

    // A static cast without a check: it holds only as long as each font passed in really is a
    // PrivateFont. Null stays null.
    PrivateFont* FontOf(TextRendering::Font* font) { return static_cast<PrivateFont*>(font); }

    // A zero size is how the layout code learns that there is no image: it tests image.x > 0 and
    // doesn't look at the texture.
    Vector2f ImageSizeOf(const GUIContent& content, int imagePosition)
    {
        Texture* image = content.GetImage();
        if (image == nullptr || imagePosition == kTextOnly)
            return Vector2f(0, 0);
        return Vector2f(float(image->GetDataWidth()), float(image->GetDataHeight()));
    }
}

// --- Resources --------------------------------------------------------------

void InitializeGUIClipTexture()
{
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(s_ClipTexture);
    if (texture == nullptr)
    {
        texture = builtintex::BuildTexture("KorviGUIClip", kClipTextureSize, kClipTextureSize, kTexFormatAlpha8, &ClipTexel, 0, false);
        // Nearest filtering keeps the clip edge hard, with no blend between 0 and 255. Clamping
        // makes every coordinate beyond the texture read the zero ring, so pixels far outside the
        // rectangle are hidden as well.
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->GetSettings().m_WrapMode = kTexWrapModeClamp;
        texture->UpdateImageDataDontTouchMipmap();
        s_ClipTexture = texture;
    }
    // Done on each call and not just when the texture is built, so the shared properties get the
    // current texture ID again.
    if (g_SharedPassContext != nullptr)
        g_SharedPassContext->properties.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_GUIClipTexture"), texture->GetTextureID(),
                                                                             texture->GetDimension());
}

Texture2D* GUIStyle::GetClipTexture()
{
    // Makes nothing: the result is null until InitializeGUIClipTexture has run.
    return dynamic_pptr_cast<Texture2D*>(s_ClipTexture);
}

Material* GetGUIBlendMaterial()
{
    return MaterialOf(s_BlendMaterial, "Hidden/Internal-GUITextureClip");
}

Material* GetGUIBlitMaterial()
{
    return MaterialOf(s_BlitMaterial, "Hidden/Internal-GUITextureBlit");
}

void GUIStyle::SetGUIClipRect(const Rectf& r)
{
    // Kept before the device check, so GetGUIClipRect gives the right answer even when nothing can
    // be drawn.
    s_GUIClipRect = r;
    if (!IsGfxDevice())
        return;
    const float inf = std::numeric_limits<float>::infinity();
    Matrix4x4f m = Matrix4x4f::identity;
    // Maps the rectangle onto the inner texels of the clip texture, from 1/16 to 15/16. With x =
    // 100 and width = 200 the scale is 0.004375 and the offset 0.0625 - 0.4375 = -0.375, so 100
    // maps to 0.0625 and 300 to 0.9375. Anything further out lands on the zero ring.
    m.Get(0, 0) = r.width > 0.0F ? 0.875F / r.width : inf;
    m.Get(1, 1) = r.height > 0.0F ? 0.875F / r.height : inf;
    // Takes the vertex depth out of the mapping: together with the 1 in the last column, the third
    // coordinate is 1 whatever z is.
    m.Get(2, 2) = 0.0F;
    m.Get(0, 3) = 0.0625F - r.x * m.Get(0, 0);
    m.Get(1, 3) = 0.0625F - r.y * m.Get(1, 1);
    m.Get(2, 3) = 1.0F;
    const int index = GetBuiltinMatrixIndex("korvi_GUIClipTextureMatrix");
    if (index >= 0)
        GetGfxDevice().GetBuiltinParamValues().matrices[index] = m;
}

Rectf GUIStyle::GetGUIClipRect()
{
    return s_GUIClipRect;
}

DozuZerorarod* GetBuiltinSkin(int skinMode)
{
    if (skinMode < 0 || skinMode > 2)
        return nullptr;
    // Slot 0 is looked up again whenever its skin is gone, unless an earlier allowed lookup has
    // already failed.
    if (!s_BuiltinSkinMissing && dynamic_pptr_cast<DozuZerorarod*>(s_BuiltinSkins[0]) == nullptr)
    {
        // Its script asset first: a script object read from a file binds its
        // managed instance, which its styles are read into, only to a script
        // asset that is already loaded. (The skin's own lookup reports a
        // missing skin.)
        const BuiltinResourceManager& resources = GetBuiltinResourceManager();
        if (resources.AreLookupsAllowed())
            (void)static_cast<Object*>(PPtr<Object>(resources.GetResourceInstanceID(MonoScript::GetClassIDStatic(), "GUISkin")));
        s_BuiltinSkins[0] = resources.GetResource(DozuZerorarod::GetClassIDStatic(), "GameSkin/GameSkin.guiskin");
        // A failure counts only when lookups were allowed. A call that comes too early leaves the
        // flag false, and a later one can still find the skin.
        s_BuiltinSkinMissing = resources.AreLookupsAllowed() && dynamic_pptr_cast<DozuZerorarod*>(s_BuiltinSkins[0]) == nullptr;
    }
    return dynamic_pptr_cast<DozuZerorarod*>(s_BuiltinSkins[skinMode]);
}

DozuZerorarod* GetDefaultSkin(int skinMode)
{
    (void)skinMode;
    return GetBuiltinSkin(0);
}

void GUIStyle::CleanupGUIStyleResources()
{
    // Fonts and skins are just let go: they were not created here, so destroying them is not this
    // method's task.
    s_DefaultFont = PPtr<Object>();
    s_BuiltinFont = PPtr<Object>();
    for (PPtr<Object>& skin : s_BuiltinSkins)
        skin = PPtr<Object>();
    // Lets the skin be searched for again if the GUI is used after this cleanup.
    s_BuiltinSkinMissing = false;
    // The materials and the clip texture were made here: they go with the
    // GUI, before the shaders they were made of.
    for (PPtr<Object>* made : {&s_BlendMaterial, &s_BlitMaterial, &s_TextMaterial, &s_ClipTexture})
    {
        if (Object* object = *made)
            DestroySingleObject(object);
        *made = PPtr<Object>();
    }
    s_GUIClipRect = Rectf(0, 0, 1, 1);
}

// --- Fonts ------------------------------------------------------------------

TextRendering::Font* GUIStyle::GetCurrentFont()
{
    // The style's own font comes first, then the default one, then the built-in one. The default
    // slot is read directly, because GetDefaultFont would fill an empty slot with the built-in
    // font.
    if (TextRendering::Font* font = dynamic_pptr_cast<TextRendering::Font*>(m_Font))
        return font;
    if (TextRendering::Font* font = dynamic_pptr_cast<TextRendering::Font*>(s_DefaultFont))
        return font;
    return GetBuiltinFont();
}

void GUIStyle::SetDefaultFont(TextRendering::Font* font)
{
    s_DefaultFont = font;
}

namespace
{
    // The text module's built-in "Arial.ttf", found once.
    TextRendering::Font* LoadBuiltinFontInto(PPtr<Object>& slot)
    {
        if (TextRendering::Font* font = dynamic_pptr_cast<TextRendering::Font*>(slot))
            return font;
        // A null result is stored like any other, so a font that can't be found now is asked for
        // again on the next call.
        TextRendering::Font* font = TextRenderingPrivate::GetBuiltinFont();
        slot = font;
        return font;
    }
    // CleanupGUIStyleResources does not reset this, so the message appears once per process.
    bool s_ReportedMissingFont = false;
}

TextRendering::Font* GUIStyle::GetDefaultFont()
{
    // Has a lasting effect: when no default font is set, the built-in font goes into the default
    // slot, and GetCurrentFont finds it there from then on.
    return LoadBuiltinFontInto(s_DefaultFont);
}

TextRendering::Font* GUIStyle::GetBuiltinFont()
{
    TextRendering::Font* font = LoadBuiltinFontInto(s_BuiltinFont);
    // Said once: every control of every frame would say it again.
    if (font == nullptr && !s_ReportedMissingFont)
    {
        s_ReportedMissingFont = true;
        LogString("Couldn't load default font or font material!");
    }
    return font;
}

// --- States and offsets -----------------------------------------------------

GUIStyleState& GUIStyle::GetStyleStateAt(int index)
{
    GUIStyleState* states[8] = {&m_Normal, &m_Hover, &m_Active, &m_Focused, &m_OnNormal, &m_OnHover, &m_OnActive, &m_OnFocused};
    // The mask keeps any index inside the table by wrapping it: 9 gives hover and -1 gives the
    // last on state. GetRectOffsetAt does the same with four entries.
    return *states[index & 7];
}

RectOffset& GUIStyle::GetRectOffsetAt(int index)
{
    RectOffset* offsets[4] = {&m_Border, &m_Margin, &m_Padding, &m_Overflow};
    return *offsets[index & 3];
}

GUIStyleState* GUIStyle::GetGUIStyleState(GUIState& state, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
{
    GUIStyleState& normal = on ? m_OnNormal : m_Normal;
    GUIStyleState& hover = on ? m_OnHover : m_Hover;
    GUIStyleState& active = on ? m_OnActive : m_Active;
    GUIStyleState& focused = on ? m_OnFocused : m_Focused;
    // The choices run from weakest to strongest and later ones overwrite earlier ones: hover,
    // keyboard focus, active, disabled. Each must have a live background to win.
    GUIStyleState* s = (isHover && IsUsable(hover)) ? &hover : nullptr;
    // Focus replaces hover. A style without a focused background shows its hover look instead,
    // even when the mouse is elsewhere.
    if (hasKeyboardFocus)
    {
        if (IsUsable(focused))
            s = &focused;
        else if (IsUsable(hover))
            s = &hover;
    }
    // Active needs the mouse over the control as well, so a pressed control loses its pressed look
    // while the pointer is off it.
    if (isHover && isActive && IsUsable(active))
        s = &active;
    // A disabled control shows no reaction to mouse or focus. The dimming itself is done by
    // DisabledAlpha.
    if (state.m_OnGUIState.m_Enabled == 0)
    {
        if (!on)
            s = &m_Normal;
        else if (IsUsable(m_OnNormal))
            s = &m_OnNormal;
    }
    if (on && (s == nullptr || !IsUsable(*s)))
        s = &normal;
    // Falls back to the normal state even if that has no background either, so the result is never
    // null. DrawContent relies on this when it reads the text colour. A style whose on states have
    // no backgrounds draws with m_Normal, text colour included.
    return (s != nullptr && IsUsable(*s)) ? s : &m_Normal;
}

Rectf GUIStyle::ClampRect(const Rectf& rect) const
{
    // Zero means not fixed. The position stays, so a fixed size grows or shrinks the control from
    // its top left corner.
    Rectf r = rect;
    if (m_FixedWidth != 0.0F)
        r.width = m_FixedWidth;
    if (m_FixedHeight != 0.0F)
        r.height = m_FixedHeight;
    return r;
}

// --- Drawing ----------------------------------------------------------------

void GUIStyle::Draw(GUIState& state, const Rectf& rect, GUIContent& content, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
{
    const Rectf c = ClampRect(rect);
    // Rounds the edges and not the size, so that neighbours meet without a gap. With x = 10.4 and
    // width 20.3 the edges are 10 and 31, and a control that starts at 30.7 begins at 31 as well.
    const float x0 = Round(c.x), y0 = Round(c.y), x1 = Round(c.x + c.width), y1 = Round(c.y + c.height);
    const Rectf r(x0, y0, x1 - x0, y1 - y0);
    // Vertical culling only: text fields scroll sideways under their clip.
    const Rectf& visible = state.m_CanvasGUIState.GetVisibleRect();
    // Uses the rounded edges. A control that just touches the visible area is still drawn, because
    // the comparisons are strict.
    if (y1 < visible.y || y0 > visible.y + visible.height)
        return;
    isHover = isHover && state.m_EternalGUIState->m_AllowHover;
    GUIStyleState* chosen = GetGUIStyleState(state, isHover, isActive, on, hasKeyboardFocus);
    DrawBackground(state, r, chosen);
    DrawContent(state, r, content, chosen);
}

void GUIStyle::Draw(GUIState& state, const Rectf& rect, GUIContent& content, int controlID, bool on)
{
    const InputEvent& event = *state.m_CurrentEvent;
    const int hot = state.m_EternalGUIState->m_HotControl;
    const bool inside = Contains(rect, event.mousePosition);
    bool isHover = false;
    if (inside && state.m_CanvasGUIState.GetClipEnabled())
    {
        // Set whenever the mouse is over a control inside the clip, even if another control is hot
        // and this one shows no hover.
        state.m_MouseUsed = 1;
        // While one control is hot the others don't light up, for example when the mouse is
        // dragged across them with the button held.
        isHover = hot == 0 || hot == controlID;
    }
    const bool enabled = state.m_OnGUIState.m_Enabled != 0;
    const bool hasKeyboardFocus = controlID == state.m_MultiFrameGUIState.m_KeyboardControl && enabled && state.m_OnGUIState.m_ShowKeyboardControl != 0;
    // The hot control stays hot when the mouse leaves it, but it is drawn as active only while the
    // pointer is inside.
    const bool isActive = enabled && controlID == hot && inside;
    Draw(state, rect, content, isHover, isActive, on, hasKeyboardFocus);
    if (content.m_Tooltip.length > 0)
    {
        // The hot control keeps its tooltip even when the pointer has moved off it. The keyboard
        // tooltip is set separately, so one control can supply both.
        if (isActive || (inside && state.m_CanvasGUIState.GetClipEnabled()) || controlID == hot)
            state.m_OnGUIState.SetMouseTooltip(content.m_Tooltip);
        if (hasKeyboardFocus)
            state.m_OnGUIState.SetKeyTooltip(content.m_Tooltip);
    }
}

void GUIStyle::DrawBackground(GUIState& state, const Rectf& r, GUIStyleState* styleState)
{
    // Comes before the early return: DrawBackground sets the clip to the visible rectangle even
    // for a style without a background.
    SetGUIClipRect(state.m_CanvasGUIState.GetVisibleRect());
    Texture* background = styleState != nullptr ? dynamic_pptr_cast<Texture*>(styleState->m_Background) : nullptr;
    if (background == nullptr)
        return;
    const ColorRGBAf color = DisabledAlpha(state, Mul(state.m_OnGUIState.m_Color, state.m_OnGUIState.m_BackgroundColor));
    // The overflow makes the background larger than the control. The content is still placed from
    // the original rectangle.
    const Rectf grown = m_Overflow.Add(r);
    DrawGUITexture(grown, background, m_Border.m_Left, m_Border.m_Right, m_Border.m_Top, m_Border.m_Bottom, ColorRGBA32(color),
                   GetGUIBlendMaterial());
}

void GUIStyle::DrawContent(GUIState& state, const Rectf& r, GUIContent& content, GUIStyleState* styleState)
{
    const ColorRGBAf contentColor = DisabledAlpha(state, Mul(state.m_OnGUIState.m_Color, state.m_OnGUIState.m_ContentColor));
    // The text colour is built into the mesh, so it has to be final, tint and dimming included,
    // before the generator is requested.
    const ColorRGBAf textColor = DisabledAlpha(state, Mul(styleState->m_TextColor, Mul(state.m_OnGUIState.m_Color, state.m_OnGUIState.m_ContentColor)));
    TextMeshGenerator* generator = nullptr;
    Vector2f textSize(0, 0);
    // Without text, or without a text module, textSize stays zero. CalcContentRects then leaves
    // textRect empty and the drawing below is skipped.
    if (m_ImagePosition != kImageOnly && content.m_Text.length > 0)
    {
        generator = GetGenerator(r, content, textColor);
        if (generator != nullptr)
            textSize = Vector2f(generator->GetBounds().width, generator->GetBounds().height);
    }
    const Vector2f imageSize = ImageSizeOf(content, m_ImagePosition);
    const Rectf contentRect = m_Padding.Remove(r);
    Rectf imageRect(0, 0, 0, 0), textRect(0, 0, 0, 0);
    float totalWidth = 0, totalHeight = 0;
    CalcContentRects(contentRect, imageSize, textSize, imageRect, textRect, totalWidth, totalHeight, m_ImagePosition, m_Alignment, m_ContentOffset);

    const Rectf& visible = state.m_CanvasGUIState.GetVisibleRect();
    bool narrowed = false;
    // The clip is narrowed only when the style asks for it and the content is too large. Text of
    // 150 by 15 in a content area of 100 by 20 is clipped; at 90 by 15 the visible rectangle is
    // enough.
    if (m_TextClipping == 0 || (totalWidth <= contentRect.width && totalHeight <= contentRect.height))
        SetGUIClipRect(visible);
    else
    {
        Rectf clip = contentRect;
        // The clip window moves by the same offsets as the content. It is moved before the
        // intersection, so it cannot reach outside the visible area.
        clip.x += m_ContentOffset.x + m_ClipOffset.x;
        clip.y += m_ContentOffset.y + m_ClipOffset.y;
        clip = Intersect(clip, visible);
        // Nothing of the content would show. The clip has not been changed yet, so there is
        // nothing to put back.
        if (clip.width == 0.0F || clip.height == 0.0F)
            return;
        SetGUIClipRect(clip);
        narrowed = true;
    }
    if (textRect.width != 0.0F && generator != nullptr)
        RenderText(textRect, *generator, textColor);
    if (imageRect.width != 0.0F)
    {
        if (Texture* image = content.GetImage())
            DrawGUITexture(imageRect, image, 0, 0, 0, 0, ColorRGBA32(contentColor), GetGUIBlendMaterial());
    }
    if (narrowed)
        SetGUIClipRect(visible);
}

void GUIStyle::RenderText(const Rectf& textRect, TextMeshGenerator& generator, const ColorRGBAf& color)
{
    (void)color;  // the colour is in the generator's vertices
    Mesh* mesh = generator.GetMesh();
    if (mesh == nullptr || mesh->GetVertexCount() == 0 || !IsGfxDevice() || g_SharedPassContext == nullptr)
        return;
    Material* material = MaterialOf(s_TextMaterial, "Hidden/Internal-GUITextureClipText");
    if (material == nullptr)
        return;
    // The properties are built and the material's data unshared before the writes below, so that
    // the writes go to this material's own data.
    material->BuildProperties();
    material->UnshareMaterialData();
    // White, because a tint here would be multiplied with the vertex colours and applied twice.
    material->SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(1, 1, 1, 1));
    // One material serves all fonts, so the texture has to be set for each draw and not just when
    // the material is made.
    if (PrivateFont* font = FontOf(GetCurrentFont()))
        material->SetTexture(Prismel::FastPropertyName("_MainTex"), dynamic_pptr_cast<Texture*>(font->GetTexture()));

    GfxDevice& device = GetGfxDevice();
    // The mesh is placed through the view matrix, which later drawing also uses. Both matrices are
    // saved here and put back at the end.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const float height = generator.GetBounds().height;
    const int anchor = generator.GetAnchor();
    float x = 0, y = 0;
    if (anchor >= 0 && anchor <= 8)
    {
        // The anchor counts row by row in a 3 by 3 grid. Here x is the anchor point itself, while
        // y is the top of the text block in each row. Anchor 4 in a rectangle at 10, 20 of size
        // 100 by 30 with text 12 high gives x = 60 and y = 29. Other anchor values leave the text
        // at the origin.
        const int column = anchor % 3, row = anchor / 3;
        x = column == 0 ? Round(textRect.x) : column == 1 ? Round(textRect.x + textRect.width * 0.5F) : Round(textRect.x + textRect.width);
        y = row == 0 ? Round(textRect.y) : row == 1 ? Round(textRect.y + (textRect.height - height) * 0.5F) : Round(textRect.y + textRect.height - height);
    }
    Matrix4x4f view;
    view.SetTranslate(Vector3f(x, y, 0.0F));
    device.SetViewMatrix(view);
    device.SetWorldMatrix(Matrix4x4f::identity);
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->GetActiveSubShaderIndex() : 0;
    // A pass that gives no channels is skipped; the other passes are still drawn.
    for (int pass = 0; pass < material->GetPassCount(); ++pass)
        if (const ChannelAssigns* channels = material->SetPassSlow(pass, *g_SharedPassContext, subShader))
            DrawUtil::DrawTextMeshRaw(*channels, *mesh, TextMeshGenerator::GetVertexFormat());
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
}

void GUIStyle::DrawWithTextSelection(GUIState& state, const Rectf& rect, GUIContent& content, bool isHover, bool isActive, bool on,
                                     bool hasKeyboardFocus, bool drawSelectionAsComposition, int firstSelected, int lastSelected,
                                     const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor)
{
    const Rectf c = ClampRect(rect);
    const Rectf r(Round(c.x), Round(c.y), Round(c.width), Round(c.height));
    GUIStyleState* chosen = GetGUIStyleState(state, isHover, isActive, on, hasKeyboardFocus);
    DrawBackground(state, r, chosen);
    // The selection is drawn after the background and before the content, so the highlight lies
    // behind the glyphs.
    if (hasKeyboardFocus)
    {
        if (drawSelectionAsComposition)
        {
            DrawTextUnderline(state, r, content, firstSelected, lastSelected, chosen);
            // Collapses the range, so DrawTextSelection draws just a caret at its end, and the
            // composed text shows an underline and no highlight.
            firstSelected = lastSelected;
        }
        DrawTextSelection(state, r, content, firstSelected, lastSelected, cursorColor, selectionColor);
    }
    DrawContent(state, r, content, chosen);
}

namespace
{
    // The clip of the selection and underline drawing; false when nothing
    // is to be drawn. restore: whether the clip was narrowed.
    void ClipForSelection(GUIStyle& style, GUIState& state, const Rectf& r, bool& restore)
    {
        const Rectf& visible = state.m_CanvasGUIState.GetVisibleRect();
        restore = false;
        GUIStyle::SetGUIClipRect(visible);
        if (style.m_TextClipping != 0)
        {
            Rectf clip = Intersect(style.m_Padding.Remove(r), visible);
            clip.x += style.m_ContentOffset.x + style.m_ClipOffset.x;
            clip.y += style.m_ContentOffset.y + style.m_ClipOffset.y;
            GUIStyle::SetGUIClipRect(clip);
            // Tells the caller to put the visible rectangle back once its bars are drawn.
            restore = true;
        }
    }
}

void GUIStyle::DrawTextSelection(GUIState& state, const Rectf& r, GUIContent& content, int first, int last,
                                 const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor)
{
    if (state.m_OnGUIState.m_Enabled == 0)
        return;
    bool restore = false;
    ClipForSelection(*this, state, r, restore);
    const float lineHeight = GetLineHeight();
    const Rectf content_ = m_Padding.Remove(r);
    // GetCursorPixelPosition adds m_ClipOffset to its result. It is taken out again here, leaving
    // the content offset.
    auto position = [&](int index) {
        Vector2f p = GetCursorPixelPosition(r, content, index);
        return Vector2f(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y);
    };
    if (first == last)
    {
        Vector2f p = position(first);
        // A caret behind the last character can land exactly on the right edge and be invisible
        // there. With the edge at 100 it is drawn at 99.
        if (first >= content.m_Text.length && p.x >= r.x + r.width)
            p.x -= 1.0F;
        DrawRect(state, Rectf(p.x, p.y, 1.0F, lineHeight), Mul(cursorColor, state.m_OnGUIState.m_Color));
    }
    else
    {
        const ColorRGBAf color = Mul(selectionColor, state.m_OnGUIState.m_Color);
        // The two ends may come in either order, as when a selection is dragged backwards.
        const Vector2f p = position(std::min(first, last));
        const Vector2f q = position(std::max(first, last));
        const float left = content_.x, right = content_.x + content_.width;
        if (p.y == q.y)
            DrawRect(state, Rectf(p.x, p.y, q.x - p.x + 1.0F, lineHeight), color);
        else
        {
            // A selection over several lines takes up to three bars: the rest of the first line,
            // the full lines between, and the start of the last. With line height 15, p = (40,
            // 10), q = (25, 55) and content from 10 to 110, they are 70 wide at y 10, 100 by 30 at
            // y 25, and 16 wide at y 55.
            DrawRect(state, Rectf(p.x, p.y, right - p.x, lineHeight), color);
            DrawRect(state, Rectf(left, p.y + lineHeight, content_.width, q.y - p.y - lineHeight), color);
            // A selection that ends at the start of a line has nothing on that line. Without this
            // test the extra unit of width would leave a thin strip there.
            if (q.x != left)
                DrawRect(state, Rectf(left, q.y, q.x - left + 1.0F, lineHeight), color);
        }
    }
    if (restore)
        SetGUIClipRect(state.m_CanvasGUIState.GetVisibleRect());
}

void GUIStyle::DrawTextUnderline(GUIState& state, const Rectf& r, GUIContent& content, int first, int last, GUIStyleState* styleState)
{
    if (state.m_OnGUIState.m_Enabled == 0 || styleState == nullptr)
        return;
    bool restore = false;
    ClipForSelection(*this, state, r, restore);
    const ColorRGBAf color = Mul(styleState->m_TextColor, Mul(state.m_OnGUIState.m_Color, state.m_OnGUIState.m_ContentColor));
    if (first > last)
        std::swap(first, last);
    const float lineHeight = GetLineHeight();
    // 3 percent of the line height but at least one unit: a line height of 20 gives 1 and one of
    // 50 gives 1.5.
    const float thickness = std::max(lineHeight * 0.03F, 1.0F);
    const Rectf content_ = m_Padding.Remove(r);
    Vector2f p = GetCursorPixelPosition(r, content, first);
    const Vector2f q = GetCursorPixelPosition(r, content, last);
    // Draws one bar per line down to the line before the last. The tolerance keeps a small float
    // difference between two positions on the same line from adding a bar.
    while (p.y < q.y - 0.01F)
    {
        DrawRect(state, Rectf(p.x, p.y + lineHeight * 0.95F - thickness, content_.x + content_.width - p.x + 1.0F, thickness), color);
        p.y += std::ceil(lineHeight);
        p.x = content_.x;
    }
    // The last line, or the only one if both ends share a line. After the loop p.x is the left
    // edge of the content, otherwise it is still the start of the range.
    DrawRect(state, Rectf(p.x, p.y + lineHeight * 0.95F - thickness, q.x - p.x + 1.0F, thickness), color);
    if (restore)
        SetGUIClipRect(state.m_CanvasGUIState.GetVisibleRect());
}

void GUIStyle::DrawCursor(GUIState& state, const Rectf& rect, GUIContent& content, int index, const ColorRGBAf& cursorColor)
{
    if (state.m_OnGUIState.m_Enabled == 0)
        return;
    const Vector2f p = GetCursorPixelPosition(rect, content, index);
    // Sets no clip of its own, so the caret is drawn under whatever clip is current. The clip
    // offset is taken out as in DrawTextSelection.
    DrawRect(state, Rectf(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y, 1.0F, GetLineHeight()), Mul(cursorColor, state.m_OnGUIState.m_Color));
}

// --- Layout -----------------------------------------------------------------

void GUIStyle::CalcContentRects(const Rectf& c, Vector2f image, const Vector2f& text, Rectf& imageRect, Rectf& textRect, float& totalWidth,
                                float& totalHeight, int imagePosition, int alignment, const Vector2f& offset)
{
    Vector2f total(0, 0);
    // The fixed icon size replaces the real one only if both sides are set, and not for a missing
    // image, which would otherwise take up room.
    if (image.x > 0.0F && s_GUIStyleIconSizeX != 0.0F && s_GUIStyleIconSizeY != 0.0F)
        image = Vector2f(s_GUIStyleIconSizeX, s_GUIStyleIconSizeY);
    switch (imagePosition)
    {
        case kTextureImagePositionLeft:
            if (image.x > 0.0F)
            {
                // Text has first claim on the width and the image only ever shrinks. With content
                // 100 by 20, an image of 64 by 64 and text 60 wide, the scale is min(20/64, 40/64)
                // = 0.3125 and the image becomes 20 by 20. Text wider than the content gives a
                // scale of 0, and the image disappears.
                const float scale = std::min(1.0F, std::max(0.0F, std::min(c.height / image.y, (c.width - text.x) / image.x)));
                image = Vector2f(Round(image.x * scale), Round(image.y * scale));
            }
            total = Vector2f(image.x + text.x, std::max(image.y, text.y));
            break;
        case kImageAbove:
            if (image.x > 0.0F)
            {
                // The same rule with the axes swapped: here the text takes its share of the height
                // first.
                const float scale = std::min(1.0F, std::max(0.0F, std::min(c.width / image.x, (c.height - text.y) / image.y)));
                image = Vector2f(Round(image.x * scale), Round(image.y * scale));
            }
            total = Vector2f(std::max(image.x, text.x), image.y + text.y);
            break;
        case kImageOnly:
            if (image.x > 0.0F)
            {
                const float scale = std::min(1.0F, std::min(c.width / image.x, c.height / image.y));
                image = Vector2f(Round(image.x * scale), Round(image.y * scale));
            }
            total = image;
            break;
        default:
            total = text;
            break;
    }
    float h = 0, v = 0;
    if (alignment > 0 && alignment <= 8)
    {
        // Turns the 3 by 3 alignment into fractions of the free space: 5 gives h = 1 and v = 0.5,
        // right and middle. Zero and values out of range stay at the top left.
        h = (alignment % 3) * 0.5F;
        v = (alignment / 3) * 0.5F;
    }
    // The free space is negative when the content is too large, so centred content sticks out
    // evenly on both sides: 140 in a width of 100 starts 20 to the left.
    const float x = Round(c.x + (c.width - total.x) * h + offset.x);
    const float y = Round(c.y + (c.height - total.y) * v + offset.y);
    imageRect = Rectf(0, 0, 0, 0);
    textRect = Rectf(0, 0, 0, 0);
    switch (imagePosition)
    {
        case kTextureImagePositionLeft:
            if (image.x > 0.0F)
                imageRect = Rectf(x, y + (total.y - image.y) * 0.5F, image.x, image.y);
            // Text beside an image starts one unit after it. Both are centred vertically on the
            // taller of the two.
            if (text.x > 0.0F)
                textRect = Rectf(image.x > 0.0F ? x + image.x + 1.0F : x, y + (total.y - text.y) * 0.5F, text.x, text.y);
            break;
        case kImageAbove:
            if (image.x > 0.0F)
                imageRect = Rectf(Round(x + (total.x - image.x) * 0.5F), y, image.x, image.y);
            if (text.x > 0.0F)
                textRect = Rectf(Round(x + (total.x - text.x) * 0.5F), y + image.y, text.x, text.y);
            break;
        case kImageOnly:
            if (image.x > 0.0F)
                imageRect = Rectf(Round(x + (total.x - image.x) * 0.5F), y, image.x, image.y);
            break;
        default:
            if (text.x > 0.0F)
                textRect = Rectf(x, y, text.x, text.y);
            break;
    }
    // DrawContent compares these totals with the content rectangle to decide whether clipping is
    // needed.
    totalWidth = total.x;
    totalHeight = total.y;
}

namespace IMGUI
{
TextMeshGenerator* GetGenerator(const Rectf& rect, const UTF16String& text, Texture* image, PrivateFont* font, int alignment, bool wordWrap,
                                bool richText, const ColorRGBAf& color, float pixelsPerPoint, int fontSize, int fontStyle, int imagePosition)
{
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    if (module == nullptr)
        return nullptr;
    // Zero stands for no wrapping.
    float wrapWidth = 0.0F;
    if (wordWrap)
    {
        if (imagePosition == kImageOnly)
            return nullptr;
        wrapWidth = rect.width;
        if (imagePosition == kTextureImagePositionLeft && image != nullptr)
        {
            // An image to the left takes its width from the text before wrapping, shrunk to fit
            // the rectangle as in the layout. In a rectangle of 200 by 32 an image of 64 by 64 is
            // drawn 32 wide, which leaves 168 for the text.
            const float w = float(image->GetDataWidth()), h = float(image->GetDataHeight());
            float imageWidth;
            if (GUIStyle::s_GUIStyleIconSizeX != 0.0F)
                imageWidth = GUIStyle::s_GUIStyleIconSizeX;
            else
                imageWidth = std::floor(0.5F + w * std::min(1.0F, std::max(0.0F, std::min(rect.height / h, rect.width / w))));
            wrapWidth -= imageWidth;
        }
    }
    return module->TMGenGet(text, font, alignment, TextRenderingPrivate::kAuto, wrapWidth, kTabSize, 1.0F, richText, true,
                            ColorRGBA32(color), pixelsPerPoint, fontSize, fontStyle);
}
}

TextMeshGenerator* GUIStyle::GetGenerator(const Rectf& rect, GUIContent& content, const ColorRGBAf& color)
{
    // Measuring also works without a GUI state, at one pixel per point. The padding is removed
    // below, so callers must pass the outer rectangle.
    GUIState* state = GetGUIStatePtr();
    const float pixelsPerPoint = state != nullptr ? state->m_PixelsPerPoint : 1.0F;
    return IMGUI::GetGenerator(m_Padding.Remove(rect), content.m_Text, content.GetImage(), FontOf(GetCurrentFont()), m_Alignment, m_WordWrap,
                               m_RichText, color, pixelsPerPoint, m_FontSize, m_FontStyle, m_ImagePosition);
}

TextMeshGenerator* GUIStyle::GetGenerator(const Rectf& rect, GUIContent& content)
{
    // For callers that measure or place the cursor and so have no chosen state: the text colour of
    // the normal state is used.
    ColorRGBAf color = m_Normal.m_TextColor;
    if (GUIState* state = GetGUIStatePtr())
        color = DisabledAlpha(*state, Mul(Mul(state->m_OnGUIState.m_Color, state->m_OnGUIState.m_ContentColor), m_Normal.m_TextColor));
    return GetGenerator(rect, content, color);
}

namespace
{
    void BoundByHeight(Vector2f& size, float limit, const Vector2f& other)
    {
        // Fits size into what other leaves of the limit and keeps its proportions: 100 by 50 with
        // a limit of 40 and other.y = 10 becomes 60 by 30. The width must be scaled first, while
        // size.y still holds the old height.
        const float newHeight = limit - other.y;
        if (size.y > 0.0F)
            size.x *= newHeight / size.y;
        size.y = newHeight;
    }

    void BoundByWidth(Vector2f& size, float limit, const Vector2f& other)
    {
        const float newWidth = limit - other.x;
        if (size.x > 0.0F)
            size.y *= newWidth / size.x;
        size.x = newWidth;
    }
}

Vector2f GUIStyle::CalcSizeWithConstraints(GUIContent& content, const Vector2f& c)
{
    // With both sides fixed the content has no influence, so no text is generated.
    if (m_FixedWidth != 0.0F && m_FixedHeight != 0.0F)
        return Vector2f(m_FixedWidth, m_FixedHeight);
    Vector2f text(0, 0);
    if (content.m_Text.length > 0 && m_ImagePosition != kImageOnly)
        if (TextMeshGenerator* generator = GetGenerator(Rectf(0, 0, 0, 0), content))
            text = Vector2f(generator->GetBounds().width, generator->GetBounds().height);
    Vector2f image = ImageSizeOf(content, m_ImagePosition);
    Vector2f size;
    switch (m_ImagePosition)
    {
        case kTextureImagePositionLeft:
            if (image.x > 0.0F)
            {
                if (s_GUIStyleIconSizeX != 0.0F && s_GUIStyleIconSizeY != 0.0F)
                    image = Vector2f(s_GUIStyleIconSizeX, s_GUIStyleIconSizeY);
                // A constraint of 0 means no limit. The image has the full height to itself but
                // shares the width with the text, so just the width test adds text.x.
                const bool heightLimits = c.y > 0.0F && image.y > c.y;
                const bool widthLimits = c.x > 0.0F && image.x + text.x > c.x;
                if (heightLimits && widthLimits)
                {
                    // When both sides are too large, the tighter one decides. An image of 100 by
                    // 50 without text in 80 by 20 compares 0.4 with 0.8, so the height limits it
                    // and it becomes 40 by 20.
                    if (c.y / image.y < c.x / image.x)
                        BoundByHeight(image, c.y, Vector2f(0, 0));
                    else
                        BoundByWidth(image, c.x, text);
                }
                else if (heightLimits)
                    BoundByHeight(image, c.y, Vector2f(0, 0));
                else if (widthLimits)
                    BoundByWidth(image, c.x, text);
            }
            size = Vector2f(image.x + text.x, std::max(image.y, text.y));
            break;
        case kImageAbove:
            if (image.y > 0.0F)
            {
                // Image and text are stacked here, so this time it is the height they share.
                const bool heightLimits = c.y > 0.0F && image.y + text.y > c.y;
                const bool widthLimits = c.x > 0.0F && image.x > c.x;
                if (heightLimits && widthLimits)
                {
                    if (c.y / image.y < c.x / image.x)
                        BoundByHeight(image, c.y, text);
                    else
                        BoundByWidth(image, c.x, Vector2f(0, 0));
                }
                else if (heightLimits)
                    BoundByHeight(image, c.y, text);
                else if (widthLimits)
                    BoundByWidth(image, c.x, Vector2f(0, 0));
            }
            size = Vector2f(std::max(image.x, text.x), image.y + text.y);
            break;
        case kImageOnly:
            size = image;
            break;
        default:
            size = text;
            break;
    }
    // Empty content still gets the height of one line, so an empty text field does not collapse.
    // Image-only styles are left out, as they show no text.
    if (content.m_Text.length == 0 && content.GetImage() == nullptr && m_ImagePosition != kImageOnly)
        size.y = GetLineHeight();
    // A fixed side is the outer size and already includes the padding, which is added only to
    // measured sides.
    return Vector2f(m_FixedWidth != 0.0F ? m_FixedWidth : size.x + float(m_Padding.GetHorizontal()),
                    m_FixedHeight != 0.0F ? m_FixedHeight : size.y + float(m_Padding.GetVertical()));
}

Vector2f GUIStyle::CalcSize(GUIContent& content)
{
    return CalcSizeWithConstraints(content, Vector2f(0, 0));
}

float GUIStyle::CalcHeight(GUIContent& content, float width)
{
    if (m_FixedHeight != 0.0F)
        return m_FixedHeight;
    float text = 0.0F;
    // The text wraps at the width less the padding. The height of 1000 is just generous room,
    // because GetGenerator shrinks an image on the left to the rectangle's height when it works
    // out the wrap width.
    if (TextMeshGenerator* generator = GetGenerator(Rectf(0, 0, width, 1000), content))
        text = generator->GetBounds().height;
    Texture* imageTexture = content.GetImage();
    const float image = imageTexture != nullptr ? float(imageTexture->GetDataHeight()) : 0.0F;
    float height;
    // With text 30 high, an image 48 high and a vertical padding of 8, the result is 56 with the
    // image on the left and 86 with it above.
    switch (m_ImagePosition)
    {
        case kTextureImagePositionLeft: height = std::max(image, text); break;
        case kImageAbove: height = image + text; break;
        case kImageOnly: height = image; break;
        default: height = text; break;
    }
    return height + float(m_Padding.GetVertical());
}

void GUIStyle::CalcMinMaxWidth(GUIContent& content, float* minWidth, float* maxWidth)
{
    if (m_FixedWidth != 0.0F)
    {
        *minWidth = *maxWidth = m_FixedWidth;
        return;
    }
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    // Without a text module neither output is written, so callers should give both a value
    // beforehand.
    if (module == nullptr)
        return;
    GUIState* state = GetGUIStatePtr();
    const float pixelsPerPoint = state != nullptr ? state->m_PixelsPerPoint : 1.0F;
    // Asks for a wrap width of 0 even in a wrapping style, because the maximum is the width of the
    // text without added line breaks.
    TextMeshGenerator* generator = module->TMGenGet(content.m_Text, GetCurrentFont(), m_Alignment, TextRenderingPrivate::kAuto, 0.0F,
                                                    kTabSize, 1.0F, m_RichText, true, ColorRGBA32(ColorRGBAf(1, 1, 1, 1)), pixelsPerPoint,
                                                    m_FontSize, m_FontStyle);
    float maxW = generator != nullptr ? generator->GetBounds().width : 0.0F;
    // A wrapping style may be squeezed to 32 units, but its minimum never exceeds the text: a
    // width of 200 gives a minimum of 32, a width of 20 gives 20.
    float minW = m_WordWrap ? std::min(maxW, 32.0F) : maxW;
    if (Texture* image = content.GetImage())
    {
        const float w = float(image->GetDataWidth());
        if (m_ImagePosition == kImageAbove)
        {
            minW = std::max(minW, w);
            maxW = std::max(maxW, w);
        }
        else if (m_ImagePosition == kImageOnly)
            minW = maxW = w;
        else if (m_ImagePosition == kTextureImagePositionLeft)
        {
            // The image stands beside the text and does not wrap, so it adds its full width to
            // both limits.
            minW += w;
            maxW += w;
        }
    }
    *minWidth = minW + float(m_Padding.GetHorizontal());
    *maxWidth = maxW + float(m_Padding.GetHorizontal());
}

float GUIStyle::GetLineHeight()
{
    PrivateFont* font = FontOf(GetCurrentFont());
    if (font == nullptr)
        return 0.0F;
    const float spacing = font->GetLineSpacing();
    const int fontSize = font->GetFontSize();
    // Scales the font's own spacing to the style's size, with the size capped at 500: spacing 18
    // at font size 16 becomes 36 for a style size of 32. If either size is 0 the spacing is
    // returned as it is.
    if (m_FontSize != 0 && fontSize != 0)
        return spacing * float(std::min(m_FontSize, 500)) / float(fontSize);
    return spacing;
}

int GUIStyle::GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width)
{
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    if (module == nullptr)
        return 0;
    // The width passed in is the outer width of the control, so the padding comes off before
    // characters are counted.
    return module->FontGetNumCharactersThatFitWithinWidth(GetCurrentFont(), text, width - float(m_Padding.GetHorizontal()), m_FontSize,
                                                          uint32_t(m_FontStyle));
}

Vector2f GUIStyle::GetCursorPixelPosition(const Rectf& rect, GUIContent& content, int index)
{
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    TextMeshGenerator* generator = GetGenerator(rect, content);
    if (module == nullptr || generator == nullptr)
        return Vector2f(0, 0);
    const Vector2f p = module->TMGenGetCursorPosition(generator, m_Padding.Remove(rect), index);
    // Both offsets are part of the result, so callers that want the position without scrolling
    // subtract m_ClipOffset themselves. The failure result above is the plain origin, not the
    // corner of the rectangle.
    return Vector2f(p.x + m_ContentOffset.x + m_ClipOffset.x, p.y + m_ContentOffset.y + m_ClipOffset.y);
}

int GUIStyle::GetCursorStringIndex(const Rectf& rect, GUIContent& content, const Vector2f& position)
{
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    TextMeshGenerator* generator = GetGenerator(rect, content);
    if (module == nullptr || generator == nullptr)
        return 0;
    // Undoes the offsets GetCursorPixelPosition adds, and must change along with it. With a clip
    // offset of -30 and no content offset, a click at x = 50 is looked up at 80 in the text.
    const Vector2f p(position.x - m_ContentOffset.x - m_ClipOffset.x, position.y - m_ContentOffset.y - m_ClipOffset.y);
    return module->TMGenGetCursorIndexAtPosition(generator, m_Padding.Remove(rect), p);
}
