/*
 * Bakes a sky material into a spherical-harmonics probe by rendering, reading back and integrating
 * six cube faces. BakeAmbientProbe sets up the frame, target and camera, then for each face draws
 * the sky, converts the pixels to linear RGB and passes them to AddFace, which evaluates the basis
 * per texel and adds the weighted sum to the probe. The camera setup and AddFace must agree on
 * face orientation, field of view and row order, since AddFace rebuilds each texel's direction
 * from its indices alone.
 */
#include "Runtime/Graphics/AmbientProbeBaker.h"
#include <cmath>
#include <vector>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
    const int kHalfFloatRenderTextureFormat = 2, kDefaultRenderTextureFormat = 0;
    const int kDepthFormat = 1;
    const float kPi = 3.14159265358979f;

    // Ends the frame the bake began (only that one).
    struct FrameScope
    {
        GfxDevice& device;
        bool began = false;
        explicit FrameScope(GfxDevice& d) : device(d) {}
        ~FrameScope()
        {
            // Runs on each return path after the frame was begun, and leaves a frame that the
            // caller had already open.
            if (began)
                device.EndFrame();
        }
    };

}

int AmbientProbeBaker::GetSixPassFacePass(int face)
{
    // Indexed by cube face, so face 0 draws with pass 2 and face 4 with pass 0. A face outside 0
    // to 5 falls back to pass 0.
    static const int kPasses[6] = { 2, 3, 4, 5, 0, 1 };
    return face >= 0 && face < 6 ? kPasses[face] : 0;
}

void AmbientProbeBaker::EvaluateBasis(const Vector3f& d, float out[SphericalHarmonicsL2::kCoefficientCount])
{
    // Order and signs must match kNormalizationConstants, because AddFace multiplies the two index
    // by index. For the direction (0, 1, 0), out[1] is -0.4886025 and out[8] is -0.5462742.
    out[0] = 0.2820948f;
    out[1] = -0.4886025f * d.y;
    out[2] = 0.4886025f * d.z;
    out[3] = -0.4886025f * d.x;
    out[4] = 1.0925485f * d.x * d.y;
    out[5] = -1.0925485f * d.y * d.z;
    // The average of z squared over the sphere is 1/3, so subtracting it keeps a uniform sky out
    // of this term.
    out[6] = 0.9461747f * (d.z * d.z - 1.0f / 3.0f);
    out[7] = -1.0925485f * d.x * d.z;
    out[8] = 0.5462742f * (d.x * d.x - d.y * d.y);
}

