// The preferences store and its file: the exact text written (escaping,
// float form, Base64, empty strings), reading back through TinyXML, files of
// version 0.0 and damaged files, the typed getters' defaults, the Sync rule
// (write when modified, otherwise read), and a save killed between writing
// and renaming, which must leave the old file whole.
#include "PlatformDependent/WebSupport/XmlOptions.h"
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include "PlatformDependent/WebSupport/Base64.h"
#include "PlatformDependent/WebSupport/PlayerPrefs.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Testing/LogCapture.h"

namespace
{
    // A file that cannot be opened yields the empty string, because the stream iterator is then at
    // its end from the start. Callers that need the file to exist must compare against text that
    // is not empty, as the tests below do.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Overwrites the file in place, without the temporary file and rename that Save uses. The
    // stream is closed when the function returns, so the text is complete on the next read. The
    // unnamed namespace keeps it apart from the function of the same name in XmlOptions.cpp.
    void WriteAll(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Gives each test a folder of its own and a fresh PlayerPrefs. The second part matters because
    // PlayerPrefs is static and outlives the fixture object: keys set by one test would otherwise
    // be seen by the next.
    class XmlOptionsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the six X characters in the buffer itself, so this has to be a
            // writable array and not a pointer to a literal.
            char pattern[] = "/tmp/korvi-prefs-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Dir = pattern;
            PlayerPrefs::StaticDestroy();
        }
        void TearDown() override
        {
            PlayerPrefs::StaticDestroy();
            systeminfo::SetPersistentDataPath("");
            // The single quotes are enough: the path is the fixed prefix plus characters chosen by
            // mkdtemp, none of which is a quote.
            std::string command = "rm -rf '" + m_Dir + "'";
            ASSERT_EQ(0, system(command.c_str()));
        }
        std::string Path(const char* name) const { return m_Dir + "/" + name; }
        std::string m_Dir;
    };
}

// The rows run through the three possible remainders of length by three. "f" is 01100110, cut into
// 011001 and 100000 (25 and 32), which gives "Zg" and two padding signs; "fo" needs one sign and
// "foo" none.
TEST(Base64, EncodesAndDecodesRFC4648)
{
    struct Row { const char* plain; const char* encoded; };
    const Row rows[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.encoded, base64_encode(reinterpret_cast<const unsigned char*>(row.plain), strlen(row.plain)));
        EXPECT_EQ(row.plain, base64_decode(row.encoded));
    }
    // The length is passed because the data starts with a zero byte; built from the literal alone,
    // the string would be empty. The bytes at 0x80 and above catch a decoder that mixes up signed
    // and unsigned characters.
    const std::string binary("\x00\xFF\x7F\x80", 4);
    EXPECT_EQ(binary, base64_decode(base64_encode(reinterpret_cast<const unsigned char*>(binary.data()), binary.size())));
    // Decoding stops at padding or at anything outside the alphabet.
    EXPECT_EQ("foo", base64_decode("Zm9v=Zm9v"));
    EXPECT_EQ("foo", base64_decode("Zm9v Zm9v"));
    // Missing padding is accepted. Three characters carry 18 bits, so two whole bytes come out;
    // two characters carry 12 bits, so one does.
    EXPECT_EQ("fo", base64_decode("Zm8"));
    EXPECT_EQ("f", base64_decode("Zg"));
}

// Compares the whole text, so a change of order, whitespace or number form fails here. Entries
// follow the byte order of the map's keys and not the order of the calls: the key starting with
// 'a' is set last and written first.
TEST_F(XmlOptionsTest, WritesTheGoldenText)
{
    XmlOptions options;
    EXPECT_FALSE(options.GetModified());
    options.SetInt("b int", -42);
    options.SetFloat("c float", 0.1f);
    // The nearest float is 123456792. Six digits read back as 123457000 and seven as 123456800, so
    // FloatToText goes on to eight: 1.2345679e+08 is 123456790, which rounds to the stored float
    // again.
    options.SetFloat("d big", 123456789.0f);
    options.SetFloat("e tiny", 1e-10f);
    options.SetString("f text", "hi");
    options.SetString("g empty", "");
    options.SetString("a<&>\"'\x01", "x");
    EXPECT_TRUE(options.GetModified());
    EXPECT_EQ(
        "<korvi_prefs version_major=\"1\" version_minor=\"1\">\n"
        "\t<pref name=\"a&lt;&amp;&gt;&quot;&apos;&#x01;\" type=\"string\">eA==</pref>\n"
        "\t<pref name=\"b int\" type=\"int\">-42</pref>\n"
        "\t<pref name=\"c float\" type=\"float\">0.1</pref>\n"
        "\t<pref name=\"d big\" type=\"float\">1.2345679e+08</pref>\n"
        "\t<pref name=\"e tiny\" type=\"float\">1e-10</pref>\n"
        "\t<pref name=\"f text\" type=\"string\">aGk=</pref>\n"
        "\t<pref name=\"g empty\" type=\"string\"></pref>\n"
        "</korvi_prefs>",
        options.GetAsString());
}

