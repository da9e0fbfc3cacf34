// The handler interface's defaults and the dispatch patterns of the handler
// chain. Chains are built from scripted handlers (VirtualFileSystemTestSupport.h)
// whose call log shows which link answered and in which order the links were
// asked: always the last pushed first.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/VirtualFileSystem/HandlerChain.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystemTestSupport.h"

namespace
{
    bool Logged(const std::vector<std::string>& log, const std::string& call)
    {
        return std::find(log.begin(), log.end(), call) != log.end();
    }

    // A call that was not logged gets the log's size as its index, which is greater than the index
    // of any logged call. An order check on two indices therefore needs to know that the later
    // call is really there.
    size_t LogIndex(const std::vector<std::string>& log, const std::string& call)
    {
        return std::find(log.begin(), log.end(), call) - log.begin();
    }

    // Brings operations with different parameters and results to one signature, so that a single
    // loop can run a table of them.
    typedef std::function<bool(HandlerChain&, FileEntryData&)> ChainCall;
    struct DispatchCase
    {
        // Has to match the name the scripted handler logs after its "old:" or "new:" prefix,
        // because the expected log lines are built from it.
        const char* operation;
        ChainCall call;
    };

    // These targets live at namespace scope so that the lambdas in the tables can use them without
    // capturing anything. The tests look at the calls' results and the log, not at what is left in
    // them.
    FileSystemEntry s_Out;
    FileEntryData s_Other;
    core::string s_Text;
    Hash128 s_Hash;

    // The chain of the tests: "old" pushed first, "new" second.
    class HandlerChainFixture : public testing::Test
    {
    protected:
        // Both handlers write to one shared log, which is what makes the order between them
        // visible. m_Log is declared before them and so is already constructed when they receive
        // its address.
        HandlerChainFixture() : m_Old("old", &m_Log), m_New("new", &m_Log)
        {
            m_Chain.PushHandler(&m_Old);
            m_Chain.PushHandler(&m_New);
            // Makes the chain both of the entry's handlers, which OwnOperationsOfTheChain checks
            // later.
            m_Chain.InitializeFileEntry(m_Entry);
        }
        std::vector<std::string> m_Log;
        ScriptedHandler m_Old;
        ScriptedHandler m_New;
        HandlerChain m_Chain;
        FileEntryData m_Entry;
    };
}

