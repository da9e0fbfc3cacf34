/*
 * Renders what surrounds a reflection probe into a render texture by steering the one camera the
 * probe manager owns, then hands the texture pair to the GPU convolution. Render picks the cube or
 * card path by the probe's type; both place the camera, apply the probe's settings to it and
 * render at once. Since probes share that camera, each path sets the projection and transform it
 * depends on. Global state such as the sun disc and the shadow distance is changed through scope
 * objects that restore it on leaving. Convolve works on the first texture's mip chain, so it comes
 * after the faces have been rendered.
 */
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation kReflectionProbeRenderMarker("ReflectionProbes.RenderProbe");

    // The sky disc would otherwise show in every reflection.
    class ProbeDisableSunScope
    {
    public:
        // The previous value is remembered rather than assumed false, so a sun already disabled
        // outside the scope stays disabled after it.
        ProbeDisableSunScope() : m_Previous(Skybox::m_DisableSun) { Skybox::m_DisableSun = true; }
        ~ProbeDisableSunScope() { Skybox::m_DisableSun = m_Previous; }

    private:
        bool m_Previous;
    };

    // The probe's shadow distance while it renders; the quality level's again afterwards.
    class ProbeShadowDistanceScope
    {
    public:
        explicit ProbeShadowDistanceScope(float distance) : m_Settings(GetQualitySettingsPtr()), m_Previous(0.0f)
        {
            // Without quality settings the scope does nothing, and the destructor makes the same
            // check.
            if (m_Settings == nullptr)
                return;
            // Has to be read before the next line replaces the current distance.
            m_Previous = m_Settings->GetCurrent().shadowDistance;
            m_Settings->SetShadowDistanceTemporarily(distance);
        }
        ~ProbeShadowDistanceScope()
        {
            if (m_Settings != nullptr)
                m_Settings->SetShadowDistanceTemporarily(m_Previous);
        }

    private:
        QualitySettings* m_Settings;
        float m_Previous;
    };

    // The background colour as an 8-bit target stores it, opaque.
    ColorRGBAf ProbeRoundedBackground(const ColorRGBAf& color)
    {
        // Clamps to 0..1 and rounds to the nearest of 255 steps: 0.5 becomes floor(128.0) / 255,
        // about 0.50196, and 1.2 becomes 1.
        const auto round8 = [](float v) { return std::floor(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f) / 255.0f; };
        return ColorRGBAf(round8(color.r), round8(color.g), round8(color.b), 1.0f);
    }

    // Copies the settings cube and card probes have in common. Position, projection, aspect and
    // target differ between the two and are left to the callers.
    void ApplyProbeCameraSettings(Camera& camera, const ReflectionProbe& probe, bool useOcclusionCulling)
    {
        camera.SetNear(probe.GetNearClip());
        camera.SetFar(probe.GetFarClip());
        camera.SetClearFlags(int(probe.GetClearFlags()));
        camera.SetBackgroundColor(ProbeRoundedBackground(probe.GetBackgroundColor()));
        camera.SetCullingMask(probe.GetCullingMask());
        camera.SetOcclusionCulling(useOcclusionCulling);
    }

    // Stands in for culling when there is no probe: with an empty visible list no scene object is
    // drawn and the sky clear is all that remains.
    void EmptyProbeVisibleList(const SceneNode*, const AABB*, IndexList& list, void*)
    {
        list.size = 0;
    }
}

ProbeRenderer::ProbeRenderer()
    : m_Free(true), m_FirstTexture(nullptr), m_SecondTexture(nullptr), m_FirstID(0), m_SecondID(0), m_OwnsTextures(false)
{
}

// The IDs are taken while the textures are known to exist, as DestroyTextures can't ask a texture
// for its ID once it may be gone.
ProbeRenderer::ProbeRenderer(RenderTexture* first, RenderTexture* second, bool ownsTextures)
    : m_Free(false), m_FirstTexture(first), m_SecondTexture(second), m_FirstID(first != nullptr ? first->GetInstanceID() : 0),
      m_SecondID(second != nullptr ? second->GetInstanceID() : 0), m_OwnsTextures(ownsTextures)
{
}

void ProbeRenderer::DestroyTextures()
{
    if (m_OwnsTextures)
    {
        // The ID is looked up and the result compared with the pointer, which is not dereferenced
        // for it. If the texture was destroyed elsewhere, the lookup no longer yields this object
        // and nothing is destroyed twice.
        if (m_FirstTexture != nullptr && InstanceIDToObject(m_FirstID) == m_FirstTexture)
            DestroySingleObject(m_FirstTexture);
        // One texture may fill both places, in which case it was dealt with above.
        if (m_SecondTexture != nullptr && m_SecondTexture != m_FirstTexture && InstanceIDToObject(m_SecondID) == m_SecondTexture)
            DestroySingleObject(m_SecondTexture);
    }
    // Forgetting the pointers makes a second call do nothing, whoever owns the textures.
    m_FirstTexture = nullptr;
    m_SecondTexture = nullptr;
    m_FirstID = m_SecondID = 0;
}

void ProbeRenderer::Render(ReflectionProbe* probe, int faceMask, bool useOcclusionCulling)
{
    // Null is tested first because the type can only be asked of an existing probe; it then takes
    // the cube path, which renders the sky.
    if (probe == nullptr || probe->GetType() == ReflectionProbe::kTypeCube)
        RenderCube(probe, m_FirstTexture, faceMask, useOcclusionCulling);
    else if (probe->GetType() == ReflectionProbe::kTypeCard)
        RenderQuad(probe, m_FirstTexture, faceMask, useOcclusionCulling);
}

