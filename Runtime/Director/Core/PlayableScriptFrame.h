#pragma once
// The frame as script callbacks receive it: a value of the managed frame
// struct (frame id, time, last time, time scale), laid out at the field
// offsets the managed runtime gives for the callback's first parameter, so
// the native side never assumes the managed layout.
#include <cstdint>
#include "Runtime/Director/Core/FrameData.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class PlayableScriptFrame
{
public:
    enum { kMaxSize = 64 };

    PlayableScriptFrame(ScriptingMethodMono method, const FrameData& frameData);
    void* Data() { return m_Data; }

    // Where the four fields go in the struct the method takes (-1: absent).
    struct Layout
    {
        int frameId = -1;
        int time = -1;
        int lastTime = -1;
        int timeScale = -1;
        int size = 0;
    };
    static Layout LayoutFor(ScriptingMethodMono method);

private:
    alignas(16) unsigned char m_Data[kMaxSize];
};
