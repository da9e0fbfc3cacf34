// Session storage: the events file's line format both ways (flags, bare
// texts, lines that only look flagged), reading in pieces of a small buffer,
// the folder name from the first event's time, rewrites that shrink, the two
// JSON block forms and the deletion report, and folders that are damaged or
// foreign: refused by Restore, never read past their buffer.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/CloudWebServices/CloudWebServicesTestSupport.h"
#include "Runtime/CloudWebServices/JsonDocument.h"
#include "Runtime/CloudWebServices/SessionContainer.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    // The local reference is dropped once the container has taken the event, so from then on the
    // queue's own reference is what keeps the event alive.
    void AddEvent(SessionContainer& container, const char* text, uint32_t flags = 0)
    {
        CloudEventInfo* event = CloudWebServicesTesting::MakeEvent(text, flags);
        container.AddEvent(event);
        event->Release();
    }

    // A file that is missing or cannot be opened reads as an empty string, so a comparison with ""
    // does not prove that the file exists. Binary mode keeps newline bytes as they are on disk.
    std::string ReadWholeFile(const core::string& path)
    {
        std::ifstream file(path.c_str(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // The stream is a temporary that dies at the end of the statement, so the content is flushed
    // and the file closed before a test opens it again. Existing content is replaced.
    void WriteWholeFile(const core::string& path, const std::string& content)
    {
        std::ofstream(path.c_str(), std::ios::binary) << content;
    }
}

// Gives each test its own temporary base folder, a fake clock and one container that archives
// below that folder. Tests either let m_Container write a folder and restore it into a second
// container, or write the files by hand to control their exact bytes.
class CloudWebServicesSessionStorage : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the next line reads m_Root.
        TemporaryFolderTest::SetUp();
        m_Container.SetBasePath(KorviStr(m_Root.c_str()));
    }
    // The tests call this only after Archive. A container that has had neither an event nor an
    // archive still has an empty folder name, as the deletion report test shows.
    core::string Folder() const { return Path(core::string(m_Container.GetFolderName().c_str())); }
    // bufferSize sets the size of the pieces that files are read in; small values force lines to
    // span several reads. The buffer is freed on return, so whatever the tests look at afterwards
    // must not point into it.
    bool RestoreInto(SessionContainer& into, const KorviStr& name, unsigned bufferSize = 4096)
    {
        std::vector<char> buffer(bufferSize);
        into.SetBasePath(KorviStr(m_Root.c_str()));
        return into.Restore(name, buffer.data(), buffer.size());
    }

    // The clock stands at 1700000000 until a test moves it through FakeNow, which is why folder
    // times and first-event times can be compared with constants.
    CloudWebServicesTesting::ScopedFakeCloudClock m_Clock;
    SessionContainer m_Container;
};

