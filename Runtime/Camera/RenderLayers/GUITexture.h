#pragma once
// GUITexture (class 131): a texture drawn on screen by the GUI layer as a
// nine-slice box (borders in pixels keep their size when the box scales),
// tinted by its colour (in the vertices; the property sheet carries only the
// texture). Also the screen-space texture drawing that the immediate-mode
// GUI, the script call that draws a texture on screen, the software cursor
// and the splash screen use (DrawGUITexture, y downwards).
//
// Both draw with the material of the shader "Hidden/Internal-GUITexture"
// (made on first use, kept until class cleanup) unless given one; without
// that shader, or a texture, nothing is drawn. Main thread only.
#include <cmath>
#include <cstdint>
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class Material;
class Shader;
class ShaderPropertySheet;
class Texture;

class GUITexture : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUITexture, GUIElement, 131, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUITexture(const MemLabelId& label, ObjectCreationMode mode);
    ~GUITexture() override;

    static void CleanupClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    Texture* GetTexture() const;
    void SetTexture(Texture* texture);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    const Rectf& GetPixelInset() const { return m_PixelInset; }
    void SetPixelInset(const Rectf& inset) { m_PixelInset = inset; }
    // Left, right, top, bottom.
    void SetBorders(int left, int right, int top, int bottom);
    int GetLeftBorder() const { return m_LeftBorder; }
    int GetRightBorder() const { return m_RightBorder; }
    int GetTopBorder() const { return m_TopBorder; }
    int GetBottomBorder() const { return m_BottomBorder; }

private:
    void BuildSheet();

    PPtr<Texture> m_Texture;
    ColorRGBAf m_Color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    Rectf m_PixelInset = Rectf(0, 0, 0, 0);
    int m_LeftBorder = 0, m_RightBorder = 0, m_TopBorder = 0, m_BottomBorder = 0;
    ShaderPropertySheet* m_Sheet = nullptr;
    int m_CachedWidth = 0, m_CachedHeight = 0, m_CachedMipLimit = 0;
};

// Pixel snapping of GUI geometry: floor(x + 0.5).
inline float GUIPixelRound(float x);

// A grid of columns x rows vertices (each row's x ascending, rows in the
// order given) and its two triangles per cell: for the cell whose first
// vertex is i, (i, i+columns, i+1) and (i+1, i+columns, i+columns+1).
// columns and rows are 2 or 4.
void BuildGUIGrid(int columns, int rows, const float* xs, const float* ys, const float* us, const float* vs, const ColorRGBA32& color,
                  PostLayerVertex* vertices, uint16_t* indices);
enum { kGUINineSliceVertices = 16, kGUINineSliceIndices = 54 };

// The scale with which a GUI samples the texture: less than 1 where the
// device holds a power-of-two padded copy of a non-power-of-two texture.
Vector2f CalculateGUITextureScale(const Texture& texture);
// The same from the sizes: the data size, the device's size, the shift of
// the master texture limit (0 without mip maps) and whether the device pads.
Vector2f CalculateGUITextureScale(int dataWidth, int dataHeight, int gpuWidth, int gpuHeight, int mipShift, bool padded);
// Puts the texture into "_MainTex" of the sheet, with the scale above, when
// the sheet has that property.
void HandleGUITextureProps(ShaderPropertySheet& sheet, Texture* texture);

// The GUI texture material (null without the shader "Hidden/Internal-GUITexture").
Material* GetGUITextureMaterial();

// Screen-space drawing, y downwards. A null texture is an error ("DrawGUITexture: texture is null").
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, float borderScale, const ColorRGBA32& color, Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, const ColorRGBA32& color, Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, int leftBorder, int rightBorder, int topBorder, int bottomBorder,
                    const ColorRGBA32& color, Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const ColorRGBA32& color, Material* material);

inline float GUIPixelRound(float x)
{
    return std::floor(x + 0.5f);
}
