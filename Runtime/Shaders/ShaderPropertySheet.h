#pragma once
// The typed store of shader property values keyed by property name: three
// flat arrays (names, descriptors, value bytes), grouped by type in the
// order float, vector, matrix, texture, buffer. Inside a type's range
// properties keep the order they were added; values are appended to the
// value buffer and never move, so a value is addressed by its byte offset
// (descriptor bits 0-19), never by a pointer kept across a write.
//
// Descriptor: bits 0-19 value offset, 20-29 array size (0 single value,
// else 1-1023 elements), bit 30 sRGB mark, bit 31 texture-auxiliary mark.
// A value that would start at 1 MiB or beyond cannot be described: such an
// add is refused with an error and the sheet stays as it was.
//
// Threads: only the reference count is atomic. One thread writes a sheet;
// the render thread reads its own byte copy (SerializeTo /
// SerializeFromExternal, which views the bytes without copying).
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Prismel { struct ParserTextureProperty; }
class Texture;

// What a texture reference carries when it binds a sheet's texture.
struct TextureRef
{
    TextureID textureID;
    TextureDimension dimension = 0;
    Vector4f texelSize = Vector4f(1, 1, 1, 1);
    Vector4f hdrDecode = Vector4f(0, 0, 0, 0);
};

class ShaderPropertySheet : public ThreadSharedObject
{
public:
    enum PropertyType
    {
        kPropertyFloat = 0,
        kPropertyVector = 1,
        kPropertyMatrix = 2,
        kPropertyTexture = 3,
        kPropertyBuffer = 4,
        kPropertyTypeCount = 5
    };

    enum SetFlags
    {
        kSetFlagNone = 0,
        kSetFlagSRGB = 1,
        kSetFlagNoLookup = 2
    };

    enum : uint32_t
    {
        kOffsetMask = 0xFFFFF,
        kArraySizeShift = 20,
        kArraySizeMask = 0x3FF,
        kDescSRGB = 1u << 30,
        kDescTextureAux = 1u << 31,
        kMaxArraySize = 1023,
        kMaxValueOffset = kOffsetMask
    };

    // The 28-byte value of a texture property.
    struct TextureProperty
    {
        Prismel::TexEnv texEnv;
        int32_t scaleOffsetIndex;
        int32_t texelSizeIndex;
        int32_t hdrDecodeIndex;
    };
    static_assert(sizeof(TextureProperty) == 28, "texture properties hold 28 bytes");

    explicit ShaderPropertySheet(const MemLabelId& label);
    ShaderPropertySheet(const MemLabelId& label, const ShaderPropertySheet& other);
    ~ShaderPropertySheet() override;

    virtual bool IsDirty() const { return false; }

    void CopyFrom(const ShaderPropertySheet& other);
    virtual void Clear(bool keepMemory);
    void ReservePropertyCount(unsigned count);
    void ReserveValueBuffer(unsigned bytes);

    // Lookups scan one type's range; -1 when absent.
    int FindPropertyIndex(Prismel::FastPropertyName name, PropertyType type) const;
    int FindPropertyOffset(Prismel::FastPropertyName name, PropertyType type) const;
    bool HasProperty(Prismel::FastPropertyName name) const;
    int GetPropertyOffset(int index) const { return static_cast<int>(m_Descs[index] & kOffsetMask); }
    void GetPropertyOffsetAndArraySize(int index, int& offset, unsigned& arraySize) const
    {
        offset = GetPropertyOffset(index);
        arraySize = (m_Descs[index] >> kArraySizeShift) & kArraySizeMask;
    }
    bool IsPropertySRGB(int index) const { return (m_Descs[index] & kDescSRGB) != 0; }
    bool IsPropertyTextureAux(int index) const { return (m_Descs[index] & kDescTextureAux) != 0; }
    float GetFloatValueInsRGBSpace(int index) const;
    ColorRGBAf GetVectorValueInsRGBSpace(int index) const;
    bool FindFloatArray(int index, dynamic_array<float>& out) const;
    bool FindVectorArray(int index, dynamic_array<Vector4f>& out) const;
    bool FindMatrixArray(int index, dynamic_array<Matrix4x4f>& out) const;