TEST_F(XmlOptionsTest, SavedFileReadsBackUnchanged)
{
    XmlOptions written;
    written.SetInt("level", 7);
    written.SetFloat("volume", 0.75f);
    // Key and value take different paths into the file: the key's angle brackets become entities,
    // while the value with its UTF-8 bytes and ampersand is hidden inside Base64.
    written.SetString("name <player>", "J\xC3\xBCrgen & co");
    written.SetString("empty", "");
    ASSERT_TRUE(written.Save(Path("PlayerPrefs")));
    // A successful Save renames the temporary file, so nothing may be left under its name.
    EXPECT_FALSE(std::ifstream(Path("PlayerPrefs.tmp")).good());

    XmlOptions read;
    read.SetInt("kept", 1);
    ASSERT_TRUE(read.Load(Path("PlayerPrefs")));
    ASSERT_NE(nullptr, read.Find("level"));
    EXPECT_EQ(XmlOptions::kInt, read.Find("level")->type);
    EXPECT_EQ(7, read.Find("level")->intValue);
    EXPECT_EQ(0.75f, read.Find("volume")->floatValue);
    EXPECT_EQ("J\xC3\xBCrgen & co", read.Find("name <player>")->stringValue);
    // The writer leaves no text between the tags for an empty string. The reader must turn that
    // into a string entry, whereas an int or float element without text is skipped.
    ASSERT_NE(nullptr, read.Find("empty"));
    EXPECT_EQ(XmlOptions::kString, read.Find("empty")->type);
    EXPECT_EQ("", read.Find("empty")->stringValue);
    // Keys not in the file stay.
    EXPECT_EQ(1, read.Find("kept")->intValue);
}