TEST_F(CloudWebServicesSessionStorage, EventsAreWrittenOnePerLineWithTheirFlagsAndReadBack)
{
    m_Container.GetSessionHeader().SetText("{\"s\":1}");
    AddEvent(m_Container, "{\"a\":1}", 3);
    AddEvent(m_Container, "{\"b\":2}", 0);
    // The value is close to the top of the 32-bit range, so a signed or narrower conversion on
    // either the write or the read path would change it.
    AddEvent(m_Container, "{\"c\":3}", 4294967290u);
    ASSERT_TRUE(m_Container.Archive());
    EXPECT_FALSE(m_Container.IsDirty());
    // Only nonzero flags get a prefix: the event with flags 0 is written as its bare text.
    EXPECT_EQ("(3){\"a\":1}\n{\"b\":2}\n(4294967290){\"c\":3}\n", ReadWholeFile(AppendPathName(Folder(), "e")));
    EXPECT_EQ("{\"s\":1}", ReadWholeFile(AppendPathName(Folder(), "s")));
    EXPECT_FALSE(FileSystemEntry(AppendPathName(Folder(), "g")).Exists()) << "an empty group writes no file";

    SessionContainer restored;
    ASSERT_TRUE(RestoreInto(restored, m_Container.GetFolderName()));
    ASSERT_EQ(3u, restored.GetEventCount());
    EXPECT_EQ(3u, restored.GetQueue().GetEvents()[0]->flags);
    EXPECT_EQ(4294967290u, restored.GetQueue().GetEvents()[2]->flags);
    EXPECT_EQ(KorviStr("{\"a\":1}"), restored.GetQueue().GetEvents()[0]->text);
    EXPECT_EQ(0u, restored.GetQueue().GetEvents()[1]->flags);
    // The complete flag is the lowest bit. 3 has it set, 0 and 4294967290 (an even number) do not,
    // so the restored queue counts one.
    EXPECT_EQ(1u, restored.GetQueue().GetCompleteFlagCount());
    EXPECT_EQ(KorviStr("{\"s\":1}"), restored.GetSessionHeader().GetText());
    // The folder time is not stored in any of the files; it comes back from the digits before the
    // dot in the folder name, and dividing by 100000 gives the first event's seconds.
    EXPECT_EQ(m_Container.GetFolderTime(), restored.GetFolderTime());
    EXPECT_EQ(1700000000u, restored.GetFirstEventTime());
    EXPECT_FALSE(restored.IsDirty());
}

TEST_F(CloudWebServicesSessionStorage, AnEventWhoseJsonSpansLinesStaysOneEventOnDiskAndInTheLineForm)
{
    // Pretty-printed JSON: its line breaks are whitespace between tokens.
    m_Container.GetSessionHeader().SetText("{\"s\":1}");
    AddEvent(m_Container, "{\n  \"a\": 1,\r\n  \"b\": [2,\n3]\n}", 2);
    AddEvent(m_Container, "{\"c\":3}");
    ASSERT_TRUE(m_Container.Archive());
    const char* flat = "{   \"a\": 1,\r   \"b\": [2, 3] }";
    EXPECT_EQ(std::string("(2)") + flat + "\n{\"c\":3}\n", ReadWholeFile(AppendPathName(Folder(), "e")));
    SessionContainer restored;
    ASSERT_TRUE(RestoreInto(restored, m_Container.GetFolderName()));
    ASSERT_EQ(2u, restored.GetEventCount());
    EXPECT_EQ(2u, restored.GetQueue().GetEvents()[0]->flags);
    EXPECT_EQ(KorviStr(flat), restored.GetQueue().GetEvents()[0]->text);
    EXPECT_TRUE(restored.HoldsJsonTexts()) << "so the dispatcher sends the folder instead of deleting it";
    KorviStr block;
    EXPECT_EQ(2u, m_Container.GetJsonDataBlock(2, KorviStr("h"), block, nullptr));
    EXPECT_EQ(std::string("{\"h\":{\"s\":1}}\n") + flat + "\n{\"c\":3}\n", block.c_str());
    // The object form keeps the text as it is.
    EXPECT_EQ(2u, m_Container.GetJsonArrayDataBlock(1, KorviStr("h"), KorviStr("e"), block, nullptr) + 1);
    EXPECT_EQ(KorviStr("{\"h\":{\"s\":1},\"e\":[{\n  \"a\": 1,\r\n  \"b\": [2,\n3]\n}]}"), block);
    // So is a session header spanning lines: its own file keeps it, its line in the line form is one.
    m_Container.GetSessionHeader().SetText("{\n\"s\":1\n}");
    EXPECT_EQ(1u, m_Container.GetJsonDataBlock(1, KorviStr("h"), block, nullptr));
    EXPECT_EQ(std::string("{\"h\":{ \"s\":1 }}\n") + flat + "\n", block.c_str());
    ASSERT_TRUE(m_Container.Archive());
    EXPECT_EQ("{\n\"s\":1\n}", ReadWholeFile(AppendPathName(Folder(), "s")));
}

