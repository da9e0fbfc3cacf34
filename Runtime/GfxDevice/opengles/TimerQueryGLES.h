#pragma once
// GPU timer queries on OpenGL ES, built from GL_TIME_ELAPSED queries chained
// back to back: each Measure ends the running query and starts its own, so a
// query's result is the GPU time of the stretch that ended at its own
// measurement point. A frame's stretch starts at BeginTimerQueries (with one
// of three rotating frame queries) and ends at EndTimerQueries. Results are
// read oldest first; GL query names come from a pool and are made and
// deleted 128 at a time.
//
// Threads: the thread that owns the GL context; nothing is locked. A query is
// unlinked, active (measured this frame) or pending (waiting to be read).
#include <cstdint>
#include "Runtime/GfxDevice/GfxTimerQuery.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class TimerQueryGLES : public GfxTimerQuery
{
public:
    TimerQueryGLES();
    ~TimerQueryGLES() override;

    void Measure() override;
    // Flag kWaitForResult waits for the GPU (a result still missing then
    // counts as 0); without it, kNotReady until the result has been read.
    uint64_t GetElapsed(unsigned int flags) override;

    // Starts this query's stretch (after waiting for its earlier result).
    void MeasureBegin();
    // Reads the result when there is one (always, with wait): the query's
    // value becomes last, and last the GPU time read (0 when the timer was
    // disjoint). False when not yet available.
    bool PollResult(uint64_t& last, bool wait);
    bool WasDisjoint() const { return m_Disjoint; }

private:
    bool m_Disjoint = false;
    GLuint m_Query;
    uint64_t m_Elapsed = kNotReady;
};

class TimerQueriesGLES
{
public:
    enum { kQueryPoolSize = 128, kFrameQueryCount = 3 };

    TimerQueriesGLES();
    // Queries still listed are let go; the frame queries' GL names go with
    // the context.
    ~TimerQueriesGLES();

    GLuint AllocateQuery();
    void ReleaseQuery(GLuint query);
    void AddActiveTimerQuery(TimerQueryGLES* query);
    void BeginTimerQueries();
    void EndTimerQueries();
    bool PollNextTimerQuery(bool wait);
    void PollTimerQueries(bool wait);

    bool IsInFrame() const { return m_InFrame; }
    int GetFreeQueryCount() const { return m_FreeCount; }
    bool HasPendingQueries() const { return !m_Pending.empty(); }

private:
    typedef List<ListNode<GfxTimerQuery> > QueryList;

    GLuint m_Pool[kQueryPoolSize];
    int m_FreeCount = 0;
    uint64_t m_LastResult = 0;
    // Made on first use, in storage of their own: they live as long as the
    // process and are never destroyed after the context has gone.
    alignas(TimerQueryGLES) unsigned char m_FrameQueryStorage[kFrameQueryCount][sizeof(TimerQueryGLES)];
    TimerQueryGLES* m_FrameQueries[kFrameQueryCount] = {};
    int m_NextFrameQuery = 0;
    QueryList m_Active;
    QueryList m_Pending;
    int m_ActivatedThisFrame = 0;
    bool m_InFrame = false;
};

extern TimerQueriesGLES g_TimerQueriesGLES;

// The device's timer-query operations: no queries, and begin and end do
// nothing, without timer-query support (GraphicsCaps::hasTimerQuery).
GfxTimerQuery* CreateTimerQueryGLES();
void DeleteTimerQueryGLES(GfxTimerQuery* query);
void BeginTimerQueriesGLES();
void EndTimerQueriesGLES();
