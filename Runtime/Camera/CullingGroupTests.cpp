// Culling groups: distance bands (the four-wide loop against the one-sphere
// form), the argument checks with their messages, queries, and events
// through a native sink, including receivers that disable or destroy
// groups while events are sent and groups disposed from another thread.
// The visibility tests use parameters without planes (everything is in
// view); camera and occlusion culls are in the occlusion scene tests.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Jobs/JobTypes.h"

namespace
{
    // Camera id that both MakeGroup and Cull use by default, so a group is culled by its own
    // camera unless a test asks for another, as with kCamera + 1.
    const int kCamera = 4242;

    // One call of the event sink. The events are copied out, so a test can check them after the
    // cull has returned.
    struct Received
    {
        CullingGroup* group;
        std::vector<CullingGroupEvent> events;
    };

    // Owns the groups of a test through m_Groups and compares group counts with m_GroupsBefore, so
    // groups that already existed when the test began do not disturb the results.
    class CullingGroupTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The manager is created, and later cleaned up, only if none exists yet; one that is
            // already running is left in place.
            m_OwnManager = CullingGroupManager::Get() == nullptr;
            if (m_OwnManager)
                CullingGroupManager::InitializeClass();
            m_GroupsBefore = CullingGroupManager::Get()->GetGroupCount();
        }
        void TearDown() override
        {
            // The groups go before the count is compared: one that stayed registered would make it
            // differ, and the manager must still exist while they are deleted.
            for (CullingGroup* group : m_Groups)
                delete group;
            m_Groups.clear();
            EXPECT_EQ(CullingGroupManager::Get()->GetGroupCount(), m_GroupsBefore);
            if (m_OwnManager)
                CullingGroupManager::CleanupClass();
        }
        // The group works on the caller's array itself: EraseSwapBack writes into it, and a later
        // cull sees a sphere changed there. The vector must therefore not grow or go away while
        // the group is still culled or edited.
        CullingGroup& MakeGroup(std::vector<Vector4f>& spheres, int camera = kCamera)
        {
            CullingGroup* group = new CullingGroup();
            group->Init();
            group->SetTargetCamera(camera);
            group->SetBoundingSpheres(spheres.data(), unsigned(spheres.size()));
            // All groups append to the one m_Received, so the order of its entries is the order in
            // which the groups were called.
            group->SetEventSink(&Record, &m_Received);
            m_Groups.push_back(group);
            return *group;
        }
        // Runs one complete cull for the camera, events included, so states and m_Received can be
        // checked as soon as it returns.
        void Cull(int camera = kCamera)
        {
            SceneCullingParameters parameters;
            CullingOutput output;
            JobFence none;
            CullingGroupManager::Get()->CullAndSendEvents(parameters, camera, output, none);
        }
        static void Record(CullingGroup& group, const CullingGroupEvent* events, unsigned count, void* userData)
        {
            std::vector<Received>& received = *static_cast<std::vector<Received>*>(userData);
            // A call with a count of 0 still adds an entry, with an empty event list; tests rely
            // on this to see that a list was sent at all.
            received.push_back({ &group, std::vector<CullingGroupEvent>(events, events + count) });
        }

        bool m_OwnManager = false;
        int m_GroupsBefore = 0;
        std::vector<CullingGroup*> m_Groups;
        std::vector<Received> m_Received;
    };

    // Band of a single sphere on the x axis, seen from the origin.
    uint8_t Band(float centreDistance, float radius, std::vector<float> distances)
    {
        std::vector<Vector4f> squared;
        // The function takes squared distances, repeated in all four lanes: 10 becomes 100 four
        // times.
        for (float d : distances)
            squared.push_back(Vector4f(d * d, d * d, d * d, d * d));
        const Vector4f sphere(centreDistance, 0, 0, radius);
        // Starts at a value that no test expects, so a call that writes nothing cannot pass for
        // band 0.
        uint8_t state = 0xFF;
        CalculateCullingGroupDistanceBands(&sphere, 0, 1, Vector3f::zero, squared.data(), int(squared.size()), &state);
        return state;
    }
}

