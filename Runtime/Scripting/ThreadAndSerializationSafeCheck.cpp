/*
 * Holds a flag word for each thread, which native calls compare with the main-thread value, and
 * turns a mismatch into a logged message or a raised exception. The setters for a transfer and for
 * a constructor change a flag bit together with a per-thread subject pointer, and the report reads
 * both to choose its text. Script classes already reported are shared by all threads under a mutex
 * and forgotten when the domain unloads. Apart from that, a small locked table counts nested
 * attachments of engine threads to the script runtime.
 */
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include <cstdio>
#include <cstring>
#include <set>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ThreadSpecificValue.h"
#include "Runtime/Utilities/LogAssert.h"

// A thread that never runs the main-thread init lacks that bit, so its word differs from
// kThreadAndSerializationSafeCheckMainThread and its native calls end in a report.
__thread int g_ThreadAndSerializationSafeCheckBitField = 0;

namespace
{
    // A slot is free exactly when count is 0; the other two fields have meaning only while count
    // is above 0.
    struct AttachedThread
    {
        ThreadId threadID;
        ScriptingThreadPtr runtimeThread;
        int count;
    };

    // Held for the whole of an attach or detach, including the runtime call, so no other thread
    // sees a half-filled slot.
    Mutex s_AttachMutex;
    AttachedThread s_Attached[kMaxAttachedScriptingThreads] = {};

    // Borrowed pointers, one pair per thread; whoever sets one must reset it to null before the
    // subject dies.
    ThreadSpecificValue<ScriptingSafeCheckSubject*> s_Transferring;
    ThreadSpecificValue<ScriptingSafeCheckSubject*> s_Constructing;

    // Changed from script code on the main and the loading thread.
    Mutex s_ReportedMutex;
    std::set<ScriptingClassPtr>& ReportedClasses()
    {
        // Built on the first call, so code running during static initialization can use it too.
        static std::set<ScriptingClassPtr> s_Classes;
        return s_Classes;
    }

    const char* const kManualNote = "\nSee \"Script Serialization\" page in the Korvi Manual for further details.";

    void SetFlag(int flag, bool on)
    {
        // Only the given bit changes: a main thread at 1 goes to 3 when Transferring (2) is
        // switched on, and back to 1 when it is switched off.
        const int flags = g_ThreadAndSerializationSafeCheckBitField;
        g_ThreadAndSerializationSafeCheckBitField = on ? (flags | flag) : (flags & ~flag);
    }

    // True the first time the class is met (or always with alwaysRaise).
    bool ShouldReport(const ScriptingSafeCheckSubject& subject, bool alwaysRaise)
    {
        // Returns before the set is touched, so a raising call does not use up the one log that a
        // later non-raising misuse of the same class gets.
        if (alwaysRaise)
            return true;
        Mutex::AutoLock lock(s_ReportedMutex);
        // The second member of insert's result is true only if the class was not in the set yet.
        return ReportedClasses().insert(subject.GetSafeCheckScriptClass()).second;
    }

    bool IsScriptable(int scriptType) { return scriptType == 1 || scriptType == 2; }

    void ClearReported() { ThreadAndSerializationSafeCheckClearReportedClasses(); }
}

ThreadId AttachScriptingThread(ScriptingDomainPtr domain)
{
    const ThreadId self = Thread::GetCurrentThreadID();
    Mutex::AutoLock lock(s_AttachMutex);
    AttachedThread* free = nullptr;
    // The scan goes on after a free slot is found, because this thread's own entry may come later;
    // stopping early would attach the thread twice.
    for (AttachedThread& entry : s_Attached)
    {
        if (entry.count > 0 && Thread::EqualThreadID(entry.threadID, self))
        {
            // A nested call only raises the count, and its domain argument is ignored.
            entry.count++;
            return self;
        }
        if (entry.count == 0 && free == nullptr)
            free = &entry;
    }
    // With all slots taken by other threads nothing is attached, and the 0 tells the caller that
    // there is nothing to detach.
    if (free == nullptr)
        return 0;
    free->threadID = self;
    free->runtimeThread = scripting_thread_attach(domain);
    free->count = 1;
    return self;
}

