#pragma once
// The sample count a multisampled render target may use so that its memory
// stays within a budget derived from the device's graphics memory. No state;
// main thread (it reads the device capabilities and the VR device).

// A candidate takes width * height * (bytesPerPixelResolved + (bytesPerSample1
// + bytesPerSample2) * samples) bytes. Returns the largest of samples,
// samples / 2, ... that fits, or 0 for no multisampling (the device has
// none, a VR device turns back-buffer multisampling off, or only one sample fits).
int ChooseSuitableFSAALevel(int width, int height, int bytesPerSample1, int bytesPerPixelResolved, int bytesPerSample2, int samples);
