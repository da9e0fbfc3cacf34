#pragma once
// The check a user assembly passes before any of its code runs: a damaged or
// hostile assembly must not reach the runtime's compiler, which trusts the
// code it is given. Every type definition loads with the runtime's metadata
// checks and every method's code passes the runtime's verifier as valid
// code; code that is valid but not verifiable (pointers, unchecked casts) is
// accepted, as the runtime would run it.
//
// Main thread, with the assembly loaded into the current domain (its
// references resolve through it). Nothing of the assembly is run.
#include <cstddef>
#include <string>

typedef struct _MonoImage MonoImage;

// True when the image passes; otherwise false and *reason says what failed
// (the type, or the method and the verifier's message).
bool VerifyUserAssemblyImage(MonoImage* image, std::string* reason);

// The same check, remembered: an image whose bytes, checked against the same
// engine assembly, core library and runtime, passed before is not checked
// again. Passes are kept as SHA-256 digests in a small record in the folder
// the record source names (the game's persistent folder), so an unchanged
// game pays for the check once, not on every start; a damaged or changed
// assembly has another digest and is checked in full. Without a source, or
// when it names no folder, nothing is remembered.
bool CheckUserAssembly(const void* bytes, size_t size, MonoImage* image, MonoImage* engineImage, std::string* reason);
// The two halves of the remembering: whether the record holds the pass of
// these bytes (checked against this engine assembly), and recording it.
bool IsUserAssemblyRemembered(const void* bytes, size_t size, MonoImage* engineImage);
void RememberUserAssembly(const void* bytes, size_t size, MonoImage* engineImage);
// The folder of the record, asked for when a check first needs it (the
// persistent folder is known only once the player settings are loaded).
typedef std::string (*VerifiedAssemblyRecordFolderSource)();
void SetVerifiedAssemblyRecordFolderSource(VerifiedAssemblyRecordFolderSource source);
// The record's file name inside that folder, and how many passes it keeps
// (the most recent).
extern const char* const kVerifiedAssemblyRecordName;
enum { kVerifiedAssemblyRecordEntries = 32 };
