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
#include <string>

typedef struct _MonoImage MonoImage;

// True when the image passes; otherwise false and *reason says what failed
// (the type, or the method and the verifier's message).
bool VerifyUserAssemblyImage(MonoImage* image, std::string* reason);
