// GPU timer queries on Mesa (at ES 2.0 through the disjoint-timer
// extension's entries): chained measurements read after the frame, results
// that arrive oldest first, waiting only when asked, one frame query however
// often a frame begins, the name pool made and given back 128 at a time (the
// 129th free name deletes the 128), and no queries without support.
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/TimerQueryGLES.h"

namespace
{
    // Restores the capability the test switches off.
    struct ScopedTimerSupport
    {
        explicit ScopedTimerSupport(bool on) : m_Saved(GetGraphicsCaps().hasTimerQuery) { GetGraphicsCaps().hasTimerQuery = on; }
        ~ScopedTimerSupport() { GetGraphicsCaps().hasTimerQuery = m_Saved; }
        bool m_Saved;
    };
}

TEST_F(GLESDeviceTest, TimerQueriesOfTheDeviceMeasureChainedStretchesReadAfterTheFrame)
{
    if (!GetGraphicsCaps().hasTimerQuery)
        GTEST_SKIP() << "this context has no timer queries";
    GfxTimerQuery* first = m_Device->CreateTimerQuery();
    GfxTimerQuery* second = m_Device->CreateTimerQuery();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetElapsed(0), GfxTimerQuery::kNotReady);   // never measured

    m_Device->BeginTimerQueries();
    EXPECT_TRUE(g_TimerQueriesGLES.IsInFrame());
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    first->Measure();
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    second->Measure();
    EXPECT_EQ(second->GetElapsed(0), GfxTimerQuery::kNotReady);   // still running
    m_Device->EndTimerQueries();
    EXPECT_FALSE(g_TimerQueriesGLES.IsInFrame());
    // The end waited for every stretch of the frame.
    EXPECT_FALSE(g_TimerQueriesGLES.HasPendingQueries());
    EXPECT_NE(first->GetElapsed(0), GfxTimerQuery::kNotReady);
    EXPECT_NE(second->GetElapsed(0), GfxTimerQuery::kNotReady);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A second frame measures again; waiting reads the result at once.
    m_Device->BeginTimerQueries();
    m_Device->BeginTimerQueries();   // a second begin in the frame does nothing
    first->Measure();
    m_Device->EndTimerQueries();
    m_Device->EndTimerQueries();
    EXPECT_NE(first->GetElapsed(GfxTimerQuery::kWaitForResult), GfxTimerQuery::kNotReady);
    m_Device->DeleteTimerQuery(first);
    m_Device->DeleteTimerQuery(second);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLESDeviceTest, TimerQueryNamesAreMadeAndDeleted128AtATime)
{
    if (!GetGraphicsCaps().hasTimerQuery)
        GTEST_SKIP() << "this context has no timer queries";
    std::vector<GfxTimerQuery*> queries;
    {
        GLES_COUNTING_SHIM(gen, Api(), glGenQueries);
        const int free = g_TimerQueriesGLES.GetFreeQueryCount();
        for (int i = 0; i < free + 1; i++)
            queries.push_back(CreateTimerQueryGLES());
        EXPECT_EQ(gen.Calls(), 1);   // one more than the pool held
        EXPECT_EQ(g_TimerQueriesGLES.GetFreeQueryCount(), TimerQueriesGLES::kQueryPoolSize - 1);
    }
    GLES_COUNTING_SHIM(del, Api(), glDeleteQueries);
    for (GfxTimerQuery* query : queries)
        DeleteTimerQueryGLES(query);
    // Names are given back to the pool; a full pool is deleted as a whole.
    EXPECT_LE(del.Calls(), 1);
    EXPECT_LE(g_TimerQueriesGLES.GetFreeQueryCount(), TimerQueriesGLES::kQueryPoolSize);
}

