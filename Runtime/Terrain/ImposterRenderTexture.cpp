/*
 * Renders pictures of legacy-mesh trees side by side into one texture, for drawing trees as
 * billboards. The constructor sizes the texture, gives each prototype a strip and makes a disabled
 * camera that targets it. UpdateImposters compares the viewing camera's pitch and yaw with those
 * of the last render and, if either moved enough, turns the hidden camera, clears the texture once
 * and calls UpdateImposter strip by strip. UpdateImposter relies on that rotation and that clear.
 * GetBillboardParams works from the same stored pitch, so its values match the pictures rather
 * than the current view.
 */
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include <cmath>
#include <limits>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/DeltaAngle.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    const int kImposterHideFlags = 61;
    const int kImposterAreaHeight = 256;
    const int kImposterMaxWidth = 2048;
    // A turn of the viewing camera below this (0.1 degree) keeps the pictures.
    const float kImposterRerenderAngle = 0.0017453292f;
    // After this many unchanged updates the mipmapped target is asked for again.
    const int kImposterUnchangedFramesForMipmap = 16;
    const int kImposterClearSolidColor = 2;
    const int kImposterClearNothing = 4;
    const int kImposterRenderFlagImposter = 4;
    const float kImposterRadToDeg = 57.295776f;
    const float kImposterPi = 3.14159265358979f;
}

// Finds the smallest power of two p not below the rounded total and steps down to p / 2 only when
// that is strictly closer. A total of 700 gives 512 (188 away against 324), while 768 is a tie and
// gives 1024. The total 0 of an empty prototype list counts as 1.
int ImposterRenderTexture::TextureWidthForTotal(float total, int maxWidth)
{
    const double rounded = std::floor(double(total) + 0.5);
    const int64_t n = rounded < 1.0 ? 1 : (rounded > double(1 << 30) ? int64_t(1) << 30 : int64_t(rounded));
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    const int64_t nearest = (p > 1 && n - p / 2 < p - n) ? p / 2 : p;
    return int(nearest < maxWidth ? nearest : maxWidth);
}

ImposterRenderTexture::ImposterRenderTexture(const TreeDatabase& database)
    : m_Database(database), m_Camera(nullptr), m_Texture(nullptr), m_MipmapTexture(nullptr), m_Supported(false),
      m_LastPitch(std::numeric_limits<float>::infinity()), m_LastYaw(std::numeric_limits<float>::infinity()), m_UseMipmap(true),
      m_UnchangedFrames(0), m_AreaHeight(kImposterAreaHeight), m_MaxWidth(kImposterMaxWidth), m_CameraToWorld(Matrix4x4f::identity)
{
    if (!GetGraphicsCaps().supportsRenderTextures)
        return;
    m_Supported = true;
    const TreeDatabase::Prototypes& prototypes = database.GetPrototypes();
    float total = 0.0f;
    for (const TreeDatabase::Prototype& prototype : prototypes)
        total += float(m_AreaHeight) * prototype.getBillboardAspect() + 1.0f;
    const int width = TextureWidthForTotal(total, m_MaxWidth);
    const float inv = 1.0f / float(width);
    float offset = 0.0f;
    for (const TreeDatabase::Prototype& prototype : prototypes)
    {
        const float fraction = float(m_AreaHeight) * prototype.getBillboardAspect() / total;
        // Leaves one texel free at either end, which keeps neighbouring pictures apart when the
        // full-size level is filtered. Two prototypes of aspect 1 give total 514 and width 512:
        // each fraction is about 0.498, and the second strip starts at 0.498 + 1/512.
        m_Areas.push_back(Rectf(offset + inv, 0.0f, fraction - 2.0f * inv, 1.0f));
        offset += fraction;
    }

    m_MipmapTexture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_MipmapTexture->Reset();
    m_MipmapTexture->SetHideFlags(kImposterHideFlags);
    m_MipmapTexture->SetName("Tree Imposter Texture");
    m_MipmapTexture->SetWidth(width);
    m_MipmapTexture->SetHeight(m_AreaHeight);
    m_MipmapTexture->SetColorFormat(0);
    m_MipmapTexture->SetDepthFormat(1);
    m_MipmapTexture->SetMipMap(true);
    m_MipmapTexture->SetMipMapBias(-1.0f);
    m_MipmapTexture->SetSRGBReadWrite(false);
    m_MipmapTexture->AwakeFromLoad(kDefaultAwakeFromLoad);
    m_MipmapTextureID = m_MipmapTexture->GetInstanceID();

    GameObject& object = CreateGameObjectWithHideFlags("Imposter Camera", true, kImposterHideFlags, "Transform", "Camera", nullptr);
    m_Camera = object.QueryComponent<Camera>();
    m_CameraID = m_Camera->GetInstanceID();
    m_CameraObjectID = object.GetInstanceID();
    // m_UseMipmap starts as true, so this is the texture made above, which therefore has to exist
    // first.
    m_Camera->SetTargetTexture(PPtr<RenderTexture>(GetTargetTexture()));
    m_Camera->SetClearFlags(kImposterClearSolidColor);
    // Alpha 0 marks the texels that no tree covers.
    m_Camera->SetBackgroundColor(ColorRGBAf(0.2f, 0.2f, 0.2f, 0.0f));
    m_Camera->SetOrthographic(true);
    m_Camera->SetCullingMask(0);
    // Prototypes are drawn into it explicitly; the render loop never sees it.
    m_Camera->SetEnabled(false);
}