// A float is written with as few digits as read it back exactly: six
// where they suffice, up to nine where they do not.
TEST_F(XmlOptionsTest, EveryFloatReadsBackExactly)
{
    // The text is both the form expected in the file and the key of the entry, so it must differ
    // from row to row; two equal texts would overwrite each other in the store.
    struct Row { float value; const char* text; };
    const Row rows[] = {
        { 0.1f, "0.1" }, { 0.75f, "0.75" }, { -2.5f, "-2.5" }, { 0.0f, "0" },
        { 123456789.0f, "1.2345679e+08" }, { 1.2345678f, "1.2345678" }, { 16777215.0f, "16777215" },
        { 1.0f / 3.0f, "0.33333334" }, { 3.40282347e+38f, "3.4028235e+38" }, { 1.17549435e-38f, "1.1754944e-38" },
        { 59.999996f, "59.999996" },
        // Games keep an infinity as "no best time yet".
        { std::numeric_limits<float>::infinity(), "inf" }, { -std::numeric_limits<float>::infinity(), "-inf" },
    };
    XmlOptions written;
    for (const Row& row : rows)
        written.SetFloat(row.text, row.value);
    // NaN cannot be a row because it is unequal to itself and EXPECT_EQ would fail. For the same
    // reason FloatToText finds no match at any precision and runs through to nine digits, which
    // still gives the same word.
    written.SetFloat("not a number", std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(written.Save(Path("PlayerPrefs")));
    const std::string text = ReadAll(Path("PlayerPrefs"));
    XmlOptions read;
    ASSERT_TRUE(read.Load(Path("PlayerPrefs")));
    for (const Row& row : rows)
    {
        // The closing '<' makes the match exact: without it, the row "0" would also be satisfied
        // by the entry "0.1".
        EXPECT_NE(std::string::npos, text.find(std::string("type=\"float\">") + row.text + "<")) << row.text << "\n" << text;
        const XmlOptions::PrefValue* value = read.Find(row.text);
        ASSERT_NE(nullptr, value) << row.text;
        EXPECT_EQ(row.value, value->floatValue) << row.text;
    }
    ASSERT_NE(nullptr, read.Find("not a number"));
    EXPECT_TRUE(std::isnan(read.Find("not a number")->floatValue));
}

TEST_F(XmlOptionsTest, ReadingFollowsVersionAndTypeRules)
{
    // The type decides which of the last two fields is compared: text for a string, intValue for
    // an int. kInvalid means that the key must not be in the store at all.
    struct Row { const char* what; const char* xml; const char* key; int type; const char* text; int intValue; };
    // Strings are decoded only when both version numbers are above zero, so 1.0 still counts as
    // plain text. The same "aGk=" therefore stays as it is under 0.0 and becomes "hi" under 1.1.
    const Row rows[] = {
        { "version 0.0 keeps plain text", "<korvi_prefs version_major=\"0\" version_minor=\"0\"><pref name=\"s\" type=\"string\">aGk=</pref></korvi_prefs>",
          "s", XmlOptions::kString, "aGk=", 0 },
        { "version 1.0 keeps plain text", "<korvi_prefs version_major=\"1\" version_minor=\"0\"><pref name=\"s\" type=\"string\">plain</pref></korvi_prefs>",
          "s", XmlOptions::kString, "plain", 0 },
        { "no version attributes", "<any><pref name=\"s\" type=\"string\">plain</pref></any>", "s", XmlOptions::kString, "plain", 0 },
        { "version 1.1 decodes", "<korvi_prefs version_major=\"1\" version_minor=\"1\"><pref name=\"s\" type=\"STRING\">aGk=</pref></korvi_prefs>",
          "s", XmlOptions::kString, "hi", 0 },
        { "type compared without case", "<r><pref name=\"i\" type=\"Int\">12</pref></r>", "i", XmlOptions::kInt, "", 12 },
        { "unknown type ignored", "<r><pref name=\"u\" type=\"bool\">1</pref></r>", "u", XmlOptions::kInvalid, "", 0 },
        { "int without text ignored", "<r><pref name=\"i\" type=\"int\"/></r>", "i", XmlOptions::kInvalid, "", 0 },
        { "int that is no number ignored", "<r><pref name=\"i\" type=\"int\">abc</pref></r>", "i", XmlOptions::kInvalid, "", 0 },
        { "other elements ignored", "<r><item name=\"i\" type=\"int\">3</item></r>", "i", XmlOptions::kInvalid, "", 0 },
        { "entities decoded in keys", "<r><pref name=\"a&lt;b\" type=\"int\">5</pref></r>", "a<b", XmlOptions::kInt, "", 5 },
    };
    for (const Row& row : rows)
    {
        // The store is new for each row because keys such as "i" recur; a value left from an
        // earlier row would make the rows that expect no entry fail.
        XmlOptions options;
        // An entry that cannot be used is skipped and does not fail the load. Only text that is
        // refused or does not parse returns false.
        ASSERT_TRUE(options.LoadFromString(row.xml)) << row.what;
        // ProcessElements stores values through the same setters that mark a change, then puts the
        // flag back. If it did not, the next Sync would write instead of read.
        EXPECT_FALSE(options.GetModified()) << row.what;
        const XmlOptions::PrefValue* value = options.Find(row.key);
        if (row.type == XmlOptions::kInvalid)
        {
            EXPECT_EQ(nullptr, value) << row.what;
            continue;
        }
        ASSERT_NE(nullptr, value) << row.what;
        EXPECT_EQ(row.type, value->type) << row.what;
        if (row.type == XmlOptions::kString)
            EXPECT_EQ(row.text, value->stringValue) << row.what;
        else
            EXPECT_EQ(row.intValue, value->intValue) << row.what;
    }

    XmlOptions options;
    options.SetInt("stay", 3);
    // The entry with the value 4 comes before the cut. LoadFromString checks for a parse error
    // before it takes over any element, so the old 3 must survive.
    EXPECT_FALSE(options.LoadFromString("<r><pref name=\"stay\" type=\"int\">4"));
    EXPECT_FALSE(options.LoadFromString(""));
    EXPECT_FALSE(options.Load(Path("missing")));
    EXPECT_EQ(3, options.Find("stay")->intValue);
}

TEST_F(XmlOptionsTest, AKeyThatIsNoUTF8CannotSpoilTheFile)
{
    XmlOptions options;
    options.SetInt("good", 1);
    // The byte 0xC6 announces a sequence of two bytes, so a reader that steps by that length would
    // swallow the quote closing the attribute and lose the rest of the file. The store accepts the
    // key; GetAsString leaves it out.
    options.SetInt("bad \xC6", 2);
    options.SetInt("also good", 3);
    const std::string written = options.GetAsString();
    EXPECT_EQ(std::string::npos, written.find("bad"));
    XmlOptions read;
    ASSERT_TRUE(read.LoadFromString(written));
    EXPECT_EQ(1, read.Find("good")->intValue);
    EXPECT_EQ(3, read.Find("also good")->intValue);

    // A file holding such a key gives the others.
    XmlOptions fromFile;
    // Here the first 0xC6 takes the second as its partner, so the closing quote survives and the
    // XML parses. The key is then dropped by the UTF-8 check in ProcessElements, and the loop goes
    // on to "k".
    ASSERT_TRUE(fromFile.LoadFromString("<r><pref name=\"\xC6\xC6x\" type=\"int\">1</pref><pref name=\"k\" type=\"int\">2</pref></r>"));
    EXPECT_EQ(nullptr, fromFile.Find("\xC6\xC6x"));
    EXPECT_EQ(2, fromFile.Find("k")->intValue);
}

// There is no conversion between types: the int 5 asked for as a float gives the default -1.0, not
// 5.0.
TEST_F(XmlOptionsTest, TypedGettersGiveTheDefaultForAnotherType)
{
    PlayerPrefs::SetInt("n", 5);
    PlayerPrefs::SetFloat("f", 2.5f);
    PlayerPrefs::SetString("s", "text");
    EXPECT_EQ(5, PlayerPrefs::GetInt("n", -1));
    EXPECT_EQ(-1.0f, PlayerPrefs::GetFloat("n", -1.0f));
    EXPECT_EQ("d", PlayerPrefs::GetString("n", "d"));
    EXPECT_EQ(-1, PlayerPrefs::GetInt("f", -1));
    EXPECT_EQ(2.5f, PlayerPrefs::GetFloat("f", 0.0f));
    EXPECT_EQ(-1, PlayerPrefs::GetInt("s", -1));
    EXPECT_EQ(-7, PlayerPrefs::GetInt("absent", -7));
    EXPECT_TRUE(PlayerPrefs::HasKey("s"));
    // Setting a key again may change its type; the setters reset the whole entry first, so nothing
    // of the old string remains.
    PlayerPrefs::SetInt("s", 9);
    EXPECT_EQ(9, PlayerPrefs::GetInt("s", -1));
    PlayerPrefs::DeleteKey("s");
    EXPECT_FALSE(PlayerPrefs::HasKey("s"));
    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey("n"));
}

