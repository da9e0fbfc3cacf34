/*
 * Path helpers that work on text alone and never touch the file system. Most take a string view of
 * their argument, find the cut points and copy the wanted part into a new string. The mount point
 * functions build on each other: RemoveMountpoint normalises the separators and strips the prefix,
 * FlattenRelativePathAndRemoveMountpoint then resolves the dots, and PathLeavesItsRoot looks for
 * parents that remain. The file name functions share one list of forbidden characters, and
 * MakeFileNameValid passes its repaired name through the same check that callers use.
 */
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

// The functions scan through views of their arguments and build one result
// string each.
typedef std::string_view View;
static const size_t npos = View::npos;

// The view borrows the string's characters, so the string must outlive it and stay unchanged
// meanwhile.
static View ToView(const core::string& text) { return View(text.data(), text.size()); }
static core::string FromView(View view) { return core::string(view.data(), view.size()); }

static core::string Concat(View a, View b, View c = View())
{
    core::string result;
    result.reserve(a.size() + b.size() + c.size());
    result.append(a.data(), a.size());
    result.append(b.data(), b.size());
    result.append(c.data(), c.size());
    return result;
}

// strchr also matches the terminating null of this list, while a View of it does not. Callers that
// use strchr have to reckon with a null character.
static const char kInvalidFilenameChars[] = "/?<>\\:*|\"";

// Removes at most one slash, the first of b, and only when a already ends with one. Other repeated
// slashes stay: "a//" and "/b" give "a//b". An empty side returns the other unchanged, so no slash
// is added to it.
core::string AppendPathName(const core::string& aText, const core::string& bText)
{
    View a = ToView(aText), b = ToView(bText);
    if (a.empty())
        return bText;
    if (b.empty())
        return aText;
    bool aSlash = a.back() == '/';
    bool bSlash = b.front() == '/';
    if (aSlash && bSlash)
        return Concat(a, b.substr(1));
    if (aSlash || bSlash)
        return Concat(a, b);
    return Concat(a, "/", b);
}

core::string PlatformAppendPathName(const core::string& a, const core::string& b)
{
    return AppendPathName(a, b);
}

core::string AppendPathNameExtension(const core::string& path, const core::string& extension)
{
    if (extension.empty())
        return path;
    return Concat(ToView(path), ".", ToView(extension));
}

core::string GetPathNameExtension(const core::string& pathText)
{
    // The first "." met scanning back from the end decides, so "file.tar.gz"
    // gives "gz".
    View path = ToView(pathText);
    for (size_t i = path.size(); i > 0; i--)
    {
        char c = path[i - 1];
        // A slash ends the last component, so the dot in "dir.x/file" is not taken for an
        // extension.
        if (c == '/')
            break;
        if (c == '.')
            return FromView(path.substr(i));
    }
    return core::string();
}

core::string DeletePathNameExtension(const core::string& pathText)
{
    View path = ToView(pathText);
    size_t dot = path.rfind('.');
    if (dot == npos)
        return pathText;
    // A last dot in front of the last slash belongs to a directory name, and the path is returned
    // whole.
    size_t slash = path.rfind('/');
    if (slash != npos && dot < slash)
        return pathText;
    return FromView(path.substr(0, dot));
}

// Works backwards in three steps: skip trailing separators, skip the name, then skip the
// separators in front of it. For "/a/b//" end becomes 4, separator 3 and keep 2, which gives "/a".
static core::string DeleteLastComponent(View path, const char* separators)
{
    size_t end = path.size();
    while (end > 0 && strchr(separators, path[end - 1]) != nullptr)
        end--;
    size_t separator = end;
    while (separator > 0 && strchr(separators, path[separator - 1]) == nullptr)
        separator--;
    // No separator stands before the name, so nothing remains. A path made only of slashes ends
    // here too, because end is already 0.
    if (separator == 0)
        return core::string();
    size_t keep = separator - 1;
    while (keep > 0 && strchr(separators, path[keep - 1]) != nullptr)
        keep--;
    // Only separators stood before the name, so the parent is the root: both "/a" and "//a" give
    // "/".
    if (keep == 0)
        return core::string("/");
    return FromView(path.substr(0, keep));
}

core::string DeleteLastPathNameComponent(const core::string& path)
{
    return DeleteLastComponent(ToView(path), "/");
}

core::string PlatformDeleteLastPathNameComponent(const core::string& path)
{
    return DeleteLastComponent(ToView(path), "/");
}

