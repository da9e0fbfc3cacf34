// Script logging over the real runtime: each script log type's mode bits
// (unknown types log as assertions), the context object's instance ID only
// for a live object on the main thread, script exceptions with their
// context, and the console and display calls of a player without a console
// or a screen.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Value arguments go in as addresses and script objects as themselves, which is why callers
    // pass &type but a bare string or wrapper.
    MonoObject* CallDebugScript(const char* method, std::vector<void*> args)
    {
        return ScriptApiTest::CallScript("DebugScripts", method, std::move(args));
    }

    void* NewString(const char* text) { return mono_string_new(mono_domain_get(), text); }

    // The entry that carries the text, or an empty one.
    LoggedEntry EntryWith(const MonoTest::LogSink& sink, const std::string& text)
    {
        // The first match wins, so every call that shares a sink needs a text of its own.
        for (const LoggedEntry& entry : sink.Entries())
            if (entry.message.find(text) != std::string::npos)
                return entry;
        // The blank entry returned below has instance ID 0, which some tests expect. The failure
        // added here keeps a missing line from passing as such a match.
        ADD_FAILURE() << "no log entry with " << text << " in " << sink.Text();
        return LoggedEntry{"", "", 0, 0, 0, 0};
    }
}

TEST(DebugBindings, EveryScriptLogTypeHasItsModeAndUnknownTypesAreAssertions)
{
    MonoTest::Manager();
    const struct
    {
        int type;
        int mode;
    } cases[] = {{0, kScriptingError}, {1, kScriptingAssertion}, {2, kScriptingWarning}, {3, kScriptingLog}, {4, kScriptingException},
                 {7, kScriptingAssertion}, {-1, kScriptingAssertion}};
    for (const auto& c : cases)
    {
        // A new sink for each case keeps the entries of earlier types out of the search.
        MonoTest::LogSink sink;
        int type = c.type;
        const std::string text = "typed line " + std::to_string(c.type);
        CallDebugScript("LogAs", {&type, NewString(text.c_str()), nullptr});
        const LoggedEntry entry = EntryWith(sink, text);
        // The line-number flag is set on top of the type's own bits, so type 2 must give the
        // warning bits plus that flag, and 7 and -1 the assertion bits plus it.
        EXPECT_EQ(c.mode | kMayIgnoreLineNumber, entry.mode) << c.type;
    }
}

TEST(DebugBindings, TheContextIsNamedOnlyWhenLiveAndOnTheMainThread)
{
    MonoTest::Manager();
    GameObject& box = CreateGameObject("Box", "Transform", nullptr);
    // Fetched while the object lives and used again after its destruction, so the last call passes
    // a script object whose native side is gone.
    void* wrapper = Scripting::ScriptingWrapperFor(&box);
    {
        MonoTest::LogSink sink;
        int type = 3;
        CallDebugScript("LogAs", {&type, NewString("main thread"), wrapper});
        // The object is still alive and the wrapper is the same as in the call before, so an ID of
        // 0 here can only come from the thread.
        CallDebugScript("LogFromThread", {NewString("worker thread"), wrapper});
        CallDebugScript("LogException", {NewString("thrown for the log"), wrapper});
        EXPECT_EQ(box.GetInstanceID(), EntryWith(sink, "main thread").instanceID);
        EXPECT_EQ(0, EntryWith(sink, "worker thread").instanceID);
        const LoggedEntry exception = EntryWith(sink, "thrown for the log");
        EXPECT_EQ(box.GetInstanceID(), exception.instanceID);
        EXPECT_NE(std::string::npos, exception.message.find("InvalidOperationException")) << exception.message;
    }
    DestroyObjectHighLevel(&box, true);
    MonoTest::LogSink sink;
    // Type 3 is the plain log type that gave the box's ID above. Only the destruction differs, so
    // 0 shows that a dead context is dropped while the message is still logged.
    int type = 3;
    CallDebugScript("LogAs", {&type, NewString("after destruction"), wrapper});
    EXPECT_EQ(0, EntryWith(sink, "after destruction").instanceID);
}

TEST(DebugBindings, APlayerWithoutConsoleOrScreenAnswersHiddenAndEmpty)
{
    MonoTest::Manager();
    MonoTest::LogSink sink;
    // False and 0x0 agree with what the bindings fall back to when there is no GUI module and no
    // screen manager.
    EXPECT_EQ("False 0x0 1", MonoStringToCpp(reinterpret_cast<MonoString*>(CallDebugScript("Console", {}))));
}
