#include "Runtime/Utilities/PathNameUtility.h"

#include <cctype>
#include <cstdio>
#include <cstring>

static const char kInvalidFilenameChars[] = "/?<>\\:*|\"";

std::string AppendPathName(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    bool aSlash = a.back() == '/';
    bool bSlash = b.front() == '/';
    if (aSlash && bSlash)
        return a + b.substr(1);
    if (aSlash || bSlash)
        return a + b;
    std::string result;
    result.reserve(a.size() + 1 + b.size());
    result += a;
    result += '/';
    result += b;
    return result;
}

std::string PlatformAppendPathName(const std::string& a, const std::string& b)
{
    return AppendPathName(a, b);
}

std::string AppendPathNameExtension(const std::string& path, const std::string& extension)
{
    if (extension.empty())
        return path;
    return path + "." + extension;
}

std::string GetPathNameExtension(const std::string& path)
{
    // The first "." met scanning back from the end decides, so "file.tar.gz"
    // gives "gz".
    for (size_t i = path.size(); i > 0; i--)
    {
        char c = path[i - 1];
        if (c == '/')
            break;
        if (c == '.')
            return path.substr(i);
    }
    return std::string();
}

std::string DeletePathNameExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && dot < slash)
        return path;
    return path.substr(0, dot);
}

static std::string DeleteLastComponent(const std::string& path, const char* separators)
{
    size_t end = path.size();
    while (end > 0 && strchr(separators, path[end - 1]) != nullptr)
        end--;
    size_t separator = end;
    while (separator > 0 && strchr(separators, path[separator - 1]) == nullptr)
        separator--;
    if (separator == 0)
        return std::string();
    size_t keep = separator - 1;
    while (keep > 0 && strchr(separators, path[keep - 1]) != nullptr)
        keep--;
    if (keep == 0)
        return "/";
    return path.substr(0, keep);
}

std::string DeleteLastPathNameComponent(const std::string& path)
{
    return DeleteLastComponent(path, "/");
}

std::string PlatformDeleteLastPathNameComponent(const std::string& path)
{
    return DeleteLastComponent(path, "/");
}

std::string DeleteLastPathNameComponentWithAnySlash(const std::string& path)
{
    return DeleteLastComponent(path, "/");
}

std::string GetLastPathNameComponent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PlatformGetLastPathNameComponent(const std::string& path)
{
    return GetLastPathNameComponent(path);
}

std::string DeleteFirstPathNameComponent(const std::string& path)
{
    size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string StandardizePathName(const std::string& path)
{
    if (path.size() > 1 && path[0] == '/' && path[1] != '/')
        return path.substr(1);
    return path;
}

bool IsPathNameVisible(const std::string& path)
{
    if (path.empty())
        return false;
    for (size_t i = 0; i < path.size(); i++)
        if (path[i] == '.' && (i == 0 || path[i - 1] == '/'))
            return false;
    return true;
}

void ConvertSeparatorsToKorvi(std::string& text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

void ConvertSeparatorsToPlatform(std::string&)
{
}

const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool mustStartWith)
{
    const char* rest = path;
    if (mustStartWith)
    {
        if (strncmp(path, prefix, prefixLength) == 0)
            rest = path + prefixLength;
    }
    else if (prefixLength > 0)
    {
        const char* found = strstr(path, std::string(prefix, prefixLength).c_str());
        if (found != nullptr)
            rest = found + prefixLength;
    }
    while (*rest == '/')
        rest++;
    return rest;
}

std::vector<std::string> FindSeparatedPathComponents(const char* text, size_t length, char separator)
{
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++)
    {
        if (i == length || text[i] == separator)
        {
            if (i > start)
                components.push_back(std::string(text + start, i - start));
            start = i + 1;
        }
    }
    return components;
}

// The index of the separator that ends the count-th component after start, or
// the end of the text.
static size_t SkipComponents(const std::string& path, size_t start, int count)
{
    size_t position = start;
    for (int i = 0; i < count; i++)
    {
        size_t slash = path.find('/', position);
        if (slash == std::string::npos)
            return path.size();
        if (i == count - 1)
            return slash;
        position = slash + 1;
    }
    return position;
}