TEST(CullingGroupBandsTest, ABandStartsWhereTheSphereReachesPastTheDistance)
{
    // 10.04² - 1 = 99.80 is not above 100; 10.1² - 1 = 101.01 is.
    EXPECT_EQ(Band(10.04f, 1, { 10, 20 }), 0);
    EXPECT_EQ(Band(10.1f, 1, { 10, 20 }), 1);
    // The band is the number of distances passed: 25² - 1 = 624 is above both 100 and 400, which
    // gives 2. With no distances it stays 0.
    EXPECT_EQ(Band(25.0f, 1, { 10, 20 }), 2);
    EXPECT_EQ(Band(25.0f, 1, {}), 0);
}

TEST(CullingGroupBandsTest, TheFourWideLoopMatchesTheOneSphereForm)
{
    std::vector<Vector4f> spheres;
    // 39 is nine groups of four and three left over. The radii cycle through 0, 0.5, 1, 1.5 and 2,
    // so spheres without extent are covered too.
    for (int i = 0; i < 39; ++i)
        spheres.push_back(Vector4f(std::sin(float(i)) * 40.0f, float(i % 7) - 3.0f, std::cos(float(i) * 0.7f) * 30.0f, float(i % 5) * 0.5f));
    std::vector<Vector4f> squared;
    for (float d : { 5.0f, 12.5f, 20.0f, 33.0f })
        squared.push_back(Vector4f(d * d, d * d, d * d, d * d));
    const Vector3f reference(1.5f, -2.0f, 3.0f);
    // Ranges that start and end off a multiple of four, so the padded tail runs.
    for (int begin : { 0, 1, 3 })
        for (int end : { 39, 38, 36, 5, 3 })
        {
            if (end < begin)
                continue;
            // The range is copied to an array that ends at end, so a read past it is caught.
            std::vector<Vector4f> exact(spheres.begin(), spheres.begin() + end);
            // Both arrays start as 0xEE from index 0, so a byte that only one form writes in front
            // of begin, or only one leaves out, fails the comparison. With begin 3 and end 3 the
            // range is empty, and one form writing anything would show.
            std::vector<uint8_t> wide(size_t(end), 0xEE), scalar(size_t(end), 0xEE);
            CalculateCullingGroupDistanceBands(exact.data(), begin, end, reference, squared.data(), 4, wide.data());
            CalculateCullingGroupDistanceBandsScalar(exact.data(), begin, end, reference, squared.data(), 4, scalar.data());
            EXPECT_EQ(wide, scalar) << begin << ".." << end;
        }
}

TEST_F(CullingGroupTest, BadArgumentsAreRefusedWithTheirMessagesAndChangeNothing)
{
    std::vector<Vector4f> spheres(4, Vector4f(0, 0, 0, 1));
    CullingGroup& group = MakeGroup(spheres);
    const float sorted[2] = { 10, 20 };
    // Valid distances are set first so that the refused calls have something to leave alone: four
    // spheres and two distances must survive each case.
    group.SetBoundingDistances(sorted, 2);

    // The values 0 to 127 are 128 distances, one more than allowed; they are sorted, so only their
    // number can be the reason for refusal.
    std::vector<float> many(128);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = float(i);
    const float unsorted[3] = { 1, 3, 2 };
    // The count and index cases sit just past their limit: 5 spheres in an array of 4, index 4
    // where 3 is the last, 128 distances where 127 fit.
    const struct { const char* message; std::function<void()> call; } cases[] = {
        { "Bounding sphere count must be less or equal to the bounding sphere array.", [&] { group.SetBoundingSphereCount(5); } },
        { "CullingGroup index is out of bounds", [&] { group.EraseSwapBack(4); } },
        { "CullingGroup only supports a maximum of 127 bounding distances.", [&] { group.SetBoundingDistances(many.data(), 128); } },
        { "CullingGroup bounding distances must be sorted in ascending order.", [&] { group.SetBoundingDistances(unsorted, 3); } },
    };
    for (const auto& c : cases)
    {
        // A fresh capture per case keeps a message from an earlier case from satisfying this one.
        ConsoleCapture console;
        c.call();
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        EXPECT_EQ(group.GetBoundingSphereCount(), 4u);
        EXPECT_EQ(group.GetBoundingDistanceCount(), 2u);
    }
    // 127 distances give bands 0 to 127, which just fit in the seven bits below the visible bit
    // 0x80. many[3] is 3, so its stored form is 9.
    group.SetBoundingDistances(many.data(), 127);
    EXPECT_EQ(group.GetBoundingDistanceCount(), 127u);
    EXPECT_EQ(group.GetBoundingDistances()[3].w, 9.0f) << "stored squared in every lane";
    EXPECT_EQ(group.GetUpdateType(), kCullingGroupUpdateVisibilityAndDistance);
    // Clearing the distances also takes the group back to visibility-only updates.
    group.SetBoundingDistances(nullptr, 0);
    EXPECT_EQ(group.GetUpdateType(), kCullingGroupUpdateVisibility);
}

