#pragma once
// The remote's input as the frame driver needs it: InputInit once before the
// frame loop, InputProcess once per frame (drains the SDL event queue),
// InputShutdown at cleanup. The exit key and the window's quit event ask the
// player to quit; the home-menu key also turns the exit code into 100.
// Main thread only.

// TV key symbols.
enum LYRKeySymbol { kLYRKeyHome = 333, kLYRKeyExit = 345 };

void InputInit();
void InputProcess();
void InputShutdown();
// Events drained since InputInit (tests and the desktop host's frame count).
unsigned GetProcessedInputEventCount();
