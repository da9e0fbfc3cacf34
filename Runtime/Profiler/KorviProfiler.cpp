/*
 * Records nested, timed samples per thread and assembles them into frames. Each registered thread
 * owns a recorder with a sample array and a stack of open samples; the main one is driven by
 * StartNewFrame and RecordPreviousFrame, others by the separate-thread calls. At its end a frame
 * is copied out and held as recent, then older, so that other threads can still deliver their part
 * by frame index. Two frame ends later it is finalised, logged, sent and pooled. Where both locks
 * are needed, the thread-list lock is taken before the frames lock.
 */
#include "Runtime/Profiler/KorviProfiler.h"
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

// The calling thread's recorder, or null while the thread is not registered. Recording goes
// through it without a lock, because a recorder is filled by its own thread.
__thread ProfilerThreadState* t_ProfilerThread = nullptr;

std::atomic<KorviProfiler*> KorviProfiler::s_Instance{nullptr};
ProfilerClock KorviProfiler::s_Clock = &KorviProfiler::DefaultClock;

namespace
{
    const ProfilerInformation kUnaccountedMarker("Unaccounted", kGroupProfilerOverhead);
    const ProfilerInformation kOverheadMarker("Overhead", kGroupProfilerOverhead);
    const ProfilerInformation kGCCollectMarker("GC.Collect", kGroupGarbageCollection);
    const ProfilerInformation kFinalizeMarker("Profiler.FinalizeAndSendFrame", kGroupProfilerOverhead);

    const char kNonMatchingEnd[] = "Non matching Profiler.EndSample (BeginSample and EndSample count must match)";
    const char kTooManyBegins[] = "Too many Profiler.BeginSample (BeginSample and EndSample count must match)";
    const char kOutOfSamples[] = "The profiler has run out of samples for this frame. This frame will be skipped. "
                                 "Increase the sample limit using Profiler.maxNumberOfSamplesPerFrame";

    // Only the root open and this long since the last sample ended: the gap
    // is shown as its own sample.
    const uint64_t kUnaccountedThresholdNs = 1000000;
    // The mode bracket of the frame's closing samples.
    const ProfilerMode kClosingMode = kModePlaying;

    // Calls out to other modules. Each one is tested for null before use, so any of them may be
    // left unset.
    ProfilerHooks s_Hooks;
    ProfilerInstanceIDOf s_InstanceIDReader = nullptr;

    uint64_t ToMicroseconds(uint64_t ns) { return ns / 1000; }

    // Growth of a vector that reports failure instead of throwing.
    template<class T>
    bool TryResize(std::vector<T>& v, size_t size)
    {
        // Within the capacity no memory is requested, so this path cannot fail; it also serves to
        // shrink.
        if (v.capacity() >= size)
        {
            v.resize(size);
            return true;
        }
        // The engine builds without exceptions: ask the system first, so a
        // failed request of a huge buffer is an answer, not an abort.
        void* probe = malloc(size * sizeof(T));
        if (!probe)
            return false;
        free(probe);
        v.resize(size);
        return true;
    }
}

// ---------------------------------------------------------------- the free calls

void profiler_set_instance_id_reader(ProfilerInstanceIDOf reader) { s_InstanceIDReader = reader; }
ProfilerInstanceIDOf KorviProfiler::GetInstanceIDReader() { return s_InstanceIDReader; }

void profiler_begin_object_active(ProfilerThreadState* recorder, const ProfilerInformation* marker, ProfilerID object)
{
    // An ID of 0 stands for no object, and BeginSampleAt stores no entry for it. A null object or
    // a missing reader ends up there.
    const int32_t instanceID = object != nullptr && s_InstanceIDReader != nullptr ? s_InstanceIDReader(object) : 0;
    static_cast<KorviProfilerPerThread*>(recorder)->BeginSample(marker, instanceID);
}

void profiler_begin_active(ProfilerThreadState* recorder, const ProfilerInformation* marker, int32_t instanceID)
{
    static_cast<KorviProfilerPerThread*>(recorder)->BeginSample(marker, instanceID);
}

void profiler_end_active(ProfilerThreadState* recorder)
{
    static_cast<KorviProfilerPerThread*>(recorder)->EndSample();
}

// Does not return null: a thread without a recorder, or one out of marker memory, gets the shared
// fallback marker. Otherwise the marker belongs to the calling thread's recorder and lives in its
// marker memory.
const ProfilerInformation* profiler_get_info_for_name(const char* name, uint16_t group)
{
    static const ProfilerInformation kUnknownDynamic("<Unknown dynamic sample>", kGroupOther);
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    if (recorder == nullptr)
        return &kUnknownDynamic;
    const ProfilerInformation* marker = recorder->GetDynamicMarker(name != nullptr ? name : "", group);
    return marker != nullptr ? marker : &kUnknownDynamic;
}

void profiler_initialize_thread(const char* groupName, const char* threadName)
{
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->RegisterThread(groupName, threadName);
}

void profiler_cleanup_thread()
{
    // With the profiler alive, the marker memory outlives the recorder because held frames may
    // point into it. Once the profiler is gone so are its frames, and the recorder's destructor
    // can free the markers at once.
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->UnregisterThread();
    else if (KorviProfilerPerThread* orphan = KorviProfilerPerThread::Get())
    {
        // The profiler went first: its recorder was left to this thread.
        t_ProfilerThread = nullptr;
        orphan->~KorviProfilerPerThread();
        KORVI_FREE(kMemProfiler, orphan);
    }
}

void profiler_begin_frame_separate_thread(ProfilerMode mode)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    // When the main thread does not record, no frame is begun here; the matching end call then
    // finds m_FrameBegun false and does nothing.
    if (profiler == nullptr || recorder == nullptr || recorder->IsMainThread() || !profiler->GetEnabledThisFrame())
        return;
    recorder->BeginFrame(mode);
}

void profiler_end_frame_separate_thread(int frameIndex)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    if (profiler == nullptr || recorder == nullptr || recorder->IsMainThread())
        return;
    profiler->EndFrameSeparateThread(frameIndex);
}

