#pragma once
// Lights register their halos and flares with the post layers' managers
// through the light layer's interface (LightHaloFlare.h); this installs the
// implementation that forwards to the halo and flare managers. The halo
// manager's start installs it and its cleanup removes it. Main thread only.
void InstallLightPostLayerManagers(bool install);