TEST_F(CloudWebServicesSessionStorage, RestoredLinesGetFlagsOnlyFromADecimalNumberInParentheses)
{
    struct Case { const char* line; uint32_t flags; const char* text; };
    // A prefix counts only when it is an opening parenthesis, plain digits that fit in 32 bits and
    // a closing parenthesis. In all other cases the whole line is the text with flags 0:
    // 4294967295 is accepted, 4294967296 is not. One prefix at most is taken, so "(2)(5)x" gives
    // flags 2 and text "(5)x", and "(7)" is an event with an empty text.
    const Case cases[] = {
        {"(3){\"a\":1}", 3, "{\"a\":1}"}, {"(x)abc", 0, "(x)abc"}, {"()abc", 0, "()abc"}, {"(12", 0, "(12"},
        {"(7)", 7, ""}, {"(4294967295)t", 4294967295u, "t"}, {"(4294967296)t", 0, "(4294967296)t"},
        {"(-1)t", 0, "(-1)t"}, {"( 1)t", 0, "( 1)t"}, {"plain", 0, "plain"}, {"(2)(5)x", 2, "(5)x"},
    };
    std::string file;
    for (const Case& c : cases)
        file += std::string(c.line) + "\n";
    // Empty lines are skipped; the last line has no newline and is not read.
    file += "\n\nunfinished";
    WriteWholeFile(Path("e"), file);
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(Path("e").c_str(), kReadPermission));
    // The first line takes 11 bytes with its newline and the second ends at byte 18, so a read of
    // 16 bytes stops in the middle of a line and the rest must be joined to it.
    char buffer[16];
    SessionEventQueue queue;
    ASSERT_TRUE(queue.RestoreFromFile(accessor, buffer, sizeof(buffer)));
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), queue.GetSize());
    for (size_t i = 0; i < queue.GetSize(); i++)
    {
        EXPECT_EQ(cases[i].flags, queue.GetEvents()[i]->flags) << cases[i].line;
        EXPECT_EQ(KorviStr(cases[i].text), queue.GetEvents()[i]->text) << cases[i].line;
    }
}

TEST_F(CloudWebServicesSessionStorage, ASmallBufferReadsLongLinesAcrossPieces)
{
    std::string file;
    std::vector<std::string> texts;
    for (int i = 0; i < 20; i++)
    {
        // Text i is 8 bytes of JSON around i * 7 letters, so lengths run from 8 to 141 bytes. Each
        // line has its own letter, which makes a piece joined to the wrong line show up.
        texts.push_back("{\"k\":\"" + std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i)) + "\"}");
        file += (i % 3 == 0 ? "(1)" : "") + texts.back() + "\n";
    }
    WriteWholeFile(Path("e"), file);
    // Size 1 puts a piece boundary between every two bytes, inside the "(1)" prefixes as well,
    // while 100000 holds the whole file in one read. The result must not depend on the size.
    for (unsigned size : {1u, 2u, 16u, 100000u})
    {
        FileAccessor accessor;
        ASSERT_TRUE(accessor.Open(Path("e").c_str(), kReadPermission));
        std::vector<char> buffer(size);
        SessionEventQueue queue;
        ASSERT_TRUE(queue.RestoreFromFile(accessor, buffer.data(), size)) << size;
        ASSERT_EQ(texts.size(), queue.GetSize()) << size;
        for (size_t i = 0; i < texts.size(); i++)
            EXPECT_EQ(KorviStr(texts[i]), queue.GetEvents()[i]->text) << size << " line " << i;
    }
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(Path("e").c_str(), kReadPermission));
    SessionEventQueue queue;
    // A null buffer and a buffer of size 0 are both refused; with no room to read into, the loop
    // over pieces could make no progress.
    EXPECT_FALSE(queue.RestoreFromFile(accessor, nullptr, 16));
    char one[1];
    EXPECT_FALSE(queue.RestoreFromFile(accessor, one, 0));
    // A file over the bound restores nothing, one at it everything.
    std::vector<char> buffer(64);
    // The last argument is the bound on the file size in bytes. The same accessor is used again
    // two lines below and must then give all 20 lines, so a refused call may not leave it part way
    // through the file.
    EXPECT_FALSE(queue.RestoreFromFile(accessor, buffer.data(), buffer.size(), file.size() - 1));
    EXPECT_EQ(0u, queue.GetSize());
    EXPECT_TRUE(queue.RestoreFromFile(accessor, buffer.data(), buffer.size(), file.size()));
    EXPECT_EQ(texts.size(), queue.GetSize());
}

