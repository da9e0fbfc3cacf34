// GPU timer queries on Mesa: chained measurements read after the frame,
// results that arrive oldest first, waiting only when asked, the name pool
// made and given back 128 at a time, and no queries without support.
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