// Separates two kinds of default: those that refuse and set kFileSystemErrorNotSupported, and
// those that give a neutral answer and leave lastError alone.
TEST(FileSystemHandler, DefaultsRefuseWithNotSupported)
{
    MinimalHandler handler;
    FileEntryData entry;
    FileEntryData other;
    FileSystemEntry out;
    // Starts out non-zero, so that the later comparison with Hash128() proves that the default
    // HasFastHash resets its output.
    Hash128 hash(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    const struct { const char* name; std::function<bool()> call; } cases[] = {
        {"IsHidden", [&] { return handler.IsHidden(entry); }},
        {"IsSymLink", [&] { return handler.IsSymLink(entry); }},
        {"LastModified", [&] { return handler.LastModified(entry) != DateTime(); }},
        {"IsLocked", [&] { return handler.IsLocked(entry); }},
        {"Target", [&] { return handler.Target(entry, out); }},
        {"Lock", [&] { return handler.Lock(entry, kFileLockExclusive); }},
        {"Copy", [&] { return handler.Copy(entry, other); }},
        {"AtomicMove", [&] { return handler.AtomicMove(entry, other); }},
        {"MakeLocal", [&] { return handler.MakeLocal(entry, false); }},
        {"Touch", [&] { return handler.Touch(entry); }},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, since an error left by the previous operation would otherwise
        // satisfy the check.
        entry.lastError = kFileSystemErrorNone;
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(kFileSystemErrorNotSupported, entry.lastError) << c.name;
    }
    // Copy and AtomicMove take two entries, and the error is recorded on the source only.
    EXPECT_EQ(kFileSystemErrorNone, other.lastError);

    // From here on the defaults must not touch lastError; one check at the end covers the whole
    // group.
    entry.lastError = kFileSystemErrorNone;
    EXPECT_STREQ("", handler.Name());
    EXPECT_EQ(nullptr, handler.Filename(entry));
    EXPECT_FALSE(handler.Parent(entry, s_Text));
    EXPECT_FALSE(handler.SetFlags(entry, 1, 1));
    EXPECT_FALSE(handler.CreateAsFile(entry));
    EXPECT_FALSE(handler.HasFastHash(entry, hash));
    EXPECT_EQ(Hash128(), hash);
    EXPECT_FALSE(handler.GetAssetGUID(entry).IsValid());
    EXPECT_EQ(kFileSystemErrorNone, entry.lastError);
}

// The default trash operation has no result of its own: it fails while the handler's delete fails
// and succeeds once the delete does.
TEST(FileSystemHandler, MoveToTrashReportsTheDeletesResult)
{
    MinimalHandler handler;
    FileEntryData entry;
    EXPECT_FALSE(handler.MoveToTrash(entry));
    handler.deleteSucceeds = true;
    EXPECT_TRUE(handler.MoveToTrash(entry));
}

// Each query is reduced to a bool that is true only for a real answer. The time must differ from
// the zero time and the size must be 7, so the neutral values given when no link has the entry
// come out as false.
TEST_F(HandlerChainFixture, OwnerAnswersForTheEntryItHas)
{
    const DispatchCase cases[] = {
        {"IsDir", [](HandlerChain& c, FileEntryData& e) { return c.IsDir(e); }},
        {"IsHidden", [](HandlerChain& c, FileEntryData& e) { return c.IsHidden(e); }},
        {"IsSymLink", [](HandlerChain& c, FileEntryData& e) { return c.IsSymLink(e); }},
        {"LastModified", [](HandlerChain& c, FileEntryData& e) { return c.LastModified(e) != DateTime(); }},
        {"Size", [](HandlerChain& c, FileEntryData& e) { return c.Size(e) == 7; }},
    };
    for (const DispatchCase& c : cases)
    {
        // The older link has the entry: it answers although the newer is asked first.
        m_Old.exists = true;
        m_Old.succeeds = true;
        m_New.exists = false;
        // The newer link would answer too if it were asked, so only its missing entry may keep the
        // chain from using it.
        m_New.succeeds = true;
        m_Log.clear();
        EXPECT_TRUE(c.call(m_Chain, m_Entry)) << c.operation;
        EXPECT_TRUE(Logged(m_Log, std::string("old:") + c.operation)) << c.operation;
        EXPECT_FALSE(Logged(m_Log, std::string("new:") + c.operation)) << c.operation;
        // Shows that the newer link was asked for the entry first and was passed over because it
        // lacks it, not because of its place in the chain.
        EXPECT_LT(LogIndex(m_Log, "new:Exists"), LogIndex(m_Log, "old:Exists")) << c.operation;

        // Nobody has it: the neutral answer, and nobody is asked the operation.
        m_Old.exists = false;
        m_Log.clear();
        EXPECT_FALSE(c.call(m_Chain, m_Entry)) << c.operation;
        // Both links are still set to succeed here, so the false result comes from the failed
        // search for an owner.
        EXPECT_FALSE(Logged(m_Log, std::string("old:") + c.operation)) << c.operation;
    }
}

// In the scripted handlers the exists switch drives all four answers. Each operation runs with
// only the older link saying yes, then neither, then only the newer.
TEST_F(HandlerChainFixture, AnyLinkSays)
{
    const DispatchCase cases[] = {
        {"Exists", [](HandlerChain& c, FileEntryData& e) { return c.Exists(e); }},
        {"CanHandle", [](HandlerChain& c, FileEntryData&) { return c.CanHandle("p"); }},
        {"IsAbsoluteFilePath", [](HandlerChain& c, FileEntryData&) { return c.IsAbsoluteFilePath("p"); }},
        {"IsLocked", [](HandlerChain& c, FileEntryData& e) { return c.IsLocked(e); }},
    };
    for (const DispatchCase& c : cases)
    {
        m_New.exists = false;
        m_Old.exists = true;
        EXPECT_TRUE(c.call(m_Chain, m_Entry)) << c.operation;
        m_Old.exists = false;
        EXPECT_FALSE(c.call(m_Chain, m_Entry)) << c.operation;
        m_New.exists = true;
        m_Log.clear();
        EXPECT_TRUE(c.call(m_Chain, m_Entry)) << c.operation;
        // The newer link's yes settles the answer, so the walk must stop before it reaches the
        // older one.
        EXPECT_FALSE(Logged(m_Log, std::string("old:") + c.operation)) << c.operation;
    }
}

// Runs each operation with only the older link succeeding, then with both, then with neither. The
// exists switches stay untouched, as these operations do not look for an owner first.
TEST_F(HandlerChainFixture, FirstSuccessEndsTheWalk)
{
    const DispatchCase cases[] = {
        {"Open", [](HandlerChain& c, FileEntryData& e) { return c.Open(e, kReadPermission, kFileAutoBehaviorNormal); }},
        {"Parent", [](HandlerChain& c, FileEntryData& e) { return c.Parent(e, s_Text); }},
        {"Delete", [](HandlerChain& c, FileEntryData& e) { return c.Delete(e, true); }},
        {"CreateAsFile", [](HandlerChain& c, FileEntryData& e) { return c.CreateAsFile(e); }},
        {"CreateAsDir", [](HandlerChain& c, FileEntryData& e) { return c.CreateAsDir(e); }},
        {"SetFlags", [](HandlerChain& c, FileEntryData& e) { return c.SetFlags(e, 1, 1); }},
        {"Target", [](HandlerChain& c, FileEntryData& e) { return c.Target(e, s_Out); }},
        {"Lock", [](HandlerChain& c, FileEntryData& e) { return c.Lock(e, kFileLockShared); }},
        {"Copy", [](HandlerChain& c, FileEntryData& e) { return c.Copy(e, s_Other); }},
        {"AtomicMove", [](HandlerChain& c, FileEntryData& e) { return c.AtomicMove(e, s_Other); }},
        {"MakeLocal", [](HandlerChain& c, FileEntryData& e) { return c.MakeLocal(e, false); }},
        {"HasFastHash", [](HandlerChain& c, FileEntryData& e) { return c.HasFastHash(e, s_Hash); }},
    };
    for (const DispatchCase& c : cases)
    {
        const std::string oldCall = std::string("old:") + c.operation, newCall = std::string("new:") + c.operation;
        m_New.succeeds = false;
        m_Old.succeeds = true;
        m_Log.clear();
        EXPECT_TRUE(c.call(m_Chain, m_Entry)) << c.operation;
        // Both calls must be present before their order means anything. With a log of just
        // "new:Copy" the indices would be 0 and 1, and the order check below would pass although
        // the older link was never asked.
        ASSERT_TRUE(Logged(m_Log, newCall) && Logged(m_Log, oldCall)) << c.operation;
        EXPECT_LT(LogIndex(m_Log, newCall), LogIndex(m_Log, oldCall)) << c.operation;

        m_New.succeeds = true;
        m_Log.clear();
        EXPECT_TRUE(c.call(m_Chain, m_Entry)) << c.operation;
        // Both links could succeed now, and the older must not be reached: a second Delete or Copy
        // after a successful one would act twice.
        EXPECT_FALSE(Logged(m_Log, oldCall)) << c.operation;

        m_New.succeeds = false;
        m_Old.succeeds = false;
        // With every link refusing, the walk runs to its end and the chain reports failure.
        EXPECT_FALSE(c.call(m_Chain, m_Entry)) << c.operation;
    }
}

// Each answer is first given to the older link alone, which shows that an empty answer from the
// newer one is skipped, and then to the newer link as well, which must win.
TEST_F(HandlerChainFixture, FirstNameGuidAndChangedPathAnswer)
{
    m_Old.filename = "old-name";
    EXPECT_STREQ("old-name", m_Chain.Filename(m_Entry));
    m_New.filename = "new-name";
    EXPECT_STREQ("new-name", m_Chain.Filename(m_Entry));

    // Neither link has a GUID yet, so the chain returns an invalid one.
    EXPECT_FALSE(m_Chain.GetAssetGUID(m_Entry).IsValid());
    m_Old.guid = KorviGUID(1, 2, 3, 4);
    EXPECT_EQ(KorviGUID(1, 2, 3, 4), m_Chain.GetAssetGUID(m_Entry));
    m_New.guid = KorviGUID(5, 6, 7, 8);
    EXPECT_EQ(KorviGUID(5, 6, 7, 8), m_Chain.GetAssetGUID(m_Entry));

    // No link changes the path, so the caller gets its own text back.
    EXPECT_EQ("rel", m_Chain.ToAbsolute("rel"));
    m_Old.absolute = "/old/rel";
    EXPECT_EQ("/old/rel", m_Chain.ToAbsolute("rel"));
    m_New.absolute = "rel";   // unchanged: not an answer
    EXPECT_EQ("/old/rel", m_Chain.ToAbsolute("rel"));
    m_New.absolute = "/new/rel";
    EXPECT_EQ("/new/rel", m_Chain.ToAbsolute("rel"));
}

TEST_F(HandlerChainFixture, EveryLinkEnumeratesIntoTheSameArray)
{
    dynamic_array<FileEntryInfo> out(kMemTempAlloc);
    void* context = nullptr;
    // Neither link reports success, yet both have appended an entry, so the result alone does not
    // say whether the array was filled.
    EXPECT_FALSE(m_Chain.Enumerate("p", &out, false, &context, 0));
    ASSERT_EQ(2u, out.size());
    // Entries arrive in walk order, with those of the last pushed link in front.
    EXPECT_STREQ("new", out[0].path);
    EXPECT_STREQ("old", out[1].path);
    m_Old.succeeds = true;
    // The newer link still reports false and the older true, which is enough for the chain to
    // report true.
    EXPECT_TRUE(m_Chain.Enumerate("p", &out, false, &context, 0));
    // Nothing clears the array between calls: two entries from the first listing and two from the
    // second make four.
    EXPECT_EQ(4u, out.size());
}

TEST_F(HandlerChainFixture, OwnOperationsOfTheChain)
{
    // Both links are ready to succeed, so each refusal below has to come from the chain itself.
    m_Old.succeeds = true;
    m_New.succeeds = true;
    m_Log.clear();
    uint64_t count = 0;
    char byte = 0;
    EXPECT_FALSE(m_Chain.Read(m_Entry, 1, &byte, &count));
    EXPECT_FALSE(m_Chain.Read(m_Entry, 0, 1, &byte, &count));
    EXPECT_FALSE(m_Chain.Write(m_Entry, 1, &byte, &count));
    EXPECT_FALSE(m_Chain.Write(m_Entry, 0, 1, &byte, &count));
    EXPECT_FALSE(m_Chain.Seek(m_Entry, 0, kBeginning));
    EXPECT_FALSE(m_Chain.SetLength(m_Entry, 0));
    EXPECT_EQ(0u, m_Chain.Position(m_Entry));
    EXPECT_TRUE(m_Chain.Close(m_Entry));
    EXPECT_FALSE(m_Chain.Touch(m_Entry));
    // Confirms that none of the calls above reached a link, Close with its true result included.
    EXPECT_TRUE(m_Log.empty());
    EXPECT_STREQ("Chain", m_Chain.Name());
    EXPECT_EQ(&m_Chain, m_Entry.handler);
    EXPECT_EQ(&m_Chain, m_Entry.accessorHandler);

    // The trash is the chain's own recursive delete, first success.
    EXPECT_TRUE(m_Chain.MoveToTrash(m_Entry));
    // The whole log is compared, so this also proves that the older link was not asked to delete
    // after the newer one had succeeded.
    EXPECT_EQ((std::vector<std::string>{"new:Delete"}), m_Log);
}

// With no links each walk ends at once, so the fallback after the loop is what gets tested. No
// operation may depend on there being at least one link.
TEST(HandlerChain, EmptyChainHasNothing)
{
    HandlerChain chain;
    FileEntryData entry;
    dynamic_array<FileEntryInfo> out(kMemTempAlloc);
    void* context = nullptr;
    EXPECT_FALSE(chain.Exists(entry));
    EXPECT_FALSE(chain.Open(entry, kReadPermission, kFileAutoBehaviorNormal));
    EXPECT_EQ("a/b", chain.ToAbsolute("a/b"));
    EXPECT_FALSE(chain.Enumerate("a", &out, true, &context, 0));
    EXPECT_EQ(0u, chain.Size(entry));
}

TEST(HandlerChain, LinksArePushedPoppedAndReplaced)
{
    MinimalHandler a, b;
    HandlerChain chain;
    // The same handler may be pushed more than once, and the chain keeps each occurrence in push
    // order.
    chain.Then(&a).Then(&b).Then(&a);
    EXPECT_EQ((std::vector<FileSystemHandler*>{&a, &b, &a}), chain.Links());
    // Both occurrences of a go in a single call, which leaves only b.
    chain.PopHandler(&a);
    EXPECT_EQ((std::vector<FileSystemHandler*>{&b}), chain.Links());
    // First discards the remaining b before pushing a. Without that the result would be b, a, b
    // instead of a, b.
    chain.First(&a).Then(&b);
    EXPECT_EQ((std::vector<FileSystemHandler*>{&a, &b}), chain.Links());
    chain.ClearHandlers();
    EXPECT_TRUE(chain.Links().empty());
}