void AmbientProbeBaker::AddFace(const float* rgb, int n, const Vector3f basis[3], SphericalHarmonicsL2& probe)
{
    // The face is summed separately because its scale depends on the total weight, known only
    // after the last texel.
    SphericalHarmonicsL2 face;
    face.SetZero();
    double weightSum = 0.0;
    // Samples sit at texel centres: for n = 128 they run from -0.9921875 to 0.9921875 in steps of
    // 0.015625. n must be at least 2, since the step divides by n - 1.
    const float step = 2.0f * (1.0f - 1.0f / float(n)) / float(n - 1);
    const float first = 1.0f / float(n) - 1.0f;
    float values[SphericalHarmonicsL2::kCoefficientCount];
    for (int j = 0; j < n; ++j)
    {
        const float v = first + float(j) * step;
        for (int i = 0; i < n; ++i)
        {
            const float u = first + float(i) * step;
            const float h = 1.0f + u * u + v * v;
            // Texels near a corner cover less solid angle: the weight is about 4 at the face
            // centre (h near 1) and about 0.77 at a corner (h near 3). The factor 4 cancels when
            // the sum is divided by weightSum.
            const float w = 4.0f / (h * std::sqrt(h));
            // The face looks along minus basis[2], matching the bake's view matrix, whose rows are
            // these same three vectors.
            Vector3f direction = basis[0] * u + basis[1] * v - basis[2];
            direction = direction / Magnitude(direction);
            EvaluateBasis(direction, values);
            // Pixels are tightly packed: with n = 128, texel i = 2 of row j = 1 starts at float
            // 390.
            const float* c = rgb + (size_t(j) * size_t(n) + size_t(i)) * 3;
            for (int channel = 0; channel < 3; ++channel)
            {
                float* coefficients = face.GetPtr(channel);
                for (int k = 0; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
                    coefficients[k] += values[k] * c[channel] * w;
            }
            weightSum += w;
        }
    }
    for (int channel = 0; channel < 3; ++channel)
    {
        float* coefficients = face.GetPtr(channel);
        for (int k = 0; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
            coefficients[k] *= SphericalHarmonicsL2::kNormalizationConstants[k];
    }
    // Dividing by weightSum makes the face count for 4 pi / 6, a sixth of the sphere, whatever n
    // is, so six calls cover the sphere once.
    probe.AddWeighted(face, float((4.0 * kPi / weightSum) / 6.0));
}

bool AmbientProbeBaker::BakeAmbientProbe(Material* material, SphericalHarmonicsL2& probe, float intensity)
{
    probe.SetZero();
    if (material == nullptr || !IsGfxDevice())
        return false;
    GfxDevice& device = GetGfxDevice();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.supportsRenderTextures)
        return false;
    FrameScope frame(device);
    if (!device.IsInsideFrame())
    {
        device.BeginFrame();
        // Set before the validity check, so the early return below still ends the frame.
        frame.began = true;
        if (!device.IsValidState())
            return false;
    }
    const int n = kFaceSize;
    RenderBufferManager& buffers = GetRenderBufferManager();
    RenderTexture* target = nullptr;
    bool floatImage = false;
    if (caps.SupportsRenderTextureFormat(kHalfFloatRenderTextureFormat))
    {
        target = buffers.GetTempBuffer(n, n, kDepthFormat, kHalfFloatRenderTextureFormat, 0, kRTReadWriteDefault, 0, 1);
        floatImage = target != nullptr;
    }
    // Reached both when half-float is unsupported and when that allocation failed; floatImage is
    // false in either case, so the image uses 8-bit channels.
    if (target == nullptr)
        target = buffers.GetTempBuffer(n, n, kDepthFormat, kDefaultRenderTextureFormat, 0, kRTReadWriteDefault, 0, 1);
    if (target == nullptr)
        return false;
    Image image(n, n, floatImage ? kTexFormatARGBFloat : kTexFormatARGB32);

    RenderTexture* previousTarget = RenderTexture::GetActive(0);
    {
        // The inner block makes savedMatrices go out of scope before the previous target becomes
        // active again.
        DeviceMVPMatricesState savedMatrices;
        RenderTexture::SetActive(target);
        device.SetUserBackfaceMode(true);
        Matrix4x4f projection;
        // A 90 degree square view spans -1 to 1 in both axes at distance 1, which is the u and v
        // range AddFace assumes.
        projection.SetPerspective(90.0f, 1.0f, 0.1f, 10.0f);
        device.SetProjectionMatrix(projection);

        // The sun's direction for skies that draw one; no sun colour.
        Vector3f sunDirection(0, 0, -1);
        // Without settings or a sun, the direction stays (0, 0, -1).
        if (RenderSettings* settings = GetRenderSettingsPtr())
            if (Light* sun = settings->GetSun())
                sunDirection = sun->GetLightData().m_LocalToWorld.MultiplyVector3(Vector3f(0, 0, -1));
        BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
        values.vectors[GetBuiltinVectorIndex("_WorldSpaceLightPos0")] = Vector4f(sunDirection.x, sunDirection.y, sunDirection.z, 0.0f);
        values.vectors[GetBuiltinVectorIndex("_LightColor0")] = Vector4f(0, 0, 0, 0);

        const bool sixPasses = material->GetPassCount() == 6;
        const bool linear = GetActiveColorSpace() == 1;
        std::vector<float> rgb(size_t(n) * size_t(n) * 3);
        for (int face = 0; face < 6; ++face)
        {
            Matrix4x4f view = Matrix4x4f::identity;
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    view.Get(row, column) = (&kCubemapOrthoBases[face][row].x)[column];
            device.SetViewMatrix(view);
            device.Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
            // A material with six passes has one pass per face; with any other count the whole sky
            // is drawn for each view.
            if (sixPasses)
                Skybox::RenderSingleFace(material, GetSixPassFacePass(face));
            else
                Skybox::RenderAllFaces(material);
            // A face that cannot be read back adds nothing to the probe, and the loop goes on with
            // the next one.
            if (!device.ReadbackImage(image, 0, 0, n, n, 0, 0))
                continue;
            // AddFace takes row 0 as the bottom, where v is lowest, so images stored the other way
            // up are flipped first.
            if (!caps.usesOpenGLTextureCoords)
                image.FlipImageY();
            const int format = image.GetFormat();
            if (format != kTexFormatARGB32 && format != kTexFormatARGBFloat)
                continue;
            for (int j = 0; j < n; ++j)
            {
                // Rows are stepped by the image's own row size, which need not equal the packed
                // width used for rgb.
                const uint8_t* row = image.GetImageData() + size_t(j) * size_t(image.GetRowBytes());
                for (int i = 0; i < n; ++i)
                {
                    float* c = &rgb[(size_t(j) * size_t(n) + size_t(i)) * 3];
                    for (int channel = 0; channel < 3; ++channel)
                    {
                        // ARGB: red, green and blue follow alpha.
                        if (format == kTexFormatARGBFloat)
                        {
                            const float value = reinterpret_cast<const float*>(row)[i * 4 + 1 + channel];
                            // Intensity is applied to the gamma value in both colour spaces, so
                            // doubling it more than doubles the linear result. A linear project's
                            // pixels are therefore converted to gamma first and back afterwards.
                            c[channel] = linear ? GammaToLinearSpace(intensity * LinearToGammaSpace(value)) : GammaToLinearSpace(intensity * value);
                        }
                        else
                            c[channel] = GammaToLinearSpace(intensity / 255.0f * float(row[i * 4 + 1 + channel]));
                    }
                }
            }
            AddFace(rgb.data(), n, kCubemapOrthoBases[face], probe);
        }
        device.SetUserBackfaceMode(false);
    }
    // The earlier target is made active first, so the temporary one is no longer in use when it is
    // released.
    RenderTexture::SetActive(previousTarget);
    buffers.ReleaseTempBuffer(target);
    return true;
}
