#pragma once
// The broadcasts over every live video texture (update, pause, stop,
// suspend, resume), which the audio module's interface runs for the player
// loop. The video texture class, in the graphics area above the audio
// module's, installs them at its class initialisation and takes them back at
// its cleanup; while none are installed there are no video textures to act
// on. Main thread only.
struct VideoTextureCalls
{
    void (*update)();
    void (*pause)();
    void (*stop)();
    void (*suspend)();
    void (*resume)();
};

void SetVideoTextureCalls(const VideoTextureCalls* calls);
const VideoTextureCalls* GetVideoTextureCalls();
