#pragma once
// One managed runtime for the whole Mono test program: the runtime can start
// only once per process. The environment lays out a data folder as a built
// game has it (Data/Managed with KorviEngine.dll, the class library under
// mono/4.5 and the test assemblies in User), starts the runtime, loads the
// assemblies through one MonoManager and keeps what start-up printed.
#include <string>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"

class MonoManager;

struct LoggedEntry
{
    std::string message;
    std::string file;
    int line;
    int mode;
    int instanceID;
    int identifier;
};

namespace MonoTest
{
    const std::string& StartupConsole();
    int StartupReloadResult();
    const std::string& ManagedFolder();
    MonoManager& Manager();

    // A class of the test assembly (namespace Korvi.Tests); null when absent.
    MonoClass* TestClass(const char* name);
    // The managed System.Type object of the class.
    MonoObject* TypeOf(MonoClass* klass);
    // A new instance of the class, its constructor run.
    MonoObject* NewObject(MonoClass* klass);
    // The field of the class or of one of its bases; a test failure when absent.
    MonoClassField* FindField(MonoClass* klass, const char* name);
    // The field's storage inside the object (instance fields only).
    template<class V>
    V& FieldOf(MonoObject* object, const char* name)
    {
        MonoClassField* field = FindField(mono_object_get_class(object), name);
        return *reinterpret_cast<V*>(reinterpret_cast<char*>(object) + mono_field_get_offset(field));
    }
    // What the test scripts wrote to their journal (Korvi.Tests.Journal) since
    // the last call; "<failed>" when it cannot be read.
    std::string TakeJournal();
    // The text the test class's static Describe(object) returns for the
    // object (a record a module built for scripts); "<no ...>" without the
    // method, "<exception>" when it throws.
    std::string Describe(const char* className, MonoObject* object);
    // Korvi.Tests.<className>.<method>(arguments), a static method answering
    // a string, as that text; "<Name>" for the exception it raised.
    std::string InvokeText(const char* className, const char* method, void** arguments, int count);

    // A second MonoManager over the same runtime, not in slot 5 (the
    // environment's keeps it); destroyed at the end of the scope.
    class SecondManager
    {
    public:
        SecondManager();
        ~SecondManager();
        SecondManager(const SecondManager&) = delete;
        SecondManager& operator=(const SecondManager&) = delete;
        MonoManager& Get() { return *m_Manager; }
        // Loads the engine assembly and the test scripts into a new domain
        // (a domain reload, as the player's), keeping the log's stack-trace
        // handling as the tests have it; the reload's result.
        int LoadTestAssemblies();

    private:
        MonoManager* m_Manager;
    };

    // Log entries as they leave the log path (file, line and mode included).
    class LogSink
    {
    public:
        LogSink();
        ~LogSink();
        const std::vector<LoggedEntry>& Entries() const;
        std::string Text() const;
    };
}
