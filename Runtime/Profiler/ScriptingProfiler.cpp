/*
 * Turns managed method calls, collections and allocations into samples and counts on the calling
 * thread's recorder. mono_profiler_begin gets a marker for the method, opens a sample and returns
 * its index; the caller hands that index to mono_profiler_end, which also closes what was left
 * open inside the call. InitializeMemoryProfiler installs the runtime callbacks that feed
 * collection times and allocation sizes to the recorder. A GCProfiler installs a collection
 * callback of its own instead and is reached through s_GCProfiler, so the instance made last
 * receives the events.
 */
#include "Runtime/Profiler/ScriptingProfiler.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/BaseClasses/BaseObject.h"

namespace
{
    // The runtime's collection events that bound a collection (START and END
    // of its new profiler interface; the mark and reclaim events of the older
    // one are not reported any more).
    const int kGCEventStart = 0;
    const int kGCEventEnd = 5;
    const int kGCEventPreStopWorld = 6;
    const int kGCEventPostStopWorld = 7;
    const int kGCEventPreStartWorld = 8;
    const int kGCEventPostStartWorld = 9;
    const size_t kCoroutineFormatLimit = 255;
    const size_t kIteratorNameLimit = 256;

    struct MethodNameContext
    {
        MonoMethod* method;
        ScriptingClassPtr klass;
        MonoMethod* coroutineMethod;
    };

    const char* MethodName(MonoMethod* method) { return scripting_method_get_name(ScriptingMethodMono{method, false}); }
    const char* DeclaringClassName(MonoMethod* method)
    {
        ScriptingClassPtr klass = scripting_method_get_class(ScriptingMethodMono{method, false});
        return klass != nullptr ? scripting_class_get_name(klass) : "";
    }

    // The context points at a struct on mono_profiler_begin's stack, so it is good only while that
    // call runs. With a coroutine method the name comes from that method and its class, while
    // klass supplies the step class; a null klass gives the plain "Class.Method()" form.
    void WriteMethodName(std::string& out, void* context)
    {
        const MethodNameContext& c = *static_cast<const MethodNameContext*>(context);
        MonoMethod* named = c.coroutineMethod != nullptr ? c.coroutineMethod : c.method;
        FormatScriptMethodMarkerName(out, DeclaringClassName(named), MethodName(named), c.klass != nullptr ? scripting_class_get_name(c.klass) : nullptr);
    }

    // Null unless the calling thread's own recorder is active and is the profiler's main one. Both
    // begin and end go through here, so calls from other threads record nothing.
    KorviProfilerPerThread* MainRecorder()
    {
        KorviProfiler* profiler = KorviProfiler::Get();
        KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
        if (profiler == nullptr || recorder == nullptr || !recorder->IsActive() || recorder != profiler->GetMainRecorder())
            return nullptr;
        return recorder;
    }

    GCProfiler* s_GCProfiler = nullptr;
    void OnGCProfilerEvent(MonoProfiler*, int event, int)
    {
        // The callback finds its object through the static pointer. The destructor clears it while
        // the callback stays installed, so later events are dropped here.
        if (s_GCProfiler)
            s_GCProfiler->OnEvent(event, KorviProfiler::Now());
    }
    void IgnoreShutdown(MonoProfiler*) {}
    void IgnoreHeapResize(MonoProfiler*, int64_t) {}

    void OnGCEvent(MonoProfiler*, int event, int)
    {
        KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
        if (recorder == nullptr)
            return;
        // A start time of 0 means no collection is open on this recorder. An end without a start
        // is therefore ignored, and resetting to 0 keeps a second end from adding the same time
        // again.
        if (event == kGCEventStart)
            recorder->SetGCStart(KorviProfiler::Now());
        else if (event == kGCEventEnd && recorder->GetGCStart() != 0)
        {
            recorder->AddPendingGCTime(KorviProfiler::Now() - recorder->GetGCStart());
            recorder->SetGCStart(0);
        }
    }

    void OnAllocation(MonoProfiler*, ScriptingObjectPtr object, ScriptingClassPtr)
    {
        KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
        if (recorder == nullptr || !recorder->IsActive())
            return;
        const int bytes = scripting_object_get_size(object);
        recorder->RecordGCAllocation(bytes);
        const ProfilerHooks& hooks = KorviProfiler::GetHooks();
        if (hooks.registerGCAllocation != nullptr)
            hooks.registerGCAllocation(bytes);
    }
}

