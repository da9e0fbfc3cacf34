#pragma once
// Slash-separated path names. Engine paths always use "/"; on this platform the
// platform form is the same, so the Platform* variants equal the plain ones.
// All functions are pure; results are strings under the String label.
#include <vector>
#include "Runtime/Core/Containers/String.h"

core::string AppendPathName(const core::string& a, const core::string& b);
core::string PlatformAppendPathName(const core::string& a, const core::string& b);
core::string AppendPathNameExtension(const core::string& path, const core::string& extension);
// The text after the first "." of the last component; empty when none.
core::string GetPathNameExtension(const core::string& path);
core::string DeletePathNameExtension(const core::string& path);
core::string DeleteLastPathNameComponent(const core::string& path);
core::string PlatformDeleteLastPathNameComponent(const core::string& path);
core::string DeleteLastPathNameComponentWithAnySlash(const core::string& path);
core::string GetLastPathNameComponent(const core::string& path);
core::string PlatformGetLastPathNameComponent(const core::string& path);
core::string DeleteFirstPathNameComponent(const core::string& path);
// Drops a single leading "/" (not "//") from a path longer than one character.
core::string StandardizePathName(const core::string& path);
// False for an empty path or one with a component starting with ".".
bool IsPathNameVisible(const core::string& path);
void ConvertSeparatorsToKorvi(core::string& text);
void ConvertSeparatorsToPlatform(core::string& text);
// With mustStartWith the prefix is skipped only at the start; otherwise up to
// the end of its first occurrence. Following "/" characters are skipped too.
// Returns a pointer into path.
const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool mustStartWith);
// The non-empty texts between separators.
std::vector<core::string> FindSeparatedPathComponents(const char* text, size_t length, char separator);
// Drops drive, device and share prefixes (and anything up to a ":").
core::string RemoveMountpoint(const core::string& path);
core::string FlattenRelativePathAndRemoveMountpoint(const core::string& path, bool dropLeadingParents);
// A path that a file names (an external file, a streamed resource) is
// taken relative to the data or archive root it belongs to. True when it
// would leave that root: absolute without a mount point ("archive:/..." is
// relative to its archive), or climbing above the root after flattening.
bool PathLeavesItsRoot(const core::string& path);
core::string ReplaceDirectoryInPath(const core::string& path, const core::string& oldDirectory, const core::string& newDirectory);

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
int CheckValidFileNameDetail(const core::string& name);
bool CheckValidFileName(const core::string& name);
// A valid form of the name, or an empty text when none can be made.
core::string MakeFileNameValid(const core::string& name);
// Any text (typically a URL) as a file-name-safe text, and back.
core::string EncodePath(const core::string& text);
core::string DecodePath(const core::string& text);
