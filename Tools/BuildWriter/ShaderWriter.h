#pragma once
// Writes Shader objects as a built game stores them: the text, the LZ4
// compressed GPU program blob with its decompressed size, the dependencies
// and the baked flag. A Shader's own write transfer stores an empty blob (a
// loaded shader drops its blob once parsed), so the stored layout is written
// as a plain value of class 48 beside the live object path.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/BuildWriter/GpuProgramBlobWriter.h"

class SerializedFileWriter;

struct ShaderStoredForm
{
    core::string name;
    core::string script;
    core::string pathName;
    uint32_t decompressedSize = 0;
    std::vector<uint8_t> subProgramBlob;
    std::vector<PPtr<Shader> > dependencies;
    bool shaderIsBaked = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(script, "m_Script");
        transfer.Transfer(pathName, "m_PathName");
        transfer.Transfer(decompressedSize, "decompressedSize");
        transfer.Transfer(subProgramBlob, "m_SubProgramBlob");
        transfer.Align();
        transfer.Transfer(dependencies, "m_Dependencies");
        transfer.Transfer(shaderIsBaked, "m_ShaderIsBaked");
        transfer.Align();
    }
};

// The form of a shader text whose GpuProgramIndex entries name records.
ShaderStoredForm MakeShaderStoredForm(const std::string& name, const std::string& text, const std::vector<GpuProgramRecord>& records);
void AddShaderObject(SerializedFileWriter& writer, int64_t localIdentifier, const ShaderStoredForm& form);