TEST_F(CloudWebServicesSessionStorage, TheFolderIsNamedByTheFirstEventTimeAndTheSessionHeaderHash)
{
    // 1700000000 * 100000 = 170000000000000, and the counter 7 goes into the five low decimal
    // digits.
    EXPECT_EQ(170000000000007ull, SessionContainer::ConvertToFolderTime(1700000000, 7));
    uint32_t seconds = 0, counter = 0;
    // The text overload reads the leading digits and stops at the dot, so the hash has no effect
    // on the result.
    SessionContainer::ConvertFromFolderTime(KorviStr("170000000000007.0123abcd"), seconds, counter);
    EXPECT_EQ(1700000000u, seconds);
    EXPECT_EQ(7u, counter);

    m_Container.GetSessionHeader().SetText("{\"session\":42}");
    AddEvent(m_Container, "{}");
    CloudWebServicesTesting::FakeNow() += 50;  // later events do not move the folder time
    AddEvent(m_Container, "{}");
    const uint64_t folderTime = m_Container.GetFolderTime();
    EXPECT_EQ(1700000000ull, folderTime / 100000);
    ASSERT_TRUE(m_Container.Archive());
    // Hash128 takes its two seeds through the same variables it writes the hash to, so both must
    // be set right before the call. The length 14 is the header text without its terminator.
    uint64_t hash1 = 305419896, hash2 = 305419896;
    SpookyHash::Hash128("{\"session\":42}", 14, &hash1, &hash2);
    char expected[64];
    // The cast keeps the low 32 bits of the first word, and %08x pads with zeros: a shorter hash
    // would not pass IsSessionFolderName, which wants exactly 8 digits.
    snprintf(expected, sizeof(expected), "%llu.%08x", static_cast<unsigned long long>(folderTime), static_cast<unsigned>(hash1));
    EXPECT_EQ(KorviStr(expected), m_Container.GetFolderName());
    EXPECT_TRUE(SessionContainer::IsSessionFolderName(expected));
    EXPECT_TRUE(FileSystemEntry(Folder()).IsDir());
    // Two containers started in the same second get different counters.
    SessionContainer other;
    AddEvent(other, "{}");
    EXPECT_NE(folderTime, other.GetFolderTime());
}

TEST_F(CloudWebServicesSessionStorage, ARewriteThatShrinksLeavesExactlyTheNewContent)
{
    for (int i = 0; i < 5; i++)
        AddEvent(m_Container, "{\"long\":\"event text\"}");
    m_Container.GetGroupHeader().SetText("g1");
    ASSERT_TRUE(m_Container.Archive());
    // Purging takes events from the front and leaves one. Each line is 22 bytes, so the events
    // file goes from 110 bytes to 22; if the old tail stayed, its 88 bytes would come back from
    // Restore as four events already purged.
    m_Container.PurgeEvents(4);
    EXPECT_TRUE(m_Container.IsDirty());
    ASSERT_TRUE(m_Container.Archive());
    EXPECT_EQ("{\"long\":\"event text\"}\n", ReadWholeFile(AppendPathName(Folder(), "e")));
    EXPECT_EQ("g1", ReadWholeFile(AppendPathName(Folder(), "g")));
}

