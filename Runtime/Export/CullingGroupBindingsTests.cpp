// Culling groups from C#, over the real runtime: the spheres a cull sees
// (the script's own array), the events it sends to onStateChanged, queries
// into a buffer shorter than the result, the index checks and their texts,
// a second Dispose, and the group a finalizer gives up while the main
// thread keeps culling.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    class CullingGroupBindingsTest : public ScriptObjectsTest
    {
    protected:
        CullingGroupBindingsTest() : ScriptObjectsTest("CullingGroupScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            m_OwnManager = CullingGroupManager::Get() == nullptr;
            if (m_OwnManager)
                CullingGroupManager::InitializeClass();
            m_GroupsBefore = CullingGroupManager::Get()->GetGroupCount();
            GameObject& eye = CreateGameObject("Eye", "Transform", "Camera", nullptr);
            m_Objects.push_back(eye.GetInstanceID());
            m_Camera = eye.QueryComponent<Camera>();
        }
        void TearDown() override
        {
            CallString("DisposeTwice", {});
            CullingGroupManager::Get()->DisposeQueuedGroups();
            EXPECT_EQ(m_GroupsBefore, CullingGroupManager::Get()->GetGroupCount());
            if (m_OwnManager)
                CullingGroupManager::CleanupClass();
            ScriptObjectsTest::TearDown();
        }
        // A cull without planes: every sphere of the camera's groups is visible.
        void Cull()
        {
            SceneCullingParameters parameters;
            CullingOutput output;
            JobFence none;
            CullingGroupManager::Get()->CullAndSendEvents(parameters, m_Camera->GetInstanceID(), output, none);
        }
        std::string Make(int count) { return CallString("Make", {Wrap(m_Camera), &count}); }
        std::string Query(int length, int firstIndex) { return CallString("Query", {&length, &firstIndex}); }
        std::string Sphere(int index) { return CallString("Sphere", {&index}); }
        std::string Call1(const char* method, int value) { return CallString(method, {&value}); }

        bool m_OwnManager = false;
        int m_GroupsBefore = 0;
        Camera* m_Camera = nullptr;
    };
}

TEST_F(CullingGroupBindingsTest, ACullSendsTheChangesAndQueriesFillOnlyTheBufferTheyAreGiven)
{
    ASSERT_EQ("True True", Make(5));
    EXPECT_EQ(m_GroupsBefore + 1, CullingGroupManager::Get()->GetGroupCount());
    EXPECT_EQ("False 0", Sphere(0));
    Cull();
    EXPECT_EQ("0+ 1+ 2+ 3+ 4+", CallString("Events", {}));
    struct Case
    {
        int length, firstIndex;
        const char* result;
    };
    const Case cases[] = {
        // A 3-element buffer takes the first three of five.
        {3, 0, "3: 0 1 2"},
        {3, 3, "2: 3 4 0"},
        {8, 0, "5: 0 1 2 3 4 0 0 0"},
        {0, 0, "0:"},
        {3, 5, "0: 0 0 0"},
        {3, -1, "IndexOutOfRangeException: firstIndex must not be negative."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.length << " from " << c.firstIndex);
        EXPECT_EQ(c.result, Query(c.length, c.firstIndex));
    }
    for (int index : {5, -1})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(0u, Sphere(index).find("IndexOutOfRangeException: Sphere index is out of range.")) << Sphere(index);
    }
    EXPECT_EQ("True 0", Sphere(4));
    // Erasing moves the last sphere into the gap; a smaller count hides the rest.
    EXPECT_EQ("ok", Call1("EraseSwapBack", 1));
    EXPECT_EQ("4: 0 1 2 3", Query(4, 0));
    EXPECT_EQ("ok", Call1("SetCount", 3));
    LogCapture capture;
    EXPECT_EQ("ok", Call1("SetCount", 9));
    EXPECT_NE(std::string::npos, capture.Text().find("Bounding sphere count must be less or equal to the bounding sphere array."));
    EXPECT_EQ("3: 0 1 2", Query(4, 0).substr(0, 8));
}

TEST_F(CullingGroupBindingsTest, ASecondDisposeDoesNothingAndLaterCallsRaiseANullReference)
{
    ASSERT_EQ("True True", Make(2));
    EXPECT_EQ(0u, CallString("DisposeTwice", {}).find("NullReferenceException")) << CallString("DisposeTwice", {});
    EXPECT_EQ(m_GroupsBefore, CullingGroupManager::Get()->GetGroupCount());
}

TEST_F(CullingGroupBindingsTest, AGroupItsFinalizerGivesUpIsDestroyedByTheMainThreadAtItsNextCull)
{
    ASSERT_EQ("True True", Make(64));
    LogCapture capture;
    ASSERT_EQ("ok", CallString("FinalizeOnAnotherThread", {}));
    // The main thread culls the group while the finalizer runs (under the
    // address sanitizer a group destroyed under the cull would fail the run).
    ASSERT_TRUE(WaitUntil([&] {
        Cull();
        MonoObject* done = Call("FinalizerDone", {});
        return *static_cast<bool*>(mono_object_unbox(done));
    }));
    EXPECT_NE(std::string::npos,
              capture.Text().find("Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will likely result in a crash."))
        << capture.Text();
    Cull();
    EXPECT_EQ(m_GroupsBefore, CullingGroupManager::Get()->GetGroupCount()) << "the queued group is gone after the next cull";
}
