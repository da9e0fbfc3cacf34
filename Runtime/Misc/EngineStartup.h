#pragma once
// The engine's start-up without graphics: classes, managers' class records,
// file reads, messages, modules, the screen manager, batch deletion and the
// persistent manager. The player starts with it; so do tools and tests that
// load built data without a player. Main thread only.
#include "Runtime/Core/Containers/String.h"

void AddPathRemapsForBuiltinResources(const core::string& appPath);
bool InitializeEngineNoGraphics();
// Destroys the persistent manager InitializeEngineNoGraphics made, if it is
// still the current one (one that a host or test installed is kept).
void CleanupOwnedPersistentManager();
