#pragma once
// Slash-separated path names. Engine paths always use "/"; on this platform the
// platform form is the same, so the Platform* variants equal the plain ones.
// All functions are pure.
#include <string>
#include <vector>

std::string AppendPathName(const std::string& a, const std::string& b);
std::string PlatformAppendPathName(const std::string& a, const std::string& b);
std::string AppendPathNameExtension(const std::string& path, const std::string& extension);
// The text after the first "." of the last component; empty when none.
std::string GetPathNameExtension(const std::string& path);
std::string DeletePathNameExtension(const std::string& path);
std::string DeleteLastPathNameComponent(const std::string& path);
std::string PlatformDeleteLastPathNameComponent(const std::string& path);
std::string DeleteLastPathNameComponentWithAnySlash(const std::string& path);
std::string GetLastPathNameComponent(const std::string& path);
std::string PlatformGetLastPathNameComponent(const std::string& path);
std::string DeleteFirstPathNameComponent(const std::string& path);
// Drops a single leading "/" (not "//") from a path longer than one character.
std::string StandardizePathName(const std::string& path);
// False for an empty path or one with a component starting with ".".
bool IsPathNameVisible(const std::string& path);
void ConvertSeparatorsToKorvi(std::string& text);
void ConvertSeparatorsToPlatform(std::string& text);
// With mustStartWith the prefix is skipped only at the start; otherwise up to
// the end of its first occurrence. Following "/" characters are skipped too.
// Returns a pointer into path.
const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool mustStartWith);
// The non-empty texts between separators.
std::vector<std::string> FindSeparatedPathComponents(const char* text, size_t length, char separator);
// Drops drive, device and share prefixes (and anything up to a ":").
std::string RemoveMountpoint(const std::string& path);
std::string FlattenRelativePathAndRemoveMountpoint(const std::string& path, bool dropLeadingParents);
std::string ReplaceDirectoryInPath(const std::string& path, const std::string& oldDirectory, const std::string& newDirectory);

// File names.
enum FileNameValidity
{
    kFileNameValid = 0,
    kFileNameInvalid = 1,
    kFileNameInvalidChars = 2
};
// The nine characters no file name may hold: / ? < > \ : * | and ".
const char* GetInvalidFilenameChars();
bool IsValidFileNameSymbol(char character);
int CheckValidFileNameDetail(const std::string& name);
bool CheckValidFileName(const std::string& name);
// A valid form of the name, or an empty text when none can be made.
std::string MakeFileNameValid(const std::string& name);
// Any text (typically a URL) as a file-name-safe text, and back.
std::string EncodePath(const std::string& text);
std::string DecodePath(const std::string& text);
