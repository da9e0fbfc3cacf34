#pragma once
// Guards of the script API: attaching engine worker threads to the managed
// runtime, and the per-thread flag word that every native call tests.
//
// The test of a native call is one thread-specific load and a compare:
//     if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
//         ThreadAndSerializationSafeCheckReportError("GetComponent", true);
// A failed test is explained once per script class (or raised into the
// calling script for the alwaysRaise calls and on other threads).
// ReportError may raise: the caller must own nothing when it calls it.
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/Thread.h"

enum ThreadAndSerializationSafeCheckFlags
{
    kThreadAndSerializationSafeCheckMainThread = 1,
    kThreadAndSerializationSafeCheckTransferring = 2,
    kThreadAndSerializationSafeCheckConstructing = 4,
    kThreadAndSerializationSafeCheckNoRecursiveTransfer = 8
};

// At most this many engine threads are attached at once (the main thread is
// attached by the runtime itself).
const int kMaxAttachedScriptingThreads = 4;

// The calling thread's ID, or 0 when the table is full. Nested calls of one
// thread count; the runtime sees one attach.
ThreadId AttachScriptingThread(ScriptingDomainPtr domain);
// The calling thread's entry (the argument is not used); false without one.
bool DetachScriptingThread(ThreadId threadID);

// Attaches the calling thread to the root domain for the scope when it is
// not attached yet (the loading thread binding script instances while it
// produces objects); an attached thread, the main thread included, is left
// as it is.
class AutoAttachScriptingThread
{
public:
    AutoAttachScriptingThread();
    ~AutoAttachScriptingThread();
    AutoAttachScriptingThread(const AutoAttachScriptingThread&) = delete;
    AutoAttachScriptingThread& operator=(const AutoAttachScriptingThread&) = delete;
    bool IsAttached() const;

private:
    ThreadId m_Attached;
};

// What a report needs of the script component (or scriptable object) whose
// constructor or transfer is in progress; the script component implements it.
class ScriptingSafeCheckSubject
{
public:
    virtual ScriptingClassPtr GetSafeCheckScriptClass() const = 0;
    virtual int GetSafeCheckScriptType() const = 0;
    virtual std::string GetSafeCheckScriptClassName() const = 0;
    virtual std::string GetSafeCheckGameObjectName() const = 0;
    virtual int GetSafeCheckInstanceID() const = 0;

protected:
    ~ScriptingSafeCheckSubject() {}
};

void ThreadAndSerializationSafeCheckInitFromMainThread();

// The calling thread's flag word (ThreadAndSerializationSafeCheckFlags); every
// thread starts with 0. Read inline by every native call of the script API,
// so it is a plain thread-local rather than a key lookup behind a call.
// Default model (the player library is loaded at run time, when the loader
// may have no static room left); hidden, so that it resolves inside the
// library that defines it.
extern __thread int g_ThreadAndSerializationSafeCheckBitField __attribute__((visibility("hidden")));
inline int ThreadAndSerializationSafeCheckGetFlags() { return g_ThreadAndSerializationSafeCheckBitField; }
void ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(ScriptingSafeCheckSubject* behaviour);
ScriptingSafeCheckSubject* ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred();
bool IsDozuZerorarodBeingTransferredInCurrentThread();
// The record is per thread: constructors run on the main and the loading
// thread at once, and each report must name its own component.
void ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(ScriptingSafeCheckSubject* behaviour);
void ThreadAndSerializationSafeCheckAllowRecursiveTransfer(bool allow);
bool ThreadAndSerializationSafeCheckIsRecursiveTransferAllowed();
__attribute__((cold)) void ThreadAndSerializationSafeCheckReportError(const char* name, bool alwaysRaise);
// Forgets which script classes were reported (runs when the domain unloads).
void ThreadAndSerializationSafeCheckClearReportedClasses();
