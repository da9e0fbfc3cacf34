// Image filters: the order of a camera's filters (their components' order
// on the game object, one entry per filter), the chain that runs one list
// (each filter reads the previous one's output, the last writes the
// destination, every temporary given back), and filters whose behaviour an
// earlier filter of the same chain destroyed. Filters are C++ callbacks on
// script components without scripts; the temporaries come from a counting
// target source that checks nothing stays taken.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    // One entry per callback call. The pointers are only compared afterwards, never followed, so
    // an entry may name a component that has since been destroyed.
    struct FilterCall
    {
        DozuZerorarod* behaviour;
        RenderTexture* source;
        RenderTexture* destination;
    };
    // Global because the callbacks are plain functions without a context argument. SetUp empties
    // it for each test, and a test that runs several chains empties it in between.
    std::vector<FilterCall> g_Calls;
    // What the destroying filter destroys.
    DozuZerorarod* g_Victim = nullptr;

    void RecordFilter(DozuZerorarod* behaviour, RenderTexture* source, RenderTexture* destination)
    {
        g_Calls.push_back(FilterCall{ behaviour, source, destination });
    }
    // Records its own call before destroying, so the log shows the destroyer's source and
    // destination like those of an ordinary filter.
    void DestroyingFilter(DozuZerorarod* behaviour, RenderTexture* source, RenderTexture* destination)
    {
        RecordFilter(behaviour, source, destination);
        if (g_Victim != nullptr)
            DestroyObjectHighLevel(g_Victim);
        // Cleared so that a later chain with the same filter only records and destroys nothing a
        // second time.
        g_Victim = nullptr;
    }

    // Hands out textures from a fixed pool, last in first out, and ignores the HDR request. A
    // chain that forgets to give a texture back leaves it in taken, which the tests expect to be
    // empty once the chain has run.
    class CountingTargets : public ImageFilterTargets
    {
    public:
        explicit CountingTargets(std::vector<RenderTexture*> pool) : m_Free(std::move(pool)) {}
        RenderTexture* GetTemporary(bool) override
        {
            // A chain that holds more temporaries at once than the pool has gets null here rather
            // than a new texture.
            if (m_Free.empty())
                return nullptr;
            RenderTexture* texture = m_Free.back();
            m_Free.pop_back();
            taken.push_back(texture);
            return texture;
        }
        void ReleaseTemporary(RenderTexture* texture) override
        {
            auto it = std::find(taken.begin(), taken.end(), texture);
            // The fatal assertion returns from this function, so the erase below is never reached
            // with the end iterator. It catches a double release as well as a release of the
            // source or destination.
            ASSERT_NE(it, taken.end()) << "released a texture that was not taken";
            taken.erase(it);
            // Goes to the back, so the next GetTemporary returns this same texture and a chain can
            // alternate between two.
            m_Free.push_back(texture);
            released++;
        }
        std::vector<RenderTexture*> taken;
        int released = 0;

    private:
        std::vector<RenderTexture*> m_Free;
    };

    class ImageFiltersTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            g_Calls.clear();
            g_Victim = nullptr;
            m_GameObject = &CreateGameObject("Effects", "Transform", nullptr);
            m_Objects.push_back(m_GameObject);
            // The tests use the first texture as a chain's source and the second as its
            // destination; the third is free to serve as a temporary.
            for (int i = 0; i < 3; i++)
            {
                RenderTexture* texture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                m_Textures.push_back(texture);
            }
        }
        void TearDown() override
        {
            for (RenderTexture* texture : m_Textures)
                DestroySingleObject(texture);
            m_Textures.clear();
            CameraTestBase::TearDown();
        }
        // A script component at the next index of the game object.
        DozuZerorarod* AddBehaviour()
        {
            DozuZerorarod* behaviour =
                static_cast<DozuZerorarod*>(Object::Produce(DozuZerorarod::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            GameObject::AddComponentInternal(*m_GameObject, *behaviour);
            return behaviour;
        }
        // A filter is identified by component and callback alone, so two values built here for the
        // same behaviour and callback name the same entry even when afterOpaque differs.
        static ImageFilter Filter(DozuZerorarod* behaviour, bool afterOpaque = false, ImageFilter::RenderFunction callback = &RecordFilter)
        {
            ImageFilter filter = {};
            filter.behaviour = behaviour;
            filter.callback = callback;
            filter.afterOpaque = afterOpaque;
            return filter;
        }

        GameObject* m_GameObject = nullptr;
        std::vector<RenderTexture*> m_Textures;
    };
}

