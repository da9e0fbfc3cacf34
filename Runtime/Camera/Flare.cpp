/*
 * Holds the look of a lens flare and turns one element at a time into four coloured, textured
 * vertices. Loading cuts the element list to what one geometry record can hold. For drawing,
 * BuildFlareElementQuad gets the texture rectangle from CalculateFlareImageRect and the colour
 * from CalculateFlareElementColor, then moves the quad from camera space to world space. These
 * functions read only their arguments, so a job can call them on its own copies.
 */
#include "Runtime/Camera/Flare.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Below this distance from the view axis a flare has no direction of its own.
    const float kFlareAxisEpsilon = 0.00001f;
    // Sizes are in hundredths of the depth, so the quad keeps its size on screen.
    const float kFlareSizeScale = 0.01f;
    // A rotated quad's half axes reach its corners.
    const float kFlareRotatedScale = 1.4f;
}

Flare::Flare(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    m_Elements.resize(1);
}

template<class TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FlareTexture, "m_FlareTexture", 2048);
    transfer.Transfer(m_TextureLayout, "m_TextureLayout", 2048);
    transfer.Transfer(m_Elements, "m_Elements", 2048);
    transfer.Transfer(m_UseFog, "m_UseFog");
}

IMPLEMENT_OBJECT_SERIALIZE(Flare)

void Flare::Reset()
{
    Super::Reset();
    m_FlareTexture = PPtr<Texture>();
    m_TextureLayout = 0;
    m_Elements.assign(1, FlareElement());
    m_UseFog = true;
}

void Flare::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_Elements.size() > size_t(kMaxFlareElements))
    {
        WarningStringMsg("Flare '%s' has %u elements; only the first %d are drawn", GetName(), unsigned(m_Elements.size()), int(kMaxFlareElements));
        m_Elements.resize(kMaxFlareElements);
    }
}

Texture* Flare::GetTexture() const
{
    return dynamic_pptr_cast<Texture*>(m_FlareTexture);
}

void Flare::SetTexture(Texture* texture)
{
    m_FlareTexture = texture;
}

FlareImageRect CalculateFlareImageRect(int layout, uint32_t index, float hx, float hy)
{
    FlareImageRect r;
    if (layout == 0)
    {
        if (index == 0)
            return FlareImageRect{ hx, 1.0f - hx, hy, 0.5f - hy };
        // Index 0 has returned, so the unsigned subtraction cannot wrap. Index 4 gives column 1,
        // row 1: u from 0.5 to 1 and t from 0.75 to 1, before the inset.
        const float c = float((index - 1) % 2), row = float((index - 1) / 2);
        return FlareImageRect{ 0.5f * c + hx, 0.5f * (c + 1) - hx, 0.5f + 0.25f * row + hy, 0.5f + 0.25f * (row + 1) - hy };
    }
    if (layout == 1)
    {
        // The large and the two medium images touch the texture's left edge,
        // and the large and medium images its upper edge, without inset.
        if (index == 0)
            return FlareImageRect{ 0.0f, 1.0f - hx, 0.0f, 0.5f - hy };
        if (index == 1)
            return FlareImageRect{ 0.0f, 0.5f - hx, 0.5f, 0.75f - hy };
        if (index == 2)
            return FlareImageRect{ 0.0f, 0.5f - hx, 0.75f, 1.0f - hy };
        const float c = float((index - 3) % 2), row = float((index - 3) / 2);
        return FlareImageRect{ 0.5f + 0.25f * c + hx, 0.5f + 0.25f * (c + 1) - hx, 0.5f + 0.125f * row + hy, 0.5f + 0.125f * (row + 1) - hy };
    }
    // Layouts from 2 on: a grid of N x N images. Layouts below 0 are not
    // stored by anything; they read as the single image of layout 2.
    const uint32_t n = layout >= 2 ? uint32_t(layout - 1) : 1u;
    // Layout 4 is a 3 x 3 grid, where index 5 is column 2, row 1: u from 2/3 to 1 and t from 1/3
    // to 2/3.
    const float c = float(index % n), row = float(index / n), size = float(n);
    r = FlareImageRect{ c / size + hx, (c + 1) / size - hx, row / size + hy, (row + 1) / size - hy };
    return r;
}