std::string RemoveMountpoint(const std::string& input)
{
    std::string path = input;
    ConvertSeparatorsToKorvi(path);
    if (path.compare(0, 4, "//?/") == 0)
    {
        size_t start = 4;
        int components;
        if (path.compare(start, 4, "UNC/") == 0 || path.compare(start, 4, "unc/") == 0)
        {
            start += 4;
            components = 2;   // server and share
        }
        else
        {
            size_t slash = path.find('/', start);
            size_t colon = path.find(':', start);
            components = (colon != std::string::npos && (slash == std::string::npos || colon < slash)) ? 1 : 2;
        }
        path = path.substr(SkipComponents(path, start, components));
    }
    else if (path.compare(0, 4, "//./") == 0)
        path = path.substr(SkipComponents(path, 4, 1));
    else if (path.compare(0, 2, "//") == 0)
        path = path.substr(SkipComponents(path, 2, 2));

    size_t colon = path.find(':');
    if (colon != std::string::npos)
        path = path.substr(colon + 1);
    return path;
}

std::string FlattenRelativePathAndRemoveMountpoint(const std::string& input, bool dropLeadingParents)
{
    std::string path = RemoveMountpoint(input);
    size_t doubled;
    while ((doubled = path.find("//")) != std::string::npos)
        path.erase(doubled, 1);
    if (path.empty())
        return path;

    bool leadingSlash = path.front() == '/';
    bool trailingSlash = path.back() == '/' && path.size() > 1;
    std::vector<std::string> parts = FindSeparatedPathComponents(path.c_str(), path.size(), '/');
    std::vector<std::string> kept;
    for (const std::string& part : parts)
    {
        if (part == ".")
            continue;
        if (part == "..")
        {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!dropLeadingParents)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }

    std::string result;
    if (leadingSlash && !dropLeadingParents)
        result += '/';
    for (size_t i = 0; i < kept.size(); i++)
    {
        if (i > 0)
            result += '/';
        result += kept[i];
    }
    if (trailingSlash && !kept.empty())
        result += '/';
    return result;
}

std::string ReplaceDirectoryInPath(const std::string& input, const std::string& oldDirectory, const std::string& newDirectory)
{
    std::string path = input;
    ConvertSeparatorsToKorvi(path);
    std::string rest = oldDirectory.size() < path.size() ? path.substr(oldDirectory.size()) : std::string();
    return AppendPathName(newDirectory, rest);
}

const char* GetInvalidFilenameChars()
{
    return kInvalidFilenameChars;
}

bool IsValidFileNameSymbol(char character)
{
    return character != '\0' && strchr(kInvalidFilenameChars, character) == nullptr;
}

int CheckValidFileNameDetail(const std::string& name)
{
    if (name.find_first_of("/\\") != std::string::npos)
        return kFileNameInvalid;

    // Device names are reserved only with an extension, and only in lower case.
    size_t dot = name.find('.');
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

    for (char c : name)
        if (strchr(kInvalidFilenameChars, c) != nullptr)
            return kFileNameInvalidChars;
    return kFileNameValid;
}

bool CheckValidFileName(const std::string& name)
{
    return CheckValidFileNameDetail(name) == kFileNameValid;
}

std::string MakeFileNameValid(const std::string& name)
{
    if (name.empty())
        return name;
    size_t start = name.find_first_not_of(' ');
    std::string result = start == std::string::npos ? std::string() : name.substr(start);
    if (!result.empty() && (result.back() == ' ' || result.back() == '.'))
        result.back() = '_';
    for (char& c : result)
        if (strchr(kInvalidFilenameChars, c) != nullptr)
            c = '_';
    return CheckValidFileName(result) ? result : std::string();
}

static int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static void AppendEncodedChar(std::string& out, unsigned char c)
{
    char escaped[4];
    snprintf(escaped, sizeof(escaped), "_%02x", c);
    out += escaped;
}

// Letters, digits and spaces are kept (lower-cased), a slash becomes "-",
// anything else "_xx".
static void AppendPlainOrEncoded(std::string& out, unsigned char c)
{
    if (isalnum(c) || c == ' ')
        out += static_cast<char>(tolower(c));
    else if (c == '/')
        out += '-';
    else
        AppendEncodedChar(out, c);
}

std::string EncodePath(const std::string& text)
{
    std::string out;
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
            unsigned char decoded = static_cast<unsigned char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            AppendPlainOrEncoded(out, decoded);
            i += 2;
        }
        else
            AppendEncodedChar(out, c);
    }
    return out;
}

std::string DecodePath(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        if (text[i] == '_' && i + 2 < text.size())
        {
            int high = HexDigitValue(text[i + 1]);
            int low = HexDigitValue(text[i + 2]);
            out += (high >= 0 && low >= 0) ? static_cast<char>(high * 16 + low) : ' ';
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}
