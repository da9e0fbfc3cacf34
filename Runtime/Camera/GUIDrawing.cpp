#include "Runtime/Camera/GUIDrawing.h"

namespace
{
    GUIDrawRecorder* s_Recorder = nullptr;
}

void SetGUIDrawRecorder(GUIDrawRecorder* recorder)
{
    s_Recorder = recorder;
}

void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material* material)
{
    if (s_Recorder != nullptr)
        s_Recorder->DrawGUITexture(rect, texture, color, material);
}

void SetupPixelCorrectCoordinates()
{
    if (s_Recorder != nullptr)
        s_Recorder->SetupPixelCorrectCoordinates();
}

DeviceMVPMatricesState::DeviceMVPMatricesState()
{
    if (s_Recorder != nullptr)
        s_Recorder->SaveMatrices();
}

DeviceMVPMatricesState::~DeviceMVPMatricesState()
{
    if (s_Recorder != nullptr)
        s_Recorder->RestoreMatrices();
}