TEST_F(ImageFiltersTest, FiltersRunInTheirComponentsOrderOnceEach)
{
    DozuZerorarod* first = AddBehaviour();   // index 1
    DozuZerorarod* between = AddBehaviour(); // index 2
    DozuZerorarod* third = AddBehaviour();   // index 3
    (void)between;
    ImageFilters filters;
    // The third component's filter goes in before the first's, so the order checked below can only
    // come from the component indices, not from the order of the calls.
    filters.AddImageFilter(Filter(third));
    filters.AddImageFilter(Filter(first));
    // The same component and callback again: the entry is replaced, so the final list still holds
    // one entry for the first component.
    filters.AddImageFilter(Filter(first));
    filters.AddImageFilter(Filter(third, true));
    // The third's opaque entry took it out of the final list: one entry per filter.
    ASSERT_EQ(filters.GetFinalFilters().size(), 1u);
    ASSERT_EQ(filters.GetOpaqueFilters().size(), 1u);
    // Moves the filter back: the final list becomes first, third and the opaque list empties.
    filters.AddImageFilter(Filter(third));
    ASSERT_EQ(filters.GetFinalFilters().size(), 2u);
    EXPECT_EQ(filters.GetFinalFilters()[0].behaviour, first);
    EXPECT_EQ(filters.GetFinalFilters()[1].behaviour, third);
    EXPECT_TRUE(filters.GetOpaqueFilters().empty());
    // A freshly built value is enough to remove the entry, since no identity beyond component and
    // callback is compared.
    filters.RemoveImageFilter(Filter(first));
    ASSERT_EQ(filters.GetFinalFilters().size(), 1u);
    EXPECT_EQ(filters.GetFinalFilters()[0].behaviour, third);
}

// Runs chains of one, two and three filters. With three, the images go source to A, A to B, B to
// destination; A is still being read while B is written, so two temporaries are the most a chain
// needs and the pool holds exactly two.
TEST_F(ImageFiltersTest, EachFilterReadsThePreviousOutputAndTheLastWritesTheDestination)
{
    RenderTexture* source = m_Textures[0];
    RenderTexture* destination = m_Textures[1];
    struct Case { int count; };
    for (const Case c : { Case{ 1 }, Case{ 2 }, Case{ 3 } })
    {
        SCOPED_TRACE(c.count);
        g_Calls.clear();
        // A new object for each count. The game object keeps the components of earlier rounds, but
        // only those added in this round have filters here.
        ImageFilters filters;
        std::vector<DozuZerorarod*> behaviours;
        for (int i = 0; i < c.count; i++)
        {
            behaviours.push_back(AddBehaviour());
            filters.AddImageFilter(Filter(behaviours.back()));
        }
        RenderTexture* temporaries[2] = {
            static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)),
            static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)) };
        CountingTargets targets({ temporaries[0], temporaries[1] });
        filters.DoRender(source, destination, false, targets);
        ASSERT_EQ(g_Calls.size(), size_t(c.count));
        EXPECT_EQ(g_Calls.front().source, source);
        EXPECT_EQ(g_Calls.back().destination, destination) << "a single filter writes the destination itself";
        // With one filter this loop does nothing: the front and back calls checked above are then
        // the same call, reading the source and writing the destination.
        for (int i = 1; i < c.count; i++)
        {
            EXPECT_EQ(g_Calls[size_t(i)].source, g_Calls[size_t(i - 1)].destination);
            EXPECT_EQ(g_Calls[size_t(i)].behaviour, behaviours[size_t(i)]);
        }
        EXPECT_TRUE(targets.taken.empty()) << "every temporary is given back";
        for (RenderTexture* temporary : temporaries)
            DestroySingleObject(temporary);
    }
}

TEST_F(ImageFiltersTest, AFilterDestroyedByAnEarlierOneIsSkipped)
{
    DozuZerorarod* destroyer = AddBehaviour();
    DozuZerorarod* victim = AddBehaviour();
    DozuZerorarod* last = AddBehaviour();
    ImageFilters filters;
    filters.AddImageFilter(Filter(destroyer, false, &DestroyingFilter));
    filters.AddImageFilter(Filter(victim));
    filters.AddImageFilter(Filter(last));
    // Set after the filters are added; the destruction happens inside the first callback, while
    // the chain is already running.
    g_Victim = victim;
    RenderTexture* spare = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Handed to the fixture's list so that TearDown destroys it with the others.
    m_Textures.push_back(spare);
    CountingTargets targets({ m_Textures[2], spare });
    filters.DoRender(m_Textures[0], m_Textures[1], false, targets);
    // Three filters are listed but only two calls are recorded: the victim's callback must not run
    // on a destroyed component.
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0].behaviour, destroyer);
    EXPECT_EQ(g_Calls[1].behaviour, last);
    EXPECT_EQ(g_Calls[1].source, g_Calls[0].destination) << "the next filter reads what the destroyer wrote";
    EXPECT_EQ(g_Calls[1].destination, m_Textures[1]);
    EXPECT_TRUE(targets.taken.empty());
    // The list still names the destroyed filter until it is removed; the next
    // chain skips it again.
    g_Calls.clear();
    // The same target source serves again, which works only because the first chain returned both
    // textures. The destroyer has no victim left and just records.
    filters.DoRender(m_Textures[0], m_Textures[1], false, targets);
    EXPECT_EQ(g_Calls.size(), 2u);
    EXPECT_TRUE(targets.taken.empty());
}