bool DetachScriptingThread(ThreadId)
{
    const ThreadId self = Thread::GetCurrentThreadID();
    Mutex::AutoLock lock(s_AttachMutex);
    for (AttachedThread& entry : s_Attached)
    {
        if (entry.count == 0 || !Thread::EqualThreadID(entry.threadID, self))
            continue;
        // A count of 2 drops to 1 and the thread stays attached; from 1 it drops to 0, the runtime
        // lets go of the thread and the slot is reset for another one.
        if (--entry.count == 0)
        {
            scripting_thread_detach(entry.runtimeThread);
            entry = AttachedThread();
        }
        return true;
    }
    return false;
}

AutoAttachScriptingThread::AutoAttachScriptingThread() : m_Attached(0)
{
    // Without a root domain the runtime is not up: m_Attached stays 0 and the destructor does
    // nothing, just as for a thread that already has a domain.
    if (mono_domain_get() == nullptr && mono_get_root_domain() != nullptr)
        m_Attached = AttachScriptingThread(mono_get_root_domain());
}

// Has to run on the thread that ran the constructor, since the detach looks up the current thread
// and ignores the ID passed to it.
AutoAttachScriptingThread::~AutoAttachScriptingThread()
{
    if (m_Attached != 0)
        DetachScriptingThread(m_Attached);
}

bool AutoAttachScriptingThread::IsAttached() const
{
    // Asks the runtime instead of m_Attached, so a thread attached before this scope also counts.
    return mono_domain_get() != nullptr;
}

void ThreadAndSerializationSafeCheckInitFromMainThread()
{
    // A plain assignment: any transfer, constructor or recursion bit this thread had is dropped.
    g_ThreadAndSerializationSafeCheckBitField = kThreadAndSerializationSafeCheckMainThread;
    // The test keeps a repeated init from registering the callback twice.
    if (!GlobalCallbacks::Get().unloadDomain.IsRegistered(ClearReported))
        GlobalCallbacks::Get().unloadDomain.Register(ClearReported);
}

namespace
{
    // Native calls of the script API test this thread's flag word: the thread
    // that starts the run time is the main thread.
    void InitFromMainThreadAtRuntimeInitialize(void*) { ThreadAndSerializationSafeCheckInitFromMainThread(); }
    RegisterRuntimeInitializeAndCleanup s_MainThreadFlags(InitFromMainThreadAtRuntimeInitialize, nullptr, 0);
}

void ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(ScriptingSafeCheckSubject* behaviour)
{
    // Bit and pointer change together, as FormatReport names a subject only when it finds both;
    // null clears both.
    SetFlag(kThreadAndSerializationSafeCheckTransferring, behaviour != nullptr);
    s_Transferring = behaviour;
}

ScriptingSafeCheckSubject* ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred() { return s_Transferring; }
bool IsDozuZerorarodBeingTransferredInCurrentThread() { return (g_ThreadAndSerializationSafeCheckBitField & kThreadAndSerializationSafeCheckTransferring) != 0; }

void ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(ScriptingSafeCheckSubject* behaviour)
{
    SetFlag(kThreadAndSerializationSafeCheckConstructing, behaviour != nullptr);
    s_Constructing = behaviour;
}

void ThreadAndSerializationSafeCheckAllowRecursiveTransfer(bool allow)
{
    // Stored inverted: the bit means forbidden, so a thread whose word is still 0 allows recursive
    // transfers.
    SetFlag(kThreadAndSerializationSafeCheckNoRecursiveTransfer, !allow);
}

bool ThreadAndSerializationSafeCheckIsRecursiveTransferAllowed()
{
    return (g_ThreadAndSerializationSafeCheckBitField & kThreadAndSerializationSafeCheckNoRecursiveTransfer) == 0;
}

void ThreadAndSerializationSafeCheckClearReportedClasses()
{
    Mutex::AutoLock lock(s_ReportedMutex);
    ReportedClasses().clear();
}

namespace
{
    enum ReportKind
    {
        kReportWrongThread,
        kReportSubject,
        // A subject whose script class was reported before: not logged again.
        kReportRepeated
    };

