#pragma once
// Start-up and shutdown of the embedded managed runtime. There is one root
// domain for the player's whole life; the runtime can be started once per
// process and is not started again after CleanupMono.
//
// Main thread only. The host calls InitializeMonoFromMain before any engine
// object exists and CleanupMono after the engine is cleaned up:
//
//   std::vector<core::string> paths(1, AppendPathName(dataFolder, "Managed"));
//   if (!InitializeMonoFromMain(paths, paths[0], 1, argv, false))
//       { printf_console("Failed to load mono\n"); return 1; }
//   ...
//   CleanupMono();
//
// paths[0] is the folder of KorviEngine.dll; its "User" subfolder holds the
// game's assemblies and "mono/4.5" the runtime's class library.
#include <string>
#include <vector>
#include "Runtime/Core/Containers/String.h"

// The class library's folder below the engine assembly's folder.
const char* const kMonoClassLibraryFolder = "mono/4.5";

// The debugger agent's option text (the address is appended when allowed).
extern const char* const kDefaultMonoDebuggerOptions;

bool InitializeMonoFromMain(const std::vector<core::string>& monoPaths, const core::string& monoConfigPath, int argc,
                            const char** argv, bool enableDebugging);
void CleanupMono();
bool IsMonoInitialized();
// The allocation root of the runtime's start-up, of new script instances and
// of script-field transfers (enter it with AutoScopeRoot); null while the
// runtime is down.
const void* GetMonoDomainContainer();

// The runtime options of start-up: MONO_ARGUMENTS when set and not empty,
// verbatim; otherwise the debugger agent when the player connection allows
// script debugging (port 56000 + GUID % 1000); otherwise empty.
std::string ChooseMonoOptions(const std::string& dataFolder, bool enableDebugging);

// The process-wide list of mono paths; element 0 is the engine assembly's folder.
class MonoPathContainer
{
public:
    static void StaticInitialize();
    static void StaticDestroy();
    static void SetMonoPaths(const std::vector<core::string>& paths);
    static const std::vector<core::string>& GetMonoPaths();
    static void AppendMonoPath(const core::string& path);
};
void StoreGlobalMonoPaths(const std::vector<core::string>& paths);

// Registers every native call of the script API. The bindings install theirs
// here; start-up calls it after the root domain exists.
typedef void (*RegisterInternalCallsFunction)();
void SetRegisterAllInternalCallsFunction(RegisterInternalCallsFunction function);