core::string DeleteLastPathNameComponentWithAnySlash(const core::string& path)
{
    return DeleteLastComponent(ToView(path), "/");
}

// A trailing slash is not skipped here, unlike in DeleteLastComponent: "a/" gives an empty text.
core::string GetLastPathNameComponent(const core::string& pathText)
{
    View path = ToView(pathText);
    size_t slash = path.rfind('/');
    return slash == npos ? pathText : FromView(path.substr(slash + 1));
}

core::string PlatformGetLastPathNameComponent(const core::string& path)
{
    return GetLastPathNameComponent(path);
}

// A leading slash counts as ending an empty first component, so "/a/b" gives "a/b". A path without
// a slash has nothing after its first component and gives an empty text.
core::string DeleteFirstPathNameComponent(const core::string& pathText)
{
    View path = ToView(pathText);
    size_t slash = path.find('/');
    return slash == npos ? core::string() : FromView(path.substr(slash + 1));
}

core::string StandardizePathName(const core::string& path)
{
    if (path.size() > 1 && path[0] == '/' && path[1] != '/')
        return path.substr(1);
    return path;
}

bool IsPathNameVisible(const core::string& path)
{
    if (path.empty())
        return false;
    // A dot counts only at the start of a component, so "a/b.c" is visible, while "." and ".."
    // components make a path invisible.
    for (size_t i = 0; i < path.size(); i++)
        if (path[i] == '.' && (i == 0 || path[i - 1] == '/'))
            return false;
    return true;
}

void ConvertSeparatorsToKorvi(core::string& text)
{
    if (ToView(text).find('\\') == npos)
        return;   // leaves text the string does not own untouched
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

void ConvertSeparatorsToPlatform(core::string&)
{
}

const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool mustStartWith)
{
    const char* rest = path;
    if (mustStartWith)
    {
        // strncmp stops at the end of path, so a path shorter than the prefix simply does not
        // match.
        if (strncmp(path, prefix, prefixLength) == 0)
            rest = path + prefixLength;
    }
    else if (prefixLength > 0)
    {
        size_t found = View(path).find(View(prefix, prefixLength));
        if (found != npos)
            rest = path + found + prefixLength;
    }
    // Runs whether or not the prefix was found, so a path without it still loses its leading
    // slashes. The terminating null ends the loop.
    while (*rest == '/')
        rest++;
    return rest;
}

// The text needs no terminating null, because exactly length characters are read. The pieces are
// copies and do not depend on text afterwards.
std::vector<core::string> FindSeparatedPathComponents(const char* text, size_t length, char separator)
{
    std::vector<core::string> components;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++)
    {
        // The end of the text acts as one more separator, which closes the last component. Testing
        // i first keeps text[length] from being read.
        if (i == length || text[i] == separator)
        {
            if (i > start)
                components.push_back(core::string(text + start, i - start));
            start = i + 1;
        }
    }
    return components;
}

// The index of the separator that ends the count-th component after start, or
// the end of the text.
static size_t SkipComponents(View path, size_t start, int count)
{
    size_t position = start;
    for (int i = 0; i < count; i++)
    {
        size_t slash = path.find('/', position);
        if (slash == npos)
            return path.size();
        // Returns the slash itself rather than the position after it, so the remaining path keeps
        // its leading "/".
        if (i == count - 1)
            return slash;
        position = slash + 1;
    }
    return position;
}

// Handles the "//?/", "//./" and "//" prefixes first, then cuts at a colon in what is left. The
// longer prefixes must be tested before plain "//", which they also begin with. A prefix with too
// few components after it leaves an empty path.
core::string RemoveMountpoint(const core::string& input)
{
    core::string converted = input;
    ConvertSeparatorsToKorvi(converted);
    View path = ToView(converted);
    if (path.compare(0, 4, "//?/") == 0)
    {
        size_t start = 4;
        int components;
        // In "//?/UNC/server/share/dir" start moves from 4 to 8, and skipping two components ends
        // at the slash before "dir".
        if (path.compare(start, 4, "UNC/") == 0 || path.compare(start, 4, "unc/") == 0)
        {
            start += 4;
            components = 2;   // server and share
        }
        else
        {
            // A colon within the first component marks a drive, as in "//?/C:/dir", and only that
            // component is skipped. Otherwise two are skipped: "//?/Volume{1}/x/dir" gives "/dir".
            size_t slash = path.find('/', start);
            size_t colon = path.find(':', start);
            components = (colon != npos && (slash == npos || colon < slash)) ? 1 : 2;
        }
        path = path.substr(SkipComponents(path, start, components));
    }
    else if (path.compare(0, 4, "//./") == 0)
        path = path.substr(SkipComponents(path, 4, 1));
    else if (path.compare(0, 2, "//") == 0)
        path = path.substr(SkipComponents(path, 2, 2));

    // Finds the first colon wherever it stands, not just in the first component, so "C:/dir" gives
    // "/dir" and "/a/b:c" gives "c".
    size_t colon = path.find(':');
    if (colon != npos)
        path = path.substr(colon + 1);
    // path still points into the local string converted, so the result must be copied out before
    // returning.
    return FromView(path);
}