    void SetFloat(Prismel::FastPropertyName name, float value, SetFlags flags = kSetFlagNone);
    void SetVector(Prismel::FastPropertyName name, const Vector4f& value, SetFlags flags = kSetFlagNone);
    void SetMatrix(Prismel::FastPropertyName name, const Matrix4x4f& value, SetFlags flags = kSetFlagNone);
    void SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID id, SetFlags flags = kSetFlagNone);
    void SetVectorIndexed(Prismel::FastPropertyName name, int component, float value, const Vector4f& defaultValue, SetFlags flags);
    void CopyVectorPropertyFrom(const ShaderPropertySheet& other, int index);

    // Returns the property's index, -1 for count 0 (or a refused add).
    int SetArrayProperty(Prismel::FastPropertyName name, PropertyType type, const void* data, unsigned elementSize, unsigned count);
    void PreallocateArrayUninitialized(Prismel::FastPropertyName name, PropertyType type, unsigned count);

    // Value offsets of texture properties; -1 when the add was refused.
    int AddTextureFromInfo(Prismel::FastPropertyName name, const Prismel::ParserTextureProperty* declaration);
    int GetOrCreateTextureProperty(Prismel::FastPropertyName name);
    void SetTextureFromTextureRef(Prismel::FastPropertyName name, const TextureRef* ref);
    // Binds a texture (null unbinds): its own ID and device size, or, unscaled,
    // the ID of its copy at the data size; the placement sets "_ST".
    void SetTexture(Prismel::FastPropertyName name, const Texture* texture);
    void SetTextureWithPlacement(Prismel::FastPropertyName name, const Texture* texture, const Vector2f& scale, const Vector2f& offset);
    void SetTextureUnscaled(Prismel::FastPropertyName name, const Texture* texture, const Vector2f& scale, const Vector2f& offset);
    // As SetTexture, but a new property gets no "_ST".
    void SetTextureWithNoScaleAndOffset(Prismel::FastPropertyName name, const Texture* texture);
    // What binding the texture stores: ID, dimension, texel size and HDR decode.
    static TextureRef MakeTextureRef(const Texture* texture, bool useOwnTextureID);
    void SetTextureWithExplicitSize(Prismel::FastPropertyName name, TextureID id, int width, int height, float texelWidth, float texelHeight);
    void SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName name, TextureID id, TextureDimension dimension);
    void SetTextureScaleAndOffset(Prismel::FastPropertyName name, const Vector2f& scale, const Vector2f& offset);
    void SetTextureScaleAndOffsetIndexed(Prismel::FastPropertyName name, int component, float value);
    void SetTextureProperty(Prismel::FastPropertyName name, const TextureProperty& value);
    void CopyTextureWithAuxiliaryPropertiesFrom(Prismel::FastPropertyName name, const ShaderPropertySheet& other);

    // Recomputes both hashes (writers leave them stale).
    void ComputeHash();
    uint32_t GetHash() const { return m_Hash; }
    uint32_t GetLayoutHash() const { return m_LayoutHash; }

    // The byte form: 6 bounds, n names, n descriptors, the values, the two
    // hashes. SerializeFromExternal views the buffer (kept alive and
    // unchanged by the caller); a buffer too small for what it declares is
    // refused and leaves the sheet empty.
    unsigned GetSerializeSize() const;
    void SerializeTo(uint8_t* buffer) const;
    bool SerializeFromExternal(uint8_t* buffer, unsigned size);

    void LerpProperties(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t);

    int GetPropertyCount() const { return m_TypeStart[kPropertyTypeCount]; }
    int GetTypeStart(int type) const { return m_TypeStart[type]; }
    int GetTypeCount(PropertyType type) const { return m_TypeStart[type + 1] - m_TypeStart[type]; }
    Prismel::FastPropertyName GetPropertyName(int index) const { return m_Names[index]; }
    uint32_t GetPropertyDesc(int index) const { return m_Descs[index]; }
    const uint8_t* GetValueBuffer() const { return m_ValueBuffer.data(); }
    size_t GetValueBufferSize() const { return m_ValueBuffer.size(); }
    const MemLabelId& GetMemoryLabel() const { return m_Label; }

    template<class T>
    const T& GetValueAt(int offset) const { return *reinterpret_cast<const T*>(m_ValueBuffer.data() + offset); }
    const TextureProperty& GetTextureAt(int offset) const { return GetValueAt<TextureProperty>(offset); }
    // The texture's scale (x, y) and offset (z, w); (1, 1, 0, 0) when it has none.
    Vector4f GetTextureScaleOffsetAt(int textureOffset) const
    {
        const int32_t auxIndex = GetTextureAt(textureOffset).scaleOffsetIndex;
        return auxIndex >= 0 ? GetValueAt<Vector4f>(GetPropertyOffset(auxIndex + m_TypeStart[kPropertyVector])) : Vector4f(1, 1, 0, 0);
    }

protected:
    struct AddedProperty
    {
        int index;
        int offset;
    };
    // The one step that adds: index at the end of the type's range, value
    // appended. {-1, -1} when the offset would not fit its field.
    AddedProperty AddNewPropertyUninitialized(Prismel::FastPropertyName name, PropertyType type, unsigned byteSize, unsigned arraySize,
        uint32_t descriptorFlags);
    // Whether a value of byteSize more bytes still starts inside the offset field; logs the refusal.
    bool CanAppendValue(Prismel::FastPropertyName name) const;
    template<class T>
    T& ValueAt(int offset) { return *reinterpret_cast<T*>(m_ValueBuffer.data() + offset); }
    void StoreVector(int index, const Vector4f& value);

    int32_t m_TypeStart[kPropertyTypeCount + 1];
    dynamic_array<Prismel::FastPropertyName> m_Names;
    dynamic_array<uint32_t> m_Descs;
    dynamic_array<uint8_t, 16> m_ValueBuffer;
    uint32_t m_Hash;
    uint32_t m_LayoutHash;
    MemLabelId m_Label;

private:
    int FindOrAddVector(Prismel::FastPropertyName name, SetFlags flags, uint32_t descriptorFlags, bool* added);
    int CreateTextureAuxPropertyUninitialized(Prismel::FastPropertyName textureName, const char* suffix);
    void SetTextureAuxValue(int textureOffset, Prismel::FastPropertyName name, int which, const Vector4f& value);
    void UpdateTextureInfo(int offset, Prismel::FastPropertyName name, const TextureRef* ref);
    void UpdateTextureST(int offset, Prismel::FastPropertyName name, float scaleX, float scaleY, float offsetX, float offsetY);
    int FindOrAddBareTexture(Prismel::FastPropertyName name);
    void InitTextureBlock(int offset, const Prismel::ParserTextureProperty* declaration);
};
