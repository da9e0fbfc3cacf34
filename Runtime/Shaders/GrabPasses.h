#pragma once
// The grab passes a render loop met in one list: the loop hands them to
// every pass set-up, so a pass that reads a grab texture finds it. Named
// grabs are taken once per frame (camera render); ClearGrabPassFrameState
// forgets the frame's grabs at the end of each camera render. Main thread.
#include <vector>

class Camera;

namespace Prismel
{
class Pass;

class GrabPasses
{
public:
    // Registers a grab pass (kind 2) of the camera's frame; false for any
    // other kind of pass. A pass registered twice is kept once.
    bool Add(Pass* pass, Camera* camera, int kind);
    bool IsEmpty() const { return m_Passes.empty(); }
    const std::vector<Pass*>& GetPasses() const { return m_Passes; }
    Camera* GetCamera() const { return m_Camera; }

    static void ClearGrabPassFrameState();
    // How many camera renders forgot their grabs (a test lever).
    static unsigned GetFrameStateClearCount();

private:
    std::vector<Pass*> m_Passes;
    Camera* m_Camera = nullptr;
};
}
