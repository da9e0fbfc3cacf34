#pragma once
// The Flare asset (class 121): what a lens flare looks like. One texture
// holds several images in a fixed layout; each element is one camera-facing
// quad at a point on the line from the flare to the centre of the view, with
// its own image, size, colour and behaviour. This unit also turns the
// elements of visible flares into vertices (the flare manager's geometry job).
//
// Stored flares are outside data: a geometry job takes at most
// kMaxFlareElements elements, so a loaded asset with more keeps the first of
// them and says so once. Main thread only; the geometry job reads only its
// own record.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Texture;

enum { kMaxFlareElements = 64 };

class Flare : public NamedObject
{
    REGISTER_DERIVED_CLASS(Flare, NamedObject, 121, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct FlareElement
    {
        uint32_t m_ImageIndex = 0;
        // 0 at the flare, 1 at the centre of the view, beyond 1 past it.
        float m_Position = 0.0f;
        float m_Size = 0.5f;
        ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 0);
        // Multiply by the lens flare's colour.
        bool m_UseLightColor = true;
        // Turn the quad towards the view centre.
        bool m_Rotate = false;
        // Scale the size by the flare's intensity.
        bool m_Zoom = true;
        // With m_UseLightColor, scale the colour by the intensity.
        bool m_Fade = true;

        static const char* GetTypeString() { return "FlareElement"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_ImageIndex, "m_ImageIndex", 2048);
            transfer.Transfer(m_Position, "m_Position", 2048);
            transfer.Transfer(m_Size, "m_Size", 2048);
            transfer.Transfer(m_Color, "m_Color", 2048);
            transfer.Transfer(m_UseLightColor, "m_UseLightColor");
            transfer.Transfer(m_Rotate, "m_Rotate");
            transfer.Transfer(m_Zoom, "m_Zoom");
            transfer.Transfer(m_Fade, "m_Fade");
        }
    };

    Flare(const MemLabelId& label, ObjectCreationMode mode);
    ~Flare() override {}

    void Reset() override;
    // Keeps at most kMaxFlareElements elements (one warning when it cut).
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    Texture* GetTexture() const;
    PPtr<Texture> GetTexturePPtr() const { return m_FlareTexture; }
    void SetTexture(Texture* texture);
    int GetTextureLayout() const { return m_TextureLayout; }
    void SetTextureLayout(int layout) { m_TextureLayout = layout; }
    const std::vector<FlareElement>& GetElements() const { return m_Elements; }
    std::vector<FlareElement>& GetElements() { return m_Elements; }
    bool GetUseFog() const { return m_UseFog; }
    void SetUseFog(bool useFog) { m_UseFog = useFog; }

private:
    PPtr<Texture> m_FlareTexture;
    int m_TextureLayout = 0;
    std::vector<FlareElement> m_Elements;
    bool m_UseFog = true;
};

// One image of a texture layout: u across, t down (v = 1 - t).
struct FlareImageRect
{
    float uMin, uMax, tMin, tMax;
};
// The rectangle of image index of the layout, inset by the half texel (hx, hy).
FlareImageRect CalculateFlareImageRect(int layout, uint32_t index, float hx, float hy);

// One element of a visible flare as a geometry job reads it.
struct FlareGeometryElement
{
    Flare::FlareElement element;
    float intensity;
    ColorRGBAf color;
    int layout;
    // The flare's camera-space position (z negative in front).
    Vector3f position;
    float halfTexelX, halfTexelY;
};

// A geometry job's record: up to kMaxFlareElements elements, four vertices each.
struct FlareManagerGeometryJob
{
    GeometryJobData header;
    FlareGeometryElement elements[kMaxFlareElements];
    Matrix4x4f cameraToWorld;
    int elementCount = 0;
    int quadCount = 0;
};

// The four vertices of one element, in quad order; linear: convert the
// colour to linear space after it was made.
void BuildFlareElementQuad(const FlareGeometryElement& e, const Matrix4x4f& cameraToWorld, bool linear, PostLayerVertex out[4]);
// The colour of an element with the given intensity, before any linear conversion.
ColorRGBA32 CalculateFlareElementColor(const Flare::FlareElement& element, const ColorRGBAf& flareColor, float intensity);
