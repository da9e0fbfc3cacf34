#pragma once
// Where a draw's parameter values come from: per kind of value, the
// device's built-in values, then the local sheet (the material's or the draw
// call's), then the global sheet (the shared pass context's), then a
// default. Results point into those stores and stay valid only until the
// store changes. Both sheets must be given (pass an empty one). Read-only;
// no lock.
#include <cstdint>
#include "Runtime/Shaders/ShaderPropertySheet.h"

struct BuiltinShaderParamValues;

namespace Prismel
{
namespace shaderprops
{
    enum PropertySource
    {
        kPropertySourceLocal = 0,
        kPropertySourceGlobal = 1,
        kPropertySourceBuiltin = 2,
        kPropertySourceUnnamed = 3,
        kPropertySourceDefault = 4
    };

    struct PropertyLocation
    {
        // Sheet floats/vectors/matrices: index from the start of the type's
        // range; sheet textures and buffers: value offset; built-ins: the
        // built-in number; -1 when not found.
        int32_t index = -1;
        int32_t source = kPropertySourceDefault;
    };

    template<class T>
    struct PropertyValues
    {
        const T* values;
        uint16_t count;   // a sheet's array size (0 for a single value)
    };

    PropertyValues<float> GetFloat(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location);
    PropertyValues<Vector4f> GetVector(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location);
    PropertyValues<Matrix4x4f> GetMatrix(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location);
    // Never null: the default environment of the dimension when nothing matches (6 accepts any dimension).
    const TexEnv* GetTexEnv(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, TextureDimension dimension,
        PropertyLocation& location);
    // Never null; a sheet entry holding 0 counts as unset.
    const ComputeBufferID* GetComputeBuffer(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name,
        PropertyLocation& location);

    // The built-in values the lookups read; tests may point them elsewhere
    // (null: the current device's).
    void SetBuiltinValuesOverride(const BuiltinShaderParamValues* values);
}
}
