/*
 * Finds the value of a shader property by trying its sources in order and reports in location
 * which one answered. Floats, vectors and matrices stop at an unnamed or built-in name; otherwise
 * the local sheet is searched, then the global one, then a constant default is used. Textures and
 * buffers pass over entries that do not fit and search on. Results point into the sheets, the
 * built-in tables or the constants here, so they are valid only as long as their source is.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderPropertyLookup.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

namespace Prismel
{
namespace shaderprops
{
namespace
{
    // Lookups return the addresses of these defaults, so they must be objects that outlive every
    // call.
    const float s_DefaultFloat = 0.0F;
    const Vector4f s_DefaultVector(0, 0, 0, 0);
    const ComputeBufferID s_DefaultComputeBuffer;
    // Not owned. While set, it replaces the device's table for every lookup, so whoever sets it
    // must reset it to null before the table goes away.
    const BuiltinShaderParamValues* s_BuiltinOverride = nullptr;

    const BuiltinShaderParamValues* Builtins()
    {
        // Comes before the device check, so built-ins can be read without a device.
        if (s_BuiltinOverride != nullptr)
            return s_BuiltinOverride;
        // Null when there is no device; callers then answer with their default.
        return IsGfxDevice() ? &GetGfxDevice().GetBuiltinParamValues() : nullptr;
    }

    const Matrix4x4f& IdentityMatrix()
    {
        // Copied on first use, so a lookup does not depend on the order in which static objects
        // are initialized.
        static const Matrix4x4f s_Identity = Matrix4x4f::identity;
        return s_Identity;
    }

    // Steps 3-5 of the value lookups: local, global, default.
    template<class T>
    PropertyValues<T> FromSheets(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name,
        ShaderPropertySheet::PropertyType type, const T& fallback, PropertyLocation& location)
    {
        // The order of this array is the precedence. Both sheets are used without a null check, so
        // callers must pass two real sheets.
        const ShaderPropertySheet* sheets[2] = { local, global };
        for (int s = 0; s < 2; s++)
        {
            const int index = sheets[s]->FindPropertyIndex(name, type);
            if (index < 0)
                continue;
            int offset;
            unsigned arraySize;
            sheets[s]->GetPropertyOffsetAndArraySize(index, offset, arraySize);
            // Counted from the first property of this type: if the type starts at 4, overall index
            // 6 becomes 2.
            location.index = index - sheets[s]->GetTypeStart(type);
            location.source = s == 0 ? kPropertySourceLocal : kPropertySourceGlobal;
            PropertyValues<T> r = { &sheets[s]->GetValueAt<T>(offset), static_cast<uint16_t>(arraySize & 0xFFFF) };
            return r;
        }
        location.index = -1;
        location.source = kPropertySourceDefault;
        // Hands out the address of the caller's fallback, which therefore must not be a temporary.
        PropertyValues<T> r = { &fallback, 1 };
        return r;
    }

    template<class T>
    bool Unnamed(FastPropertyName name, const T& fallback, PropertyLocation& location, PropertyValues<T>& result)
    {
        // On false, neither output has been touched and the caller goes on with its own search.
        if (name.IsValid())
            return false;
        location.index = -1;
        location.source = kPropertySourceUnnamed;
        result.values = &fallback;
        result.count = 1;
        return true;
    }

    bool Matches(const TexEnv& env, TextureDimension dimension)
    {
        // An entry without a texture never fits, not even when any dimension will do.
        return env.textureID.IsValid() && (env.dim == dimension || dimension == TexEnv::kTexDimAny);
    }

    const TexEnv* BuiltinTexEnv(FastPropertyName name, TextureDimension dimension)
    {
        // Checks the kind first, because numbers of other built-in kinds would otherwise be taken
        // as texture slots.
        if ((name.index & FastPropertyName::kKindMask) != FastPropertyName::kBuiltinTexEnv || !name.IsValid())
            return nullptr;
        const BuiltinShaderParamValues* values = Builtins();
        const int n = name.BuiltinNumber();
        if (values == nullptr || n >= kShaderTexEnvCount)
            return nullptr;
        // A built-in of the wrong dimension counts as not found, which lets GetTexEnv go on
        // searching.
        return Matches(values->texEnvs[n], dimension) ? &values->texEnvs[n] : nullptr;
    }
}

void SetBuiltinValuesOverride(const BuiltinShaderParamValues* values) { s_BuiltinOverride = values; }

PropertyValues<float> GetFloat(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location)
{
    PropertyValues<float> r;
    if (Unnamed(name, s_DefaultFloat, location, r))
        return r;
    if (name.IsBuiltin())
    {
        const int n = name.BuiltinNumber();
        const BuiltinShaderParamValues* values = Builtins();
        location.index = n;
        location.source = kPropertySourceBuiltin;
        // A built-in float is the x component of the vector with that number. Without a table, or
        // with a number past its end, the value is 0 but the source still reads as built-in.
        r.values = values != nullptr && n < kShaderVecCount ? &values->vectors[n].x : &s_DefaultFloat;
        r.count = 1;
        return r;
    }
    return FromSheets(local, global, name, ShaderPropertySheet::kPropertyFloat, s_DefaultFloat, location);
}

PropertyValues<Vector4f> GetVector(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location)
{
    PropertyValues<Vector4f> r;
    if (Unnamed(name, s_DefaultVector, location, r))
        return r;
    if (name.IsBuiltin())
    {
        const int n = name.BuiltinNumber();
        const BuiltinShaderParamValues* values = Builtins();
        location.index = n;
        location.source = kPropertySourceBuiltin;
        const bool ok = values != nullptr && n < kShaderVecCount;
        r.values = ok ? &values->vectors[n] : &s_DefaultVector;
        // The array size is asked for only when the number is in range; the default is a single
        // vector.
        r.count = static_cast<uint16_t>(ok ? GetBuiltinVectorParamArraySize(n) : 1);
        return r;
    }
    return FromSheets(local, global, name, ShaderPropertySheet::kPropertyVector, s_DefaultVector, location);
}

PropertyValues<Matrix4x4f> GetMatrix(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, PropertyLocation& location)
{
    PropertyValues<Matrix4x4f> r;
    if (Unnamed(name, IdentityMatrix(), location, r))
        return r;
    if (name.IsBuiltin())
    {
        const int n = name.BuiltinNumber();
        const BuiltinShaderParamValues* values = Builtins();
        location.index = n;
        location.source = kPropertySourceBuiltin;
        const bool ok = values != nullptr && n < kShaderMatCount;
        // A missing built-in matrix reads as identity, not as zeros.
        r.values = ok ? &values->matrices[n] : &IdentityMatrix();
        r.count = static_cast<uint16_t>(ok ? GetBuiltinMatrixParamArraySize(n) : 1);
        return r;
    }
    return FromSheets(local, global, name, ShaderPropertySheet::kPropertyMatrix, IdentityMatrix(), location);
}

const TexEnv* GetTexEnv(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name, TextureDimension dimension,
    PropertyLocation& location)
{
    // Unlike the value lookups, a built-in name that gives no fitting texture does not end the
    // search here.
    if (const TexEnv* builtin = BuiltinTexEnv(name, dimension))
    {
        location.index = name.BuiltinNumber();
        location.source = kPropertySourceBuiltin;
        return builtin;
    }
    const ShaderPropertySheet* sheets[2] = { local, global };
    for (int s = 0; s < 2; s++)
    {
        const int offset = sheets[s]->FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
        if (offset < 0)
            continue;
        const TexEnv& env = sheets[s]->GetTextureAt(offset).texEnv;
        if (Matches(env, dimension))
        {
            // This is the raw offset in the sheet, not an index counted within the type as
            // FromSheets reports.
            location.index = offset;
            location.source = s == 0 ? kPropertySourceLocal : kPropertySourceGlobal;
            return &env;
        }
        // The property exists but its texture does not fit, so its default name is tried before
        // the next sheet. A local property's default thus wins over a real texture in the global
        // sheet.
        if (const TexEnv* fallback = BuiltinTexEnv(env.defaultName, dimension))
        {
            location.index = env.defaultName.BuiltinNumber();
            location.source = kPropertySourceBuiltin;
            return fallback;
        }
    }
    location.index = -1;
    location.source = kPropertySourceDefault;
    // The last resort depends on the dimension asked for, and the result is never null.
    return &builtintex::GetDefaultTexEnv(dimension);
}

const ComputeBufferID* GetComputeBuffer(const ShaderPropertySheet* local, const ShaderPropertySheet* global, FastPropertyName name,
    PropertyLocation& location)
{
    if (!name.IsValid())
    {
        location.index = -1;
        location.source = kPropertySourceUnnamed;
        return &s_DefaultComputeBuffer;
    }
    const ShaderPropertySheet* sheets[2] = { local, global };
    for (int s = 0; s < 2; s++)
    {
        const int offset = sheets[s]->FindPropertyOffset(name, ShaderPropertySheet::kPropertyBuffer);
        if (offset < 0)
            continue;
        const ComputeBufferID& id = sheets[s]->GetValueAt<ComputeBufferID>(offset);
        // An invalid buffer in the local sheet does not hide a valid one in the global sheet.
        if (!id.IsValid())
            continue;
        location.index = offset;
        location.source = s == 0 ? kPropertySourceLocal : kPropertySourceGlobal;
        return &id;
    }
    location.index = -1;
    location.source = kPropertySourceDefault;
    // Callers get a pointer in every case; that nothing was found shows in the source and in the
    // index of -1.
    return &s_DefaultComputeBuffer;
}
}
}
