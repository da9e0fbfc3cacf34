#pragma once
// What native calls were registered, and whether they match the internal
// calls an assembly declares. A managed extern that nothing registers fails
// only when a script first reaches it ("cant resolve internal call", then a
// MissingMethodException that names nothing), and a registered name that no
// extern declares is dead code, so debug and test builds compare both ways
// once the engine assembly is loaded and log every difference as an error.
//
// Main thread: registration happens once at start-up, before any assembly
// loads; the check runs after the engine assembly loaded.
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"

// Whether this build records registrations and runs the check.
#ifdef NDEBUG
const bool kInternalCallCrossCheck = false;
#else
const bool kInternalCallCrossCheck = true;
#endif

// Called by scripting_add_internal_call; nothing in release builds.
void RecordRegisteredInternalCall(const char* name);
// Every recorded registration in order (a name registered twice is there twice).
const std::vector<std::string>& GetRegisteredInternalCalls();
// Forgets the registrations recorded after the first count (tests that
// register a set of their own and put the record back as it was).
void ForgetRegisteredInternalCallsAfter(size_t count);

// The internal calls the image declares, as registration names
// ("Namespace.Class::method", nested classes as "Outer/Inner"), sorted.
std::vector<std::string> CollectDeclaredInternalCalls(ScriptingImagePtr image);

struct InternalCallDifferences
{
    std::vector<std::string> declaredWithoutRegistration;
    std::vector<std::string> registeredWithoutDeclaration;
    bool Empty() const { return declaredWithoutRegistration.empty() && registeredWithoutDeclaration.empty(); }
};
// A module that ships a managed assembly of its own declares the namespace
// of its calls ("KorviEngine.Networking."): the engine assembly's check then
// leaves those names to that assembly. Main thread, before assemblies load.
void RegisterSeparateAssemblyNamespace(const char* nameSpacePrefix);

// Compares the image's internal calls with the registered names that start
// with namePrefix ("KorviEngine"): the names of other assemblies are not
// the image's business (nor those under a separate assembly's namespace,
// unless namePrefix lies within it).
InternalCallDifferences CompareInternalCalls(ScriptingImagePtr image, const std::vector<std::string>& registered, const char* namePrefix);
// Compares with the recorded registrations and logs each difference as an
// error; answers the differences. Nothing in release builds.
InternalCallDifferences CrossCheckInternalCalls(ScriptingImagePtr image, const char* namePrefix);