void ProbeRenderer::RenderCube(ReflectionProbe* probe, RenderTexture* target, int faceMask, bool useOcclusionCulling)
{
    PROFILER_AUTO(kReflectionProbeRenderMarker, probe);
    if (target == nullptr)
        return;
    // The first flag is set only when all faces are about to be rendered. With a partial mask the
    // remaining faces still hold images from other calls that have to survive.
    target->DiscardContents(faceMask == ReflectionProbe::kAllFacesMask, true);
    Camera* camera = GetReflectionProbes().GetCamera();
    if (camera == nullptr)
        return;
    Transform& transform = camera->GetGameObject().GetComponentTransform();
    // A card probe may have left the shared camera turned and orthographic, so both are reset
    // before the faces are rendered.
    transform.SetRotation(Quaternionf::identity());
    camera->SetOrthographic(false);
    // Lives to the end of the function and so covers both branches below.
    ProbeDisableSunScope noSun;
    if (probe != nullptr)
    {
        transform.SetPosition(probe->GetPosition());
        // Lasts until the end of this block, past the render call, which has to see the probe's
        // distance.
        ProbeShadowDistanceScope shadows(probe->GetShadowDistance());
        ApplyProbeCameraSettings(*camera, *probe, useOcclusionCulling);
        camera->SetAspect(1.0f);
        camera->StandaloneRenderToCubemap(target, faceMask);
    }
    else
    {
        transform.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
        camera->SetClearFlags(Camera::kClearSkybox);
        camera->SetAspect(1.0f);
        camera->StandaloneRenderToCubemap(target, faceMask, &EmptyProbeVisibleList, nullptr);
    }
}

void CalculateCardProbeProjection(float scaleX, float scaleY, float& orthographicSize, float& aspect)
{
    // Raising both scales to the minimum keeps the division defined for zero or negative ones. A
    // scale of 4 by 2 gives size 2 and aspect 2; 0 by 0 gives size 0.01 and aspect 1.
    const float sx = std::max(scaleX, kReflectionProbeMinCardScale);
    const float sy = std::max(scaleY, kReflectionProbeMinCardScale);
    orthographicSize = sy;
    aspect = sx / sy;
}

// Draws a card probe as one orthographic view, so the face mask is unnamed and ignored. The view
// looks against the probe's Z axis, and its extent comes from the probe's world scale.
void ProbeRenderer::RenderQuad(ReflectionProbe* probe, RenderTexture* target, int, bool useOcclusionCulling)
{
    PROFILER_AUTO(kReflectionProbeRenderMarker, probe);
    if (probe == nullptr)
        return;
    Camera* camera = GetReflectionProbes().GetCamera();
    if (camera == nullptr)
        return;
    const Transform& probeTransform = probe->GetGameObject().GetComponentTransform();
    // Taken without scale so the axes keep unit length and the near clip offset below is a true
    // world distance; the scale is read separately for the projection.
    const Matrix4x4f localToWorld = probeTransform.GetLocalToWorldMatrixNoScale();
    const Vector3f position(localToWorld.Get(0, 3), localToWorld.Get(1, 3), localToWorld.Get(2, 3));
    const Vector3f axisY = localToWorld.MultiplyVector3(Vector3f(0.0f, 1.0f, 0.0f));
    const Vector3f axisZ = localToWorld.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    const Vector3f scale = probeTransform.GetWorldScaleLossy();

    Transform& transform = camera->GetGameObject().GetComponentTransform();
    Quaternionf rotation = Quaternionf::identity();
    LookRotationToQuaternion(-axisZ, -axisY, &rotation);
    // The camera moves along +Z by the near distance and looks back along -Z, which puts its near
    // plane through the probe's position. With a near clip of 0.3 and the probe at z = 0, it
    // stands at z = 0.3.
    transform.SetPositionAndRotation(position + probe->GetNearClip() * axisZ, rotation);

    // Declared at function level so that it outlives the render call on the last line.
    ProbeShadowDistanceScope shadows(probe->GetShadowDistance());
    ApplyProbeCameraSettings(*camera, *probe, useOcclusionCulling);
    camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    float size = 1.0f, aspect = 1.0f;
    CalculateCardProbeProjection(scale.x, scale.y, size, aspect);
    camera->SetOrthographic(true);
    camera->SetOrthographicSize(size);
    camera->SetAspect(aspect);
    camera->SetTargetTexture(PPtr<RenderTexture>(target));
    camera->StandaloneRender(Camera::kRenderFlagSetRenderTarget, nullptr, KorviStr());
}

int ProbeRenderer::Convolve(bool keepPreviousLevel, int faceMask, unsigned startMip, unsigned endMip, bool finish)
{
    // A missing first texture or one without mip maps gives 0, nothing to convolve, and doesn't
    // reach the convolution, whose -1 reports a null texture or an absent shader.
    if (m_FirstTexture == nullptr || !m_FirstTexture->GetMipMap())
        return 0;
    return CubemapGPUConvolution(m_FirstTexture, m_SecondTexture, keepPreviousLevel, faceMask, startMip, endMip, finish);
}