ColorRGBA32 CalculateFlareElementColor(const Flare::FlareElement& element, const ColorRGBAf& flareColor, float intensity)
{
    // The colours are multiplied as gamma values, so the intensity is converted to match; any
    // linear conversion follows on the finished bytes.
    const float g = LinearToGammaSpace(intensity);
    ColorRGBAf color = element.m_Color;
    // Intensity is left out only when the light colour is used without fading. An element with
    // just its own colour is scaled whatever m_Fade says.
    if (element.m_UseLightColor)
    {
        color = ColorRGBAf(color.r * flareColor.r, color.g * flareColor.g, color.b * flareColor.b, color.a * flareColor.a);
        if (element.m_Fade)
            color = color * g;
    }
    else
        color = color * g;
    return ColorRGBA32(color);
}

void BuildFlareElementQuad(const FlareGeometryElement& e, const Matrix4x4f& cameraToWorld, bool linear, PostLayerVertex out[4])
{
    const Vector3f& p = e.position;
    const float d = std::sqrt(p.x * p.x + p.y * p.y);
    float dx = 1.0f, dy = 0.0f;
    // On the axis d would be a zero divisor, so the direction stays (1, 0). Elsewhere (3, 4) gives
    // d = 5 and the direction (0.6, 0.8).
    if (d > kFlareAxisEpsilon)
    {
        dx = p.x / d;
        dy = p.y / d;
    }
    const FlareImageRect rect = CalculateFlareImageRect(e.layout, e.element.m_ImageIndex, e.halfTexelX, e.halfTexelY);
    // z is negative in front of the camera, so s is too: size 50 at z = -10 gives -5. The sign
    // passes through a and b to all four corners.
    float s = e.element.m_Size * p.z * kFlareSizeScale;
    if (e.element.m_Zoom)
        s *= e.intensity;
    float a = s, b = s;
    if (e.element.m_Rotate)
    {
        // The third corner now lies on the line through (dx, dy), 1.4 times s from the centre. An
        // unrotated quad's corners are the square root of 2 times s away, so turning hardly
        // changes the size.
        a = kFlareRotatedScale * s * dx;
        b = kFlareRotatedScale * s * dy;
    }
    ColorRGBA32 color = CalculateFlareElementColor(e.element, e.color, e.intensity);
    if (linear)
        color = GammaBytesToLinear(color);
    // Only x and y move towards the axis; the depth stays. With p.x = 4, position 0 gives 4,
    // position 1 gives 0, and position 1.5 gives -2, across the centre.
    const float along = 1.0f - e.element.m_Position;
    const Vector3f w = cameraToWorld.MultiplyPoint3(Vector3f(along * p.x, along * p.y, p.z));
    const Vector3f cameraPosition(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    Vector3f x, y, z;
    CameraFacingBasis(cameraPosition - w, x, y, z);
    out[0] = PostLayerVertex{ w - x * a - y * b, color, rect.uMin, 1.0f - rect.tMin };
    out[1] = PostLayerVertex{ w + x * b - y * a, color, rect.uMax, 1.0f - rect.tMin };
    out[2] = PostLayerVertex{ w + x * a + y * b, color, rect.uMax, 1.0f - rect.tMax };
    out[3] = PostLayerVertex{ w - x * b + y * a, color, rect.uMin, 1.0f - rect.tMax };
}

void RegisterClass_Flare()
{
    RegisterInitializeClassCallback(Flare::GetClassIDStatic(), &Flare::RegisterClass, nullptr, nullptr, nullptr);
}
