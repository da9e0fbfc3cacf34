#include "Runtime/Shaders/GrabPasses.h"
#include <algorithm>
#include "Runtime/Shaders/ShaderImpl/Pass.h"

namespace Prismel
{
namespace
{
    unsigned s_FrameStateClears = 0;
}

bool GrabPasses::Add(Pass* pass, Camera* camera, int kind)
{
    if (pass == nullptr || kind != Pass::kPassGrab)
        return false;
    m_Camera = camera;
    if (std::find(m_Passes.begin(), m_Passes.end(), pass) == m_Passes.end())
        m_Passes.push_back(pass);
    return true;
}

void GrabPasses::ClearGrabPassFrameState()
{
    ++s_FrameStateClears;
}

unsigned GrabPasses::GetFrameStateClearCount()
{
    return s_FrameStateClears;
}
}