// The camera pointer may dangle by now, so it is only compared with what its ID resolves to and
// not dereferenced.
ImposterRenderTexture::~ImposterRenderTexture()
{
    // The shutdown may have destroyed them first.
    if (m_Camera != nullptr && Object::IDToPointer(m_CameraID) == m_Camera)
        if (Object* object = Object::IDToPointer(m_CameraObjectID))
            DestroyObjectHighLevel(object);
    DestroyIfStillAlive(m_Texture, m_TextureID);
    DestroyIfStillAlive(m_MipmapTexture, m_MipmapTextureID);
}

bool ImposterRenderTexture::SetUseMipmap(bool useMipmap)
{
    if (useMipmap == m_UseMipmap)
        return false;
    m_UseMipmap = useMipmap;
    if (m_Camera != nullptr)
        m_Camera->SetTargetTexture(PPtr<RenderTexture>(GetTargetTexture()));
    return true;
}

bool ImposterRenderTexture::UpdateImposters(const Camera& viewingCamera)
{
    if (!m_Supported || m_Camera == nullptr)
        return false;
    const bool switched = m_UnchangedFrames >= kImposterUnchangedFramesForMipmap ? SetUseMipmap(true) : false;
    const Vector3f euler = QuaternionToEuler(viewingCamera.GetGameObject().GetComponentTransform().GetRotation(), math::kOrderZXY);
    const float pitch = euler.x, yaw = euler.y;
    RenderTexture* target = GetTargetTexture();
    // Compares with the angles of the last render, not of the last call, so slow turns add up: at
    // 0.04 degrees a call, the third call reaches 0.12 and renders. The infinite start values fail
    // isfinite and force the first render. Roll is left out because the pictures are taken with
    // roll 0.
    if (!switched && target != nullptr && target->IsCreated() && std::isfinite(m_LastPitch) && std::isfinite(m_LastYaw) &&
        std::fabs(DeltaAngleRad(m_LastPitch, pitch)) <= kImposterRerenderAngle && std::fabs(DeltaAngleRad(m_LastYaw, yaw)) <= kImposterRerenderAngle)
    {
        m_UnchangedFrames++;
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    if (!device.IsInsideFrame())
        device.BeginFrame();

    m_LastPitch = pitch;
    m_LastYaw = yaw;
    Transform& transform = m_Camera->GetGameObject().GetComponentTransform();
    transform.SetLocalEulerAngles(Vector3f(pitch * kImposterRadToDeg, yaw * kImposterRadToDeg, 0.0f), math::kOrderZXY);
    // The camera follows its transform even where no transform message reaches it.
    m_Camera->ResetWorldToCameraMatrix();
    // Taken before UpdateImposter moves the camera, so the rotation holds for all strips but the
    // position is only what the previous pass left.
    m_CameraToWorld = m_Camera->GetCameraToWorldMatrix();

    RenderManager& manager = GetRenderManager();
    Camera* previous = manager.GetCurrentCamera();
    // The last UpdateImposter call of the previous pass left the viewport on one strip and
    // clearing switched off. Both are reset here so that the clear below covers the whole texture.
    m_Camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    m_Camera->SetClearFlags(kImposterClearSolidColor);
    manager.SetCurrentCamera(m_Camera);
    m_Camera->SetupRender(*g_SharedPassContext, kImposterRenderFlagImposter);
    m_Camera->ClearNoSkybox(false);
    if (RenderSettings* settings = GetRenderSettingsPtr())
        settings->SetupAmbient();
    const TreeDatabase::Prototypes& prototypes = m_Database.GetPrototypes();
    // The areas were fixed at construction while the prototypes are read anew, so a prototype
    // added since then has no strip and is passed over.
    for (size_t k = 0; k < prototypes.size() && k < m_Areas.size(); ++k)
        UpdateImposter(m_Areas[k], prototypes[k]);
    manager.SetCurrentCamera(previous);
    if (previous != nullptr)
        previous->StandaloneSetup(*g_SharedPassContext);
    return switched;
}

void ImposterRenderTexture::UpdateImposter(const Rectf& area, const TreeDatabase::Prototype& prototype)
{
    Mesh* mesh = prototype.GetLegacyMesh();
    if (prototype.billboardMaterials.empty() || mesh == nullptr)
        return;
    Transform& transform = m_Camera->GetGameObject().GetComponentTransform();
    // The mesh is drawn at the origin, so the camera aims at the middle of its height. With
    // boundsTop 10, boundsHeight 12 and billboardWidth 6, the centre is at y = 4, the camera
    // stands 36 back and the orthographic size is 6. The distance doesn't affect the scale of an
    // orthographic picture; it only puts the camera outside the tree.
    const Vector3f center(0.0f, prototype.boundsTop - prototype.boundsHeight * 0.5f, 0.0f);
    const float back = 2.0f * (prototype.boundsHeight + prototype.billboardWidth);
    transform.SetPosition(center + RotateVectorByQuat(transform.GetRotation(), Vector3f(0.0f, 0.0f, -back)));
    m_Camera->ResetWorldToCameraMatrix();
    // The texture was cleared once for the whole pass; another clear here could cost strips
    // already drawn.
    m_Camera->SetClearFlags(kImposterClearNothing);
    m_Camera->SetNormalizedViewportRect(area);
    m_Camera->SetAspect(prototype.getBillboardAspect());
    m_Camera->SetOrthographicSize(std::max(prototype.boundsHeight, prototype.billboardWidth) * 0.5f);
    m_Camera->SetupRender(*g_SharedPassContext, kImposterRenderFlagImposter);
    // The material's index is also handed to DrawMesh, so a null material is skipped without
    // shifting the index of those after it.
    for (size_t i = 0; i < prototype.billboardMaterials.size(); ++i)
    {
        Material* material = prototype.billboardMaterials[i];
        if (material == nullptr)
            continue;
        Shader* shader = material->GetShader();
        const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
        const int passes = material->GetPassCount();
        for (int j = 0; j < passes; ++j)
        {
            if (!CheckShouldRenderPass(j, *material))
                continue;
            if (const ChannelAssigns* channels = material->SetPassSlow(j, *g_SharedPassContext, subShader))
                DrawUtil::DrawMesh(*channels, *mesh, Vector3f::zero, Quaternionf::identity(), int(i));
        }
    }
}

void ImposterRenderTexture::GetBillboardParams(float& tilt, float& squash) const
{
    // Angles past 90 degrees are brought to their negative equivalent, so 350 becomes -10. The
    // tilt then runs from 0 for a level view through 0.5 at 60 degrees to 1 straight up or down.
    float a = m_LastPitch * (180.0f / kImposterPi);
    if (a > 90.0f)
        a -= 360.0f;
    tilt = 1.0f - std::cos(a * (kImposterPi / 180.0f));
    const float absolute = std::fabs(a);
    if (absolute < 40.0f)
    {
        squash = 0.1f;
        return;
    }
    // Smoothstep from 40 to 90 degrees, held at 0.1 or more so that it joins the constant part
    // without a jump. At 45 degrees s is 0.028 and squash stays 0.1; at 65 degrees both are 0.5.
    float x = (absolute - 40.0f) / 50.0f;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    const float s = 3.0f * x * x - 2.0f * x * x * x;
    squash = s > 0.1f ? s : 0.1f;
}
