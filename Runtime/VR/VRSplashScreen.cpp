/*
 * Runs the splash as a small state machine that is advanced by calling Update until it answers
 * false. The constructor makes the camera and the root; the first Update adds the quad, may start
 * the scene load and notes the start time. Later updates turn the root after the head, wait for
 * the duration and the load, hide the root, and in a further update let the scene activate or load
 * it synchronously. Timing comes from one replaceable clock shared by all splashes, and the quad
 * moves only because its parent, the root, is moved.
 */
#include "Runtime/VR/VRSplashScreen.h"
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/VR/VRInput.h"
#include "Runtime/VR/VRPlayerHooks.h"

const double VRSplashScreen::kDefaultDuration = 4.5;

namespace
{
    // Shared by every splash and never null, since SetClock turns a null into the default; callers
    // can use it unchecked.
    VRSplashScreen::Clock s_VRSplashClock = &GetTimeSinceStartup;

    const float kVRSplashSlowAngle = 7.5f;        // degrees: below it the quad slows down
    const float kVRSplashAcceleration = 0.05f;
    // Caps two things: the size of the follow speed in either direction and the follow fraction
    // itself.
    const float kVRSplashMaxFollow = 0.05f;       // per update
    const char* const kVRSplashShaderName = "Hidden/Internal-GUITexture";

    // Angle in degrees, from 0 to 180. A zero-length vector answers 0 instead of dividing by zero,
    // and the clamp keeps rounding just past 1 from making acos return NaN.
    float VRAngleBetween(const Vector3f& a, const Vector3f& b)
    {
        const float lengths = Magnitude(a) * Magnitude(b);
        if (lengths <= 0.0f)
            return 0.0f;
        const float cosine = std::min(1.0f, std::max(-1.0f, Dot(a, b) / lengths));
        return Rad2Deg(std::acos(cosine));
    }

    // A scene load answers its status; anything else counts as loaded once done.
    bool VRSplashLoadPerformed(AsyncOperation* operation)
    {
        // Without an operation there is nothing to wait for, so the splash ends on its duration
        // alone.
        if (operation == nullptr)
            return true;
        PreloadManagerOperation* load = static_cast<PreloadManagerOperation*>(operation);
        return load->GetStatus() >= PreloadManagerOperation::kPerformed;
    }
}

Texture2D* VRSplashScreen::GetSettingsImage()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr)
        return nullptr;
    Object* image = settings->m_VirtualRealitySplashScreen;
    // The setting is held as a plain Object, so this class check is what makes the static_cast
    // valid.
    return image != nullptr && image->IsDerivedFrom(Texture2D::GetClassIDStatic()) ? static_cast<Texture2D*>(image) : nullptr;
}

void VRSplashScreen::SetClock(Clock clock)
{
    s_VRSplashClock = clock != nullptr ? clock : &GetTimeSinceStartup;
}

// Only kTagAlongMode makes the quad follow the head; with another mode the root stays where it is
// placed here. The quad itself waits for the first Update.
VRSplashScreen::VRSplashScreen(bool loadInBackground, double duration, const ColorRGBAf& background, int mode, float distance,
    const Vector3f& cameraPosition)
    : m_LoadFirstSceneInBackground(loadInBackground)
    , m_Duration(duration)
    , m_Distance(distance)
    , m_TagAlong(mode == kTagAlongMode)
    , m_BackgroundColor(background)
{
    // With an image of its own the splash shows it on black.
    if (GetSettingsImage() != nullptr)
        m_BackgroundColor = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);
    m_CameraObject = &CreateGameObject("camera", "Transform", "Camera", nullptr);
    m_CameraObject->GetComponentTransform().SetPosition(cameraPosition);
    if (Camera* camera = m_CameraObject->QueryComponent<Camera>())
    {
        camera->SetClearFlags(Camera::kClearSolidColor);
        camera->SetBackgroundColor(m_BackgroundColor);
    }
    m_RootObject = &CreateGameObject("SplashRootObject", "Transform", nullptr);
    // The root starts at the camera, and the quad's local z of m_Distance is what puts it in
    // front.
    m_RootObject->GetComponentTransform().SetPosition(cameraPosition);
}

VRSplashScreen::~VRSplashScreen()
{
    // Matters when the splash is deleted before it has finished; a finished Update has already
    // released the load and cleared the pointer.
    if (m_LoadOperation != nullptr)
        m_LoadOperation->Release();
}