// Resolves "." and ".." by keeping a stack of component names. With dropLeadingParents set,
// parents that have nothing to cancel vanish and so does the leading slash: "/x/../../a" gives "a"
// instead of "/../a".
core::string FlattenRelativePathAndRemoveMountpoint(const core::string& input, bool dropLeadingParents)
{
    core::string path = RemoveMountpoint(input);
    size_t doubled;
    // Each pass erases one slash, so "///" takes two passes to become "/".
    while ((doubled = ToView(path).find("//")) != npos)
        path.erase(doubled, 1);
    // The code below reads the first and last characters, so an empty path must leave here.
    if (path.empty())
        return path;

    bool leadingSlash = path[0] == '/';
    bool trailingSlash = path.back() == '/' && path.size() > 1;
    std::vector<core::string> parts = FindSeparatedPathComponents(path.c_str(), path.size(), '/');
    // These views point into the strings of parts, which must not change until result is built.
    std::vector<View> kept;
    for (const core::string& part : parts)
    {
        View name = ToView(part);
        if (name == ".")
            continue;
        if (name == "..")
        {
            // A parent cancels the name before it, but never another kept "..", so "../../a" keeps
            // both of its parents.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!dropLeadingParents)
                kept.push_back(name);
            continue;
        }
        kept.push_back(name);
    }

    core::string result;
    if (leadingSlash && !dropLeadingParents)
        result += '/';
    for (size_t i = 0; i < kept.size(); i++)
    {
        if (i > 0)
            result += '/';
        result.append(kept[i].data(), kept[i].size());
    }
    // Skipped when no component remains, so "/a/../" gives "/" and not "//".
    if (trailingSlash && !kept.empty())
        result += '/';
    return result;
}

// Uses only the length of oldDirectory and does not compare its text, so the caller must pass a
// directory that input really starts with. AppendPathName settles the slash at the joint, whether
// or not oldDirectory ends with one.
core::string ReplaceDirectoryInPath(const core::string& input, const core::string& oldDirectory, const core::string& newDirectory)
{
    core::string path = input;
    ConvertSeparatorsToKorvi(path);
    core::string rest = oldDirectory.size() < path.size() ? path.substr(oldDirectory.size()) : core::string();
    return AppendPathName(newDirectory, rest);
}

const char* GetInvalidFilenameChars()
{
    return kInvalidFilenameChars;
}

bool IsValidFileNameSymbol(char character)
{
    // Without the null test, strchr would find the list's terminator and still return non-null;
    // testing first makes the rule explicit.
    return character != '\0' && strchr(kInvalidFilenameChars, character) == nullptr;
}

// The order of the tests decides which code is returned: "a/b" gives kFileNameInvalid, although
// the slash is also in the forbidden list that is tested last. An empty name passes as valid.
int CheckValidFileNameDetail(const core::string& nameText)
{
    View name = ToView(nameText);
    if (name.find_first_of("/\\") != npos)
        return kFileNameInvalid;

    // Device names are reserved only with an extension, and only in lower case.
    size_t dot = name.find('.');
    // The first dot must stand right after the digit: "com1.txt" is refused, while "com1" and
    // "comx.txt" pass. The cast is needed because isdigit is undefined for negative char values.
    if (dot == 4 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "lpt") == 0) && isdigit(static_cast<unsigned char>(name[3])))
        return kFileNameInvalid;
    if (dot == 3 && (name.compare(0, 3, "con") == 0 || name.compare(0, 3, "nul") == 0 || name.compare(0, 3, "prn") == 0))
        return kFileNameInvalid;
    if (dot == 0)
        return kFileNameInvalid;

    if (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        return kFileNameInvalid;
    if (!name.empty() && name.front() == ' ')
        return kFileNameInvalidChars;

    if (name.find_first_of(View(kInvalidFilenameChars)) != npos)
        return kFileNameInvalidChars;
    return kFileNameValid;
}

