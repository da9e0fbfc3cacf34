// The module manager (one registration however often Load is called), the
// unsupported dynamic-library calls, the module interfaces and the
// raycast box test.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Modules/LoadDylib.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    int s_InitCalls = 0;
    void CountInit(ModuleManager&) { s_InitCalls++; }
    int s_ListCalls = 0;
    void CountList() { s_ListCalls++; }
}

TEST(ModuleManager, LoadRegistersTheSixteenModulesOnce)
{
    ModuleManager::Load(&RegisterStaticallyLinkedModules);  // the environment's class registration already loaded it
    ModuleManager& manager = ModuleManager::Get();
    EXPECT_TRUE(ModuleManager::IsLoaded());
    // Sixteen modules plus the classes of the modules not built yet.
    EXPECT_EQ(17, manager.m_ClassRegistrations.GetNumRegistered());
    EXPECT_EQ(16, manager.m_InitializeCallbacks.GetNumRegistered());
    EXPECT_EQ(16, manager.m_ExportCallbacks.GetNumRegistered());
    EXPECT_EQ(16, manager.m_CleanupCallbacks.GetNumRegistered());
    manager.AddInitCallback(&CountInit);
    // Loaded once: a later Load neither runs the list it is given nor the
    // manager-initialise callbacks.
    ModuleManager::Load(&CountList);
    EXPECT_EQ(17, manager.m_ClassRegistrations.GetNumRegistered());
    EXPECT_EQ(0, s_ListCalls);
    EXPECT_EQ(0, s_InitCalls);
    manager.m_ManagerInitCallbacks.Unregister(&CountInit);
}

TEST(ModuleManager, DynamicLibrariesAreNotSupported)
{
    ConsoleCapture console;
    void* first = reinterpret_cast<void*>(1);
    void* second = reinterpret_cast<void*>(2);
    EXPECT_FALSE(LoadAndLookupSymbols("libabsent", "a", &first, "b", &second, nullptr));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(reinterpret_cast<void*>(2), second);
    EXPECT_TRUE(LoadAndLookupSymbols("libabsent", nullptr));
    EXPECT_EQ(nullptr, LoadDynamicLibrary("libabsent"));
    EXPECT_EQ(nullptr, LookupSymbol(nullptr, "x"));
    EXPECT_TRUE(console.Contains("LoadAndLookupSymbol is not supported on this platform."));
    EXPECT_EQ("plugin", GetPathWithPlatformSpecificDllExtension("plugin"));
    EXPECT_TRUE(console.Contains("Dynamic module loading not implemented"));
}

namespace
{
// An installed raycaster that answers nothing.
class NoRaycast : public IRaycast
{
public:
    int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, bool, int, int, bool) override { return 0; }
    void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
    bool Raycast(const Ray&, float, int, int, RaycastHit&) override { return false; }
    void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}
    GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return nullptr; }
};
} // namespace

TEST(ModuleManager, InterfacesAreNullUntilSetAndAbsentOnesStayNull)
{
    EXPECT_EQ(nullptr, GetIApplication());
    EXPECT_EQ(nullptr, GetIEnlighten());
    EXPECT_EQ(nullptr, GetIClusterRenderer());
    EXPECT_EQ(nullptr, GetIAnimation());
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    NoRaycast raycast;
    SetRaycastInterface(&raycast);
    EXPECT_EQ(&raycast, GetRaycastInterface());
    SetRaycastInterface(nullptr);
    EXPECT_EQ(nullptr, GetRaycastInterface());
}

TEST(ModuleManager, IntersectAnyTestsTheSegmentsBoxGrownByTheRadiusTouchingIncluded)
{
    NoRaycast raycast;
    AABB boxes[] = {AABB(Vector3f(10, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1))};
    struct Case { Vector3f from, to; float radius; unsigned count; bool hit; };
    const Case cases[] = {
        {Vector3f(1, 1, 1), Vector3f(1, 1, 1), 0.0f, 2, true},     // zero length at the corner
        {Vector3f(2, 0, 0), Vector3f(3, 0, 0), 0.0f, 2, false},    // beside both
        {Vector3f(2, 0, 0), Vector3f(3, 0, 0), 1.0f, 2, true},     // the radius reaches the second
        {Vector3f(2, 0, 0), Vector3f(3, 0, 0), 1.0f, 1, false},    // only the first is looked at
        {Vector3f(-5, 5, 0), Vector3f(5, -5, 0), 0.0f, 2, true},   // box of a diagonal segment
    };
    for (const Case& c : cases)
    {
        BatchedRaycast ray = {0, c.from, c.to, c.radius};
        EXPECT_EQ(c.hit, raycast.IntersectAny(ray, boxes, c.count)) << c.from.x << " " << c.radius << " " << c.count;
    }
}