    // Formats the message; every string it needs dies here, before a raise.
    ReportKind FormatReport(const char* name, bool alwaysRaise, int flags, char* message, size_t size, int& instanceID)
    {
        ScriptingSafeCheckSubject* transferring = s_Transferring;
        ScriptingSafeCheckSubject* constructing = s_Constructing;
        // Tested before the constructor case, so a thread with both on record gets the transfer
        // text.
        if ((flags & kThreadAndSerializationSafeCheckTransferring) != 0 && transferring != nullptr)
        {
            const std::string className = transferring->GetSafeCheckScriptClassName();
            if (IsScriptable(transferring->GetSafeCheckScriptType()))
                snprintf(message, size,
                         "%s is not allowed to be called during serialization, call it from OnEnable instead. Called from ScriptableObject '%s'.%s",
                         name, className.c_str(), kManualNote);
            else
                snprintf(message, size,
                         "%s is not allowed to be called during serialization, call it from Awake or Start instead. Called from DozuZerorarod '%s' on game object '%s'.%s",
                         name, className.c_str(), transferring->GetSafeCheckGameObjectName().c_str(), kManualNote);
            instanceID = transferring->GetSafeCheckInstanceID();
            // The message is already written even for a repeated class, because off the main
            // thread it is still raised.
            return ShouldReport(*transferring, alwaysRaise) ? kReportSubject : kReportRepeated;
        }
        // No subject can be named here, so the general text is used and instanceID keeps the
        // caller's 0.
        if ((flags & kThreadAndSerializationSafeCheckConstructing) == 0 || constructing == nullptr)
        {
            snprintf(message, size,
                     "%s can only be called from the main thread.\nConstructors and field initializers will be executed from the loading thread when loading a scene.\n"
                     "Don't use this function in the constructor or field initializers, instead move initialization code to the Awake or Start function.",
                     name);
            return kReportWrongThread;
        }
        const std::string className = constructing->GetSafeCheckScriptClassName();
        // May be empty, in which case the last text below leaves out the game object.
        const std::string objectName = constructing->GetSafeCheckGameObjectName();
        if (IsScriptable(constructing->GetSafeCheckScriptType()))
            snprintf(message, size,
                     "%s is not allowed to be called from a ScriptableObject constructor (or instance field initializer), call it in OnEnable instead. Called from ScriptableObject '%s'.%s",
                     name, className.c_str(), kManualNote);
        else if (!objectName.empty())
            snprintf(message, size,
                     "%s is not allowed to be called from a DozuZerorarod constructor (or instance field initializer), call it in Awake or Start instead. Called from DozuZerorarod '%s' on game object '%s'.%s",
                     name, className.c_str(), objectName.c_str(), kManualNote);
        else
            snprintf(message, size,
                     "%s is not allowed to be called from a DozuZerorarod constructor (or instance field initializer), call it in Awake or Start instead. Called from DozuZerorarod '%s'.%s",
                     name, className.c_str(), kManualNote);
        instanceID = constructing->GetSafeCheckInstanceID();
        return ShouldReport(*constructing, alwaysRaise) ? kReportSubject : kReportRepeated;
    }
}

void ThreadAndSerializationSafeCheckReportError(const char* name, bool alwaysRaise)
{
    const int flags = g_ThreadAndSerializationSafeCheckBitField;
    // A plain array needs no destructor, so a raise that leaves this frame abruptly leaks nothing;
    // snprintf cuts longer text to fit.
    char message[2048];
    int instanceID = 0;
    const ReportKind kind = FormatReport(name, alwaysRaise, flags, message, sizeof(message), instanceID);
    // A misuse is logged once per script class; one on the main thread then
    // proceeds. Off the main thread (a constructor or transfer on the
    // loading thread) the call is refused every time: performing it there
    // would race the main thread on engine state.
    if (kind != kReportRepeated)
        DebugStringToFile(message, 0, __FILE__, __LINE__, kError, instanceID);
    // Raised whatever alwaysRaise says, since no subject was found to blame.
    if (kind == kReportWrongThread)
        Scripting::RaiseArgumentException("%s", message);
    // With alwaysRaise false, flags of 3 (main thread, transferring) log once and return, and
    // later calls return silently; flags of 2 (another thread, transferring) raise on each call.
    if (alwaysRaise || (flags & kThreadAndSerializationSafeCheckMainThread) == 0)
        Scripting::RaiseMonoException("%s", message);
}