bool CheckValidFileName(const core::string& name)
{
    return CheckValidFileNameDetail(name) == kFileNameValid;
}

// Strips leading spaces, then overwrites forbidden characters and a final space or dot with "_": "
// a:b." becomes "a_b_". A null character inside the name is replaced too, since strchr matches the
// list's terminator.
core::string MakeFileNameValid(const core::string& nameText)
{
    View name = ToView(nameText);
    if (name.empty())
        return core::string();
    size_t start = name.find_first_not_of(' ');
    core::string result = start == npos ? core::string() : FromView(name.substr(start));
    for (size_t i = 0; i < result.size(); i++)
    {
        bool last = i + 1 == result.size();
        if ((last && (result[i] == ' ' || result[i] == '.')) || strchr(kInvalidFilenameChars, result[i]) != nullptr)
            result[i] = '_';
    }
    // Replacing characters cannot repair a device name or a leading dot, so "con.txt" and
    // ".hidden" end as an empty text.
    return CheckValidFileName(result) ? result : core::string();
}

static void AppendEncodedChar(core::string& out, unsigned char c)
{
    // Room for "_", two hex digits and the null that snprintf writes. Only the first three are
    // appended. Taking c as unsigned keeps the number within two digits.
    char escaped[4];
    snprintf(escaped, sizeof(escaped), "_%02x", c);
    out.append(escaped, 3);
}

// Letters, digits and spaces are kept (lower-cased), a slash becomes "-",
// anything else "_xx".
static void AppendPlainOrEncoded(core::string& out, unsigned char c)
{
    if (isalnum(c) || c == ' ')
        out += static_cast<char>(tolower(c));
    else if (c == '/')
        out += '-';
    else
        AppendEncodedChar(out, c);
}

core::string EncodePath(const core::string& textString)
{
    View text = ToView(textString);
    core::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '?')
            break;
        if (c == '/')
        {
            while (i + 1 < text.size() && text[i + 1] == '/')
                i++;
            out += '-';
        }
        else if (isalnum(c) || c == ' ')
            out += static_cast<char>(tolower(c));
        else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0)
        {
            // "%20" gives 2 * 16 + 0 = 32, a space, which is kept. A decoded "?" does not end the
            // text, and a decoded slash is not merged with its neighbours.
            unsigned char decoded = static_cast<unsigned char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            AppendPlainOrEncoded(out, decoded);
            i += 2;
        }
        else
            AppendEncodedChar(out, c);
    }
    return out;
}

// Reverses only the "_xx" escapes. Dashes stay dashes, and the lost upper case and query part do
// not come back, so EncodePath is undone fully only for text that lost nothing.
core::string DecodePath(const core::string& textString)
{
    View text = ToView(textString);
    core::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        // An underscore with fewer than two characters after it is kept as it stands, as in
        // "end_4".
        if (text[i] == '_' && i + 2 < text.size())
        {
            int high = HexDigitValue(text[i + 1]);
            int low = HexDigitValue(text[i + 2]);
            // A pair that is not hexadecimal becomes one space, and both characters are still
            // consumed: "a_zzb" gives "a b".
            out += (high >= 0 && low >= 0) ? static_cast<char>(high * 16 + low) : ' ';
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

bool PathLeavesItsRoot(const core::string& path)
{
    core::string converted = path;
    ConvertSeparatorsToKorvi(converted);
    const size_t colon = converted.find(':');
    const size_t slash = converted.find('/');
    // "archive:/name/name" and the like are relative to their mount's root.
    const bool mounted = colon != npos && (slash == npos || colon < slash);
    // Tested before flattening, which would otherwise strip prefixes such as "//server/share" and
    // hide that the path was absolute.
    if (!mounted && !converted.empty() && converted[0] == '/')
        return true;
    // Parents must be kept here, since one left over is the sign of climbing out: "a/../b" becomes
    // "b" and stays inside, while "a/../../b" becomes "../b" and leaves.
    const core::string flattened = FlattenRelativePathAndRemoveMountpoint(converted, false);
    const std::vector<core::string> parts = FindSeparatedPathComponents(flattened.c_str(), flattened.size(), '/');
    for (const core::string& part : parts)
        if (part == "..")
            return true;
    return false;
}