TEST_F(CloudWebServicesSessionStorage, BlocksHaveTheLineAndObjectFormsWithOrWithoutAHeader)
{
    AddEvent(m_Container, "{\"a\":1}", 1);
    AddEvent(m_Container, "");
    AddEvent(m_Container, "{\"b\":2}");
    // Starts at a value that no call here returns, so the 0 expected below shows that flagged is
    // written even when count is 0.
    unsigned flagged = 99;
    KorviStr out("untouched");
    EXPECT_EQ(0u, m_Container.GetJsonDataBlock(0, KorviStr("h"), out, &flagged));
    EXPECT_EQ(KorviStr("untouched"), out);
    EXPECT_EQ(0u, flagged);

    // The event with the empty text is left out of the block and of the returned number, so three
    // queued events give 2. An empty line or an empty array element would break the format.
    EXPECT_EQ(2u, m_Container.GetJsonDataBlock(3, KorviStr("h"), out, &flagged));
    EXPECT_EQ(KorviStr("{\"a\":1}\n{\"b\":2}\n"), out) << "no header line without a session header";
    EXPECT_EQ(1u, flagged);
    m_Container.GetJsonArrayDataBlock(3, KorviStr("h"), KorviStr("ev"), out, &flagged);
    EXPECT_EQ(KorviStr("{\"ev\":[{\"a\":1},{\"b\":2}]}"), out);

    m_Container.GetSessionHeader().SetText("{\"s\":0}");
    m_Container.GetJsonDataBlock(1, KorviStr("h"), out, &flagged);
    EXPECT_EQ(KorviStr("{\"h\":{\"s\":0}}\n{\"a\":1}\n"), out);
    // count is the number of queued events looked at, not the number written: the second one is
    // empty, so a count of 2 yields only the first. The caller has to purge by the count it asked
    // for, not by the result.
    m_Container.GetJsonArrayDataBlock(2, KorviStr("h"), KorviStr("ev"), out, &flagged);
    EXPECT_EQ(KorviStr("{\"h\":{\"s\":0},\"ev\":[{\"a\":1}]}"), out);
    EXPECT_EQ(1u, flagged);
    m_Container.PurgeAllEvents();
    // A count above the queue size is cut to what is there. With no events the object form still
    // fills out with an empty array, so only the returned 0 tells that there is nothing in it.
    EXPECT_EQ(0u, m_Container.GetJsonArrayDataBlock(5, KorviStr("h"), KorviStr("ev"), out, &flagged));
    EXPECT_EQ(KorviStr("{\"h\":{\"s\":0},\"ev\":[]}"), out);
}

TEST_F(CloudWebServicesSessionStorage, TheDeletionReportKeepsItsShapeAndEscapesPathAndFolder)
{
    m_Container.SetBasePath(KorviStr("/base/with \"quote\"\\"));
    m_Container.GetSessionHeader().SetText("{\"s\":1}");
    KorviStr out;
    EXPECT_EQ(1u, m_Container.GetDeleteErrorJsonDataBlock(KorviStr("h"), KorviStr("ev"), out));
    // The quotes and the backslash of the path are escaped once for JSON and once more for this
    // C++ literal. No deletion has been tried on this container, so both files show result 0 and
    // locked 0.
    EXPECT_EQ(KorviStr("{\"h\":{\"s\":1},\"ev\":[{\"type\":\"error\",\"name\":\"delete_failed\",\"custom_params\":{\"path\":"
                       "\"/base/with \\\"quote\\\"\\\\\",\"folder\":\"\",\"files\":[{\"name\":\"e\",\"result\":0,\"locked\":0},"
                       "{\"name\":\"s\",\"result\":0,\"locked\":0}]}}]}"),
              out);
    JsonDocument document;
    EXPECT_TRUE(document.Parse(out));
    m_Container.GetSessionHeader().Reset();
    m_Container.GetDeleteErrorJsonDataBlock(KorviStr("h"), KorviStr("ev"), out);
    // Without a session header the object must open directly with the events key; position 0 also
    // rules out a stray comma or an empty "h" member before it.
    EXPECT_EQ(0u, std::string(out.c_str()).find("{\"ev\":[{\"type\":\"error\""));
}