void FormatScriptMethodMarkerName(std::string& out, const char* declaringClass, const char* methodName, const char* stepClass)
{
    if (stepClass == nullptr)
    {
        out = declaringClass;
        out += ".";
        out += methodName;
        out += "()";
        return;
    }
    // The iterator class of a coroutine is named "<Method>c__Iterator0".
    std::string part = declaringClass;
    // For "<Fade>c__Iterator0" the ">" is at index 5, so substr(1, 4) keeps "Fade". Without a ">"
    // everything after the "<" is kept.
    if (!part.empty() && part[0] == '<')
    {
        const size_t close = part.find('>');
        part = part.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (part.size() > kIteratorNameLimit)
        part.resize(kIteratorNameLimit);
    // Holds 255 characters and the terminator. snprintf cuts longer names, so a long iterator name
    // can lose the method name and the closing bracket.
    char text[kCoroutineFormatLimit + 1];
    snprintf(text, sizeof(text), "%s.%s() [Coroutine: %s]", stepClass, part.c_str(), methodName);
    out = text;
}

int mono_profiler_begin(MonoMethod* method, ScriptingClassPtr klass, MonoMethod* coroutineMethod, ScriptingObjectPtr instance)
{
    KorviProfilerPerThread* recorder = MainRecorder();
    if (recorder == nullptr || method == nullptr)
        return -1;
    // No sample is opened here in deep mode. The index only marks the current depth, and
    // mono_profiler_end passes the same mode flag so that the sample it names stays open.
    if ((KorviProfiler::Get()->GetMode() & kModeDeepScripts) != 0)
        return recorder->GetInnermostSampleIndex();
    MethodNameContext context = {method, klass, coroutineMethod};
    // The key is the same method that WriteMethodName names: the coroutine method when there is
    // one, otherwise the called method.
    const void* key = coroutineMethod != nullptr ? static_cast<const void*>(coroutineMethod) : static_cast<const void*>(method);
    const ProfilerInformation* marker = recorder->GetMethodMarker(key, &WriteMethodName, &context);
    if (marker == nullptr)
        return -1;
    int32_t instanceID = 0;
    const CoreScriptingClasses* classes = GetCoreScriptingClassesPtr();
    // The class test has to come before the cached pointer is read, because only wrappers of the
    // engine's object class hold one. Any other instance, or a wrapper whose native pointer is
    // null, is recorded with ID 0.
    if (instance != nullptr && classes != nullptr && classes->object != nullptr &&
        scripting_class_is_subclass_of(scripting_object_get_class(instance), classes->object))
        if (const Object* native = static_cast<const Object*>(Scripting::GetCachedPtrFromScriptingWrapper(instance)))
            instanceID = native->GetInstanceID();
    recorder->BeginSample(marker, instanceID);
    return recorder->GetInnermostSampleIndex();
}

void mono_profiler_end(int sampleIndex)
{
    if (sampleIndex < 0)
        return;
    // Looked up again because recording may have stopped since the sample was begun; the index is
    // then dropped.
    KorviProfilerPerThread* recorder = MainRecorder();
    if (recorder == nullptr)
        return;
    recorder->EndSamplesUntil(sampleIndex, (KorviProfiler::Get()->GetMode() & kModeDeepScripts) != 0);
}

void KorviProfiler::SetupProfilerEvents()
{
    // Collection and allocation events (the runtime's old mask 0x180).
    scripting_profiler_set_events(kScriptingProfileGC | kScriptingProfileAllocations);
}

// The callbacks are installed before the events are switched on. When no profiler object exists
// yet, the same two event groups are enabled directly.
void KorviProfiler::InitializeMemoryProfiler()
{
    scripting_profiler_install(nullptr, nullptr);
    scripting_profiler_install_gc(&OnGCEvent, nullptr);
    scripting_profiler_install_allocation(&OnAllocation);
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->SetupProfilerEvents();
    else
        scripting_profiler_set_events(kScriptingProfileGC | kScriptingProfileAllocations);
}

GCProfiler::GCProfiler()
{
    s_GCProfiler = this;
    scripting_profiler_install(nullptr, &IgnoreShutdown);
    scripting_profiler_install_gc(&OnGCProfilerEvent, &IgnoreHeapResize);
    scripting_profiler_set_events(kScriptingProfileGC);
}

GCProfiler::~GCProfiler()
{
    // A later instance may have taken over the pointer, and it must go on receiving events.
    if (s_GCProfiler == this)
        s_GCProfiler = nullptr;
}

// Times the whole collection and, inside it, the stop and restart of the world. With a start at
// 2,000,000,000 ns and an end at 3,500,000,000 ns, m_Total grows by 1,500,000,000 and the detailed
// line shows a total of 1.5 seconds. An end with m_Start at 0 is ignored.
void GCProfiler::OnEvent(int event, uint64_t nanoseconds)
{
    if (event == kGCEventStart)
        m_Start = nanoseconds;
    else if (event == kGCEventPreStopWorld)
        m_StopStart = nanoseconds;
    else if (event == kGCEventPostStopWorld)
        m_Stop += nanoseconds - m_StopStart;
    else if (event == kGCEventPreStartWorld)
        m_RestartStart = nanoseconds;
    else if (event == kGCEventPostStartWorld)
        m_Restart += nanoseconds - m_RestartStart;
    else if (event == kGCEventEnd && m_Start != 0)
    {
        const uint64_t whole = nanoseconds - m_Start;
        m_Total += whole;
        m_Count++;
        m_Start = 0;
        if (!m_Detailed)
            return;
        auto seconds = [](uint64_t ns) { return static_cast<double>(static_cast<float>(ns * 1e-9)); };
        printf_console("scripting-gc>   stop time: %4.1f mark time: %4.1f reclaim time: %4.1f start time: %4.1f total time: %4.1f \n",
                       seconds(m_Stop), seconds(m_Mark), seconds(m_Reclaim), seconds(m_Restart), seconds(whole));
        // The phase times start again from zero after each printed line, while m_Total and m_Count
        // run on for the life of the object.
        m_Stop = m_Mark = m_Reclaim = m_Restart = 0;
    }
}
