// What scripts hand the navigation bindings, on the real managed runtime
// over a navmesh of the tile writer (an L-shaped tile beside a flat one):
// paths searched from and to any points under any area mask into path
// objects that are live, freed once or twice, or null; their corners into
// arrays of any length or none; agents in the crowd and off it given such
// paths and any area index; the project's area table, obstacles' shapes
// and sizes and links' areas at any value. Every corner array starts as
// markers: a read may change at most its first count elements, and count
// is never more than the array holds.
//
// First byte: the operation; the rest feeds its arguments.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavMeshScriptBindings.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace NavMeshScriptBindings;
    typedef FuzzQueryBytes Bytes;
    typedef ScriptingObjectWithIntPtrField<NavMeshPath> PathArgument;
    // Exactly representable as a float, so markers can be compared with ==.
    const float kMarker = -7.0f;

    // What the steps work on. The objects are made once and shared by all inputs, so a step has to
    // leave them usable for the next one.
    struct Scene
    {
        ScriptingClassPtr pathClass;
        NavMeshAgent* onMesh;
        NavMeshAgent* offMesh;
        NavMeshObstacle* obstacle;
        OffMeshLink* link;
    };

    // Builds the scene on the first call and returns the same one afterwards. The order inside
    // matters: runtime and managers first, then the mesh, then the agents, which need the mesh to
    // be loaded when they are added.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            MonoManager& mono = FuzzStartManagedRuntimeOnce("korvi-fuzz-navigation-script-bindings");
            GameObject::InitializeMessageHandlers();
            // Each manager is installed only if it is absent, since starting the runtime may
            // already have brought it.
            if (GetNavMeshManagerPtr() == nullptr)
                InitializeNavMeshManager();
            if (GetTimeManagerPtr() == nullptr)
                InstallManager<TimeManager>(ManagerContext::kTimeManager);
            if (GetNavMeshAreas() == nullptr)
                InstallManager<NavMeshAreas>(ManagerContext::kNavMeshAreas);
            GetNavMeshAreas()->Reset();
            SetIsWorldPlaying(true);
            // Static so that it is not destroyed when the lambda returns, while the mesh data it
            // made is still loaded in the manager.
            static navigation_tests::NavigationObjects made;
            NavMeshTileWriter::GridSpec l = navigation_tests::FlatSpec();
            // Only row 0 and column 3 have ground: (1, 0) and (3, 2) do, (1, 2) does not. A path
            // from one arm to the other has to bend, which gives corner lists longer than the two
            // end points.
            l.cellKind = [](int cx, int cz) { return cz == 0 || cx == 3 ? 1 : 0; };
            NavMeshTileWriter::GridSpec flat = navigation_tests::FlatSpec();
            flat.tileX = 1;
            if (GetNavMeshManager().LoadData(&made.MakeData({NavMeshTileWriter::Grid(l), NavMeshTileWriter::Grid(flat)})) == 0)
                abort();
            Scene s;
            s.pathClass = mono.GetMonoClass("NavMeshPath", "KorviEngine");
            if (s.pathClass == nullptr)
                abort();
            GameObject& walker = CreateGameObject("OnMesh", "Transform", nullptr);
            walker.GetComponentTransform().SetPosition(Vector3f(1.0f, 0.0f, 1.0f));
            // The position is set before the agent is added, because the check below expects the
            // agent to have joined the crowd, or not, by then.
            s.onMesh = static_cast<NavMeshAgent*>(AddComponent(walker, NavMeshAgent::GetClassIDStatic(), nullptr, nullptr));
            GameObject& floating = CreateGameObject("OffMesh", "Transform", nullptr);
            // 50 units above the mesh, too far for the agent to find ground, so this one stays out
            // of the crowd.
            floating.GetComponentTransform().SetPosition(Vector3f(1.0f, 50.0f, 1.0f));
            s.offMesh = static_cast<NavMeshAgent*>(AddComponent(floating, NavMeshAgent::GetClassIDStatic(), nullptr, nullptr));
            // The steps rely on having one agent of each sort; without this check they could
            // quietly test the same case twice.
            if (!s.onMesh->InCrowdSystem() || s.offMesh->InCrowdSystem())
                abort();
            GameObject& box = CreateGameObject("Obstacle", "Transform", nullptr);
            s.obstacle = static_cast<NavMeshObstacle*>(AddComponent(box, NavMeshObstacle::GetClassIDStatic(), nullptr, nullptr));
            GameObject& end = CreateGameObject("End", "Transform", nullptr);
            end.GetComponentTransform().SetPosition(Vector3f(12.0f, 0.0f, 4.0f));
            s.link = static_cast<OffMeshLink*>(AddComponent(walker, OffMeshLink::GetClassIDStatic(), nullptr, nullptr));
            // The link starts at the transform of the on-mesh agent's own object and ends at a
            // separate one.
            SetLinkStart(*s.link, &walker.GetComponentTransform());
            SetLinkEnd(*s.link, &end.GetComponentTransform());
            return s;
        }();
        return scene;
    }

    // Runs the two navigation updates in their loop order. The step is fixed instead of taken from
    // the clock, so the same input gives the same movement: 3 frames are 0.15 seconds.
    void Frames(int count)
    {
        GetTimeManager().SetDeltaTimeHack(0.05f);
        for (int i = 0; i < count; ++i)
        {
            gPlayerLoopCallbacks.Navigation20();
            gPlayerLoopCallbacks.Navigation23();
        }
    }

    // A path object: live, freed once or twice (its pointer then null), or
    // no object at all.
    ScriptingObjectPtr PathObject(Bytes& in, const Scene& s)
    {
        // Values 0 to 2 are also the number of times the path is destroyed below: 0 leaves it
        // live, 2 destroys it a second time when its pointer is already null.
        const uint8_t kind = in.Byte() % 4;
        if (kind == 3)
            return nullptr;
        ScriptingObjectPtr path = scripting_object_new(s.pathClass);
        ScriptingExceptionRecord exception;
        NavMeshPathCreate(path, exception);
        for (int i = 0; i < kind; i++)
            DestroyNavMeshPath(path, exception);
        return path;
    }

    // -1: no array; else an array of markers.
    ScriptingArrayPtr Marked(int length)
    {
        // Length 0 is different from -1: it gives a real array without elements, which the
        // bindings must accept, while null must raise.
        if (length < 0)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector3, sizeof(Vector3f), size_t(length));
        for (int i = 0; i < length; i++)
            *static_cast<Vector3f*>(scripting_array_element_ptr(array, i, sizeof(Vector3f))) = Vector3f(kMarker, kMarker, kMarker);
        return array;
    }
    // True only if all three components are untouched, so a write to a single one is noticed.
    bool IsMarker(ScriptingArrayPtr array, int i)
    {
        const Vector3f v = *static_cast<Vector3f*>(scripting_array_element_ptr(array, i, sizeof(Vector3f)));
        return v.x == kMarker && v.y == kMarker && v.z == kMarker;
    }

    // Checks both ways of reading a path's corners against each other. The allocating call gives
    // the full list, and the call that fills a given array must then agree with it on how many
    // fit.
    void Corners(ScriptingObjectPtr path, Bytes& in)
    {
        PathArgument argument(path);
        NavMeshPath* native = argument.GetPtr();
        // No object, or one whose native path is gone, has no corners to ask for.
        if (native == nullptr)
            return;
        ScriptingArrayPtr full = CalculateCornersInternal(*native);
        // The list may be empty but never null, and its length is bounded by the polygons plus the
        // two ends: a path of 3 polygons gives at most 5 corners.
        if (full == nullptr || scripting_array_length(full) > native->GetPolygonCount() + 2)
            abort();
        // Lengths from -1 to 6: byte 0 passes no array, byte 1 an empty one, byte 7 one of six
        // elements.
        ScriptingArrayPtr results = Marked(int(in.Byte() % 8) - 1);
        ScriptingExceptionRecord exception;
        const int count = GetCornersNonAlloc(*native, results, exception);
        // Without an array the call must report 0 and raise an exception; there are no elements to
        // check.
        if (results == nullptr)
        {
            if (count != 0 || !exception.IsSet())
                abort();
            return;
        }
        const int length = scripting_array_length(results);
        // The corners that fit, the first of the full list.
        const int fit = std::min(length, scripting_array_length(full));
        // With 5 corners and an array of 3 the count must be 3; with 2 corners and an array of 6
        // it must be 2, and elements 2 to 5 must still be markers. Arrays of 0 or 1 are held only
        // to the range, so a smaller count passes there.
        if (count < 0 || count > length || (length >= 2 && count != fit))
            abort();
        for (int i = count; i < length; i++)
            if (!IsMarker(results, i))
                abort();
    }

    void Search(Bytes& in, const Scene& s)
    {
        ScriptingObjectPtr path = PathObject(in, s);
        Vector3f from = in.Vector(), to = in.Vector();
        ScriptingExceptionRecord exception;
        // An odd byte gives the mask with all bits set, so that ordinary searches are common; an
        // even one takes any mask from the input.
        const bool found = CalculatePathInternal(from, to, in.Byte() & 1 ? -1 : in.Int(), PathArgument(path), exception);
        // An exception is required when there is no path object and forbidden otherwise, also for
        // a freed one. A freed path may not be reported as found, since nothing could hold the
        // result.
        if ((path == nullptr) != exception.IsSet() || (found && PathArgument(path).GetPtr() == nullptr))
            abort();
        Corners(path, in);
    }

    // Passes one path object through calculating, setting and copying back for an agent in or out
    // of the crowd. Corners() then checks whatever the copy left in it.
    void AgentPaths(Bytes& in, const Scene& s)
    {
        NavMeshAgent& agent = in.Byte() & 1 ? *s.onMesh : *s.offMesh;
        ScriptingObjectPtr path = PathObject(in, s);
        Vector3f target = in.Vector();
        ScriptingExceptionRecord exception;
        AgentCalculatePathInternal(agent, target, PathArgument(path), exception);
        ScriptingObjectPtr self = Scripting::ScriptingWrapperFor(&agent);
        AgentSetPath(self, PathArgument(path), exception);
        AgentCopyPathTo(self, PathArgument(path), exception);
        // All three calls share the exception record: with a path object none of them may raise,
        // and without one at least one must.
        if ((path == nullptr) != exception.IsSet())
            abort();
        Corners(path, in);
        // The cast turns negative indices into huge ones, -1 into 4294967295, so indices far
        // beyond the area table are reached.
        agent.SetAreaCost(static_cast<unsigned int>(in.Int()), in.Float());
        agent.GetAreaCost(static_cast<unsigned int>(in.Int()));
        CurrentOffMeshLinkData(agent);
        NextOffMeshLinkData(agent);
        // Gives the crowd one to three updates with the new path and costs.
        Frames(1 + in.Byte() % 3);
        // Back where it started, for the next input.
        s.onMesh->Warp(Vector3f(1.0f, 0.0f, 1.0f));
    }

    void Values(Bytes& in, const Scene& s)
    {
        SetAreaCost(in.Int(), in.Float());
        GetAreaCost(in.Int());
        NavMeshHit hit;
        Raycast(in.Vector(), in.Vector(), hit, in.Int());
        FindClosestEdge(in.Vector(), hit, in.Int());
        SamplePosition(in.Vector(), hit, in.Float(), in.Int());
        s.obstacle->SetShape(static_cast<NavMeshObstacleShape>(in.Int()));
        s.obstacle->SetExtents(in.Vector() * 0.5f);
        s.obstacle->SetHeight(in.Float());
        s.obstacle->SetRadius(in.Float());
        s.link->SetArea(static_cast<unsigned int>(in.Int()));
        s.link->SetAutoUpdatePositions(in.Byte() & 1);
        // An arbitrary ID may find nothing. Only if it does find a link must the scene's own link
        // be found by its ID as well.
        if (OffMeshLinkFromInstanceID(in.Int()) != nullptr && OffMeshLinkFromInstanceID(s.link->GetInstanceID()) == nullptr)
            abort();
        // Lets the navigation updates act on the new shape, sizes and link area before the area
        // table is put back, so the costs of this input do not reach the next.
        Frames(1);
        GetNavMeshAreas()->Reset();
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The operation in the first byte selects from this table, so changing its entries or their
    // order changes which step a saved input runs.
    static void (*const kSteps[])(Bytes&, const Scene&) = {&Search, &AgentPaths, &Values};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
