/*
 * Tries the callback arrays for capacity, calling order and both function forms, and checks that
 * the engine-wide tables begin empty. A plain callback has no context argument, so the recorders
 * write to file-level variables, which a test clears or points at its own object before use. The
 * log handler is installed only around the one registration that must fail.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    std::vector<int> s_Calls;
    // Each N makes a separate function with its own address, so the array can tell them apart and
    // the record shows who was called.
    template<int N> void Record() { s_Calls.push_back(N); }
    // Packs caller and argument into one number: RecordArg<3> called with 5 records 3005.
    template<int N> void RecordArg(int value) { s_Calls.push_back(N * 1000 + value); }

    std::string s_Console;
    std::vector<LogType> s_Types;
    bool Capture(LogType type, const char* format, va_list args)
    {
        char buffer[1024];
        vsnprintf(buffer, sizeof(buffer), format, args);
        s_Console += buffer;
        s_Types.push_back(type);
        return false;
    }

    // Registers Record<0> .. Record<count-1>.
    template<int... I>
    void RegisterAll(CallbackArray& array, std::integer_sequence<int, I...>)
    {
        (array.Register(Record<I>), ...);
    }
}

TEST(CallbackArray, SixtyFifthRegistrationIsRefusedWithAnError)
{
    s_Calls.clear();
    CallbackArray array;
    RegisterAll(array, std::make_integer_sequence<int, 64>());
    EXPECT_EQ(64, array.GetNumRegistered());

    s_Console.clear();
    s_Types.clear();
    SetLogEntryHandler(Capture);
    EXPECT_FALSE(array.Register(Record<64>));
    SetLogEntryHandler(nullptr);
    EXPECT_NE(std::string::npos, s_Console.find("Callback registration failed. Increase kMaxCallback.\n"));
    // Fatal on purpose, because the next line reads the first element.
    ASSERT_EQ(1u, s_Types.size());
    EXPECT_EQ(LogType_Error, s_Types[0]);

    // The refused function must have left no trace: 64 calls in order, without a 64.
    array.Invoke();
    ASSERT_EQ(64u, s_Calls.size());
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(i, s_Calls[i]);

    array.Clear();
    EXPECT_EQ(0, array.GetNumRegistered());
    s_Calls.clear();
    array.Invoke();
    EXPECT_TRUE(s_Calls.empty());
}

TEST(CallbackArray, UnregisterKeepsTheOrderOfTheOthers)
{
    s_Calls.clear();
    CallbackArray1<int> array;
    array.Register(RecordArg<1>);
    array.Register(RecordArg<2>);
    array.Register(RecordArg<3>);
    array.Unregister(RecordArg<2>);
    array.Unregister(RecordArg<9>);  // not registered: nothing changes
    EXPECT_EQ(2, array.GetNumRegistered());
    array.Invoke(5);
    EXPECT_EQ((std::vector<int>{1005, 3005}), s_Calls);
}

namespace
{
    struct Seen
    {
        std::vector<std::string> calls;
    };
    void WithUserData(void* userData, int a, const char* b)
    {
        static_cast<Seen*>(userData)->calls.push_back("ud " + std::to_string(a) + " " + b);
    }
    Seen* s_PlainSeen;
    void Plain(int a, const char* b) { s_PlainSeen->calls.push_back("plain " + std::to_string(a) + " " + b); }
}

TEST(CallbackArray, UserDataFormGetsItsUserDataFirst)
{
    Seen seen;
    s_PlainSeen = &seen;
    CallbackArray2<int, const char*> array;
    array.Register(Plain);
    array.Register(WithUserData, &seen);
    // A null plain function selects the user-data form, so this stores the same entry as the line
    // above; duplicates are kept and both are called.
    array.Register(nullptr, WithUserData, &seen);
    array.Invoke(7, "x");
    EXPECT_EQ((std::vector<std::string>{"plain 7 x", "ud 7 x", "ud 7 x"}), seen.calls);

    // Unregistering the user-data form removes its first entry only.
    array.Unregister(WithUserData);
    EXPECT_EQ(2, array.GetNumRegistered());
    EXPECT_TRUE(array.IsRegistered(Plain));
}

TEST(CallbackArray, EngineTablesStartEmpty)
{
    PlayerLoopCallbacks table;
    // Walks the named slots as one array; slots 43 and 44 take an argument but are as large as the
    // others.
    const PlayerLoopCallbacks::Callback* slots = reinterpret_cast<const PlayerLoopCallbacks::Callback*>(&table);
    for (int i = 0; i < PlayerLoopCallbacks::kSlotCount; i++)
        EXPECT_EQ(nullptr, reinterpret_cast<const void*>(slots[i])) << i;
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.InitializationVREarlyUpdate);
    EXPECT_EQ(&GlobalCallbacks::Get(), &GlobalCallbacks::Get());
    // Holds as long as nothing in the test process has registered for quitting.
    EXPECT_EQ(0, GlobalCallbacks::Get().playerQuit.GetNumRegistered());
}