void profiler_set_active_separate_thread(bool active)
{
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    if (KorviProfiler::Get() == nullptr || recorder == nullptr || recorder->IsMainThread())
        return;
    recorder->SetIsActive(active);
}

void profiler_start_mode(ProfilerMode mode)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    // Acts if the frame's mode shares at least one bit with the argument. profiler_end_mode makes
    // the same test, so a pair with equal arguments within one frame keeps the nesting count of
    // SetIsActive balanced.
    if (profiler != nullptr && (profiler->GetMode() & mode) != 0)
        profiler->SetIsActive(true);
}

void profiler_end_mode(ProfilerMode mode)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    if (profiler != nullptr && (profiler->GetMode() & mode) != 0)
        profiler->SetIsActive(false);
}

void profiler_set_enabled(bool enabled)
{
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->SetEnabled(enabled);
}

void gpu_time_sample()
{
    if (s_Hooks.gpuTimeSample != nullptr && KorviProfiler::Get() != nullptr)
        s_Hooks.gpuTimeSample();
}

void profiler_begin_frame()
{
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->BeginFrame();
}

void profiler_end_frame()
{
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->EndFrame();
}

// ---------------------------------------------------------------- the recorder

bool KorviProfilerPerThread::NameLess::operator()(const char* a, const char* b) const
{
    return strcmp(a, b) < 0;
}

KorviProfilerPerThread::KorviProfilerPerThread(const char* groupName, const char* threadName, bool isMainThread)
    : m_IsMainThread(isMainThread), m_GroupName(groupName != nullptr ? groupName : ""), m_ThreadName(threadName != nullptr ? threadName : "")
{
    m_Stack.reserve(kInitialStackCapacity);
}

KorviProfilerPerThread::~KorviProfilerPerThread()
{
    // The marker memory goes to the graveyard (by the profiler) before this
    // runs; what is left here was never referenced by a held frame.
    while (MarkerBlock* block = m_MarkerBlocks)
    {
        m_MarkerBlocks = block->next;
        KORVI_FREE(kMemProfiler, block);
    }
}

// Carves markers off the newest block by moving its used mark; single markers are not freed, the
// blocks go together. Sizes are rounded up to 16 bytes for alignment, so 41 takes 48. A request
// that does not fit opens a new block at the head of the list, larger than usual if it must be.
// Returns null when memory runs out.
void* KorviProfilerPerThread::AllocateMarkerMemory(size_t size)
{
    size = (size + 15) & ~size_t(15);
    const size_t header = (sizeof(MarkerBlock) + 15) & ~size_t(15);
    MarkerBlock* block = m_MarkerBlocks;
    if (block == nullptr || block->used + size > kMarkerMemoryBlockSize)
    {
        const size_t blockSize = std::max<size_t>(kMarkerMemoryBlockSize, header + size);
        block = static_cast<MarkerBlock*>(KORVI_MALLOC_NULL(kMemProfiler, blockSize));
        if (block == nullptr)
            return nullptr;
        block->next = m_MarkerBlocks;
        block->used = header;
        m_MarkerBlocks = block;
        // The total covers headers and handed-out bytes, not the unused tail of a block;
        // GetDebugStats sums it over the recorders.
        m_MarkerMemoryBytes += header;
    }
    void* memory = reinterpret_cast<char*>(block) + block->used;
    block->used += size;
    m_MarkerMemoryBytes += size;
    return memory;
}

ProfilerInformation* KorviProfilerPerThread::NewMarker(const char* name, size_t length, uint16_t group, uint8_t flags)
{
    // Marker and name share one piece of memory, the name right behind the marker, so neither can
    // outlive the other.
    void* memory = AllocateMarkerMemory(sizeof(ProfilerInformation) + length + 1);
    if (memory == nullptr)
        return nullptr;
    char* copy = static_cast<char*>(memory) + sizeof(ProfilerInformation);
    memcpy(copy, name, length);
    copy[length] = '\0';
    ProfilerInformation* marker = new (memory) ProfilerInformation(copy, group);
    marker->flags = flags;
    return marker;
}

const ProfilerInformation* KorviProfilerPerThread::GetDynamicMarker(const char* name, uint16_t group)
{
    // Looked up by name alone: the group given with the first request stays with the marker.
    auto found = m_DynamicMarkers.find(name);
    if (found != m_DynamicMarkers.end())
        return found->second;
    ProfilerInformation* marker = NewMarker(name, strlen(name), group, ProfilerInformation::kFlagsStatic);
    // The key is the marker's own copy of the name, since the caller's string may not last as long
    // as the map.
    if (marker != nullptr)
        m_DynamicMarkers.emplace(marker->name, marker);
    return marker;
}

// Looked up by the method's address, so makeName runs only when no marker is stored for it yet.
// CleanupMonoMethodCaches empties these maps for the registered threads.
const ProfilerInformation* KorviProfilerPerThread::GetMethodMarker(const void* method, MethodNameWriter makeName, void* context)
{
    auto found = m_MethodMarkers.find(method);
    if (found != m_MethodMarkers.end())
        return found->second;
    std::string name;
    makeName(name, context);
    ProfilerInformation* marker = NewMarker(name.c_str(), name.size(), kGroupScripts, ProfilerInformation::kFlagsScriptMethod);
    if (marker != nullptr)
        m_MethodMarkers.emplace(method, marker);
    return marker;
}

void KorviProfilerPerThread::BeginSampleDynamic(const char* name, int32_t instanceID)
{
    // Checked before the lookup, so an inactive recorder spends no marker memory on names.
    if (!m_Active)
        return;
    if (const ProfilerInformation* marker = GetDynamicMarker(name != nullptr ? name : "", kGroupScripts))
        BeginSample(marker, instanceID);
}

void KorviProfilerPerThread::ReportOutOfSamples()
{
    // Flag first: the log itself is measured, and its begin comes back here.
    const bool first = !m_OutOfSamples;
    m_OutOfSamples = true;
    if (first)
        ErrorString(kOutOfSamples);
}

bool KorviProfilerPerThread::GrowSamples()
{
    // Grows by half; the extra one makes even an empty buffer advance. 0 becomes 1, and 100
    // becomes 151.
    const size_t grown = m_Samples.size() + m_Samples.size() / 2 + 1;
    return TryResize(m_Samples, grown);
}

