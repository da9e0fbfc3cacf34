/*
 * Table-driven tests of the path and file name helpers. Most of them walk an array of inputs with
 * expected results and stream the input into the failure message, so a failing row can be told
 * from the others. Single expectations cover what does not fit a table, such as in-place
 * conversion and returned pointers. The cases hold no shared state, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    struct PathCase { const char* input; const char* expected; };
    struct JoinCase { const char* a; const char* b; const char* expected; };
}

TEST(PathNameUtility, AppendPathNameJoinsWithOneSlash)
{
    // Covers each combination of slashes at the joint. The last row shows that only one slash is
    // dropped there and that the double slash in a is not cleaned up.
    const JoinCase cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"},
        {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"/", "/", "/"}, {"a//", "/b", "a//b"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(c.expected, AppendPathName(c.a, c.b)) << c.a << " + " << c.b;
}

TEST(PathNameUtility, DeleteLastPathNameComponent)
{
    // The rows separate an empty result, when no slash precedes the name, from "/", when only
    // slashes do. Trailing and doubled slashes are skipped together with the name.
    const PathCase cases[] = {
        {"/a", "/"}, {"a/b/", "a"}, {"a", ""}, {"", ""}, {"a//b", "a"}, {"/a/b//", "/a"},
        {"//a", "/"}, {"a/b/c", "a/b"},
    };
    for (const PathCase& c : cases)
    {
        EXPECT_EQ(c.expected, DeleteLastPathNameComponent(c.input)) << c.input;
        EXPECT_EQ(c.expected, DeleteLastPathNameComponentWithAnySlash(c.input)) << c.input;
    }
}

TEST(PathNameUtility, ExtensionsLookOnlyAtTheLastComponent)
{
    // "a." and "noext" both give an empty extension, so the result alone does not tell whether the
    // name had a dot.
    const PathCase extensions[] = {
        {"dir.x/file", ""}, {"file.tar.gz", "gz"}, {"a/b.txt", "txt"}, {"noext", ""}, {"a.", ""},
    };
    for (const PathCase& c : extensions)
        EXPECT_EQ(c.expected, GetPathNameExtension(c.input)) << c.input;

    // Only the last extension goes, which leaves "file.tar", and a dot in a directory name must
    // leave the path unchanged.
    const PathCase deleted[] = {
        {"dir.x/file", "dir.x/file"}, {"file.tar.gz", "file.tar"}, {"a/b.txt", "a/b"}, {"plain", "plain"},
    };
    for (const PathCase& c : deleted)
        EXPECT_EQ(c.expected, DeletePathNameExtension(c.input)) << c.input;

    EXPECT_EQ("a.b", AppendPathNameExtension("a", "b"));
    EXPECT_EQ("a", AppendPathNameExtension("a", ""));
}

TEST(PathNameUtility, ComponentsAndStandardForm)
{
    EXPECT_EQ("c", GetLastPathNameComponent("a/b/c"));
    EXPECT_EQ("abc", GetLastPathNameComponent("abc"));
    // The trailing slash leaves an empty last component, not "a".
    EXPECT_EQ("", GetLastPathNameComponent("a/"));
    EXPECT_EQ("b/c", DeleteFirstPathNameComponent("a/b/c"));
    EXPECT_EQ("", DeleteFirstPathNameComponent("abc"));

    // Only the first row changes: a double slash, a lone slash and a trailing slash must all
    // survive.
    const PathCase standard[] = {{"/a", "a"}, {"//a", "//a"}, {"/", "/"}, {"a/", "a/"}};
    for (const PathCase& c : standard)
        EXPECT_EQ(c.expected, StandardizePathName(c.input)) << c.input;

    EXPECT_FALSE(IsPathNameVisible(""));
    EXPECT_FALSE(IsPathNameVisible(".git"));
    EXPECT_FALSE(IsPathNameVisible("a/.hidden/b"));
    EXPECT_TRUE(IsPathNameVisible("a/b.c/d"));

    core::string text = "a\\b\\c";
    ConvertSeparatorsToKorvi(text);
    EXPECT_EQ("a/b/c", text);
}

TEST(PathNameUtility, SkipPathPrefixAndSeparatedComponents)
{
    EXPECT_STREQ("b/c", SkipPathPrefix("root//b/c", "root", 4, true));
    // With mustStartWith set, a "root" further inside the path does not count, and the path comes
    // back unchanged.
    EXPECT_STREQ("x/root/b", SkipPathPrefix("x/root/b", "root", 4, true));
    EXPECT_STREQ("b", SkipPathPrefix("x/root/b", "root", 4, false));

    const char text[] = "//a//b/c/";
    // sizeof counts the terminating null of the array, so one is subtracted to pass only the
    // visible characters.
    std::vector<core::string> parts = FindSeparatedPathComponents(text, sizeof(text) - 1, '/');
    // An ASSERT, because the lines below index the vector and must not run when it is shorter.
    ASSERT_EQ(3u, parts.size());
    EXPECT_EQ("a", parts[0]);
    EXPECT_EQ("b", parts[1]);
    EXPECT_EQ("c", parts[2]);
}

TEST(PathNameUtility, RemoveMountpoint)
{
    // One row for each prefix form. The expected results start with "/", because the separator
    // after the mount point is kept.
    const PathCase cases[] = {
        {"C:/dir/file", "/dir/file"},
        {"C:\\dir\\file", "/dir/file"},
        {"//?/C:/dir/file", "/dir/file"},
        {"//?/UNC/server/share/dir", "/dir"},
        {"//?/Volume{1}/x/dir", "/dir"},
        {"//./device/dir", "/dir"},
        {"//server/share/dir", "/dir"},
        {"/plain/path", "/plain/path"},
        {"archive:/inner", "/inner"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, RemoveMountpoint(c.input)) << c.input;
}

TEST(PathNameUtility, FlattenRelativePath)
{
    struct FlattenCase { const char* input; bool drop; const char* expected; };
    // Two inputs appear with both values of drop. "/x/../../a" shows the flag removing the spare
    // parent as well as the leading slash.
    const FlattenCase cases[] = {
        {"a/./b/../c", false, "a/c"},
        {"../a", false, "../a"},
        {"../a", true, "a"},
        {"/x/../../a", false, "/../a"},
        {"/x/../../a", true, "a"},
        {"a//b///c/", false, "a/b/c/"},
        {"C:/a/b/..", false, "/a"},
        {"a/..", false, ""},
    };
    for (const FlattenCase& c : cases)
        EXPECT_EQ(c.expected, FlattenRelativePathAndRemoveMountpoint(c.input, c.drop)) << c.input << " drop=" << c.drop;
}

TEST(PathNameUtility, ReplaceDirectoryInPath)
{
    EXPECT_EQ("new/dir/file", ReplaceDirectoryInPath("old\\file", "old", "new/dir"));
    // The old directory includes its slash here, so the remainder is "file" and AppendPathName has
    // to supply the separator.
    EXPECT_EQ("new/file", ReplaceDirectoryInPath("old/file", "old/", "new"));
    // Nothing remains after the old directory, so the new one is returned without a trailing
    // slash.
    EXPECT_EQ("new", ReplaceDirectoryInPath("old", "old", "new"));
}

TEST(PathNameUtility, CheckValidFileNameDetail)
{
    struct NameCase { const char* name; int expected; };
    // The numbers are the FileNameValidity values. Device names fail only in lower case with an
    // extension, so "con" and "CON.txt" pass. A slash or backslash gives 1, while the other
    // forbidden characters give 2.
    const NameCase cases[] = {
        {"con.txt", 1}, {"con", 0}, {"CON.txt", 0}, {"nul.a", 1}, {"prn.x", 1},
        {"com1.txt", 1}, {"lpt9.a", 1}, {"comx.txt", 0}, {"com1", 0},
        {"a:b", 2}, {" a", 2}, {"a.", 1}, {"a ", 1}, {".hidden", 1},
        {"a/b", 1}, {"a\\b", 1}, {"a?b", 2}, {"a\"b", 2}, {"a*b", 2}, {"a|b", 2}, {"a<b>", 2},
        {"normal name.txt", 0},
    };
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(c.expected, CheckValidFileNameDetail(c.name)) << '"' << c.name << '"';
        // The bool form must agree with the detailed one: true for code 0 and false for both other
        // codes.
        EXPECT_EQ(c.expected == 0, CheckValidFileName(c.name)) << c.name;
    }
    EXPECT_EQ(9u, strlen(GetInvalidFilenameChars()));
    EXPECT_FALSE(IsValidFileNameSymbol(':'));
    EXPECT_TRUE(IsValidFileNameSymbol('a'));
}

TEST(PathNameUtility, MakeFileNameValid)
{
    // In the first row the leading spaces go, then the colon and the final dot each become "_".
    const PathCase cases[] = {
        {"  a:b.", "a_b_"}, {"", ""}, {"ok.txt", "ok.txt"}, {"a/b", "a_b"},
        {"con.txt", ""},  // still a device name after the repairs
        {"   ", ""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, MakeFileNameValid(c.input)) << '"' << c.input << '"';
}

TEST(PathNameUtility, EncodeAndDecodePath)
{
    // One URL covers several rules at once: the encoded colon, the merged slashes, lower-casing,
    // the decoded space and the cut at "?".
    EXPECT_EQ("x_3a-host-a b", EncodePath("x://Host/A%20b?y=1"));
    const PathCase cases[] = {
        {"a%2Fb", "a-b"},       // an escaped slash is a dash too
        {"a%3a", "a_3a"},       // an escaped colon is encoded again
        {"a%4", "a_254"},       // "%" without two digits is encoded as itself
        {"a%zz", "a_25zz"},
        {"A.B", "a_2eb"},
        {"%41", "a"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, EncodePath(c.input)) << c.input;

    EXPECT_EQ("x:-host", DecodePath("x_3a-host"));
    EXPECT_EQ("a b", DecodePath("a_zzb"));
    EXPECT_EQ("end_4", DecodePath("end_4"));
    core::string original = "file.name";
    // The round trip holds for this text because it has no upper case, slash or "?". The dot
    // travels as "_2e".
    EXPECT_EQ(original, DecodePath(EncodePath(original)));
}
