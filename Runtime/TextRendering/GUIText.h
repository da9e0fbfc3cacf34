#pragma once
// GUIText (class 132): screen-space text drawn by the camera's GUI layer.
// Its text is laid out by the text-mesh cache and drawn either in viewport
// units scaled by the font's pixel scale, or pixel-exact at the transform's
// viewport position plus a pixel offset. A missing font or material falls
// back to the built-in font and its material. Stored fields are outside
// data: non-finite values, and anchors and alignments outside their ranges,
// read as the defaults. Main thread.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class Material;

namespace TextRenderingPrivate
{
class Font;
class TextMeshGenerator;

class GUIText : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUIText, GUIElement, 132, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIText(const MemLabelId& label, ObjectCreationMode mode);
    ~GUIText() override;
    void Reset() override;

    void RenderGUIElement(const Rectf& screen) override;
    Rectf GetScreenRect(const Rectf& screen) override;

    Font* GetFont() const;
    void SetFont(PPtr<Font> font) { m_Font = font; }
    Material* GetMaterial() const;
    void SetMaterial(Material* material);
    // False (both null) when neither the element nor the built-in font has them.
    bool GetFontAndMaterial(Font*& font, Material*& material) const;

    const core::string& GetText() const { return m_Text; }
    void SetText(const core::string& text) { m_Text = text; }
    short GetAnchor() const { return m_Anchor; }
    void SetAnchor(short anchor) { m_Anchor = anchor; }
    short GetAlignment() const { return m_Alignment; }
    void SetAlignment(short alignment) { m_Alignment = alignment; }
    Vector2f GetPixelOffset() const { return m_PixelOffset; }
    void SetPixelOffset(const Vector2f& offset) { m_PixelOffset = offset; }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size) { m_TabSize = size; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size) { m_FontSize = size; }
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style) { m_FontStyle = style; }
    ColorRGBA32 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA32 color) { m_Color = color; }
    bool GetPixelCorrect() const { return m_PixelCorrect; }
    void SetPixelCorrect(bool pixelCorrect) { m_PixelCorrect = pixelCorrect; }
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText) { m_RichText = richText; }
    PPtr<Font> GetFontPPtr() const { return m_Font; }
    PPtr<Material> GetMaterialPPtr() const { return m_Material; }

    // The laid-out text and its offset (ox, oy) in the rectangle (0, 0, -W, 2H).
    TextMeshGenerator* Generate(Font& font, Vector2f& offset) const;
    // The view matrix the text is drawn with on a screen of that size, from
    // the generator's offset; projection gets the viewport projection of the
    // non-pixel-correct mode (pixel-correct drawing loads the pixel matrix).
    Matrix4x4f GetTextMatrix(const Rectf& screen, const Font& font, const TextMeshGenerator& generator, Vector2f offset,
                             Matrix4x4f& projection) const;

private:
    void SanitizeStoredFields();

    core::string m_Text;
    short m_Anchor;
    short m_Alignment;
    Vector2f m_PixelOffset;
    float m_LineSpacing;
    float m_TabSize;
    PPtr<Font> m_Font;
    PPtr<Material> m_Material;
    int m_FontSize;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    bool m_PixelCorrect;
    bool m_RichText;
};
}