void KorviProfilerPerThread::BeginSample(const ProfilerInformation* info, int32_t instanceID)
{
    // Read before the bookkeeping below, so that its cost falls inside the new sample and not into
    // the gap before it.
    const uint64_t now = KorviProfiler::Now();
    if (m_PendingGCTime != 0)
        InsertPendingGCSample();
    // The last test guards the unsigned subtraction: a GC sample just inserted above may have
    // ended after now, and the difference would wrap to a huge gap.
    if (m_IsMainThread && m_Stack.size() == 1 && now - m_LastSampleEnd > kUnaccountedThresholdNs && now > m_LastSampleEnd)
        AddInstantSample(&kUnaccountedMarker, m_LastSampleEnd, now);
    BeginSampleAt(info, instanceID, now);
}

// Appends a sample in depth-first order, parent before children. The tree is kept only through
// nbChildren, which SkipProfilerSampleSubtree relies on.
void KorviProfilerPerThread::BeginSampleAt(const ProfilerInformation* info, int32_t instanceID, uint64_t now)
{
    bool runOut = false;
    // One slot is held back. With 100 slots that cannot grow, index 99 is the first to count as
    // run out; later samples reuse that slot, so begins and ends still pair up, while
    // m_OutOfSamples makes the frame invalid.
    if (m_Samples.size() <= static_cast<size_t>(m_Used) + 1)
    {
        if (!(m_MayGrow && GrowSamples()))
        {
            runOut = !m_OutOfSamples;
            m_OutOfSamples = true;
            m_Used = static_cast<int>(m_Samples.size()) - 1;
        }
    }
    if (m_Stack.size() == m_Stack.capacity() && !TryResize(m_Stack, m_Stack.size() + 1))
    {
        // Nowhere to keep the open sample: the frame is lost, stop recording it.
        ReportOutOfSamples();
        m_Active = false;
        return;
    }
    m_Samples[m_Stack.back().sampleIndex].nbChildren++;
    const int index = m_Used++;
    ProfilerSample& sample = m_Samples[index];
    // Times are filled in by EndSampleAt; until then the start is kept in nanoseconds on the
    // stack.
    sample.startTimeUS = 0;
    sample.timeUS = 0.0f;
    sample.information = info;
    sample.nbChildren = 0;
    m_Stack.push_back(SampleAndTime{index, now});
    if (info->isWarning)
        m_Warnings.push_back(static_cast<uint32_t>(index));
    if (instanceID != 0)
        m_InstanceIDs.push_back(ProfilerData::InstanceID{index, instanceID});
    // Reported once the sample is in place: the log's own samples nest in it.
    if (runOut)
        ErrorString(kOutOfSamples);
}

void KorviProfilerPerThread::EndSample()
{
    const uint64_t now = KorviProfiler::Now();
    // The root is not ended by callers. An end with nothing else open marks the frame invalid and
    // is logged once, until ClearFrame resets the flag.
    if (m_Stack.size() <= 1)
    {
        const bool first = !m_Mismatched;
        m_Mismatched = true;
        if (first)
            ErrorString(kNonMatchingEnd);
        return;
    }
    EndSampleAt(now);
    // Done after the pop, so the GC sample becomes a sibling following the ended sample and not
    // its child.
    if (m_PendingGCTime != 0)
        InsertPendingGCSample();
}

void KorviProfilerPerThread::EndSampleAt(uint64_t now)
{
    const SampleAndTime open = m_Stack.back();
    m_Stack.pop_back();
    ProfilerSample& sample = m_Samples[open.sampleIndex];
    sample.startTimeUS = ToMicroseconds(open.startTime);
    // Subtracted as integers and divided as double, so fractions survive: 1500 ns becomes 1.5.
    sample.timeUS = static_cast<float>(static_cast<double>(now - open.startTime) / 1000.0);
    // The next gap for an "Unaccounted" sample is measured from here.
    m_LastSampleEnd = now;
}

void KorviProfilerPerThread::AddInstantSample(const ProfilerInformation* info, uint64_t start, uint64_t end)
{
    BeginSampleAt(info, 0, start);
    // The caller has just the root open, so a stack of one means that the begin failed, and ending
    // now would pop the root.
    if (m_Stack.size() > 1)
        EndSampleAt(end);
}

void KorviProfilerPerThread::InsertPendingGCSample()
{
    const uint64_t pending = m_PendingGCTime;
    // Cleared before the sample is begun, so samples nested in an error log cannot insert the same
    // time again.
    m_PendingGCTime = 0;
    if (pending == 0 || m_Stack.empty())
        return;
    const uint64_t now = KorviProfiler::Now();
    BeginSampleAt(&kGCCollectMarker, 0, now);
    if (m_Stack.size() <= 1)
        return;
    const int index = m_Stack.back().sampleIndex;
    EndSampleAt(now);
    // The sample was closed with no length; its duration is the gathered GC time, in whole
    // microseconds.
    m_Samples[index].timeUS = static_cast<float>(ToMicroseconds(pending));
}

// Ends open samples from the innermost outwards up to index, which itself stays open if keepIt is
// set. With samples 3, 5 and 6 open, index 5 ends 6, and also 5 unless it is kept. The search
// starts at 1 because the root does not count.
void KorviProfilerPerThread::EndSamplesUntil(int index, bool keepIt)
{
    // A sample that is not open (its frame ended, or its slot was reused) ends nothing.
    bool open = false;
    for (size_t i = 1; i < m_Stack.size() && !open; ++i)
        open = m_Stack[i].sampleIndex == index;
    while (open && m_Active && m_Stack.size() > 1)
    {
        const int innermost = m_Stack.back().sampleIndex;
        if (innermost == index && keepIt)
            return;
        EndSample();
        if (innermost == index)
            return;
    }
}

void KorviProfilerPerThread::RecordGCAllocation(int bytes)
{
    if (!m_Active || m_Stack.empty())
        return;
    // Charged to the innermost open sample, which is the root when nothing else is open.
    m_GCAllocations.push_back(ProfilerData::AllocatedGCMemory{m_Stack.back().sampleIndex, bytes});
}

