// A million screen-point projections and screen-point rays on an unchanged
// camera, through the camera's own queries, against the same maths written
// inline with matrices and the viewport computed once before the loop: the
// camera's caching must make repeated queries cost no recomputation.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    // Points per pass of the timed loops. It sizes both point arrays and is also the item count
    // per iteration, so the two uses must stay equal for the reported rate to be per point.
    const int kPointCount = 1000000;

    // Everything the four benchmarks share: one camera and two fixed point sets. After the
    // constructor nothing here changes the camera or the points, which is what lets matrices read
    // before a loop stay valid throughout it.
    struct Scene
    {
        Camera* camera = nullptr;
        std::vector<Vector3f> worldPoints;
        std::vector<Vector2f> screenPoints;

        Scene()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            // The screen points below are drawn over this same 1280 by 720 area, so a change of
            // resolution has to be made in both places.
            GetScreenManager().SetResolutionImmediate(1280, 720, true, 60);
            GameObject& gameObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            camera = gameObject.QueryComponent<Camera>();
            gameObject.GetComponentTransform().SetPosition(Vector3f(1.0f, 2.0f, -10.0f));
            unsigned state = 12345;
            // A generator with a fixed seed, so a given build measures the same points each run.
            // Dropping the low 8 bits leaves 24, which a float holds exactly, and dividing by 2^24
            // gives a value from 0 up to but not including 1.
            const auto next = [&state]() {
                state = state * 1103515245u + 12345u;
                return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
            };
            for (int i = 0; i < kPointCount; i++)
            {
                // x and y fall in [-10, 10) and z in [0, 50). With the camera at z = -10, the
                // points are 10 to 60 units from it along z.
                worldPoints.push_back(Vector3f(next() * 20.0f - 10.0f, next() * 20.0f - 10.0f, next() * 50.0f));
                screenPoints.push_back(Vector2f(next() * 1280.0f, next() * 720.0f));
            }
        }
    };

    // The scene is built on the first call and then reused. Each benchmark calls this before its
    // timed loop, so engine start-up and point generation are never timed.
    Scene& GetScene()
    {
        static Scene scene;
        return scene;
    }

    void BM_CameraWorldToScreenPoint(benchmark::State& state)
    {
        Scene& scene = GetScene();
        for (auto _ : state)
            for (const Vector3f& p : scene.worldPoints)
                benchmark::DoNotOptimize(scene.camera->WorldToScreenPoint(p));
        state.SetItemsProcessed(state.iterations() * kPointCount);
    }
    BENCHMARK(BM_CameraWorldToScreenPoint)->Unit(benchmark::kMillisecond);

    void BM_InlineProjectPrecomputed(benchmark::State& state)
    {
        Scene& scene = GetScene();
        // Local copies read once, outside the timing, so the loop pays for the projection alone.
        const Matrix4x4f worldToClip = scene.camera->GetWorldToClipMatrix();
        const Matrix4x4f cameraToWorld = scene.camera->GetCameraToWorldMatrix();
        const RectInt viewport = scene.camera->GetScreenViewportRectInt();
        for (auto _ : state)
            for (const Vector3f& p : scene.worldPoints)
            {
                Vector3f out;
                CameraProject(p, cameraToWorld, worldToClip, viewport, out);
                benchmark::DoNotOptimize(out);
            }
        state.SetItemsProcessed(state.iterations() * kPointCount);
    }
    BENCHMARK(BM_InlineProjectPrecomputed)->Unit(benchmark::kMillisecond);

    void BM_CameraScreenPointToRay(benchmark::State& state)
    {
        Scene& scene = GetScene();
        for (auto _ : state)
            for (const Vector2f& p : scene.screenPoints)
            {
                Vector3f origin, direction;
                scene.camera->ScreenPointToRay(p, origin, direction);
                benchmark::DoNotOptimize(direction);
            }
        state.SetItemsProcessed(state.iterations() * kPointCount);
    }
    BENCHMARK(BM_CameraScreenPointToRay)->Unit(benchmark::kMillisecond);

    void BM_InlineRayPrecomputed(benchmark::State& state)
    {
        Scene& scene = GetScene();
        const Matrix4x4f cameraToWorld = scene.camera->GetCameraToWorldMatrix();
        Matrix4x4f clipToWorld;
        scene.camera->GetClipToWorldMatrix(clipToWorld);
        const RectInt viewport = scene.camera->GetScreenViewportRectInt();
        const float nearPlane = scene.camera->GetNear();
        for (auto _ : state)
            for (const Vector2f& p : scene.screenPoints)
            {
                Vector3f origin, farPoint;
                CameraUnProject(Vector3f(p.x, p.y, nearPlane), cameraToWorld, clipToWorld, viewport, origin);
                // The same pixel at a second depth, 1000 units further: with a near plane of 1,
                // the depths are 1 and 1001. The normalized difference of the two points is the
                // ray's direction, so each item here costs two unprojections.
                CameraUnProject(Vector3f(p.x, p.y, nearPlane + 1000.0f), cameraToWorld, clipToWorld, viewport, farPoint);
                benchmark::DoNotOptimize(Normalize(farPoint - origin));
            }
        state.SetItemsProcessed(state.iterations() * kPointCount);
    }
    BENCHMARK(BM_InlineRayPrecomputed)->Unit(benchmark::kMillisecond);
}
