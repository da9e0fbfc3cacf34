#pragma once
// Start and shutdown of the managed runtime as the player host calls them.
// Until the scripting runtime is built these record what they receive and
// start nothing; a managed-assembly folder that does not exist is refused,
// as the runtime would fail to find its core library there.
#include <vector>
#include "Runtime/Core/Containers/String.h"

bool InitializeMonoFromMain(const std::vector<core::string>& assemblyFolders, const core::string& configFolder,
                            int argc, const char** argv, bool enableDebugger);
void CleanupMono();
bool IsMonoInitialized();
