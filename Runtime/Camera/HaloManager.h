#pragma once
// The halo manager's lifetime as the render manager drives it. Halos
// themselves (the manager's list and its drawing) join with the post layers;
// until then the manager holds nothing. Main thread only.
void InitializeHaloManager();
void CleanupHaloManager();
// Whether the manager exists (between the two calls above).
bool IsHaloManagerInitialized();