TEST_F(XmlOptionsTest, SyncReadsUntilSomethingChangesThenWrites)
{
    const std::string path = Path("PlayerPrefs");
    WriteAll(path, "<korvi_prefs version_major=\"1\" version_minor=\"1\">\n\t<pref name=\"w\" type=\"int\">800</pref>\n</korvi_prefs>");
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    EXPECT_EQ(800, PlayerPrefs::GetInt("w", 0));
    // Reading changed nothing, so a second Sync reads again.
    WriteAll(path, "<korvi_prefs version_major=\"1\" version_minor=\"1\">\n\t<pref name=\"w\" type=\"int\">900</pref>\n</korvi_prefs>");
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    // Had the first read marked the store as modified, the second Sync would have written 800 over
    // the file and this would still be 800.
    EXPECT_EQ(900, PlayerPrefs::GetInt("w", 0));

    PlayerPrefs::SetString("s", "");
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    EXPECT_NE(std::string::npos, ReadAll(path).find("<pref name=\"s\" type=\"string\"></pref>"));
    // A save replaces the whole file, so the 900 read earlier has to be written again from memory
    // along with the new key.
    EXPECT_NE(std::string::npos, ReadAll(path).find(">900<"));

    // A fresh store reads the empty string back as a key that exists.
    PlayerPrefs::StaticDestroy();
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    EXPECT_TRUE(PlayerPrefs::HasKey("s"));
    EXPECT_EQ("", PlayerPrefs::GetString("s", "default"));

    // Without a persistent folder there is nothing to synchronise with.
    systeminfo::SetPersistentDataPath("");
    LogCapture capture;
    EXPECT_FALSE(PlayerPrefs::Sync());
    EXPECT_EQ("Unable to synchronize player prefs\n", capture.Text());

    systeminfo::SetPersistentDataPath(m_Dir.c_str());
    PlayerPrefs::SetInt("via sync", 1);
    EXPECT_TRUE(PlayerPrefs::Sync());
    EXPECT_NE(std::string::npos, ReadAll(path).find("via sync"));
}