void KorviProfilerPerThread::AddGPUTime(const ProfilerData::GPUTime& gpuTime)
{
    m_GPUTimes.push_back(gpuTime);
}

// Prepares the buffers and opens the root sample. The recorder is still inactive afterwards:
// SetIsActive has to follow, and it refuses while there is no root.
void KorviProfilerPerThread::BeginFrame(ProfilerMode mode)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    m_MayGrow = profiler != nullptr && profiler->GetSampleBuffersGrow();
    size_t capacity = static_cast<size_t>(profiler != nullptr ? profiler->GetMaxProfilerSamples() : static_cast<int>(KorviProfiler::kDefaultMaxSamples));
    if ((mode & kModeDeepScripts) != 0)
        capacity *= KorviProfiler::kDeepScriptsFactor;
    capacity = std::max<size_t>(capacity, kMinimumSamples);
    ClearFrame();
    // Sized again only when the limit or the mode changed: a buffer of
    // millions of samples is not given back and taken again every frame.
    bool sized = true;
    // A growing buffer is left alone once it is large enough. A fixed one must have exactly the
    // requested size, because its size is the limit that BeginSampleAt checks.
    if (capacity != m_SizedFor || (!m_MayGrow && m_Samples.size() != capacity))
    {
        if (!m_MayGrow && m_Samples.size() > capacity)
        {
            // Resizing down would keep the old storage; the swap really gives it back before the
            // smaller buffer is taken.
            std::vector<ProfilerSample>().swap(m_Samples);
        }
        if (m_MayGrow && m_Samples.size() >= capacity)
            sized = true;
        else
            sized = TryResize(m_Samples, capacity);
        // 0 makes the next frame try again after a failed request.
        m_SizedFor = sized ? capacity : 0;
    }
    m_GPUTiming = (mode & kModeGPU) != 0;
    const uint64_t now = KorviProfiler::Now();
    // Set even if sizing failed, so that a separate thread's end call still clears the frame; with
    // m_Used at 0 it is not valid.
    m_FrameBegun = true;
    if (!sized || m_Samples.size() < kMinimumSamples)
    {
        ReportOutOfSamples();
        m_Samples.clear();
        m_SizedFor = 0;
        m_Used = 0;
        return;
    }
    ProfilerSample& root = m_Samples[0];
    root.startTimeUS = ToMicroseconds(now);
    root.timeUS = 0.0f;
    root.information = nullptr;
    root.nbChildren = 0;
    m_Used = 1;
    // The root's start on the stack is not used: EndSample leaves the root open, and the main
    // thread's root gets its length from SetRootDuration.
    m_Stack.push_back(SampleAndTime{0, 0});
    m_PendingGCTime = 0;
    m_LastSampleEnd = now;
}

void KorviProfilerPerThread::SetIsActive(bool active)
{
    // Inserted while still active, since time left pending here would be missing from the frame.
    if (!active && m_Active && m_PendingGCTime != 0)
        InsertPendingGCSample();
    // Restarts the gap measurement, so that time spent inactive is not shown as "Unaccounted".
    m_LastSampleEnd = KorviProfiler::Now();
    m_Active = active && !m_Stack.empty() && m_Used > 0;
}

bool KorviProfilerPerThread::EndFrame()
{
    // Anything open besides the root is a begin without its end, and the frame is given up.
    if (m_Stack.size() > 1)
    {
        const bool first = !m_Mismatched;
        m_Mismatched = true;
        if (first)
            ErrorString(kTooManyBegins);
    }
    return IsFrameValid();
}

bool KorviProfilerPerThread::IsFrameValid() const
{
    // A frame with nothing below its root counts as invalid as well, so empty frames are not
    // saved.
    return m_Used != 0 && m_Samples[0].nbChildren > 0 && !m_OutOfSamples && !m_Mismatched;
}

void KorviProfilerPerThread::SetRootDuration(uint64_t ns)
{
    if (m_Used > 0)
        m_Samples[0].timeUS = static_cast<float>(ToMicroseconds(ns));
}

// Adds a sample for the part of the root's time that no direct child accounts for. It starts with
// no length, so it does not disturb the sum: a root of 10000 us with children of 6000 and 3000
// gives it 1000 us. SetRootDuration must have run before.
void KorviProfilerPerThread::AddOverheadSample()
{
    if (m_Used == 0)
        return;
    const uint64_t now = KorviProfiler::Now();
    BeginSampleAt(&kOverheadMarker, 0, now);
    if (m_Stack.size() <= 1)
        return;
    const int overhead = m_Stack.back().sampleIndex;
    EndSampleAt(now);
    if (!IsFrameValid())
        return;
    // Root minus the root's direct children, in whole nanoseconds; a
    // remainder that would go negative adds nothing.
    const uint64_t rootNs = static_cast<uint64_t>(static_cast<double>(m_Samples[0].timeUS) * 1000.0);
    uint64_t children = 0;
    // Jumps from one direct child to the next; deeper samples are already contained in their
    // parent's time.
    for (int i = 1; i < m_Used; i = SkipProfilerSampleSubtree(m_Samples.data(), m_Used, i))
        children += static_cast<uint64_t>(static_cast<double>(m_Samples[i].timeUS) * 1000.0);
    const uint64_t rest = rootNs - children;
    // The second test fails when the children add up to 0, and then no overhead is added.
    if (children <= rootNs && rest < rootNs)
        m_Samples[overhead].timeUS += static_cast<float>(rest / 1000);
}

// Copies just the used part, so the recorder keeps its buffers for the next frame. The timer
// queries pass to the frame with the copy: ClearFrame afterwards forgets them without releasing
// them.
void KorviProfilerPerThread::CopyInto(ProfilerFrameData::ThreadData& slot) const
{
    slot.Clear();
    slot.samples.assign(m_Samples.begin(), m_Samples.begin() + m_Used);
    slot.gpuTimes.assign(m_GPUTimes.begin(), m_GPUTimes.end());
    slot.instanceIDs.assign(m_InstanceIDs.begin(), m_InstanceIDs.end());
    slot.gcAllocations.assign(m_GCAllocations.begin(), m_GCAllocations.end());
    slot.warnings.assign(m_Warnings.begin(), m_Warnings.end());
}

