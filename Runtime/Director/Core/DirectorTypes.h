#pragma once
// The small enumerations every part of the playable graph shares.

// A playable's play state; graphs are made playing.
enum PlayState
{
    kPlayStatePaused = 0,
    kPlayStatePlaying = 1
};

// Who made a playable; fixed at construction. Script-made playables use 3.
enum DirectorPlayerType
{
    kDirectorPlayerTypeAnimation = 0,
    kDirectorPlayerTypeAudio = 1,
    kDirectorPlayerTypeOther = 2,
    kDirectorPlayerTypeScript = 3
};

// Which clock advances a controller.
enum DirectorUpdateMode
{
    kDirectorUpdateModeDSPClock = 0,
    kDirectorUpdateModeGameTime = 1,
    kDirectorUpdateModeUnscaledGameTime = 2,
    kDirectorUpdateModeManual = 3
};

// The points of the frame at which graphs are prepared and processed. Stage 6
// has a slot of its own but the frame never reaches it.
enum DirectorStage
{
    kDirectorStageFixedUpdate = 0,
    kDirectorStageFixedUpdatePostPhysics = 1,
    kDirectorStageUpdate = 2,
    kDirectorStagePreLateUpdate = 3,
    kDirectorStagePostLegacyAnimation = 4,
    kDirectorStagePostLateUpdate = 5,
    kDirectorStageUnused = 6,
    kDirectorStageCount = 7
};
