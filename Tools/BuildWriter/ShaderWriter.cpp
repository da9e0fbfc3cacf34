/*
 * Turns a shader's name, text and GPU program records into the stored form, then hands that form
 * to a file writer as an ordinary value.
 */
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const int kShaderClassID = 48;
}

ShaderStoredForm MakeShaderStoredForm(const std::string& name, const std::string& text, const std::vector<GpuProgramRecord>& records)
{
    ShaderStoredForm form;
    form.name = name.c_str();
    form.script = text.c_str();
    if (!records.empty())
    {
        std::vector<std::vector<uint8_t> > bytes;
        for (const GpuProgramRecord& r : records)
            bytes.push_back(WriteGpuProgramRecord(r));
        const std::vector<uint8_t> blob = BuildGpuProgramBlob(bytes);
        // Taken before compression, since it is the unpacked size. Without records it stays 0 and
        // the blob stays empty.
        form.decompressedSize = static_cast<uint32_t>(blob.size());
        form.subProgramBlob = CompressGpuProgramBlob(blob);
    }
    return form;
}

void AddShaderObject(SerializedFileWriter& writer, int64_t localIdentifier, const ShaderStoredForm& form)
{
    writer.AddValue(localIdentifier, kShaderClassID, form, "Shader");
}