// Restore reads what is there; whether its texts are JSON throughout is
// HoldsJsonTexts (asked by the dispatcher before anything is posted).
TEST_F(CloudWebServicesSessionStorage, DamagedOrForeignFoldersAreNotRestoredOrNotJson)
{
    struct Case { const char* name; const char* events; const char* session; bool restored; bool json; };
    // The two results are separate: restored is what Restore returns, json what HoldsJsonTexts
    // says afterwards. A line must be exactly one value, so "json-then-more" fails although both
    // halves are JSON. In "nothing" both files are empty, so Restore has nothing to give and
    // returns false, while HoldsJsonTexts is true because it accepts empty texts.
    const Case cases[] = {
        {"good", "{\"a\":1}\n", "{\"s\":1}", true, true},
        {"only-session", "", "{\"s\":1}", true, true},
        {"not-json-event", "hello world\n", "{\"s\":1}", true, false},
        {"not-json-session", "{\"a\":1}\n", "{\"s\":", true, false},
        {"json-then-more", "{\"a\":1} {\"b\":2}\n", "", true, false},
        {"trailing-comma", "{\"a\":1}\n{\"b\":2,}\n", "{\"s\":1}", true, false},
        {"number-too-big", "{\"a\":1e400}\n", "{\"s\":1}", true, false},
        {"bad-escape", "{\"a\":\"\\q\"}\n", "{\"s\":1}", true, false},
        {"fraction-and-escape", "{\"a\":1.5,\"b\":\"\\u00e9\"}\n", "{\"s\":1}", true, true},
        {"nothing", "", "", false, true},
    };
    for (const Case& c : cases)
    {
        const core::string folder = Path(c.name);
        ASSERT_TRUE(CreateAsDirectoryIfNotExists(folder, false));
        // No group file is written for any case, so the folders that restore also show that "g"
        // may be absent.
        WriteWholeFile(AppendPathName(folder, "e"), c.events);
        WriteWholeFile(AppendPathName(folder, "s"), c.session);
        SessionContainer restored;
        // Names such as "good" are not session folder names, yet Restore reads them: the name
        // check guards deleting and marking, not reading.
        EXPECT_EQ(c.restored, RestoreInto(restored, KorviStr(c.name), 16)) << c.name;
        EXPECT_EQ(c.json, restored.HoldsJsonTexts()) << c.name;
    }
    // An embedded NUL would hide the rest of a text from the check.
    const core::string folder = Path("nul");
    ASSERT_TRUE(CreateAsDirectoryIfNotExists(folder, false));
    // The length 11 is given explicitly, since a string built from the bare literal would end at
    // the NUL and hold only "{}", which is JSON.
    WriteWholeFile(AppendPathName(folder, "e"), std::string("{}\0garbage\n", 11));
    SessionContainer restored;
    EXPECT_TRUE(RestoreInto(restored, KorviStr("nul")));
    EXPECT_FALSE(restored.HoldsJsonTexts());
    // An oversized session header is not read at all.
    WriteWholeFile(AppendPathName(folder, "e"), "");
    // With its two quotes the file is 2 bytes over the bound. Its content is a proper JSON string
    // and the events file is now empty, so only the size can be the reason for the refusal.
    WriteWholeFile(AppendPathName(folder, "s"), "\"" + std::string(SessionHeader::kMaxFileBytes, 'x') + "\"");
    EXPECT_FALSE(RestoreInto(restored, KorviStr("nul")));
}