namespace
{
    // _exit ends the process at once, without destructors or exit handlers. Status 0 tells the
    // parent that the hook was reached.
    void DieBeforeRename() { _exit(0); }
}

TEST_F(XmlOptionsTest, SaveKilledBeforeRenameLeavesTheOldFileWhole)
{
    const std::string path = Path("PlayerPrefs");
    XmlOptions old;
    old.SetString("score", "old");
    ASSERT_TRUE(old.Save(path));
    const std::string before = ReadAll(path);

    // The save dies in a child process, so the test itself lives on. The hook is set only in the
    // child's copy of memory and does not affect the parent's later saves.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        XmlOptions replacement;
        replacement.SetString("score", std::string(100000, 'n'));
        XmlOptions::SetBeforeRenameHookForTests(DieBeforeRename);
        replacement.Save(path);
        // Reached only if Save returns, which means the hook did not run; the parent then sees
        // status 1 and fails.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, ReadAll(path));

    // The next save goes through over the left-over temporary file.
    XmlOptions next;
    next.SetString("score", "new");
    // Save opens the temporary file with O_TRUNC. Without that, the short new text would be
    // followed by the tail of the child's much longer one.
    ASSERT_TRUE(next.Save(path));
    XmlOptions read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ("new", read.Find("score")->stringValue);

    // A folder that does not exist is reported, not ignored.
    LogCapture capture;
    EXPECT_FALSE(next.Save(Path("no/such/folder/PlayerPrefs")));
}

namespace
{
    // The tags stay open, since only start tags raise the count. The root is level 1, so a depth
    // of 8 already reaches level 9, past kMaxNesting.
    std::string Nested(int depth)
    {
        std::string text = "<korvi_prefs version_major=\"1\" version_minor=\"1\">";
        for (int i = 0; i < depth; i++)
            text += "<a>";
        return text;
    }

    // The text must end with the closing root tag and no newline: the size test finds its
    // insertion point by counting back from the end.
    const char kOneEntry[] = "<korvi_prefs version_major=\"1\" version_minor=\"1\">\n\t<pref name=\"w\" type=\"int\">800</pref>\n</korvi_prefs>";
}

// The XML reader recurses once per level: a deep file would overflow the
// stack on every start. Such a file is refused before the reader sees it,
// the store keeps its values, and the file moves aside instead of being
// replaced by the next save.
TEST_F(XmlOptionsTest, ADeeplyNestedFileIsRefusedAndKeptAside)
{
    const std::string path = Path("PlayerPrefs");
    WriteAll(path, kOneEntry);
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    ASSERT_EQ(800, PlayerPrefs::GetInt("w", 0));

    // At three bytes per level this is about 900 KB, well below kMaxFileSize, so nesting is the
    // only possible reason for the refusal.
    const std::string deep = Nested(300000);
    WriteAll(path, deep);
    {
        LogCapture capture;
        // Load returns false for a refused file, yet SyncWithFile is expected to report success.
        EXPECT_TRUE(PlayerPrefs::SyncWithFile(path));
        EXPECT_EQ(1u, CapturedLogTypes().size());
        EXPECT_NE(std::string::npos, capture.Text().find("nested deeper")) << capture.Text();
        EXPECT_NE(std::string::npos, capture.Text().find(path + ".refused")) << capture.Text();
    }
    EXPECT_EQ(800, PlayerPrefs::GetInt("w", 0)) << "the values read before stay";
    EXPECT_EQ(deep, ReadAll(path + ".refused"));
    // This change makes the next Sync write. The refused file was renamed, so the save creates a
    // new file under the old name.
    PlayerPrefs::SetInt("after", 1);
    ASSERT_TRUE(PlayerPrefs::SyncWithFile(path));
    EXPECT_NE(std::string::npos, ReadAll(path).find("\"after\""));
    EXPECT_EQ(deep, ReadAll(path + ".refused")) << "the save leaves the refused file alone";

    XmlOptions options;
    EXPECT_FALSE(options.LoadFromString(Nested(40000)));
}