// The longer side gets scale and the shorter one its share: 512 x 1024 at scale 1 has r = 0.5 and
// gives 0.5 x 1. A width or height of zero or less gives a square, which also avoids the division
// by zero.
Vector3f VRSplashScreen::CalculateQuadSize(int width, int height, float scale)
{
    if (width <= 0 || height <= 0)
        return Vector3f(scale, scale, 1.0f);
    const float r = static_cast<float>(width) / static_cast<float>(height);
    return Vector3f(scale * std::min(r, 1.0f), scale * (r > 1.0f ? 1.0f / r : 1.0f), 1.0f);
}

// Always returns an object, but mesh and material are each optional: without the built-in mesh or
// the shader the quad exists and that part is left out.
GameObject* VRSplashScreen::CreateQuad(Texture2D& image, const Vector3f& position, const Vector3f& scale)
{
    GameObject& quad = CreateGameObject("Quad", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    // The quad's own copy of the built-in quad, its vertices half grey (the
    // GUI texture shader doubles the colour), so the shared mesh is untouched.
    Mesh* builtin = static_cast<Mesh*>(GetBuiltinResourceManager().GetResource(Mesh::GetClassIDStatic(), "Quad.fbx"));
    MeshFilter* filter = quad.QueryComponent<MeshFilter>();
    if (builtin != nullptr && filter != nullptr)
    {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        CopySerialized(*builtin, *mesh);
        mesh->SetName((std::string(builtin->GetName()) + " Instance").c_str());
        std::vector<ColorRGBAf> colors(mesh->GetVertexCount(), ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
        mesh->SetColors(colors.data(), colors.size());
        filter->SetSharedMesh(PPtr<Mesh>(mesh));
    }
    const ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader(kVRSplashShaderName) : nullptr;
    MeshRenderer* renderer = quad.QueryComponent<MeshRenderer>();
    if (shader != nullptr && renderer != nullptr)
    {
        Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
        material->SetTexture(Prismel::FastPropertyName("_MainTex"), &image);
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Material>(material), 0);
    }
    Transform& transform = quad.GetComponentTransform();
    // Keeping the world position rewrites the local values, so the wanted local position and scale
    // must be set after parenting.
    transform.SetParent(&m_RootObject->GetComponentTransform(), Transform::kWorldPositionStays);
    transform.SetLocalPosition(position);
    transform.SetLocalScale(scale);
    return &quad;
}

void VRSplashScreen::CreateSplashObjects(Texture2D* image, float scale)
{
    if (image == nullptr)
        image = GetSettingsImage();
    if (image == nullptr || m_RootObject == nullptr)
        return;
    const Vector3f size = CalculateQuadSize(image->GetGPUWidth(), image->GetGPUHeight(), scale);
    IVRDevice* device = GetIVRDevice();
    // The device is offered the image at its full size. If it takes the layer, the quad gets half
    // the width: 2048 x 1024 at scale 1 is 1 x 0.5, so the quad becomes 0.5 x 0.5.
    if (device != nullptr && device->SetCompositorLayer(image, Vector3f(0.0f, 0.0f, 3.0f), size))
        m_QuadObject = CreateQuad(*image, Vector3f(0.0f, 0.0f, m_Distance), Vector3f(size.x * 0.5f, size.y, 1.0f));
    else
        m_QuadObject = CreateQuad(*image, Vector3f(0.0f, 0.0f, m_Distance), size);
}

bool VRSplashScreen::Update(UpdateCallback callback)
{
    // CleanupSplashMaterials clears this pointer, so an Update after the end keeps answering
    // false.
    if (m_CameraObject == nullptr)
        return false;
    const VRPlayerHooks& hooks = GetVRPlayerHooks();
    if (!m_Started)
    {
        CreateSplashObjects(nullptr, 1.0f);
        if (m_LoadFirstSceneInBackground && hooks.startFirstScene != nullptr)
        {
            m_LoadOperation = hooks.startFirstScene(true);
            if (m_LoadOperation != nullptr)
                m_LoadOperation->SetAllowSceneActivation(false);
        }
        // Read after the quad is made and the load started, so the time those take does not
        // shorten the display.
        m_StartTime = s_VRSplashClock();
        m_Started = true;
        return true;
    }
    if (m_Showing && m_TagAlong)
        UpdateTagalongTransform(callback);
    if (s_VRSplashClock() < m_StartTime + m_Duration)
        return true;
    if (m_Showing)
    {
        // Past the duration the splash waits for the load with no time limit, and keeps following
        // the head meanwhile.
        if (m_LoadFirstSceneInBackground && !VRSplashLoadPerformed(m_LoadOperation))
            return true;
        if (m_RootObject != nullptr)
            m_RootObject->Deactivate();
        m_Showing = false;
        // Hiding takes an update of its own; activation or the synchronous load starts on the next
        // one at the earliest.
        return true;
    }
    if (m_LoadFirstSceneInBackground && m_LoadOperation != nullptr)
    {
        m_LoadOperation->SetAllowSceneActivation(true);
        // The splash keeps its reference and stays alive until the activated load reports that it
        // is done.
        if (!m_LoadOperation->IsDone())
            return true;
    }
    CleanupSplashMaterials();
    if (IVRDevice* device = GetIVRDevice())
        device->ResetCompositorLayer();
    if (m_LoadFirstSceneInBackground)
    {
        if (m_LoadOperation != nullptr)
        {
            m_LoadOperation->Release();
            // Cleared so that the destructor does not release the same reference again.
            m_LoadOperation = nullptr;
        }
        return false;
    }
    // The game scene is unloaded before the synchronous load begins; either hook may be unset.
    if (hooks.unloadGameScene != nullptr)
        hooks.unloadGameScene();
    if (hooks.startFirstScene != nullptr)
        hooks.startFirstScene(false);
    return false;
}

void VRSplashScreen::UpdateTagalongTransform(UpdateCallback callback)
{
    if (m_CameraObject == nullptr || m_RootObject == nullptr)
        return;
    Transform& camera = m_CameraObject->GetComponentTransform();
    Transform& root = m_RootObject->GetComponentTransform();
    const Quaternionf cameraRotation = camera.GetRotation();
    const Vector3f cameraPosition = camera.GetPosition();
    const Vector3f rootPosition = root.GetPosition();
    const double now = s_VRSplashClock();
    // On the first follow m_LastUpdateTime is still 0, so dt is the whole clock reading. It must
    // not be used then, which is why the easing and the velocity both depend on the initialized
    // flag.
    const float dt = static_cast<float>(now - m_LastUpdateTime);
    m_LastUpdateTime = now;
    Quaternionf rotation;
    const bool wasInitialized = m_TagAlongInitialized;
    if (m_TagAlongInitialized)
    {
        const Quaternionf rootRotation = root.GetRotation();
        // Compares forward directions only, so tilting the head sideways does not count as a turn.
        const float angle = VRAngleBetween(VRRotateVector(rootRotation, Vector3f(0.0f, 0.0f, 1.0f)),
            VRRotateVector(cameraRotation, Vector3f(0.0f, 0.0f, 1.0f)));
        // From 7.5 degrees up the speed gains 0.05 per second. Below that it loses 0.05 times the
        // angle: 0.25 per second at 5 degrees, and nothing at 0.
        m_FollowSpeed += dt * (angle < kVRSplashSlowAngle ? -kVRSplashAcceleration * angle : kVRSplashAcceleration);
        m_FollowSpeed = std::min(kVRSplashMaxFollow, std::max(-kVRSplashMaxFollow, m_FollowSpeed));
        m_FollowFraction += dt * m_FollowSpeed;
        if (m_FollowFraction < 0.0f)
        {
            m_FollowFraction = 0.0f;
            // Without this reset a later large turn would first have to work off the negative
            // speed before the quad moved.
            m_FollowSpeed = 0.0f;
        }
        else if (m_FollowFraction > kVRSplashMaxFollow)
            m_FollowFraction = kVRSplashMaxFollow;
        // The fraction applies per update to the angle still left: at 0.05 and 60 degrees the root
        // turns 3 degrees in this update.
        rotation = Slerp(rootRotation, cameraRotation, m_FollowFraction);
    }
    else
    {
        rotation = cameraRotation;
        m_TagAlongInitialized = true;
    }
    // The quad never rolls with the head.
    Vector3f euler = QuaternionToEuler(rotation, math::kOrderZXY);
    euler.z = 0.0f;
    // Must use the same axis order as the conversion above, or clearing z would alter more than
    // the roll.
    rotation = EulerToQuaternion(euler, math::kOrderZXY);
    const Vector3f offset = VRRotateVector(rotation, Vector3f(0.0f, 0.0f, 1.0f)) * m_Distance;
    root.SetLocalPosition(cameraPosition + offset);
    root.SetLocalRotation(rotation);
    if (callback != nullptr)
    {
        Vector3f velocity(0.0f, 0.0f, 0.0f);
        // Equals the root's movement in world space divided by dt, because rootPosition was read
        // before the move. It stays zero on the first follow and when the clock has not advanced.
        if (wasInitialized && dt > 0.0f)
            velocity = (offset - (rootPosition - cameraPosition)) / dt;
        callback(cameraRotation, offset, velocity);
    }
}

// Destroys nothing, whatever the name suggests: it only forgets the objects, which also marks the
// splash as finished for Update.
void VRSplashScreen::CleanupSplashMaterials()
{
    m_CameraObject = nullptr;
    m_RootObject = nullptr;
    m_QuadObject = nullptr;
}