TEST_F(GLESDeviceTest, WithoutTimerQuerySupportThereAreNoQueries)
{
    ScopedTimerSupport off(false);
    EXPECT_EQ(CreateTimerQueryGLES(), nullptr);
    BeginTimerQueriesGLES();
    EXPECT_FALSE(g_TimerQueriesGLES.IsInFrame());
    EndTimerQueriesGLES();
    DeleteTimerQueryGLES(nullptr);
}

TEST_F(GLESDeviceTest, ASecondBeginInTheFrameStartsNoSecondFrameQueryAndALoneFrameQueryIsNotRead)
{
    if (!GetGraphicsCaps().hasTimerQuery)
        GTEST_SKIP() << "this context has no timer queries";
    GLES_COUNTING_SHIM(begin, Api(), glBeginQuery);
    GLES_COUNTING_SHIM(read, Api(), glGetQueryObjectui64v);
    m_Device->BeginTimerQueries();
    m_Device->BeginTimerQueries();
    EXPECT_EQ(begin.Calls(), 1);
    m_Device->EndTimerQueries();
    // Only the frame query ran: it stays active and nothing is read.
    EXPECT_FALSE(g_TimerQueriesGLES.HasPendingQueries());
    EXPECT_EQ(read.Calls(), 0);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLESDeviceTest, ReleasingThe129thNameDeletesThe128FreeOnesAndKeepsOnlyIt)
{
    if (!GetGraphicsCaps().hasTimerQuery)
        GTEST_SKIP() << "this context has no timer queries";
    TimerQueriesGLES pool;
    GLuint extra = 0;
    Api().glGenQueries(1, &extra);
    GLES_COUNTING_SHIM(gen, Api(), glGenQueries);
    GLES_COUNTING_SHIM(del, Api(), glDeleteQueries);
    const GLuint a = pool.AllocateQuery();
    const GLuint b = pool.AllocateQuery();
    EXPECT_EQ(gen.Calls(), 1);
    EXPECT_EQ(pool.GetFreeQueryCount(), TimerQueriesGLES::kQueryPoolSize - 2);
    pool.ReleaseQuery(a);
    pool.ReleaseQuery(b);
    EXPECT_EQ(pool.GetFreeQueryCount(), TimerQueriesGLES::kQueryPoolSize);
    EXPECT_EQ(del.Calls(), 0);
    pool.ReleaseQuery(extra);
    EXPECT_EQ(del.Calls(), 1);
    EXPECT_EQ(pool.GetFreeQueryCount(), 1);
    // The one kept is the name given back last.
    GLuint kept = pool.AllocateQuery();
    EXPECT_EQ(kept, extra);
    Api().glDeleteQueries(1, &kept);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLESDeviceTest, GetElapsedWaitsOnlyWhenAskedAndAnUnlinkedQueryWithoutResultReadsZeroWhenWaiting)
{
    if (!GetGraphicsCaps().hasTimerQuery)
        GTEST_SKIP() << "this context has no timer queries";
    GfxTimerQuery* never = m_Device->CreateTimerQuery();
    GfxTimerQuery* measured = m_Device->CreateTimerQuery();
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->GetElapsed(0), GfxTimerQuery::kNotReady);
    EXPECT_EQ(never->GetElapsed(GfxTimerQuery::kWaitForResult), 0u);

    m_Device->BeginTimerQueries();
    measured->Measure();
    {
        // Still running: no wait, no read.
        GLES_COUNTING_SHIM(read, Api(), glGetQueryObjectui64v);
        EXPECT_EQ(measured->GetElapsed(0), GfxTimerQuery::kNotReady);
        EXPECT_EQ(read.Calls(), 0);
    }
    m_Device->EndTimerQueries();
    const uint64_t value = measured->GetElapsed(0);
    EXPECT_NE(value, GfxTimerQuery::kNotReady);
    EXPECT_EQ(measured->GetElapsed(GfxTimerQuery::kWaitForResult), value);
    m_Device->DeleteTimerQuery(never);
    m_Device->DeleteTimerQuery(measured);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
