/*
 * Writes a one-kernel compute shader straight into the shared assets in its stored form, without a
 * live shader object, and lists it for preloading through a placeholder instance ID.
 */
#include "Tools/korvi-gamefolder/DemoCompute.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/ComputeShaderWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const int kDemoComputeShaderPlaceholderID = -3000062;
}

std::string DemoFillKernelSource()
{
    // The version directive has to open the source. The local size of 4 must agree with
    // kDemoComputeThreadsPerGroup, and the formula with DemoFillValue: scale 3 and offset 5 give
    // 11 at index 2.
    return "#version 310 es\n"
           "layout(local_size_x = 4, local_size_y = 1, local_size_z = 1) in;\n"
           "layout(std140, binding = 0) uniform DemoFillParams { uint _Scale; uint _Offset; };\n"
           "layout(std430, binding = 1) buffer _Values { uint values[]; };\n"
           "void main() {\n"
           "  uint i = gl_GlobalInvocationID.x;\n"
           "  values[i] = i * _Scale + _Offset;\n"
           "}\n";
}

void AddDemoComputeShader(SerializedFileWriter& shared, PreloadData& preload)
{
    AddComputeShaderObject(shared, kDemoComputeShaderLocalID,
        MakeGLESComputeShaderStoredForm(kDemoComputeShaderName, { ComputeKernelSource{ kDemoComputeKernelName, DemoFillKernelSource() } }));
    // Index 0 means the shared file itself; this entry lets the preload reference below resolve to
    // the shader.
    shared.MapReference(kDemoComputeShaderPlaceholderID, 0, kDemoComputeShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoComputeShaderPlaceholderID));
}
