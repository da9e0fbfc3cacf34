#pragma once
// Named shader property values: floats, vectors, matrices, textures and
// compute buffers, each with an array of values. This is the least form the
// device layer reads through the shaderprops lookups; the shaders subsystem
// completes it (serialized form, descriptors, per-type ranges).
#include <cstdint>
#include <vector>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/TexEnv.h"

enum ShaderPropertyType { kShaderPropFloat = 0, kShaderPropVector = 1, kShaderPropMatrix = 2, kShaderPropTexture = 3, kShaderPropBuffer = 4 };

class ShaderPropertySheet
{
public:
    void SetFloats(Prismel::FastPropertyName name, const float* values, int count);
    void SetVectors(Prismel::FastPropertyName name, const Vector4f* values, int count);
    void SetMatrices(Prismel::FastPropertyName name, const Matrix4x4f* values, int count);
    void SetTexture(Prismel::FastPropertyName name, TextureID texture, TextureDimension dim);
    void SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID buffer);

    // Index of the named property of that type, negative when absent.
    int FindPropertyIndex(Prismel::FastPropertyName name, ShaderPropertyType type) const;

    struct Property
    {
        Prismel::FastPropertyName name;
        ShaderPropertyType type;
        std::vector<float> values;   // 1, 4 or 16 floats per element
        Prismel::TexEnv texEnv;
        ComputeBufferID buffer;
    };
    const Property& GetProperty(int index) const { return m_Properties[index]; }

private:
    Property& Make(Prismel::FastPropertyName name, ShaderPropertyType type);
    std::vector<Property> m_Properties;
};

namespace Prismel
{
namespace shaderprops
{
    // Where a value came from: 0 not found (zeros), 1 the local sheet, 2 the global sheet.
    enum SourceKind { kSourceNone = 0, kSourceLocal = 1, kSourceGlobal = 2 };
    struct Found
    {
        const float* values = nullptr;
        int count = 0;   // elements
        SourceKind kind = kSourceNone;
        int sourceIndex = -1;
    };
    Found GetValues(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, ShaderPropertyType type);
    const TexEnv* GetTexEnv(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name);
    ComputeBufferID GetComputeBuffer(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name);
}
}