// Events of two restored blocks and one of its own, interleaved in a queue
// that holds their last references: purging gives each block back whole
// (the sanitizer build sees a block freed twice or kept).
TEST_F(CloudWebServicesSessionStorage, AQueueOfEventsFromSeveralBlocksGivesEachBlockBack)
{
    AddEvent(m_Container, "{\"a\":1}");
    AddEvent(m_Container, "{\"a\":2}");
    ASSERT_TRUE(m_Container.Archive());
    SessionEventQueue mixed;
    {
        // Both containers end with this scope. From then on the references held by mixed are the
        // only ones left to the restored events.
        SessionContainer first, second;
        ASSERT_TRUE(RestoreInto(first, m_Container.GetFolderName()));
        ASSERT_TRUE(RestoreInto(second, m_Container.GetFolderName()));
        CloudEventInfo* own = CloudEventInfo::Create();
        own->text = "{\"own\":1}";
        mixed.AddEvent(first.GetQueue().GetEvents()[0]);
        mixed.AddEvent(own);
        mixed.AddEvent(first.GetQueue().GetEvents()[1]);
        mixed.AddEvent(second.GetQueue().GetEvents()[0]);
        mixed.AddEvent(second.GetQueue().GetEvents()[1]);
        // Gives up the reference from Create; the queue keeps the one it took in AddEvent.
        own->Release();
    }
    ASSERT_EQ(5u, mixed.GetSize());
    EXPECT_EQ(KorviStr("{\"a\":2}"), mixed.GetEvents()[4]->text);
    // Drops the first event of the first block and the separate one. The first block must survive
    // this, because its second event is now at the front of the queue and is read on the next
    // line.
    mixed.PurgeItems(2);
    EXPECT_EQ(KorviStr("{\"a\":2}"), mixed.GetEvents()[0]->text);
    mixed.PurgeQueue();
    EXPECT_TRUE(mixed.IsEmpty());
}

TEST_F(CloudWebServicesSessionStorage, DeleteArchiveRemovesTheFolderButNotWhatALinkInsidePointsTo)
{
    AddEvent(m_Container, "{}");
    ASSERT_TRUE(m_Container.Archive());
    ASSERT_TRUE(CreateAsDirectoryIfNotExists(Path("elsewhere"), false));
    WriteWholeFile(Path("elsewhere/keep"), "keep");
    // Deleting must remove the link itself and not walk through it; following it would empty the
    // folder "elsewhere". It also puts an entry in the folder that Archive did not make, which
    // must not stop the deletion.
    ASSERT_EQ(0, symlink(Path("elsewhere").c_str(), AppendPathName(Folder(), "link").c_str()));
    EXPECT_FALSE(m_Container.IsDispatched(m_Container.GetFolderName()));
    ASSERT_TRUE(m_Container.MarkAsDispatched(m_Container.GetFolderName()));
    EXPECT_TRUE(m_Container.IsDispatched(m_Container.GetFolderName()));
    EXPECT_TRUE(m_Container.DeleteArchive(m_Container.GetFolderName()));
    EXPECT_FALSE(FileSystemEntry(Folder()).Exists());
    EXPECT_EQ("keep", ReadWholeFile(Path("elsewhere/keep")));
}

TEST_F(CloudWebServicesSessionStorage, AFolderThatCannotBeDeletedIsReported)
{
    AddEvent(m_Container, "{}");
    // Without a header text there would be no proper content in "s" to overwrite and check further
    // down.
    m_Container.GetSessionHeader().SetText("{}");
    ASSERT_TRUE(m_Container.Archive());
    {
        // The folder refuses deletion only inside this scope, so the second DeleteArchive at the
        // end of the test meets a normal folder.
        CloudWebServicesTesting::ScopedUndeletablePath locked(Folder().c_str());
        EXPECT_FALSE(m_Container.DeleteArchive(m_Container.GetFolderName()));
    }
    EXPECT_TRUE(m_Container.IsFolderLocked());
    EXPECT_FALSE(m_Container.WereEventsDeleted());
    EXPECT_FALSE(m_Container.WasHeaderDeleted());
    // Overwriting spoils what could not be deleted. The events file "{}\n" turns into "\n}\n",
    // which restores as the single text "}", and the header turns into "\n}". Neither is JSON, so
    // HoldsJsonTexts refuses the folder and its events are not posted again.
    EXPECT_EQ("\n", ReadWholeFile(AppendPathName(Folder(), "e")).substr(0, 1)) << "its first byte is overwritten";
    EXPECT_EQ("\n", ReadWholeFile(AppendPathName(Folder(), "s")).substr(0, 1));
    KorviStr report;
    m_Container.GetDeleteErrorJsonDataBlock(KorviStr("h"), KorviStr("ev"), report);
    EXPECT_NE(std::string::npos, std::string(report.c_str()).find("[{\"name\":\"e\",\"result\":0,\"locked\":0},{\"name\":\"s\",\"result\":0"));
    // Once it can go, it goes.
    EXPECT_TRUE(m_Container.DeleteArchive(m_Container.GetFolderName()));
    EXPECT_FALSE(FileSystemEntry(Folder()).Exists());
}

