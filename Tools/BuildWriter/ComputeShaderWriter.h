#pragma once
// Writes ComputeShader objects as a built game stores them: the name, then
// the variants, each with its kernels (name, resource lists, program code,
// thread-group sizes) and constant buffers. For the OpenGL ES renderers the
// code is GLSL ES 3.10 compute source, and the device reflects the
// resources at load unless the variant says they are resolved.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Shaders/ComputeShader.h"

class SerializedFileWriter;

struct ComputeShaderStoredForm
{
    core::string name;
    std::vector<ComputeShaderVariant> variants;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(variants, "variants");
    }
};

// One kernel's entry point name and its GLSL compute source.
struct ComputeKernelSource
{
    std::string name;
    std::string code;
};

// The kernel with its code; resources stay for the device to reflect.
ComputeShaderKernel MakeComputeShaderKernel(const ComputeKernelSource& source);
// The same kernels for the player's ES 2.0 renderer (8) at level 1, where
// they load but never dispatch, and for the ES 3 renderer (11) at the
// ES 3.1 level (3).
ComputeShaderStoredForm MakeGLESComputeShaderStoredForm(const std::string& name, const std::vector<ComputeKernelSource>& kernels);
void AddComputeShaderObject(SerializedFileWriter& writer, int64_t localIdentifier, const ComputeShaderStoredForm& form);
