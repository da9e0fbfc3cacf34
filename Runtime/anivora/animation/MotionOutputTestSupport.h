#pragma once
// The lanes of a motion output that a root-motion step writes and that carry
// meaning (the transforms' and vectors' fourth lanes left out), in a fixed
// order, for tests comparing two steps bit for bit.
#include <vector>
#include "Runtime/anivora/animation/MotionOutput.h"

namespace anivora
{
namespace test
{
    inline std::vector<float> MotionStepLanes(const animation::MotionOutput& o)
    {
        std::vector<float> v{o.m_DeltaTime};
        for (const math::trsX* x : {&o.m_MotionX, &o.m_MotionStartX, &o.m_MotionStopX})
        {
            for (int k = 0; k < 3; k++)
                v.push_back(x->t[k]);
            for (int k = 0; k < 4; k++)
                v.push_back(x->q[k]);
        }
        for (int k = 0; k < 3; k++)
        {
            v.push_back(o.m_Velocity[k]);
            v.push_back(o.m_AngularVelocity[k]);
        }
        return v;
    }
}
}
