#pragma once
// The immediate-mode GUI module: its IIMGUI implementation and the module's
// initialisation and cleanup, which RegisterModule_IMGUI gives the module
// manager (a host or test that starts the engine by parts calls them
// itself). Initialisation publishes the interface (SetIIMGUI) and starts
// the GUI manager; cleanup undoes both. Main thread only.
void InitializeIMGUIModule();
void CleanupIMGUIModule();
