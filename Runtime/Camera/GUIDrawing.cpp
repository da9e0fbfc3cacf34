#include "Runtime/Camera/GUIDrawing.h"

namespace
{
    GUIDrawRecorder* s_Recorder = nullptr;
}

void SetGUIDrawRecorder(GUIDrawRecorder* recorder)
{
    s_Recorder = recorder;
}

GUIDrawRecorder* GetGUIDrawRecorder()
{
    return s_Recorder;
}

void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material* material)
{
    if (s_Recorder != nullptr)
        s_Recorder->DrawGUITexture(rect, texture, color, material);
}

