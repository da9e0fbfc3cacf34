/*
 * Passes a simple texture draw to the installed recorder or, when there is none, to the overload
 * that takes a source rectangle, with the whole texture (0, 0, 1, 1) as source and zero for the
 * four integers.
 */
#include "Runtime/Camera/GUIDrawing.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Graphics/Texture2D.h"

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
    else
        DrawGUITexture(rect, static_cast<Texture*>(texture), Rectf(0, 0, 1, 1), 0, 0, 0, 0, 1.0f, color, material);
}

