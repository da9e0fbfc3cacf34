#include "Runtime/Shaders/ShaderPropertySheet.h"

ShaderPropertySheet::Property& ShaderPropertySheet::Make(Prismel::FastPropertyName name, ShaderPropertyType type)
{
    const int index = FindPropertyIndex(name, type);
    if (index >= 0)
        return m_Properties[index];
    m_Properties.push_back(Property());
    Property& p = m_Properties.back();
    p.name = name;
    p.type = type;
    return p;
}

void ShaderPropertySheet::SetFloats(Prismel::FastPropertyName name, const float* values, int count)
{
    Make(name, kShaderPropFloat).values.assign(values, values + count);
}

void ShaderPropertySheet::SetVectors(Prismel::FastPropertyName name, const Vector4f* values, int count)
{
    const float* f = &values[0].x;
    Make(name, kShaderPropVector).values.assign(f, f + 4 * count);
}

void ShaderPropertySheet::SetMatrices(Prismel::FastPropertyName name, const Matrix4x4f* values, int count)
{
    std::vector<float>& v = Make(name, kShaderPropMatrix).values;
    v.clear();
    for (int i = 0; i < count; i++)
        v.insert(v.end(), values[i].GetPtr(), values[i].GetPtr() + 16);
}

void ShaderPropertySheet::SetTexture(Prismel::FastPropertyName name, TextureID texture, TextureDimension dim)
{
    Property& p = Make(name, kShaderPropTexture);
    p.texEnv.textureID = texture;
    p.texEnv.dim = dim;
}

void ShaderPropertySheet::SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID buffer)
{
    Make(name, kShaderPropBuffer).buffer = buffer;
}

int ShaderPropertySheet::FindPropertyIndex(Prismel::FastPropertyName name, ShaderPropertyType type) const
{
    for (size_t i = 0; i < m_Properties.size(); i++)
        if (m_Properties[i].name == name && m_Properties[i].type == type)
            return static_cast<int>(i);
    return -1;
}

namespace Prismel
{
namespace shaderprops
{
    Found GetValues(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, ShaderPropertyType type)
    {
        Found found;
        const int perElement = type == kShaderPropFloat ? 1 : type == kShaderPropVector ? 4 : 16;
        const ShaderPropertySheet* sheets[2] = { local, global };
        for (int s = 0; s < 2; s++)
        {
            if (sheets[s] == nullptr)
                continue;
            const int index = sheets[s]->FindPropertyIndex(name, type);
            if (index < 0)
                continue;
            const ShaderPropertySheet::Property& p = sheets[s]->GetProperty(index);
            found.values = p.values.data();
            found.count = static_cast<int>(p.values.size()) / perElement;
            found.kind = s == 0 ? kSourceLocal : kSourceGlobal;
            found.sourceIndex = index;
            return found;
        }
        return found;
    }

    const TexEnv* GetTexEnv(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name)
    {
        for (const ShaderPropertySheet* sheet : { local, global })
        {
            if (sheet == nullptr)
                continue;
            const int index = sheet->FindPropertyIndex(name, kShaderPropTexture);
            if (index >= 0)
                return &sheet->GetProperty(index).texEnv;
        }
        return nullptr;
    }

    ComputeBufferID GetComputeBuffer(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name)
    {
        for (const ShaderPropertySheet* sheet : { local, global })
        {
            if (sheet == nullptr)
                continue;
            const int index = sheet->FindPropertyIndex(name, kShaderPropBuffer);
            if (index >= 0)
                return sheet->GetProperty(index).buffer;
        }
        return ComputeBufferID();
    }
}
}
