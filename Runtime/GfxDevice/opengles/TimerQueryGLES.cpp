/*
 * Times stretches of GPU work by chaining queries; g_TimerQueriesGLES holds the name pool, the
 * active and pending lists and the running m_LastResult. MeasureBegin puts a query on the active
 * list, EndTimerQueries moves that list to pending, and PollNextTimerQuery reads pending queries
 * from the front. Reading passes GPU times one query along, because a query's own GL object times
 * the stretch after its point, not before it. Measure needs a query already running, which
 * BeginTimerQueries provides.
 */
#include "Runtime/GfxDevice/opengles/TimerQueryGLES.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/GraphicsCaps.h"

TimerQueriesGLES g_TimerQueriesGLES;

TimerQueryGLES::TimerQueryGLES() : m_Query(g_TimerQueriesGLES.AllocateQuery())
{
}

TimerQueryGLES::~TimerQueryGLES()
{
    g_TimerQueriesGLES.ReleaseQuery(m_Query);
    m_TimerQueriesNode.RemoveFromList();
}

void TimerQueryGLES::MeasureBegin()
{
    // Reads an earlier pending result first, since beginning the same name again would discard it.
    // kNotReady is set last because this waiting call may have turned it into 0.
    GetElapsed(kWaitForResult);
    gGL->glBeginQuery(GL_TIME_ELAPSED_EXT, m_Query);
    g_TimerQueriesGLES.AddActiveTimerQuery(this);
    m_Elapsed = kNotReady;
}

void TimerQueryGLES::Measure()
{
    // Ends whichever query runs: the previous measurement's or the frame's.
    gGL->glEndQuery(GL_TIME_ELAPSED_EXT);
    MeasureBegin();
}

uint64_t TimerQueryGLES::GetElapsed(unsigned int flags)
{
    const bool wait = (flags & kWaitForResult) != 0;
    if (wait && m_Elapsed == kNotReady)
        m_Elapsed = 0;
    // Older pending queries must be read before this one, so the loop polls from the front until
    // this one is unlinked. For a query still active it ends once pending is empty.
    while (m_TimerQueriesNode.IsInList())
    {
        if (!g_TimerQueriesGLES.PollNextTimerQuery(wait))
            break;
    }
    return m_Elapsed;
}

bool TimerQueryGLES::PollResult(uint64_t& last, bool wait)
{
    if (!wait)
    {
        GLuint64 available = 0;
        gGL->glGetQueryObjectui64v(m_Query, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == 0)
            return false;
    }
    if (GetGraphicsCaps().gles.hasDisjointTimerQuery)
    {
        GLint disjoint = 0;
        gGL->glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
        m_Disjoint = disjoint != 0;
    }
    GLuint64 result = 0;
    if (!m_Disjoint)
        gGL->glGetQueryObjectui64v(m_Query, GL_QUERY_RESULT, &result);
    // Takes the predecessor's time and hands on its own. If the frame query, A and B time 5, 7 and
    // 2, A gets 5, B gets 7, and 2 waits in m_LastResult for the next query read.
    m_Elapsed = last;
    last = m_Disjoint ? 0 : result;
    return true;
}

TimerQueriesGLES::TimerQueriesGLES()
{
}

TimerQueriesGLES::~TimerQueriesGLES()
{
    m_Active.clear();
    m_Pending.clear();
}

GLuint TimerQueriesGLES::AllocateQuery()
{
    if (m_FreeCount == 0)
    {
        gGL->glGenQueries(kQueryPoolSize, m_Pool);
        m_FreeCount = kQueryPoolSize;
    }
    return m_Pool[--m_FreeCount];
}

void TimerQueriesGLES::ReleaseQuery(GLuint query)
{
    if (m_FreeCount == kQueryPoolSize)
    {
        gGL->glDeleteQueries(kQueryPoolSize, m_Pool);
        m_FreeCount = 0;
    }
    m_Pool[m_FreeCount++] = query;
}

void TimerQueriesGLES::AddActiveTimerQuery(TimerQueryGLES* query)
{
    m_ActivatedThisFrame++;
    query->m_TimerQueriesNode.RemoveFromList();
    m_Active.push_back(query->m_TimerQueriesNode);
}

void TimerQueriesGLES::BeginTimerQueries()
{
    if (m_InFrame)
        return;
    // The constructor may call GL for a name, so it has to wait for a context and cannot run with
    // the global's own construction.
    if (m_FrameQueries[m_NextFrameQuery] == nullptr)
        m_FrameQueries[m_NextFrameQuery] = new (m_FrameQueryStorage[m_NextFrameQuery]) TimerQueryGLES();
    m_FrameQueries[m_NextFrameQuery]->MeasureBegin();
    m_NextFrameQuery = (m_NextFrameQuery + 1) % kFrameQueryCount;
    m_InFrame = true;
}

void TimerQueriesGLES::EndTimerQueries()
{
    if (!m_InFrame)
        return;
    gGL->glEndQuery(GL_TIME_ELAPSED_EXT);
    // The frame query itself counts as 1, so more than 1 means that some Measure ran.
    if (m_ActivatedThisFrame > 1)
    {
        while (m_Active.MoveFrontToBackOf(m_Pending) != nullptr)
        {
        }
    }
    if (!m_Pending.empty())
    {
        gGL->glFlush();
        PollTimerQueries(true);
    }
    m_ActivatedThisFrame = 0;
    m_InFrame = false;
}

bool TimerQueriesGLES::PollNextTimerQuery(bool wait)
{
    if (m_Pending.empty())
        return false;
    TimerQueryGLES* query = static_cast<TimerQueryGLES*>(m_Pending.front().GetData());
    if (!query->PollResult(m_LastResult, wait))
        return false;
    query->m_TimerQueriesNode.RemoveFromList();
    return true;
}

void TimerQueriesGLES::PollTimerQueries(bool wait)
{
    while (PollNextTimerQuery(wait))
    {
    }
}

GfxTimerQuery* CreateTimerQueryGLES()
{
    if (!GetGraphicsCaps().hasTimerQuery)
        return nullptr;
    return KORVI_NEW_ALIGNED(TimerQueryGLES, kMemGfxDevice, 16)();
}

void DeleteTimerQueryGLES(GfxTimerQuery* query)
{
    if (query != nullptr)
        KORVI_DELETE(query, kMemGfxDevice);
}

void BeginTimerQueriesGLES()
{
    if (GetGraphicsCaps().hasTimerQuery)
        g_TimerQueriesGLES.BeginTimerQueries();
}

void EndTimerQueriesGLES()
{
    if (GetGraphicsCaps().hasTimerQuery)
        g_TimerQueriesGLES.EndTimerQueries();
}