// For a frame that is not saved: its queries were not handed on, and ClearFrame alone would lose
// them.
void KorviProfilerPerThread::ReleaseTimerQueries()
{
    for (ProfilerData::GPUTime& gpuTime : m_GPUTimes)
        if (gpuTime.timerQuery != nullptr)
        {
            ProfilerFrameData::ReleaseTimerQuery(gpuTime.timerQuery);
            gpuTime.timerQuery = nullptr;
        }
}

void KorviProfilerPerThread::ClearFrame()
{
    // The sample buffer keeps its size; setting the count to 0 is enough to discard its content.
    m_Used = 0;
    m_Stack.clear();
    m_GPUTimes.clear();
    m_InstanceIDs.clear();
    m_GCAllocations.clear();
    m_Warnings.clear();
    m_OutOfSamples = false;
    m_Mismatched = false;
    m_Active = false;
    m_FrameBegun = false;
}

// ---------------------------------------------------------------- the singleton

uint64_t KorviProfiler::DefaultClock()
{
    timespec now;
    // The monotonic clock does not jump when the system time is set, so differences stay
    // meaningful.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void KorviProfiler::SetClock(ProfilerClock clock) { s_Clock = clock != nullptr ? clock : &DefaultClock; }
void KorviProfiler::SetHooks(const ProfilerHooks& hooks) { s_Hooks = hooks; }
const ProfilerHooks& KorviProfiler::GetHooks() { return s_Hooks; }

// The constructing thread counts as the main thread from here on, so Initialize has to be called
// there.
KorviProfiler::KorviProfiler() : m_MainThreadID(Thread::GetCurrentThreadID()) {}

KorviProfiler::~KorviProfiler()
{
    // Frames go before the graveyard, as their samples point at markers that are freed there.
    ClearPendingFrames();
    for (ProfilerFrameData*& pooled : m_Pool)
    {
        delete pooled;
        pooled = nullptr;
    }
    CloseLogFiles();
    m_LogPath.clear();
    SweepGraveyard(true);
}

void KorviProfiler::Initialize()
{
    if (Get() != nullptr)
        return;
    void* memory = KORVI_MALLOC(kMemProfiler, sizeof(KorviProfiler));
    if (memory == nullptr)
        return;
    KorviProfiler* profiler = new (memory) KorviProfiler();
    s_Instance.store(profiler, std::memory_order_release);
    // Registered first, the main thread gets index 0 and keeps it, since removals preserve the
    // order. LogFrame reads its framerate from that slot.
    profiler->RegisterThread("", "Main Thread");
}

// Runs on the main thread. Queries are released first, then the caller's recorder goes and its
// markers move to the graveyard, which the destructor empties. The instance is unpublished before
// it is destroyed, so later calls find none.
void KorviProfiler::Cleanup()
{
    KorviProfiler* profiler = Get();
    if (profiler == nullptr)
        return;
    CleanupGfx();
    profiler->UnregisterThread();
    {
        // Recorders of threads still registered stay with their threads,
        // which free them at profiler_cleanup_thread; they record no more.
        Mutex::AutoLock lock(profiler->m_ThreadListLock);
        for (KorviProfilerPerThread* recorder : profiler->m_Recorders)
            recorder->m_Active = false;
        profiler->m_Recorders.clear();
    }
    s_Instance.store(nullptr, std::memory_order_release);
    profiler->~KorviProfiler();
    KORVI_FREE(kMemProfiler, profiler);
}

void KorviProfiler::CleanupGfx()
{
    KorviProfiler* profiler = Get();
    if (profiler != nullptr)
    {
        Mutex::AutoLock lock(profiler->m_FramesLock);
        // The held frames' queries go back to the pool first, so that the hook below frees them
        // with the rest. The frames themselves stay held.
        for (ProfilerFrameData* frame : {profiler->m_RecentFrame, profiler->m_OlderFrame})
            if (frame != nullptr)
                frame->ReleaseAllTimerQueries();
    }
    if (s_Hooks.freeAllTimerQueries != nullptr)
        s_Hooks.freeAllTimerQueries();
}

bool KorviProfiler::IsMainThread() const
{
    return pthread_equal(m_MainThreadID, Thread::GetCurrentThreadID()) != 0;
}

void KorviProfiler::RegisterThread(const char* groupName, const char* threadName)
{
    // A second registration of the same thread changes nothing, and its new names are ignored.
    if (t_ProfilerThread != nullptr)
        return;
    void* memory = KORVI_MALLOC_NULL(kMemProfiler, sizeof(KorviProfilerPerThread));
    if (memory == nullptr)
        return;
    KorviProfilerPerThread* recorder = new (memory) KorviProfilerPerThread(groupName, threadName, IsMainThread());
    t_ProfilerThread = recorder;
    Mutex::AutoLock lock(m_ThreadListLock);
    m_Recorders.push_back(recorder);
    if (recorder->m_IsMainThread && m_MainRecorder == nullptr)
        m_MainRecorder = recorder;
    RenumberThreads();
}

void KorviProfiler::UnregisterThread()
{
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    if (recorder == nullptr)
        return;
    // Cleared first, so nothing more is recorded into a recorder that is being taken apart.
    t_ProfilerThread = nullptr;
    {
        Mutex::AutoLock lock(m_ThreadListLock);
        m_Recorders.erase(std::remove(m_Recorders.begin(), m_Recorders.end(), recorder), m_Recorders.end());
        if (m_MainRecorder == recorder)
            m_MainRecorder = nullptr;
        RenumberThreads();
    }
    // Held frames may still point at this thread's markers and names.
    AddToGraveyard(recorder->m_MarkerBlocks);
    // The blocks now belong to the graveyard; without this the destructor would free them as well.
    recorder->m_MarkerBlocks = nullptr;
    recorder->~KorviProfilerPerThread();
    KORVI_FREE(kMemProfiler, recorder);
}

// Keeps a recorder's index equal to its place in the list, which is also its slot in a frame. The
// caller holds m_ThreadListLock. When thread 1 of 0, 1 and 2 leaves, 2 becomes 1.
void KorviProfiler::RenumberThreads()
{
    for (size_t i = 0; i < m_Recorders.size(); ++i)
        m_Recorders[i]->m_ThreadIndex = static_cast<int>(i);
}

int KorviProfiler::GetThreadCount()
{
    Mutex::AutoLock lock(m_ThreadListLock);
    return static_cast<int>(m_Recorders.size());
}

void KorviProfiler::AddToGraveyard(KorviProfilerPerThread::MarkerBlock* blocks)
{
    if (blocks == nullptr)
        return;
    Mutex::AutoLock lock(m_GraveyardLock);
    // A saved frame is finalised during the second frame end after its own, before that end's
    // sweep. Blocks buried when the count is 7 are therefore freed when it reaches 9.
    m_Graveyard.push_back(Grave{blocks, m_FrameEnds + 2});
}

void KorviProfiler::SweepGraveyard(bool all)
{
    // Entries are collected under the lock and freed after it is released, so threads that
    // unregister do not wait for the freeing.
    std::vector<KorviProfilerPerThread::MarkerBlock*> freed;
    {
        Mutex::AutoLock lock(m_GraveyardLock);
        for (size_t i = 0; i < m_Graveyard.size();)
        {
            if (all || m_FrameEnds >= m_Graveyard[i].freeAfterFrameEnds)
            {
                freed.push_back(m_Graveyard[i].blocks);
                // The last entry fills the gap, as order does not matter; i stays put so that the
                // moved entry is examined too.
                m_Graveyard[i] = m_Graveyard.back();
                m_Graveyard.pop_back();
            }
            else
                ++i;
        }
    }
    for (KorviProfilerPerThread::MarkerBlock* block : freed)
        while (block != nullptr)
        {
            KorviProfilerPerThread::MarkerBlock* next = block->next;
            KORVI_FREE(kMemProfiler, block);
            block = next;
        }
}

size_t KorviProfiler::GetGraveyardBlockCount()
{
    Mutex::AutoLock lock(m_GraveyardLock);
    // Counts chains, one for each departed thread that had markers, not the blocks within them.
    return m_Graveyard.size();
}

void KorviProfiler::SetEnabled(bool enabled)
{
    // Changes the requested mode alone; StartNewFrame takes it over, so a frame in progress is
    // unaffected.
    m_RequestedMode = static_cast<ProfilerMode>(enabled ? (m_RequestedMode | kModeEnabled) : (m_RequestedMode & ~kModeEnabled));
}

void KorviProfiler::SetMaxProfilerSamples(int samples)
{
    if (samples == -1)
    {
        m_UnlimitedSamples = true;
        return;
    }
    // The cast turns negative values into huge ones, so one comparison rejects both ends: -2
    // becomes 4294967294. An accepted limit takes effect when a recorder next begins a frame.
    if (static_cast<uint32_t>(samples) > kMaxSamplesLimit)
    {
        ErrorString("Profiler.maxNumberOfSamplesPerFrame has to be within the range 0-8M");
        return;
    }
    m_MaxSamples = samples;
    m_UnlimitedSamples = false;
}

void KorviProfiler::CloseLogFiles()
{
    if (m_LogFile != nullptr)
        fclose(m_LogFile);
    if (m_DataFile != nullptr)
        fclose(m_DataFile);
    m_LogFile = nullptr;
    m_DataFile = nullptr;
}

void KorviProfiler::SetLogPath(const std::string& path)
{
    // Setting the same path again must not reopen the files, since "wb" would empty them. An empty
    // path just ends the logging.
    if (path == m_LogPath)
        return;
    CloseLogFiles();
    m_LogPath = path;
    if (path.empty())
        return;
    m_LoggedFrames = 0;
    m_LogFile = fopen(path.c_str(), "wb");
    if (m_LogFile != nullptr)
        printf_console("Opening profile log at '%s'\n", path.c_str());
    else
        ErrorStringMsg("Failed to open '%s'", path.c_str());
    const std::string dataPath = path + ".data";
    m_DataFile = fopen(dataPath.c_str(), "wb");
    if (m_DataFile != nullptr)
        printf_console("Opening profile log data at '%s.data'\n", path.c_str());
    else
        ErrorStringMsg("Failed to open '%s.data'", path.c_str());
}

void KorviProfiler::ClearPendingFrames()
{
    // Other threads may be delivering into these frames, hence the lock.
    Mutex::AutoLock lock(m_FramesLock);
    delete m_RecentFrame;
    delete m_OlderFrame;
    m_RecentFrame = nullptr;
    m_OlderFrame = nullptr;
}

void KorviProfiler::CleanupMonoMethodCaches()
{
    Mutex::AutoLock lock(m_ThreadListLock);
    for (KorviProfilerPerThread* recorder : m_Recorders)
        recorder->ClearMethodMarkers();
}

void KorviProfiler::GetDebugStats(DebugStats& stats)
{
    Mutex::AutoLock lock(m_ThreadListLock);
    uint64_t bytes = 0;
    for (KorviProfilerPerThread* recorder : m_Recorders)
        bytes += recorder->GetMarkerMemoryBytes();
    stats.words[0] = 0;
    // The stored field has 32 bits, so a larger total is capped.
    stats.words[1] = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    stats.words[2] = 0;
}

bool KorviProfiler::StartNewFrame(ProfilerMode)
{
    KorviProfiler* profiler = Get();
    if (profiler == nullptr)
        return false;
    // Fixes the mode for the whole frame, so that later changes wait for the next one.
    profiler->m_Mode = profiler->m_RequestedMode;
    if ((profiler->m_Mode & kModeEnabled) == 0)
        return false;
    // The order matters: BeginFrame sets the enabled flag and resets the nesting,
    // profiler_start_mode then activates the recorder, and the GPU hook needs both, as it opens a
    // sample and places a query.
    profiler->BeginFrame();
    profiler_start_mode(profiler->m_Mode);
    if (s_Hooks.gpuBeginFrame != nullptr)
        s_Hooks.gpuBeginFrame();
    profiler->m_FrameStarted = true;
    return true;
}

void KorviProfiler::RecordPreviousFrame(ProfilerMode mode)
{
    KorviProfiler* profiler = Get();
    if (profiler == nullptr || !profiler->m_FrameStarted)
        return;
    // Comes first, while the recorder is still active, because the last query is tied to an open
    // sample.
    if (s_Hooks.gpuEndFrame != nullptr)
        s_Hooks.gpuEndFrame();
    profiler_end_mode(mode);
    profiler->EndFrame();
    profiler->m_FrameStarted = false;
}

void KorviProfiler::BeginFrame()
{
    // As the calls here show, 2 passes whether recording is active, 0 the mode of a new frame, and
    // 1 the index of a frame just saved.
    if (s_Hooks.profileControl != nullptr)
        s_Hooks.profileControl(2, 0);
    const bool enabled = (m_Mode & kModeEnabled) != 0;
    m_EnabledThisFrame.store(enabled, std::memory_order_release);
    m_MainActive = false;
    // Brackets left open in the previous frame must not carry over.
    m_ActiveNesting = 0;
    if (m_MainRecorder != nullptr)
        m_MainRecorder->m_Active = false;
    if (!enabled)
        return;
    if (s_Hooks.profileControl != nullptr)
        s_Hooks.profileControl(0, m_Mode);
    if (m_MainRecorder != nullptr)
        m_MainRecorder->BeginFrame(m_Mode);
    if (s_Hooks.resetGCAllocations != nullptr)
        s_Hooks.resetGCAllocations();
    m_FrameStartTime = Now();
    m_ActiveTime = 0;
}

void KorviProfiler::SetIsActive(bool active)
{
    // GC time gathered before activation does not belong to the samples that follow.
    if (active && m_MainRecorder != nullptr)
        m_MainRecorder->m_PendingGCTime = 0;
    if (!GetEnabledThisFrame())
        return;
    if (active)
    {
        // Brackets nest: the outermost start and the end matching it switch the recorder, inner
        // pairs just count.
        if (m_ActiveNesting++ != 0)
            return;
    }
    else
    {
        // An end without a start is ignored, so the count cannot drop below 0.
        if (m_ActiveNesting == 0 || --m_ActiveNesting != 0)
            return;
    }
    const uint64_t now = Now();
    if (!active && m_MainActive)
        m_ActiveTime += now - m_ActiveSince;
    m_MainActive = active;
    if (m_MainRecorder != nullptr)
        m_MainRecorder->SetIsActive(active);
    if (s_Hooks.profileControl != nullptr)
        s_Hooks.profileControl(2, active ? 1 : 0);
    if (active)
        m_ActiveSince = now;
}

// Finalises the frame saved two ends ago, then closes and saves the current one. Finalising comes
// first, so that its cost is recorded as a sample of the current frame.
void KorviProfiler::EndFrame()
{
    ProfilerFrameData* older;
    {
        Mutex::AutoLock lock(m_FramesLock);
        older = m_OlderFrame;
        // Taken out under the lock, so that no other thread can deliver into the frame while it is
        // read without the lock.
        m_OlderFrame = nullptr;
    }
    if (older != nullptr)
        FinalizeAndStoreFrame(older);

    if (GetEnabledThisFrame() && m_MainRecorder != nullptr)
    {
        KorviProfilerPerThread& main = *m_MainRecorder;
        if (main.IsFrameValid())
        {
            profiler_start_mode(kClosingMode);
            main.InsertPendingGCSample();
            // Has to precede AddOverheadSample, which reads the root's length. The closing
            // bracket's own time is not in m_ActiveTime yet.
            main.SetRootDuration(m_ActiveTime);
            main.AddOverheadSample();
            profiler_end_mode(kClosingMode);
        }
        if (main.EndFrame())
            SaveCurrentFrameRecording();
        else
        {
            main.ReleaseTimerQueries();
            Mutex::AutoLock lock(m_FramesLock);
            // The held frame moves on even though nothing new is saved, so it is finalised at the
            // next end as usual.
            m_OlderFrame = m_RecentFrame;
            m_RecentFrame = nullptr;
        }
        main.ClearFrame();
    }
    m_EnabledThisFrame.store(false, std::memory_order_release);
    m_MainActive = false;
    m_ActiveNesting = 0;
    ++m_FrameEnds;
    SweepGraveyard(false);
}

void KorviProfiler::SaveCurrentFrameRecording()
{
    // Counts before the frame is obtained, so a failed allocation leaves a gap in the indices.
    ++m_FrameCounter;
    ProfilerFrameData* frame = nullptr;
    // Renumbered by other threads' registration: read under the lock.
    int mainIndex = 0;
    for (ProfilerFrameData*& pooled : m_Pool)
        if (pooled != nullptr)
        {
            frame = pooled;
            pooled = nullptr;
            break;
        }
    {
        Mutex::AutoLock lock(m_ThreadListLock);
        const int threads = static_cast<int>(m_Recorders.size());
        if (frame == nullptr)
            frame = new (std::nothrow) ProfilerFrameData(threads, m_FrameCounter);
        if (frame == nullptr)
        {
            // Taken inside the thread-list lock, the same order as in EndFrameSeparateThread; the
            // reverse order could deadlock.
            Mutex::AutoLock frames(m_FramesLock);
            m_OlderFrame = m_RecentFrame;
            m_RecentFrame = nullptr;
            return;
        }
        frame->frameIndex = m_FrameCounter;
        // A pooled frame may come from a time with more or fewer threads.
        frame->threads.resize(threads);
        mainIndex = m_MainRecorder->m_ThreadIndex;
        for (KorviProfilerPerThread* recorder : m_Recorders)
        {
            ProfilerFrameData::ThreadData& slot = frame->threads[recorder->m_ThreadIndex];
            slot.groupName = recorder->m_GroupName;
            slot.threadName = recorder->m_ThreadName;
        }
    }
    // Needs no lock, since the main recorder is filled by this thread. The saved index is used
    // because the live one may change once the lock is released.
    m_MainRecorder->CopyInto(frame->threads[mainIndex]);
    // A pooled frame still carries the numbers of its earlier use.
    frame->stats = AllProfilerStats();
    if (s_Hooks.collectStats != nullptr)
        s_Hooks.collectStats(frame->stats);
    else
        GetDebugStats(frame->stats.debugStats);
    frame->audioChannels.clear();
    frame->audioNames.clear();
    if (s_Hooks.captureAudio != nullptr)
        s_Hooks.captureAudio(*frame);
    const uint64_t now = Now();
    frame->startTimeUS = ToMicroseconds(m_FrameStartTime);
    // Elapsed time since BeginFrame, including inactive stretches, unlike the root's duration.
    frame->frameTime = static_cast<int>(ToMicroseconds(now - m_FrameStartTime));
    {
        // Held before the other threads are told its index, so that a render
        // thread quicker than this one finds it.
        Mutex::AutoLock lock(m_FramesLock);
        m_OlderFrame = m_RecentFrame;
        m_RecentFrame = frame;
    }
    if (s_Hooks.profileControl != nullptr)
        s_Hooks.profileControl(1, static_cast<unsigned>(frame->frameIndex));
    if (s_Hooks.preloadEndFrame != nullptr)
        s_Hooks.preloadEndFrame(frame->frameIndex);
}

void KorviProfiler::FinalizeAndStoreFrame(ProfilerFrameData* frame)
{
    const bool playing = s_Hooks.isWorldPlaying == nullptr || s_Hooks.isWorldPlaying();
    const ProfilerMode mode = playing ? kModePlaying : kModeNotPlaying;
    profiler_start_mode(mode);
    profiler_begin_object(&kFinalizeMarker, nullptr);
    // Computed before logging and sending, so both get the frame with its GPU time filled in.
    frame->gpuTime = s_Hooks.computeGPUTime != nullptr ? s_Hooks.computeGPUTime(*frame) : 0;
    LogFrame(*frame);
    if (s_Hooks.sendFrame != nullptr)
        s_Hooks.sendFrame(*frame);
    // Inside the sample, so the cost of pooling is measured too.
    ReturnToPool(frame);
    profiler_end();
    profiler_end_mode(mode);
}

void KorviProfiler::ReturnToPool(ProfilerFrameData* frame)
{
    // A pooled frame keeps no samples: they point at markers that may be
    // freed before the frame is used again.
    frame->ReleaseAllTimerQueries();
    for (ProfilerFrameData::ThreadData& slot : frame->threads)
        slot.Clear();
    for (ProfilerFrameData*& pooled : m_Pool)
        if (pooled == nullptr)
        {
            pooled = frame;
            return;
        }
    ErrorString("No slots free for storing ProfilerFrameData*");
    delete frame;
}

const char* KorviProfiler::FramerateWord(float framerate)
{
    // Each bound belongs to the better word: exactly 10 is "Low" and exactly 25 is "Good". A
    // framerate of 0, from a root without a length, is "Very Low".
    if (framerate < 10.0f)
        return "Very Low";
    if (framerate < 20.0f)
        return "Low";
    if (framerate < 25.0f)
        return "Okay";
    if (framerate < 40.0f)
        return "Good";
    return "Very Good";
}

void KorviProfiler::LogFrame(const ProfilerFrameData& frame)
{
    if (m_LogPath.empty())
        return;
    float rootUS = 0.0f;
    if (!frame.threads.empty() && !frame.threads[0].samples.empty())
        rootUS = frame.threads[0].samples[0].timeUS;
    // From the root's microseconds: 20000 gives 50.0, which is "Very Good".
    const float framerate = rootUS > 0.0f ? 1000000.0f / rootUS : 0.0f;
    ++m_LoggedFrames;
    if (m_LogFile != nullptr)
    {
        fprintf(m_LogFile, " -- Frame %d Framerate: %.1f [%s Framerate]\n", m_LoggedFrames, framerate, FramerateWord(framerate));
        // Flushed per frame, so the log is complete up to here if the process ends abruptly.
        fflush(m_LogFile);
    }
    if (m_BinaryLog && m_DataFile != nullptr)
    {
        ProfilerWords words;
        SerializeFrameData(frame, words);
        // The third value is the payload's size in bytes, so 250 words are stored as 1000; a
        // reader can use it to step to the next frame.
        const int32_t header[4] = {1, static_cast<int32_t>(ProfilerFrameData::kVersion),
                                   static_cast<int32_t>(words.size() * sizeof(int32_t)), static_cast<int32_t>(frame.threads.size())};
        fwrite(header, sizeof(header), 1, m_DataFile);
        fwrite(words.data(), sizeof(int32_t), words.size(), m_DataFile);
        fflush(m_DataFile);
    }
}

// Delivers the calling thread's samples to the held frame with this index. If that frame was
// finalised already or not saved, the samples are dropped.
void KorviProfiler::EndFrameSeparateThread(int frameIndex)
{
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    if (recorder == nullptr)
        return;
    // Held throughout, so the recorder's index cannot be renumbered during the copy; the frames
    // lock below keeps EndFrame from taking the target away.
    Mutex::AutoLock threads(m_ThreadListLock);
    if (!recorder->m_FrameBegun)
        return;
    const bool valid = recorder->EndFrame();
    {
        Mutex::AutoLock frames(m_FramesLock);
        ProfilerFrameData* target = nullptr;
        if (m_RecentFrame != nullptr && m_RecentFrame->frameIndex == frameIndex)
            target = m_RecentFrame;
        else if (m_OlderFrame != nullptr && m_OlderFrame->frameIndex == frameIndex)
            target = m_OlderFrame;
        // A thread registered after the frame was saved may have no slot in it.
        if (valid && target != nullptr && recorder->m_ThreadIndex < static_cast<int>(target->threads.size()))
            recorder->CopyInto(target->threads[recorder->m_ThreadIndex]);
    }
    // Cleared whether delivered or not, which also resets m_FrameBegun, so a repeated end call
    // does nothing.
    recorder->ClearFrame();
}

size_t GetUsedHeapSize()
{
    return GetMemoryManager().GetTotalAllocatedMemory();
}
