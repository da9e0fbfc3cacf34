#pragma once
// Our layer for the TV's SDL GLES extension: the GLES attributes the player
// sets before the video mode, the context the TV's SDL makes with the mode,
// and the swap. On this machine SDL 1.2 has no GLES support, so the context
// is made here with EGL right after SDL_SetVideoMode: on SDL's X11 window
// when SDL runs its X11 driver (Xvfb in tests), otherwise headless on Mesa's
// surfaceless platform with a pbuffer of the video mode's size as the back
// buffer. Afterwards the display, surface and context are current, as the
// TV's SDL leaves them. Main thread only.

// The attribute numbers of the TV's SDL port.
enum SDL_GLESattr
{
    SDL_GLES_BUFFER_SIZE = 0,
    SDL_GLES_RED_SIZE = 1,
    SDL_GLES_GREEN_SIZE = 2,
    SDL_GLES_BLUE_SIZE = 3,
    SDL_GLES_ALPHA_SIZE = 4,
    // Set to 0 by the player; this layer does not read it.
    SDL_GLES_ATTRIBUTE_5 = 5,
    SDL_GLES_DEPTH_SIZE = 6,
    SDL_GLES_STENCIL_SIZE = 7,
    SDL_GLES_MULTISAMPLEBUFFERS = 12,
    SDL_GLES_MULTISAMPLESAMPLES = 13,
    SDL_GLES_CONTEXT_CLIENT_VERSION = 14,
    SDL_GLES_ATTRIBUTE_COUNT = 15
};

// 0 on success, -1 for an unknown attribute.
int SDL_GLES_SetAttribute(SDL_GLESattr attribute, int value);
int SDL_GLES_GetAttribute(SDL_GLESattr attribute, int* value);
// Makes and makes current the display, surface and context for a video mode
// of this size; 0 on success, -1 (with the reason printed) on failure.
int SDL_GLES_CreateContext(int width, int height);
void SDL_GLES_DestroyContext();
// 0 on success, -1 when EGL refused the swap.
int SDL_GLES_SwapBuffers();
