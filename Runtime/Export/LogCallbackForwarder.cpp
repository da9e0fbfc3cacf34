/*
 * Carries log entries to the managed log callback, whichever thread wrote them. ForwardLogMessage
 * is the function registered with the global callbacks: on the main thread it empties the queue
 * and then invokes the script method, elsewhere it stores a copy and makes sure a main-thread job
 * is scheduled. Both that job and the next main-thread entry drain the queue through
 * DeliverQueued. The mutex guards the entries and the scheduled flag together, while the
 * per-thread flag keeps a log call made inside the forwarder from entering it again.
 */
#include "Runtime/Export/LogCallbackForwarder.h"
#include <deque>
#include <mutex>
#include <string>
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Owns copies of both texts, because delivery happens after the logging call has returned and
    // its pointers may be gone.
    struct QueuedLogMessage
    {
        std::string message;
        std::string stackTrace;
        LogType type;
    };

    struct LogForwarderQueue
    {
        std::mutex mutex;
        std::deque<QueuedLogMessage> entries;
        // A main-thread job that delivers the queue is scheduled.
        bool deliveryScheduled = false;
    };

    LogForwarderQueue& Queue()
    {
        static LogForwarderQueue s_Queue;
        return s_Queue;
    }

    // Set while this thread is inside the forwarder: what a handler logs,
    // and what the queue itself may log, goes to the console only.
    thread_local bool t_InForwarder = false;

    // Built only after t_InForwarder was found false: the destructor clears the flag rather than
    // restoring an earlier value, so a nested guard would end the outer one's protection.
    struct ForwarderGuard
    {
        ForwarderGuard() { t_InForwarder = true; }
        ~ForwarderGuard() { t_InForwarder = false; }
    };

    bool ScriptDomainExists()
    {
        return GetScriptingManagerPtr() != nullptr && scripting_domain_get() != nullptr;
    }

    void Deliver(const char* message, const char* stackTrace, LogType type)
    {
        ScriptingMethodMono method = GetCoreScriptingClasses().applicationCallLogCallback;
        if (method.IsNull())
            return;
        ScriptingInvocation invocation(method);
        invocation.arguments.AddString(message);
        invocation.arguments.AddString(stackTrace);
        invocation.arguments.AddEnum(static_cast<int>(type));
        invocation.arguments.AddBoolean(true);
        invocation.logException = false;
        ScriptingExceptionPtr exception = nullptr;
        invocation.Invoke(&exception);
    }

    // Takes one entry per lock and calls the handler with the mutex released, so other threads can
    // go on logging while a handler runs. What they add meanwhile is picked up by the same loop.
    void DeliverQueued()
    {
        for (;;)
        {
            QueuedLogMessage entry;
            {
                LogForwarderQueue& queue = Queue();
                std::lock_guard<std::mutex> lock(queue.mutex);
                if (queue.entries.empty())
                {
                    // Whatever comes next needs a delivery of its own (a job
                    // still pending then finds nothing, which is harmless).
                    queue.deliveryScheduled = false;
                    return;
                }
                entry = std::move(queue.entries.front());
                queue.entries.pop_front();
            }
            Deliver(entry.message.c_str(), entry.stackTrace.c_str(), entry.type);
        }
    }

    void DeliverQueuedJob(void*)
    {
        DeliverQueuedLogMessages();
    }

    void ForwardLogMessage(const char* message, const char* stackTrace, LogType type, bool)
    {
        if (t_InForwarder)
            return;
        ForwarderGuard guard;
        if (!Thread::CurrentThreadIsMainThread())
        {
            bool schedule = false;
            {
                LogForwarderQueue& queue = Queue();
                std::lock_guard<std::mutex> lock(queue.mutex);
                // A std::string can't be built from a null pointer, so a missing text is stored as
                // an empty one.
                queue.entries.push_back(QueuedLogMessage{message != nullptr ? message : "", stackTrace != nullptr ? stackTrace : "", type});
                // Only the entry that finds the flag clear schedules a job: three entries in a row
                // from a worker thread need one job, which can deliver all three.
                schedule = !queue.deliveryScheduled;
                queue.deliveryScheduled = true;
            }
            if (schedule)
                GetBackgroundJobQueue()->ScheduleMainThreadJob(&DeliverQueuedJob, nullptr);
            return;
        }
        if (!ScriptDomainExists())
            return;
        // What other threads logged earlier comes first.
        DeliverQueued();
        Deliver(message != nullptr ? message : "", stackTrace != nullptr ? stackTrace : "", type);
    }
}

void SetLogCallbackDefined(bool defined)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    if (defined)
    {
        // Made here, on the main thread, before any other thread may ask for it.
        GetBackgroundJobQueue();
        if (!callbacks.logMessage.IsRegistered(&ForwardLogMessage))
            callbacks.logMessage.Register(&ForwardLogMessage);
        return;
    }
    // Unregistered first: were the queue emptied before this, a thread that still found the
    // forwarder registered could fill it again.
    callbacks.logMessage.Unregister(&ForwardLogMessage);
    LogForwarderQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.entries.clear();
    queue.deliveryScheduled = false;
}

bool IsLogCallbackDefined()
{
    return GlobalCallbacks::Get().logMessage.IsRegistered(&ForwardLogMessage);
}

void DeliverQueuedLogMessages()
{
    // A handler that calls this gets no nested delivery, and without a script domain the entries
    // stay queued.
    if (!Thread::CurrentThreadIsMainThread() || t_InForwarder || !ScriptDomainExists())
        return;
    ForwarderGuard guard;
    DeliverQueued();
}