TEST_F(CullingGroupTest, EraseSwapBackMovesTheLastSphereIntoTheGap)
{
    // The x values serve as names: they tell which sphere ended up in which slot.
    std::vector<Vector4f> spheres = { Vector4f(0, 0, 0, 1), Vector4f(1, 0, 0, 1), Vector4f(2, 0, 0, 1) };
    CullingGroup& group = MakeGroup(spheres);
    // Sphere 2 is copied over slot 0 in the caller's own vector, which keeps its size; only the
    // group's count drops.
    group.EraseSwapBack(0);
    EXPECT_EQ(group.GetBoundingSphereCount(), 2u);
    EXPECT_EQ(spheres[0].x, 2.0f);
    group.EraseSwapBack(1);
    EXPECT_EQ(group.GetBoundingSphereCount(), 1u);
    EXPECT_EQ(spheres[0].x, 2.0f) << "erasing the last only shrinks";
}

TEST_F(CullingGroupTest, QueriesMatchVisibilityAndBandUnlessTheirOptionSaysAny)
{
    std::vector<Vector4f> spheres(6, Vector4f(0, 0, 0, 1));
    CullingGroup& group = MakeGroup(spheres);
    // Written by hand instead of by a cull. Bit 0x80 means visible and the low bits hold the band:
    // 0 and 4 are visible in band 0, 1 and 5 visible in band 1, 2 hidden in band 1, 3 hidden in
    // band 0.
    const uint8_t states[6] = { 0x80, 0x81, 0x01, 0x00, 0x80, 0x81 };
    memcpy(group.GetStates(), states, 6);
    unsigned result[6] = {};
    // Without a result array the query only counts, here indices 1 and 5, and the length of 0 does
    // not limit it.
    EXPECT_EQ(group.QueryIndices(true, 1, kCullingQueryNormal, nullptr, 0, 0), 2u);
    // With the distance ignored, the visible spheres 0, 1, 4 and 5 match, so the fourth result is
    // 5.
    EXPECT_EQ(group.QueryIndices(true, 0, kCullingQueryIgnoreDistance, result, 0, 6), 4u);
    EXPECT_EQ(result[3], 5u);
    // With both options set, everything from index 2 on matches, and the arguments false and 7
    // have no effect.
    EXPECT_EQ(group.QueryIndices(false, 7, kCullingQueryIgnoreVisibility | kCullingQueryIgnoreDistance, nullptr, 2, 0), 4u);
    EXPECT_EQ(group.QueryIndices(true, 1, kCullingQueryNormal, result, 2, 2), 0u) << "only indices 2 and 3 examined";
    // The length 10 reaches past the six spheres; the query stops at the last one.
    EXPECT_EQ(group.QueryIndices(true, 1, kCullingQueryNormal, result, 1, 10), 2u);
    EXPECT_EQ(result[0], 1u);
    EXPECT_EQ(result[1], 5u);
}

