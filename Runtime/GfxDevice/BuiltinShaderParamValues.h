#pragma once
// The values of the built-in shader parameters that every device keeps:
// vectors, matrices and texture environments indexed by the built-in
// parameter numbers.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/TexEnv.h"

enum
{
    kShaderVecCount = 123,
    kShaderMatCount = 19,
    kShaderTexEnvCount = 25
};

// Numbers of the built-ins the device layer itself writes.
enum
{
    kShaderMatProj = 0,          // glstate_matrix_projection (the device projection)
    kShaderMatView = 1,          // korvi_MatrixV
    kShaderMatInvView = 2,       // korvi_MatrixInvV
    kShaderMatViewProj = 3,      // korvi_MatrixVP
    kShaderVecLightPosition0 = 8,
    kShaderVecLightPositionCount = 8,
    kShaderVecProjectionParams = 38,
    kShaderVecStereoEyeIndex = 122
};

struct BuiltinShaderParamValues
{
    BuiltinShaderParamValues();

    Vector4f vectors[kShaderVecCount];
    Matrix4x4f matrices[kShaderMatCount];
    Prismel::TexEnv texEnvs[kShaderTexEnvCount];
};
