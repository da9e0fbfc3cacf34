/*
 * Runs the enumeration filter over a table of entries, each with a kind, a name, the flags and the
 * expected answer. The rows pair cases that differ in one respect, so a change to one rule shows
 * up in a few rows.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"

TEST(FileEnumerationFilter, DropsWhatTheFlagsDoNotAdmit)
{
    // Stands for the two booleans isDirectory and isHidden, which the loop below sets from it.
    enum Kind { kFile, kHiddenFile, kFolder, kHiddenFolder };
    const struct
    {
        Kind kind;
        const char* name;
        int flags;
        // The expected result: true when the filter must leave the entry out.
        bool dropped;
    } cases[] = {
        {kHiddenFolder, ".git", 0, false},   // 0 admits everything
        {kFile, "a.TMP", 0, false},
        {kFile, "a", kEnumerateFiles, false},
        {kHiddenFile, ".a", kEnumerateFiles, true},
        {kHiddenFile, ".a", kEnumerateHiddenFiles | kEnumerateFiles, false},
        {kFile, "a", kEnumerateHiddenFiles | kEnumerateFiles, false},
        {kFolder, "d", kEnumerateHiddenFiles | kEnumerateFiles, true},
        {kFolder, "d", kEnumerateFolders, false},
        {kHiddenFolder, ".d", kEnumerateFolders, true},
        {kHiddenFolder, ".d", kEnumerateHiddenFolders, false},
        {kFile, "a", kEnumerateFolders, true},
        {kFile, "a", kEnumerateSkipHidden, false},
        {kHiddenFolder, ".d", kEnumerateSkipHidden, true},
        // Version control: a leading '.', "cvs" in any case, a trailing '~'.
        {kHiddenFolder, ".svn", kEnumerateHiddenFolders | kEnumerateSkipVersionControl, true},
        {kFolder, "CVS", kEnumerateFolders | kEnumerateSkipVersionControl, true},
        {kFolder, "cvsroot", kEnumerateFolders | kEnumerateSkipVersionControl, false},
        {kFile, "notes~", kEnumerateFiles | kEnumerateSkipVersionControl, true},
        {kFile, "notes", kEnumerateFiles | kEnumerateSkipVersionControl, false},
        // Temporary files, but not folders.
        {kFile, "x.Tmp", kEnumerateFiles | kEnumerateSkipTemporary, true},
        {kFile, "x.tmpl", kEnumerateFiles | kEnumerateSkipTemporary, false},
        {kFolder, "d.tmp", kEnumerateFolders | kEnumerateSkipTemporary, false},
        {kFile, "x.tmp", kEnumerateFiles, false},
    };
    for (const auto& c : cases)
    {
        // Zeroed so that path starts as a terminated string and both flags start false.
        FileEntryInfo info = {};
        strcpy(info.path, "/some/folder/");
        strcat(info.path, c.name);
        // Hidden is set from the row's kind, not from a leading '.', because the filter trusts
        // isHidden and looks at the dot only for version control.
        info.isDirectory = c.kind == kFolder || c.kind == kHiddenFolder;
        info.isHidden = c.kind == kHiddenFile || c.kind == kHiddenFolder;
        // The name and flags are printed on failure, since all rows share this one check and its
        // line alone would not tell which row failed.
        EXPECT_EQ(c.dropped, IsEntryDroppedByEnumerationFilter(info, c.name, c.flags)) << c.name << " flags " << c.flags;
    }
}
