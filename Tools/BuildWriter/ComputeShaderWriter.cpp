/*
 * Builds the stored form of a compute shader from kernel names and source text, and adds it to a
 * serialized file. Each kernel source becomes a ComputeShaderKernel, the kernels are gathered into
 * one variant per renderer, and the finished form is handed to the writer under the compute shader
 * class ID.
 */
#include "Tools/BuildWriter/ComputeShaderWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const int kComputeShaderClassID = 72;
    enum { kRendererES20 = 8, kRendererES3x = 11, kLevelES2 = 1, kLevelES31 = 3 };

    ComputeShaderVariant MakeVariant(int renderer, int level, const std::vector<ComputeKernelSource>& kernels)
    {
        ComputeShaderVariant variant;
        variant.targetRenderer = renderer;
        variant.targetLevel = level;
        for (const ComputeKernelSource& source : kernels)
            variant.kernels.push_back(MakeComputeShaderKernel(source));
        return variant;
    }
}

ComputeShaderKernel MakeComputeShaderKernel(const ComputeKernelSource& source)
{
    ComputeShaderKernel kernel;
    kernel.name = Prismel::FastPropertyName(source.name.c_str());
    // Copies exactly the characters of the source; no closing zero is added.
    kernel.code.assign(source.code.begin(), source.code.end());
    return kernel;
}

ComputeShaderStoredForm MakeGLESComputeShaderStoredForm(const std::string& name, const std::vector<ComputeKernelSource>& kernels)
{
    ComputeShaderStoredForm form;
    form.name = name.c_str();
    // Both variants are built from the same sources and differ only in renderer and level.
    form.variants.push_back(MakeVariant(kRendererES20, kLevelES2, kernels));
    form.variants.push_back(MakeVariant(kRendererES3x, kLevelES31, kernels));
    return form;
}

void AddComputeShaderObject(SerializedFileWriter& writer, int64_t localIdentifier, const ComputeShaderStoredForm& form)
{
    writer.AddValue(localIdentifier, kComputeShaderClassID, form, "ComputeShader");
}
