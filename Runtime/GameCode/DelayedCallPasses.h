#pragma once
// The player loop's passes over the delayed calls, without the manager's own
// header (whose CallObjectState is not the loading operations' one, which
// the player loop also sees). The values are the manager's mode bits; the
// manager's unit checks that they agree.
enum DelayedCallPass
{
    kDelayedCallPassFixedStep = 0x1,
    kDelayedCallPassFrame = 0x2,
    kDelayedCallPassAfterInput = 0x4,
    kDelayedCallPassEndOfFrame = 0x20
};

// Runs the calls due at this pass; nothing before the manager is loaded.
void UpdateDelayedCallsIfLoaded(int pass);