TEST_F(CloudWebServicesSessionStorage, OnlyNamesOfSessionFoldersAreDeletedOrMarked)
{
    ASSERT_TRUE(CreateAsDirectoryIfNotExists(Path("keep"), false));
    EXPECT_FALSE(m_Container.DeleteArchive(KorviStr("keep")));
    // Joined to the base path, this name would lead out of the base folder, so the name has to be
    // refused before any path is built from it.
    EXPECT_FALSE(m_Container.DeleteArchive(KorviStr("../keep")));
    EXPECT_FALSE(m_Container.MarkAsDispatched(KorviStr("keep")));
    EXPECT_TRUE(m_Container.DeleteArchive(KorviStr(""))) << "nothing archived: nothing to delete";
    EXPECT_TRUE(FileSystemEntry(Path("keep")).IsDir());
    EXPECT_TRUE(FileSystemEntry(m_Root).IsDir()) << "an empty name never names the base folder";
    struct Case { const char* name; bool ours; };
    // Each refused name breaks one rule: uppercase hex, a letter before the digits, no digits at
    // all, 7 or 9 hex digits instead of 8, and another character in place of the dot.
    const Case cases[] = {{"170000000000007.0123abcd", true}, {"1.00000000", true}, {"1.0123ABCD", false}, {"x1.01234567", false},
                          {".01234567", false}, {"1.0123456", false}, {"1.012345678", false}, {"1_01234567", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.ours, SessionContainer::IsSessionFolderName(c.name)) << c.name;
}

// Restored events share one block of records and texts: one held elsewhere
// keeps its text after the container and the other events are gone, and one
// given a new text keeps it apart from the block.
TEST_F(CloudWebServicesSessionStorage, RestoredEventsOutliveTheirContainerAndOwnNewTexts)
{
    AddEvent(m_Container, "{\"a\":1}", 1);
    AddEvent(m_Container, "{\"b\":2}");
    AddEvent(m_Container, "{\"c\":\"three\"}", 2);
    ASSERT_TRUE(m_Container.Archive());
    CloudEventInfo* kept = nullptr;
    CloudEventInfo* renamed = nullptr;
    {
        SessionContainer restored;
        ASSERT_TRUE(RestoreInto(restored, m_Container.GetFolderName(), 5));
        ASSERT_EQ(3u, restored.GetEventCount());
        EXPECT_EQ(1u, restored.GetQueue().GetCompleteFlagCount());
        kept = restored.GetQueue().GetEvents()[2];
        renamed = restored.GetQueue().GetEvents()[1];
        // Retained before the container goes, since its queue drops its own references when the
        // scope ends.
        kept->Retain();
        renamed->Retain();
        renamed->text = "{\"renamed\":true}";
        restored.PurgeEvents(1);
        // The purged event had flags 1 and was the only one counted. The event with flags 2 does
        // not carry the complete bit, so the count must fall to 0.
        EXPECT_EQ(0u, restored.GetQueue().GetCompleteFlagCount());
    }
    EXPECT_EQ(KorviStr("{\"c\":\"three\"}"), kept->text);
    EXPECT_EQ(2u, kept->flags);
    // Only this test's reference is left, which shows that the container released its own exactly
    // once. Releasing this event must still leave the renamed one usable.
    EXPECT_EQ(1, kept->GetReferenceCount());
    kept->Release();
    EXPECT_EQ(KorviStr("{\"renamed\":true}"), renamed->text);
    renamed->Release();
}