TEST_F(XmlOptionsTest, TheNestingCountFollowsWhatTheReaderTakesAsElements)
{
    struct Case { std::string text; bool loads; const char* what; };
    std::string manyEmpty = "<korvi_prefs version_major=\"1\" version_minor=\"1\">";
    for (int i = 0; i < 50; i++)
        manyEmpty += "<pref name=\"k" + std::to_string(i) + "\" type=\"int\"/>";
    manyEmpty += "<pref name=\"w\" type=\"int\">7</pref></korvi_prefs>";
    // The first '>' of each tag lies inside the quoted value and follows a '/'. A scan stopping
    // there would count an empty element and stay at level 1. Skipping the value ends the tag at
    // the second '>', so with the root the eighth <a> reaches level 9.
    std::string quotedTags = "<korvi_prefs version_major=\"1\" version_minor=\"1\">";
    for (int i = 0; i < 20; i++)
        quotedTags += "<a x=\"/>\">";
    std::string inComment = "<korvi_prefs version_major=\"1\" version_minor=\"1\"><!--";
    for (int i = 0; i < 50; i++)
        inComment += "<a>";
    inComment += "--><pref name=\"w\" type=\"int\">7</pref></korvi_prefs>";
    // The end tag of the entry brings the count back to 1, the root. Seven <b> tags then reach 8,
    // exactly the limit.
    std::string withinLimit = "<korvi_prefs version_major=\"1\" version_minor=\"1\"><pref name=\"w\" type=\"int\">7</pref>";
    for (int i = 0; i < XmlOptions::kMaxNesting - 1; i++)
        withinLimit += "<b>";
    for (int i = 0; i < XmlOptions::kMaxNesting - 1; i++)
        withinLimit += "</b>";
    withinLimit += "</korvi_prefs>";
    std::string pastLimit = withinLimit;
    // One more start tag makes nine levels. The count gives up at that tag, before it meets the
    // first </b>.
    pastLimit.insert(pastLimit.find("<b>"), "<b>");
    const Case cases[] = {
        { manyEmpty, true, "empty elements do not nest" },
        { inComment, true, "tags inside a comment are no elements" },
        { withinLimit, true, "as deep as allowed" },
        { pastLimit, false, "one level deeper" },
        { quotedTags, false, "a \"/>\" inside a quoted value does not end the tag" },
    };
    for (const Case& c : cases)
    {
        XmlOptions options;
        EXPECT_EQ(c.loads, options.LoadFromString(c.text)) << c.what;
        if (c.loads)
        {
            // Finding the entry shows that the reader got past the empty elements, the comment or
            // the nested tags and did not merely return true.
            EXPECT_NE(nullptr, options.Find("w")) << c.what;
        }
    }
}

TEST_F(XmlOptionsTest, AFileLargerThanAPrefsFileCanBeIsRefusedUnread)
{
    const std::string path = Path("PlayerPrefs");
    std::string large = kOneEntry;
    // Spaces before the closing tag keep the text flat and well formed, so size alone can be the
    // reason. The total exceeds the limit by the length of kOneEntry, and Load sees that from stat
    // before it reads the content.
    large.insert(large.size() - strlen("</korvi_prefs>"), std::string(XmlOptions::kMaxFileSize, ' '));
    WriteAll(path, large);
    LogCapture capture;
    XmlOptions options;
    EXPECT_FALSE(options.Load(path));
    EXPECT_EQ(nullptr, options.Find("w"));
    EXPECT_EQ(1u, CapturedLogTypes().size());
    EXPECT_NE(std::string::npos, capture.Text().find("larger than")) << capture.Text();
    // Comparing sizes keeps a failure message down to two numbers instead of eight megabytes of
    // spaces.
    EXPECT_EQ(large.size(), ReadAll(path + ".refused").size());
}