TEST_F(CullingGroupTest, TheFarthestBandIsVisibleOnlyBeyondAnInfiniteLastDistance)
{
    // Measured from the origin, the squared distances less the squared radius are 24, 224 and 624.
    // Against 100 and 400 this gives bands 0, 1 and 2, and band 2 lies past the last distance, so
    // its visible bit stays clear.
    std::vector<Vector4f> spheres = { Vector4f(0, 0, 5, 1), Vector4f(0, 0, 15, 1), Vector4f(0, 0, 25, 1) };
    CullingGroup& group = MakeGroup(spheres);
    const float finite[2] = { 10, 20 };
    group.SetBoundingDistances(finite, 2);
    Cull();
    EXPECT_EQ(group.GetStates()[0], 0x80);
    EXPECT_EQ(group.GetStates()[1], 0x81);
    EXPECT_EQ(group.GetStates()[2], 0x02);
    EXPECT_FALSE(group.IsVisible(2));

    // 624 is not above infinity, so the third sphere now stops at band 1 and keeps its visible
    // bit.
    const float infinite[2] = { 10, std::numeric_limits<float>::infinity() };
    group.SetBoundingDistances(infinite, 2);
    Cull();
    EXPECT_EQ(group.GetStates()[2], 0x81);
    EXPECT_TRUE(group.IsVisible(2));
}

TEST_F(CullingGroupTest, EventsReportVisibleChangesFirstThenTheRest)
{
    std::vector<Vector4f> spheres = { Vector4f(0, 0, 5, 1), Vector4f(0, 0, 15, 1) };
    CullingGroup& group = MakeGroup(spheres);
    const float distances[1] = { 10 };
    group.SetBoundingDistances(distances, 1);
    // Each cull calls the sink twice for a group of its camera: first with the spheres whose
    // visibility changed, then with those where only the band did.
    Cull();
    // Sphere 0 became visible (band 0); sphere 1 is beyond the last finite
    // distance: band 1, not visible.
    ASSERT_EQ(m_Received.size(), 2u);
    ASSERT_EQ(m_Received[0].events.size(), 1u);
    EXPECT_EQ(m_Received[0].events[0].index, 0);
    EXPECT_EQ(m_Received[0].events[0].prevState, 0x00);
    EXPECT_EQ(m_Received[0].events[0].thisState, 0x80);
    ASSERT_EQ(m_Received[1].events.size(), 1u);
    EXPECT_EQ(m_Received[1].events[0].index, 1);
    EXPECT_EQ(m_Received[1].events[0].thisState, 0x01);

    // Nothing changed: both lists are still sent, empty.
    m_Received.clear();
    Cull();
    ASSERT_EQ(m_Received.size(), 2u);
    EXPECT_TRUE(m_Received[0].events.empty());
    EXPECT_TRUE(m_Received[1].events.empty());

    // Another camera's cull refreshes bands only (a band-only update leaves
    // no visible bit) and sends nothing.
    m_Received.clear();
    // The sphere is moved in the shared array, without a call to the group. 12² - 1 = 143 is above
    // 100, so the other camera's cull finds band 1.
    spheres[0] = Vector4f(0, 0, 12, 1);
    Cull(kCamera + 1);
    EXPECT_TRUE(m_Received.empty());
    EXPECT_EQ(group.GetStates()[0], 0x01);
}

TEST_F(CullingGroupTest, GroupsReceiveEventsInListOrderAfterARemoval)
{
    std::vector<Vector4f> spheres(1, Vector4f(0, 0, 0, 1));
    CullingGroup& a = MakeGroup(spheres);
    CullingGroup& b = MakeGroup(spheres);
    CullingGroup& c = MakeGroup(spheres);
    // Disabling takes the group out of the manager's list, and the last group fills its slot: a,
    // b, c becomes c, b.
    a.SetEnabled(false);
    EXPECT_EQ(c.GetManagerIndex(), m_GroupsBefore);
    EXPECT_EQ(b.GetManagerIndex(), m_GroupsBefore + 1);
    Cull();
    // Two lists for each of two groups: entries 0 and 1 are from c, entries 2 and 3 from b.
    ASSERT_EQ(m_Received.size(), 4u);
    EXPECT_EQ(m_Received[0].group, &c);
    EXPECT_EQ(m_Received[2].group, &b);
}

