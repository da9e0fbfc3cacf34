#pragma once
// The start-up splash of a VR device: a small scene of its own (a camera and
// a quad floating in front of it that follows the head with a lag) shown for
// a fixed time while the first scene loads in the background with its
// activation held; then the first scene activates and the splash ends. The
// splash's objects belong to the scene that was active and go with it;
// deleting the splash destroys neither.
//
// The quad carries its place and size; its mesh and material come with the
// renderer classes, the camera's clearing with the camera component. Main
// thread only.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class AsyncOperation;
class GameObject;
class Texture2D;

class VRSplashScreen
{
public:
    typedef void (*UpdateCallback)(const Quaternionf& cameraRotation, const Vector3f& offset, const Vector3f& velocity);
    typedef double (*Clock)();
    static const double kDefaultDuration;   // 4.5 seconds
    enum { kTagAlongMode = 1 };

    VRSplashScreen(bool loadInBackground, double duration, const ColorRGBAf& background, int mode, float distance,
        const Vector3f& cameraPosition);
    virtual ~VRSplashScreen();

    // False once the splash has finished (the device then deletes it).
    bool Update(UpdateCallback callback);
    // image null: the player settings' VR splash image; without one nothing is made.
    void CreateSplashObjects(Texture2D* image, float scale);
    void UpdateTagalongTransform(UpdateCallback callback);
    void CleanupSplashMaterials();

    // The quad's size for an image of width × height at scale.
    static Vector3f CalculateQuadSize(int width, int height, float scale);
    // The player settings' VR splash image; null without one or when it is no texture.
    static Texture2D* GetSettingsImage();
    // The clock the splash reads (GetTimeSinceStartup unless a test sets one).
    static void SetClock(Clock clock);

    GameObject* GetCameraObject() const { return m_CameraObject; }
    GameObject* GetRootObject() const { return m_RootObject; }
    GameObject* GetQuadObject() const { return m_QuadObject; }
    bool GetShowing() const { return m_Showing; }
    bool GetStarted() const { return m_Started; }
    const ColorRGBAf& GetBackgroundColor() const { return m_BackgroundColor; }
    float GetFollowFraction() const { return m_FollowFraction; }
    float GetFollowSpeed() const { return m_FollowSpeed; }

private:
    GameObject* CreateQuad(Texture2D& image, const Vector3f& position, const Vector3f& scale);

    GameObject* m_CameraObject = nullptr;
    GameObject* m_RootObject = nullptr;
    GameObject* m_QuadObject = nullptr;
    AsyncOperation* m_LoadOperation = nullptr;
    bool m_Started = false;
    bool m_Showing = true;
    bool m_LoadFirstSceneInBackground;
    double m_StartTime = 0.0;
    double m_Duration;
    float m_Distance;
    bool m_TagAlong;
    bool m_TagAlongInitialized = false;
    float m_FollowFraction = 0.0f;
    float m_FollowSpeed = 0.0f;
    double m_LastUpdateTime = 0.0;
    ColorRGBAf m_BackgroundColor;
};
