/*
 * Checks the ordered callback registry and the lazily created global singleton built on it. The
 * registry tests register callbacks that append a label to one shared list, run the initialise and
 * cleanup walks, and compare the list with the expected sequence. The overflow case has to run in
 * a death test because the registry aborts the process. The singleton test calls the holder's
 * creation and destruction directly, without a registry walk, and watches a count of live
 * instances.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/RuntimeStatic.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Outlives each test, so the fixture clears it in SetUp.
    std::vector<std::string> s_Calls;

    // userData must point to a null-terminated string: it is appended to the prefix, so "init "
    // with "2" gives "init 2".
    void Record(const char* what, void* userData) { s_Calls.push_back(std::string(what) + static_cast<const char*>(userData)); }
    void InitRecord(void* userData) { Record("init ", userData); }
    void CleanupRecord(void* userData) { Record("cleanup ", userData); }

    // A callback receives only its userData, so the registry it adds to comes from here. Must be
    // set before the walk starts.
    OrderedCallbackRegistry* s_Registry;
    void InitThatRegistersMore(void* userData)
    {
        InitRecord(userData);
        // Order -100 is below that of the entry now running, so only a new sort could move this
        // entry ahead of it.
        s_Registry->Register(InitRecord, CleanupRecord, -100, const_cast<char*>("late"));
    }

    class RegistryTest : public ::testing::Test
    {
    protected:
        void SetUp() override { s_Calls.clear(); }
        // A new registry for each test, separate from the global one behind the static functions,
        // so no entries carry over.
        OrderedCallbackRegistry m_Registry;
    };
}

TEST_F(RegistryTest, InitialisesByAscendingOrderAndCleansUpInReverse)
{
    m_Registry.Register(InitRecord, CleanupRecord, 2, const_cast<char*>("2"));
    m_Registry.Register(InitRecord, CleanupRecord, -1, const_cast<char*>("-1"));
    m_Registry.Register(InitRecord, CleanupRecord, 0, const_cast<char*>("0"));

    m_Registry.ExecuteInitializations();
    m_Registry.ExecuteCleanup();

    std::vector<std::string> expected = {"init -1", "init 0", "init 2", "cleanup 2", "cleanup 0", "cleanup -1"};
    EXPECT_EQ(expected, s_Calls);
}

TEST_F(RegistryTest, EqualOrdersKeepTheirRegistrationOrder)
{
    // Enough entries that an unstable sort would reorder equal ones.
    static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
        "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
    std::vector<std::string> expectedInit, expectedCleanup;
    // The order is the parity of the character code: 'a' is 97 and gets 1, 'b' is 98 and gets 0.
    // Neighbouring names thus mostly alternate between two large groups of equal order.
    for (const char* name : kNames)
        m_Registry.Register(InitRecord, CleanupRecord, name[0] % 2, const_cast<char*>(name));
    for (int order = 0; order < 2; ++order)
        for (const char* name : kNames)
            if (name[0] % 2 == order)
                expectedInit.push_back(std::string("init ") + name);
    // substr(5) cuts the five characters of "init ", leaving the name for the cleanup label.
    for (auto it = expectedInit.rbegin(); it != expectedInit.rend(); ++it)
        expectedCleanup.push_back("cleanup " + it->substr(5));

    m_Registry.ExecuteInitializations();
    m_Registry.ExecuteCleanup();

    std::vector<std::string> expected = expectedInit;
    expected.insert(expected.end(), expectedCleanup.begin(), expectedCleanup.end());
    EXPECT_EQ(s_Calls, expected);
}

TEST_F(RegistryTest, EntryAddedDuringTheWalkStillRunsAndNullInitStillCleansUp)
{
    s_Registry = &m_Registry;
    m_Registry.Register(InitThatRegistersMore, nullptr, 0, const_cast<char*>("first"));
    m_Registry.Register(nullptr, CleanupRecord, 1, const_cast<char*>("no-init"));

    m_Registry.ExecuteInitializations();
    // The late entry is appended unsorted, after the walk's current position,
    // and still runs although its order is lower.
    std::vector<std::string> expectedInit = {"init first", "init late"};
    EXPECT_EQ(expectedInit, s_Calls);

    // A second walk runs nothing again.
    m_Registry.ExecuteInitializations();
    // The second call sorts again and moves "late" to the front, but the done flag moves with its
    // entry, so the count stays at two.
    EXPECT_EQ(2u, s_Calls.size());

    s_Calls.clear();
    m_Registry.ExecuteCleanup();
    // After the second sort: late (-100), first (0), no-init (1); reversed.
    std::vector<std::string> expectedCleanup = {"cleanup no-init", "cleanup late"};
    EXPECT_EQ(expectedCleanup, s_Calls);
}

static bool PrintToStderr(LogType, const char* format, va_list args)
{
    // The death test matches its pattern against stderr, so the registry's message has to be
    // written there.
    vfprintf(stderr, format, args);
    return false;
}

TEST(RegistryDeathTest, OverflowPrintsTheReasonAndAborts)
{
    // The marker line printed between the two steps proves that all 400 entries fit and that the
    // 401st causes the abort. The handler is set inside the statement, so only the child process
    // gets it.
    EXPECT_DEATH(
        {
            SetLogEntryHandler(PrintToStderr);
            OrderedCallbackRegistry registry;
            for (int i = 0; i < OrderedCallbackRegistry::kMaxCallbacks; i++)
                registry.Register(nullptr, nullptr, 0, nullptr);
            fprintf(stderr, "registered the limit\n");
            registry.Register(nullptr, nullptr, 0, nullptr);
        },
        "registered the limit\nToo many start-up and cleanup callbacks registered \\(the limit is 400\\)");
}

namespace
{
    struct Counted
    {
        // Rises with each construction and falls with each destruction, so 1 means a single live
        // instance and 0 that its destructor ran.
        static int s_Alive;
        Counted() { s_Alive++; }
        ~Counted() { s_Alive--; }
    };
    int Counted::s_Alive = 0;

    // Holders are global: the engine's registry keeps a pointer to each.
    RuntimeStatic<Counted> s_OnFirstUse(kMemUtility, 16, "Test area name that is longer than thirty-one", nullptr, kRuntimeStaticCreateOnFirstUse);
}

TEST(RuntimeStatic, CreatedOnFirstUseAndDestroyedByItsCleanup)
{
    EXPECT_FALSE(s_OnFirstUse.IsInitialized());
    Counted* instance = s_OnFirstUse.EnsureInitialized();
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(instance, s_OnFirstUse.EnsureInitialized());
    EXPECT_EQ(1, Counted::s_Alive);

    // Also nulls the instance pointer, so a later cleanup walk over this holder returns without
    // destroying it twice.
    RuntimeStatic<Counted>::StaticDestroy(&s_OnFirstUse);
    EXPECT_FALSE(s_OnFirstUse.IsInitialized());
    EXPECT_EQ(0, Counted::s_Alive);

    // The 45-character area name is cut to the 31 that fit before the terminator, and the null
    // object name is stored as an empty string.
    EXPECT_EQ(31u, strlen(s_OnFirstUse.GetAreaName()));
    EXPECT_STREQ("", s_OnFirstUse.GetObjectName());
}