namespace
{
    // The first group's receiver destroys the victim at its first call and,
    // when asked, culls again (as a receiver rendering a camera does) while
    // the walk still holds the victim's emptied slot.
    struct DestroyingReceiver
    {
        // The fixture's list. The victim must leave it before it is deleted, or the cleanup would
        // delete it again.
        std::vector<CullingGroup*>* groups;
        CullingGroup* victim;
        bool cullAgain;
        int calls;
        static void Receive(CullingGroup&, const CullingGroupEvent*, unsigned, void* userData)
        {
            DestroyingReceiver& r = *static_cast<DestroyingReceiver*>(userData);
            // The counter goes up before anything else, so when the inner cull calls this receiver
            // again it returns at once; otherwise it would destroy the victim twice.
            if (r.calls++ != 0)
                return;
            r.groups->erase(std::find(r.groups->begin(), r.groups->end(), r.victim));
            delete r.victim;
            if (r.cullAgain)
            {
                SceneCullingParameters parameters;
                CullingOutput output;
                JobFence none;
                CullingGroupManager::Get()->CullAndSendEvents(parameters, kCamera, output, none);
            }
        }
    };
}

TEST_F(CullingGroupTest, AReceiverMayDestroyAnotherGroupAndCullAgainWhileEventsAreSent)
{
    for (bool cullAgain : { false, true })
    {
        SCOPED_TRACE(cullAgain ? "culling again" : "destroying only");
        m_Received.clear();
        std::vector<Vector4f> spheres(1, Vector4f(0, 0, 0, 1));
        CullingGroup& first = MakeGroup(spheres);
        // Held as a pointer because the receiver deletes it during the cull; afterwards it must
        // not be used.
        CullingGroup* second = &MakeGroup(spheres);
        CullingGroup& third = MakeGroup(spheres);
        DestroyingReceiver receiver = { &m_Groups, second, cullAgain, 0 };
        // The first group no longer reports to m_Received, so what is found there can only come
        // from the second or third.
        first.SetEventSink(&DestroyingReceiver::Receive, &receiver);
        Cull();
        // The destroyed group got nothing, the one after it both lists (and
        // two more from the cull inside the walk, which reported the sphere).
        ASSERT_EQ(m_Received.size(), cullAgain ? 4u : 2u);
        for (const Received& received : m_Received)
            EXPECT_EQ(received.group, &third);
        // With a second cull, the inner one finishes first: entries 0 and 1 are its lists, entries
        // 2 and 3 those of the outer walk.
        EXPECT_EQ(m_Received[0].events.size(), 1u) << "the sphere became visible";
        if (cullAgain)
            EXPECT_TRUE(m_Received[2].events.empty()) << "and the outer walk has nothing new";
        EXPECT_EQ(CullingGroupManager::Get()->GetGroupCount(), m_GroupsBefore + 2);
        // Whatever slot the removal left the third group in, its stored index must agree with the
        // manager's list.
        EXPECT_EQ(CullingGroupManager::Get()->GetGroup(third.GetManagerIndex()), &third);
        // The spheres and the receiver are locals of this pass, so its groups go with them and the
        // next pass starts with none.
        for (CullingGroup* group : m_Groups)
            delete group;
        m_Groups.clear();
    }
}

TEST_F(CullingGroupTest, AGroupQueuedFromAnotherThreadIsDisposedOnTheMainThread)
{
    std::vector<Vector4f> spheres(1, Vector4f(0, 0, 0, 1));
    // The manager disposes of this group, so it is not put into m_Groups, where TearDown would
    // delete it a second time.
    CullingGroup* group = KORVI_NEW(CullingGroup, kMemCulling)();
    group->Init();
    // Taken after Init, so the count includes the new group, and disposal must bring it to before
    // - 1.
    const int before = CullingGroupManager::Get()->GetGroupCount();
    std::thread finalizer([group] { CullingGroupManager::Get()->QueueForDisposal(group); });
    // Joining first makes sure the queue call has finished when the count is read.
    finalizer.join();
    EXPECT_EQ(CullingGroupManager::Get()->GetGroupCount(), before) << "nothing happens off the main thread";
    CullingGroupManager::Get()->DisposeQueuedGroups();
    EXPECT_EQ(CullingGroupManager::Get()->GetGroupCount(), before - 1);
}
