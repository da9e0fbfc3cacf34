/*
 * Stores shader property values in one packed byte buffer, described by parallel arrays of names
 * and descriptors grouped by type. m_TypeStart holds the group bounds, so a lookup scans one group
 * and the descriptor found there gives the value's byte offset and array size. Setters find or
 * append an entry, then write in place; an insertion shifts later indices and may move the buffer,
 * while byte offsets stay fixed. A texture's block links to auxiliary vectors in the same sheet.
 * Setters leave the hashes alone, so ComputeHash has to run after the last change.
 */
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include <cmath>
#include <cstring>
#include <string>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash.h"

// The texture subsystem's HDR decode constants (Runtime/Graphics/ImagePixels.h,
// whose format header clashes with the device types included here).
Vector4f GetTextureDecodeValues(int usageMode, int linearColorSpace);

namespace
{
    const uint32_t kSRGBMark = ShaderPropertySheet::kDescSRGB;
    const uint32_t kHashSeed = 0x9747B28Cu;
    const unsigned kTypeByteSize[ShaderPropertySheet::kPropertyTypeCount] = { 4, 16, 64, sizeof(ShaderPropertySheet::TextureProperty), 4 };

    // The three auxiliaries of a texture, in the order of their indices in the block.
    enum { kAuxScaleOffset = 0, kAuxTexelSize = 1, kAuxHDRDecode = 2 };
    // The order must match the enum above and the three index fields in TextureProperty, because
    // one number selects both the suffix and the field.
    const char* const kAuxSuffix[3] = { "_ST", "_TexelSize", "_HDR" };

    // Asked at each read and write. Values already in a sheet are not converted when the active
    // color space changes; they keep the form they were stored in.
    bool LinearColorSpace() { return GetActiveColorSpace() == 1; }

    // Opens a gap by moving the tail up one place: inserting at 2 into five elements moves
    // elements 2 to 4 to 3 to 5. The move is bytewise, so T must be trivially copyable, and value
    // must not live in the array, since the resize may reallocate it.
    template<class T>
    void InsertAt(dynamic_array<T>& a, int index, const T& value)
    {
        const size_t oldSize = a.size();
        a.resize_uninitialized(oldSize + 1, true);
        memmove(a.data() + index + 1, a.data() + index, (oldSize - index) * sizeof(T));
        a[index] = value;
    }

    // An owned, empty array again (also after viewing an outside buffer).
    template<class T, size_t A>
    void ResetArray(dynamic_array<T, A>& a, bool keepMemory)
    {
        // An array viewing outside memory is cleared even when memory is to be kept, because that
        // storage is not its own to refill.
        if (keepMemory && a.owns_data())
            a.resize_uninitialized(0);
        else
            a.clear();
    }
}

ShaderPropertySheet::ShaderPropertySheet(const MemLabelId& label)
    : m_Names(label), m_Descs(label), m_ValueBuffer(label), m_Hash(0), m_LayoutHash(0), m_Label(label)
{
    // All bounds at zero make every type's range empty, so lookups in a new sheet find nothing.
    memset(m_TypeStart, 0, sizeof(m_TypeStart));
}

ShaderPropertySheet::ShaderPropertySheet(const MemLabelId& label, const ShaderPropertySheet& other)
    : m_Names(label), m_Descs(label), m_ValueBuffer(label), m_Hash(0), m_LayoutHash(0), m_Label(label)
{
    memset(m_TypeStart, 0, sizeof(m_TypeStart));
    CopyFrom(other);
}

ShaderPropertySheet::~ShaderPropertySheet() {}

// Copies bounds, names, descriptors and bytes as they are. Descriptors hold offsets from the start
// of the buffer, not pointers, so they need no adjustment in the copy. The memory label stays this
// sheet's own.
void ShaderPropertySheet::CopyFrom(const ShaderPropertySheet& other)
{
    if (&other == this)
        return;
    memcpy(m_TypeStart, other.m_TypeStart, sizeof(m_TypeStart));
    m_Names.assign(other.m_Names.begin(), other.m_Names.end());
    m_Descs.assign(other.m_Descs.begin(), other.m_Descs.end());
    m_ValueBuffer.assign(other.m_ValueBuffer.begin(), other.m_ValueBuffer.end());
    m_Hash = other.m_Hash;
    m_LayoutHash = other.m_LayoutHash;
}

// With keepMemory the owned arrays drop to size zero but hold on to their storage, so a sheet
// refilled often need not allocate again.
void ShaderPropertySheet::Clear(bool keepMemory)
{
    memset(m_TypeStart, 0, sizeof(m_TypeStart));
    ResetArray(m_Names, keepMemory);
    ResetArray(m_Descs, keepMemory);
    ResetArray(m_ValueBuffer, keepMemory);
    m_Hash = 0;
    m_LayoutHash = 0;
}

// Counts entries, not values: a texture added with its three auxiliary vectors takes four. The
// bytes are reserved separately through ReserveValueBuffer.
void ShaderPropertySheet::ReservePropertyCount(unsigned count)
{
    m_Names.reserve(count);
    m_Descs.reserve(count);
}

void ShaderPropertySheet::ReserveValueBuffer(unsigned bytes)
{
    m_ValueBuffer.reserve(bytes);
}

// Linear scan of one type's range. It returns an index into the whole sheet, valid until the next
// insertion, or -1. If a name was added twice with kSetFlagNoLookup, the first entry is the one
// found.
int ShaderPropertySheet::FindPropertyIndex(Prismel::FastPropertyName name, PropertyType type) const
{
    const int end = m_TypeStart[type + 1];
    for (int i = m_TypeStart[type]; i < end; i++)
        if (m_Names[i] == name)
            return i;
    return -1;
}

int ShaderPropertySheet::FindPropertyOffset(Prismel::FastPropertyName name, PropertyType type) const
{
    const int index = FindPropertyIndex(name, type);
    return index < 0 ? -1 : GetPropertyOffset(index);
}

// Looks through all types, because the same name can be held under more than one of them.
bool ShaderPropertySheet::HasProperty(Prismel::FastPropertyName name) const
{
    for (int i = 0; i < GetPropertyCount(); i++)
        if (m_Names[i] == name)
            return true;
    return false;
}

// Only the start of the new value is checked, since the descriptor records where a value begins
// and not where it ends.
bool ShaderPropertySheet::CanAppendValue(Prismel::FastPropertyName name) const
{
    if (m_ValueBuffer.size() <= kMaxValueOffset)
        return true;
    // The descriptor's 20-bit offset would wrap onto another value.
    ErrorStringMsg("Property (%s) cannot be added: the property sheet's values exceed %u bytes", name.GetName(), kMaxValueOffset + 1);
    return false;
}

// Adds the entry at the end of its type's range and its bytes at the end of the buffer. Both
// fields of the result are -1 when the sheet is full. The bytes are left unset, so the caller has
// to write them. Any reference into the buffer taken earlier may be stale afterwards; offsets
// remain good.
ShaderPropertySheet::AddedProperty ShaderPropertySheet::AddNewPropertyUninitialized(Prismel::FastPropertyName name, PropertyType type,
    unsigned byteSize, unsigned arraySize, uint32_t descriptorFlags)
{
    AddedProperty added = { -1, -1 };
    if (!CanAppendValue(name))
        return added;
    // The upper bound is read before it is raised. With bounds 0, 2, 3, 3, 3, 3, a property of
    // type 0 goes in at index 2 and the bounds become 0, 3, 4, 4, 4, 4; the entry of type 1 moves
    // from 2 to 3.
    added.index = m_TypeStart[type + 1];
    for (int t = type + 1; t <= kPropertyTypeCount; t++)
        m_TypeStart[t]++;
    added.offset = static_cast<int>(m_ValueBuffer.size());
    InsertAt(m_Names, added.index, name);
    InsertAt(m_Descs, added.index, static_cast<uint32_t>(added.offset) | ((arraySize & kArraySizeMask) << kArraySizeShift) | descriptorFlags);
    m_ValueBuffer.resize_uninitialized(m_ValueBuffer.size() + byteSize);
    return added;
}

// Undoes the conversion done by SetFloat: marked values are held in linear form while linear color
// space is active, and unmarked ones are returned as stored.
float ShaderPropertySheet::GetFloatValueInsRGBSpace(int index) const
{
    const float v = GetValueAt<float>(GetPropertyOffset(index));
    return IsPropertySRGB(index) && LinearColorSpace() ? LinearToGammaSpace(v) : v;
}

ColorRGBAf ShaderPropertySheet::GetVectorValueInsRGBSpace(int index) const
{
    const Vector4f& v = GetValueAt<Vector4f>(GetPropertyOffset(index));
    ColorRGBAf c(v.x, v.y, v.z, v.w);
    return IsPropertySRGB(index) && LinearColorSpace() ? LinearToGammaSpace(c) : c;
}

namespace
{
    // Points out at the sheet's own bytes without copying, so the view holds only until the sheet
    // is cleared or its buffer moves, as adding a property can cause. T must be the element type
    // of the property at index. An array size of 0 denotes a single value, which is not offered as
    // an array.
    template<class T>
    bool ViewArray(const ShaderPropertySheet& sheet, int index, dynamic_array<T>& out)
    {
        if (index < 0)
            return false;
        int offset;
        unsigned size;
        sheet.GetPropertyOffsetAndArraySize(index, offset, size);
        if (size == 0)
            return false;
        T* first = const_cast<T*>(&sheet.GetValueAt<T>(offset));
        out.assign_external(first, first + size);
        return true;
    }
}

bool ShaderPropertySheet::FindFloatArray(int index, dynamic_array<float>& out) const { return ViewArray(*this, index, out); }
bool ShaderPropertySheet::FindVectorArray(int index, dynamic_array<Vector4f>& out) const { return ViewArray(*this, index, out); }
bool ShaderPropertySheet::FindMatrixArray(int index, dynamic_array<Matrix4x4f>& out) const { return ViewArray(*this, index, out); }

// kSetFlagNoLookup skips the search and always appends, so the caller must know the name is absent
// or a second entry results. The sRGB mark is only ever added here: once a property has it, later
// calls without the flag are converted too.
void ShaderPropertySheet::SetFloat(Prismel::FastPropertyName name, float value, SetFlags flags)
{
    int index = (flags & kSetFlagNoLookup) ? -1 : FindPropertyIndex(name, kPropertyFloat);
    if (index < 0)
    {
        index = AddNewPropertyUninitialized(name, kPropertyFloat, 4, 0, (flags & kSetFlagSRGB) ? kSRGBMark : 0u).index;
        if (index < 0)
            return;
    }
    else if (flags & kSetFlagSRGB)
        m_Descs[index] |= kDescSRGB;
    // Tested on the descriptor, not on flags, so this must follow the marking above.
    if (IsPropertySRGB(index) && LinearColorSpace())
        value = GammaToLinearSpace(value);
    ValueAt<float>(GetPropertyOffset(index)) = value;
}

// Returns the sheet-wide index, or -1 if the sheet is full. When added comes back true the sixteen
// bytes are still unset and the caller has to fill them. Descriptor flags are merged into an
// existing entry, never removed.
int ShaderPropertySheet::FindOrAddVector(Prismel::FastPropertyName name, SetFlags flags, uint32_t descriptorFlags, bool* added)
{
    *added = false;
    int index = (flags & kSetFlagNoLookup) ? -1 : FindPropertyIndex(name, kPropertyVector);
    if (index < 0)
    {
        index = AddNewPropertyUninitialized(name, kPropertyVector, 16, 0, descriptorFlags | ((flags & kSetFlagSRGB) ? kSRGBMark : 0u)).index;
        *added = index >= 0;
    }
    else
        m_Descs[index] |= descriptorFlags | ((flags & kSetFlagSRGB) ? kSRGBMark : 0u);
    return index;
}

// Converts x, y and z of a marked vector and leaves w as given, since alpha is not gamma encoded.
void ShaderPropertySheet::StoreVector(int index, const Vector4f& value)
{
    Vector4f v = value;
    if (IsPropertySRGB(index) && LinearColorSpace())
    {
        v.x = GammaToLinearSpace(v.x);
        v.y = GammaToLinearSpace(v.y);
        v.z = GammaToLinearSpace(v.z);
    }
    ValueAt<Vector4f>(GetPropertyOffset(index)) = v;
}

void ShaderPropertySheet::SetVector(Prismel::FastPropertyName name, const Vector4f& value, SetFlags flags)
{
    bool added;
    const int index = FindOrAddVector(name, flags, 0, &added);
    if (index >= 0)
        StoreVector(index, value);
}

void ShaderPropertySheet::SetMatrix(Prismel::FastPropertyName name, const Matrix4x4f& value, SetFlags flags)
{
    int index = (flags & kSetFlagNoLookup) ? -1 : FindPropertyIndex(name, kPropertyMatrix);
    if (index < 0)
        index = AddNewPropertyUninitialized(name, kPropertyMatrix, 64, 0, 0).index;
    if (index >= 0)
        memcpy(&ValueAt<uint8_t>(GetPropertyOffset(index)), value.GetPtr(), 64);
}

void ShaderPropertySheet::SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID id, SetFlags flags)
{
    int index = (flags & kSetFlagNoLookup) ? -1 : FindPropertyIndex(name, kPropertyBuffer);
    if (index < 0)
        index = AddNewPropertyUninitialized(name, kPropertyBuffer, 4, 0, 0).index;
    if (index >= 0)
        ValueAt<ComputeBufferID>(GetPropertyOffset(index)) = id;
}

// Changes one component and keeps the other three. A component outside 0 to 3 is turned away
// before the lookup, so it adds nothing to the sheet.
void ShaderPropertySheet::SetVectorIndexed(Prismel::FastPropertyName name, int component, float value, const Vector4f& defaultValue, SetFlags flags)
{
    if (component < 0 || component > 3)
        return;
    bool added;
    const int index = FindOrAddVector(name, flags, 0, &added);
    if (index < 0)
        return;
    // A new vector's bytes are unset; without the default, the three components not written below
    // would be garbage.
    if (added)
        StoreVector(index, defaultValue);
    // Component 3 is exempt, in line with StoreVector, which does not convert w.
    if (component < 3 && IsPropertySRGB(index) && LinearColorSpace())
        value = GammaToLinearSpace(value);
    (&ValueAt<Vector4f>(GetPropertyOffset(index)).x)[component] = value;
}

// The index belongs to the other sheet. For a vector that is new here, the stored value goes in
// while the entry is still unmarked, so a value already in linear form is not converted again; the
// marks follow afterwards.
void ShaderPropertySheet::CopyVectorPropertyFrom(const ShaderPropertySheet& other, int index)
{
    const Prismel::FastPropertyName name = other.m_Names[index];
    SetVector(name, other.GetValueAt<Vector4f>(other.GetPropertyOffset(index)), kSetFlagNone);
    const int here = FindPropertyIndex(name, kPropertyVector);
    if (here >= 0)
        m_Descs[here] |= other.m_Descs[index] & (kDescSRGB | kDescTextureAux);
}

// Writes count elements as raw bytes, without sRGB conversion, and returns the index or -1. The
// size is fixed when the array is first added. For an array of 4, a call with 10 writes the first
// 4, and a call with 2 replaces elements 0 and 1, leaves 2 and 3 alone and keeps the size at 4.
// Null data writes zeros.
int ShaderPropertySheet::SetArrayProperty(Prismel::FastPropertyName name, PropertyType type, const void* data, unsigned elementSize, unsigned count)
{
    if (count == 0)
        return -1;
    int index = FindPropertyIndex(name, type);
    if (index < 0)
    {
        // Capped before the entry is made, because the descriptor masks the count to its bit
        // field.
        if (count > kMaxArraySize)
        {
            WarningStringMsg("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).", name.GetName(), count, kMaxArraySize);
            count = kMaxArraySize;
        }
        index = AddNewPropertyUninitialized(name, type, elementSize * count, count, 0).index;
        if (index < 0)
            return -1;
    }
    else
    {
        int offset;
        unsigned size;
        GetPropertyOffsetAndArraySize(index, offset, size);
        // A property first set as a single value has array size 0 but room for one element.
        const unsigned n = size == 0 ? 1 : size;
        if (count > n)
        {
            WarningStringMsg("Property (%s) exceeds previous array size (%d vs %d). Cap to previous size.", name.GetName(), count, n);
            count = n;
        }
    }
    uint8_t* at = &ValueAt<uint8_t>(GetPropertyOffset(index));
    if (data != nullptr)
        memcpy(at, data, static_cast<size_t>(elementSize) * count);
    else
        memset(at, 0, static_cast<size_t>(elementSize) * count);
    return index;
}

// Fixes the size of an array ahead of its first use: SetArrayProperty does not grow an existing
// one, so reserving the largest count needed avoids later capping. An existing property is left
// untouched, and new elements hold garbage until set.
void ShaderPropertySheet::PreallocateArrayUninitialized(Prismel::FastPropertyName name, PropertyType type, unsigned count)
{
    if (count == 0 || FindPropertyIndex(name, type) >= 0)
        return;
    if (count > kMaxArraySize)
    {
        WarningStringMsg("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).", name.GetName(), count, kMaxArraySize);
        count = kMaxArraySize;
    }
    // Types other than float and vector are sized as matrices, so this suits only the three array
    // types.
    const unsigned element = type == kPropertyFloat ? 4 : type == kPropertyVector ? 16 : 64;
    AddNewPropertyUninitialized(name, type, element * count, count, 0);
}

// --- textures ---------------------------------------------------------------

void ShaderPropertySheet::InitTextureBlock(int offset, const Prismel::ParserTextureProperty* declaration)
{
    // The block starts as unset bytes. An index of -1 means no auxiliary is linked yet, which
    // SetTextureAuxValue relies on.
    TextureProperty& block = ValueAt<TextureProperty>(offset);
    block.texEnv = declaration != nullptr ? Prismel::TexEnv(*declaration) : Prismel::TexEnv();
    block.scaleOffsetIndex = -1;
    block.texelSizeIndex = -1;
    block.hdrDecodeIndex = -1;
}

// Adds a texture with all three auxiliaries and returns its byte offset, or -1. Auxiliaries are
// looked up by name, so a vector already held under such a name is reused and takes the default.
// The offset stays good through these additions, as new bytes go at the end.
int ShaderPropertySheet::AddTextureFromInfo(Prismel::FastPropertyName name, const Prismel::ParserTextureProperty* declaration)
{
    const int offset = AddNewPropertyUninitialized(name, kPropertyTexture, sizeof(TextureProperty), 0, 0).offset;
    if (offset < 0)
        return -1;
    InitTextureBlock(offset, declaration);
    // Scale 1 and offset 0 leave texture coordinates unchanged.
    SetTextureAuxValue(offset, name, kAuxScaleOffset, Vector4f(1, 1, 0, 0));
    SetTextureAuxValue(offset, name, kAuxTexelSize, Vector4f(1, 1, 1, 1));
    SetTextureAuxValue(offset, name, kAuxHDRDecode, GetTextureDecodeValues(0, 0));
    return offset;
}

int ShaderPropertySheet::GetOrCreateTextureProperty(Prismel::FastPropertyName name)
{
    const int offset = FindPropertyOffset(name, kPropertyTexture);
    return offset >= 0 ? offset : AddTextureFromInfo(name, nullptr);
}

// Unlike GetOrCreateTextureProperty, a new texture gets no auxiliary vectors here; they appear
// only if a later call sets one.
int ShaderPropertySheet::FindOrAddBareTexture(Prismel::FastPropertyName name)
{
    int offset = FindPropertyOffset(name, kPropertyTexture);
    if (offset < 0)
    {
        offset = AddNewPropertyUninitialized(name, kPropertyTexture, sizeof(TextureProperty), 0, 0).offset;
        if (offset >= 0)
            InitTextureBlock(offset, nullptr);
    }
    return offset;
}

// Finds or adds the vector and returns its place within the vector range, not in the whole sheet.
// With vectors starting at 3, sheet index 5 is returned as 2; a property of a lower type added
// later makes these 4 and 6, and 2 still fits. New vectors go at the end of the range, so earlier
// ones keep their numbers.
int ShaderPropertySheet::CreateTextureAuxPropertyUninitialized(Prismel::FastPropertyName textureName, const char* suffix)
{
    // The name is put together on the stack: a texture set on a sheet for
    // the first time (a blit material each frame) allocates nothing here.
    const char* base = textureName.GetName();
    const size_t baseLength = strlen(base), suffixLength = strlen(suffix);
    char stackText[128];
    std::string heapText;
    const char* text = stackText;
    // Strictly less, to leave room for the terminator: a base of 117 characters and the ten of
    // _TexelSize make 127 and just fit.
    if (baseLength + suffixLength < sizeof(stackText))
    {
        memcpy(stackText, base, baseLength);
        memcpy(stackText + baseLength, suffix, suffixLength + 1);
    }
    else
    {
        heapText = std::string(base) + suffix;
        text = heapText.c_str();
    }
    const Prismel::FastPropertyName auxName(text);
    bool added;
    const int index = FindOrAddVector(auxName, kSetFlagNone, kDescTextureAux, &added);
    return index < 0 ? -1 : index - m_TypeStart[kPropertyVector];
}

// Links the auxiliary on first use, then writes the value as given, without sRGB conversion. If
// the sheet is full the index stays -1 and the value is dropped.
void ShaderPropertySheet::SetTextureAuxValue(int textureOffset, Prismel::FastPropertyName name, int which, const Vector4f& value)
{
    // Treats the three index fields as an array, so they must stay adjacent and in the order of
    // the kAux numbers.
    int32_t auxIndex = (&GetTextureAt(textureOffset).scaleOffsetIndex)[which];
    if (auxIndex < 0)
    {
        auxIndex = CreateTextureAuxPropertyUninitialized(name, kAuxSuffix[which]);
        if (auxIndex < 0)
            return;
        // Adding may have moved the value buffer: reach the block through its offset again.
        (&ValueAt<TextureProperty>(textureOffset).scaleOffsetIndex)[which] = auxIndex;
    }
    ValueAt<Vector4f>(GetPropertyOffset(auxIndex + m_TypeStart[kPropertyVector])) = value;
}

// Sets the texture with its texel size and HDR decode values; scale and offset are not touched. A
// null or invalid ref unbinds the texture and puts back the defaults, so nothing of the previous
// one remains. The block is reached through its offset, since setting an auxiliary may move the
// buffer.
void ShaderPropertySheet::UpdateTextureInfo(int offset, Prismel::FastPropertyName name, const TextureRef* ref)
{
    if (ref != nullptr && ref->textureID.IsValid())
    {
        ValueAt<TextureProperty>(offset).texEnv.SetTextureInfo(ref->textureID, ref->dimension, name);
        SetTextureAuxValue(offset, name, kAuxTexelSize, ref->texelSize);
        SetTextureAuxValue(offset, name, kAuxHDRDecode, ref->hdrDecode);
    }
    else
    {
        ValueAt<TextureProperty>(offset).texEnv.SetTextureInfo(TextureID(), 0, name);
        SetTextureAuxValue(offset, name, kAuxTexelSize, Vector4f(1, 1, 1, 1));
        SetTextureAuxValue(offset, name, kAuxHDRDecode, GetTextureDecodeValues(0, 0));
    }
}

void ShaderPropertySheet::UpdateTextureST(int offset, Prismel::FastPropertyName name, float scaleX, float scaleY, float offsetX, float offsetY)
{
    const float kSnap = 1e-6F;
    // Snaps only when both parts are close: (1.0000005, 1) becomes (1, 1), but (1.0000005, 2) is
    // kept. Since ComputeHash works on bytes, tiny differences, or -0 against 0 in both offsets,
    // would otherwise give different hashes.
    if (std::fabs(scaleX - 1.0F) <= kSnap && std::fabs(scaleY - 1.0F) <= kSnap)
        scaleX = scaleY = 1.0F;
    if (std::fabs(offsetX) <= kSnap && std::fabs(offsetY) <= kSnap)
        offsetX = offsetY = 0.0F;
    SetTextureAuxValue(offset, name, kAuxScaleOffset, Vector4f(scaleX, scaleY, offsetX, offsetY));
}

void ShaderPropertySheet::SetTextureFromTextureRef(Prismel::FastPropertyName name, const TextureRef* ref)
{
    const int offset = GetOrCreateTextureProperty(name);
    if (offset >= 0)
        UpdateTextureInfo(offset, name, ref);
}

// Gathers what a sheet needs from a texture. The flag picks the ID and the matching size together:
// the texture's own ID with its GPU size, or the unscaled ID with its data size. A null texture
// gives a default ref.
TextureRef ShaderPropertySheet::MakeTextureRef(const Texture* texture, bool useOwnTextureID)
{
    TextureRef ref;
    if (texture == nullptr)
        return ref;
    ref.textureID = useOwnTextureID ? texture->GetTextureID() : texture->GetUnscaledTextureID();
    ref.dimension = texture->GetDimension();
    const int width = useOwnTextureID ? texture->GetGPUWidth() : texture->GetDataWidth();
    const int height = useOwnTextureID ? texture->GetGPUHeight() : texture->GetDataHeight();
    ref.texelSize = Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(), static_cast<float>(width), static_cast<float>(height));
    ref.hdrDecode = GetTextureDecodeValues(texture->GetUsageMode(), texture->GetActiveTextureColorSpace());
    return ref;
}

void ShaderPropertySheet::SetTexture(Prismel::FastPropertyName name, const Texture* texture)
{
    const TextureRef ref = MakeTextureRef(texture, true);
    SetTextureFromTextureRef(name, &ref);
}

// The texture goes first because that call creates the property; the offset is then looked up and
// is -1 only if the sheet was full.
void ShaderPropertySheet::SetTextureWithPlacement(Prismel::FastPropertyName name, const Texture* texture, const Vector2f& scale,
    const Vector2f& offset)
{
    SetTexture(name, texture);
    const int at = FindPropertyOffset(name, kPropertyTexture);
    if (at >= 0)
        UpdateTextureST(at, name, scale.x, scale.y, offset.x, offset.y);
}

void ShaderPropertySheet::SetTextureUnscaled(Prismel::FastPropertyName name, const Texture* texture, const Vector2f& scale,
    const Vector2f& offset)
{
    const TextureRef ref = MakeTextureRef(texture, false);
    SetTextureFromTextureRef(name, &ref);
    const int at = FindPropertyOffset(name, kPropertyTexture);
    if (at >= 0)
        UpdateTextureST(at, name, scale.x, scale.y, offset.x, offset.y);
}

// Only the scale and offset vector is left out: UpdateTextureInfo still creates the texel size and
// HDR decode vectors.
void ShaderPropertySheet::SetTextureWithNoScaleAndOffset(Prismel::FastPropertyName name, const Texture* texture)
{
    const int offset = FindOrAddBareTexture(name);
    if (offset < 0)
        return;
    const TextureRef ref = MakeTextureRef(texture, true);
    UpdateTextureInfo(offset, name, &ref);
}

// For a bare texture ID with no Texture object to ask: the caller supplies the sizes, the
// dimension is taken as 2D and the HDR decode values are the defaults.
void ShaderPropertySheet::SetTextureWithExplicitSize(Prismel::FastPropertyName name, TextureID id, int width, int height, float texelWidth,
    float texelHeight)
{
    const int offset = GetOrCreateTextureProperty(name);
    if (offset < 0)
        return;
    if (id.IsValid())
    {
        ValueAt<TextureProperty>(offset).texEnv.SetTextureInfo(id, kTexDim2D, name);
        SetTextureAuxValue(offset, name, kAuxTexelSize, Vector4f(texelWidth, texelHeight, static_cast<float>(width), static_cast<float>(height)));
    }
    else
    {
        ValueAt<TextureProperty>(offset).texEnv.SetTextureInfo(TextureID(), 0, name);
        SetTextureAuxValue(offset, name, kAuxTexelSize, Vector4f(1, 1, 1, 1));
    }
    SetTextureAuxValue(offset, name, kAuxHDRDecode, GetTextureDecodeValues(0, 0));
}

// Replaces the binding alone. Auxiliaries from an earlier call on the same name keep their old
// values.
void ShaderPropertySheet::SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName name, TextureID id, TextureDimension dimension)
{
    const int offset = FindOrAddBareTexture(name);
    if (offset >= 0)
        ValueAt<TextureProperty>(offset).texEnv.SetTextureInfo(id, dimension, name);
}

void ShaderPropertySheet::SetTextureScaleAndOffset(Prismel::FastPropertyName name, const Vector2f& scale, const Vector2f& offset)
{
    const int at = GetOrCreateTextureProperty(name);
    if (at >= 0)
        UpdateTextureST(at, name, scale.x, scale.y, offset.x, offset.y);
}

void ShaderPropertySheet::SetTextureScaleAndOffsetIndexed(Prismel::FastPropertyName name, int component, float value)
{
    const int at = GetOrCreateTextureProperty(name);
    if (at < 0 || component < 0 || component > 3)
        return;
    // Components 0 and 1 are the scale, 2 and 3 the offset. The whole vector is written back, so
    // snapping applies to the merged result.
    Vector4f st = GetTextureScaleOffsetAt(at);
    (&st.x)[component] = value;
    UpdateTextureST(at, name, st.x, st.y, st.z, st.w);
}

// Stores the block with its indices as they are, and those count within this sheet's vectors. A
// block from another sheet must have them set to -1 first.
void ShaderPropertySheet::SetTextureProperty(Prismel::FastPropertyName name, const TextureProperty& value)
{
    const TextureProperty copy = value; // value may live in this sheet's buffer
    const int offset = GetOrCreateTextureProperty(name);
    if (offset >= 0)
        ValueAt<TextureProperty>(offset) = copy;
}

// Copies the texture and those auxiliaries the source has linked. Does nothing when the source
// lacks the texture.
void ShaderPropertySheet::CopyTextureWithAuxiliaryPropertiesFrom(Prismel::FastPropertyName name, const ShaderPropertySheet& other)
{
    const int otherOffset = other.FindPropertyOffset(name, kPropertyTexture);
    if (otherOffset < 0)
        return;
    const TextureProperty source = other.GetTextureAt(otherOffset);
    TextureProperty copy = source;
    // The source's indices would point at unrelated vectors here. The copied block stays unlinked,
    // and the next SetTextureAuxValue finds the vectors again by name.
    copy.scaleOffsetIndex = copy.texelSizeIndex = copy.hdrDecodeIndex = -1;
    SetTextureProperty(name, copy);
    const int32_t indices[3] = { source.scaleOffsetIndex, source.texelSizeIndex, source.hdrDecodeIndex };
    for (int32_t i : indices)
        if (i != -1)
            CopyVectorPropertyFrom(other, i + other.m_TypeStart[kPropertyVector]);
}

// --- whole sheet --------------------------------------------------------------

void ShaderPropertySheet::ComputeHash()
{
    const int n = GetPropertyCount();
    if (n == 0)
    {
        m_Hash = m_LayoutHash = 0;
        return;
    }
    // Each hash seeds the next: names, then descriptors, then values. Sheets with the same layout
    // but different values thus share m_LayoutHash and differ in m_Hash. Insertion order matters,
    // because it decides the order of names and the offsets.
    const uint32_t h = MurmurHash2A(m_Names.data(), 4u * n, kHashSeed);
    m_LayoutHash = MurmurHash2A(m_Descs.data(), 4u * n, h);
    m_Hash = MurmurHash2A(m_ValueBuffer.data(), m_ValueBuffer.size(), m_LayoutHash);
}

unsigned ShaderPropertySheet::GetSerializeSize() const
{
    // The 32 bytes are 24 for the bounds and 8 for the two hashes; each property adds a 4-byte
    // name and a 4-byte descriptor. One float and one vector give 20 + 16 + 32 = 68.
    return static_cast<unsigned>(m_ValueBuffer.size()) + 8u * GetPropertyCount() + 32u;
}

// Writes bounds, names, descriptors, values and the two hashes, in that order. The buffer must
// hold GetSerializeSize() bytes. The hashes go out as they stand, so ComputeHash has to come
// before this if they are to match.
void ShaderPropertySheet::SerializeTo(uint8_t* buffer) const
{
    const unsigned n = GetPropertyCount();
    memcpy(buffer, m_TypeStart, 24);
    // An empty sheet's arrays have no storage: copying from null is undefined even for no bytes.
    if (n != 0)
    {
        memcpy(buffer + 24, m_Names.data(), 4 * n);
        memcpy(buffer + 24 + 4 * n, m_Descs.data(), 4 * n);
    }
    if (!m_ValueBuffer.empty())
        memcpy(buffer + 24 + 8 * n, m_ValueBuffer.data(), m_ValueBuffer.size());
    uint8_t* tail = buffer + 24 + 8 * n + m_ValueBuffer.size();
    memcpy(tail, &m_Hash, 4);
    memcpy(tail + 4, &m_LayoutHash, 4);
}

// Makes the sheet a view of the buffer instead of copying it, so the buffer must stay alive and
// unchanged while the sheet uses it. On failure the sheet is left empty.
bool ShaderPropertySheet::SerializeFromExternal(uint8_t* buffer, unsigned size)
{
    Clear(false);
    int32_t bounds[kPropertyTypeCount + 1];
    if (size < 32)
        return false;
    memcpy(bounds, buffer, sizeof(bounds));
    // Held in 64 bits so that 8 * n below cannot wrap to a small number and pass the size check.
    const uint64_t n = static_cast<uint32_t>(bounds[kPropertyTypeCount]);
    bool ordered = bounds[0] == 0;
    for (int t = 0; t < kPropertyTypeCount && ordered; t++)
        ordered = bounds[t] <= bounds[t + 1];
    // The byte form comes from SerializeTo in this process; a buffer that
    // cannot hold what it declares is refused rather than read past.
    if (!ordered || 32 + 8 * n > size)
    {
        ErrorString("Property sheet byte form is shorter than its header declares");
        return false;
    }
    memcpy(m_TypeStart, bounds, sizeof(bounds));
    Prismel::FastPropertyName* names = reinterpret_cast<Prismel::FastPropertyName*>(buffer + 24);
    uint32_t* descs = reinterpret_cast<uint32_t*>(buffer + 24 + 4 * n);
    m_Names.assign_external(names, names + n);
    m_Descs.assign_external(descs, descs + n);
    // The value bytes are whatever lies between the descriptors and the last 8 bytes, so size must
    // be the exact serialized length. For 68 bytes and two properties, names start at 24,
    // descriptors at 32, values at 40 and hashes at 60.
    m_ValueBuffer.assign_external(buffer + 24 + 8 * n, buffer + size - 8);
    memcpy(&m_Hash, buffer + size - 8, 4);
    memcpy(&m_LayoutHash, buffer + size - 4, 4);
    return true;
}

// Blends the floats and vectors listed in from and writes them into this sheet; other types are
// not blended. A property that to lacks counts as zero: a = 2 with t = 0.25 gives 1.5. t is not
// clamped.
void ShaderPropertySheet::LerpProperties(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t)
{
    for (int i = from.m_TypeStart[kPropertyFloat]; i < from.m_TypeStart[kPropertyFloat + 1]; i++)
    {
        const Prismel::FastPropertyName name = from.m_Names[i];
        const float a = from.GetValueAt<float>(from.GetPropertyOffset(i));
        const int j = to.FindPropertyIndex(name, kPropertyFloat);
        const float b = j >= 0 ? to.GetValueAt<float>(to.GetPropertyOffset(j)) : 0.0F;
        float r = (1.0F - t) * a + t * b;
        // The blend ran on stored, linear values, but SetFloat converts a marked value from gamma.
        // Going back to gamma first cancels that, so the blended value is not converted twice.
        if (from.IsPropertySRGB(i))
        {
            if (LinearColorSpace())
                r = LinearToGammaSpace(r);
            SetFloat(name, r, kSetFlagSRGB);
        }
        else
            SetFloat(name, r, kSetFlagNone);
    }
    for (int i = from.m_TypeStart[kPropertyVector]; i < from.m_TypeStart[kPropertyVector + 1]; i++)
    {
        const Prismel::FastPropertyName name = from.m_Names[i];
        const Vector4f a = from.GetValueAt<Vector4f>(from.GetPropertyOffset(i));
        const int j = to.FindPropertyIndex(name, kPropertyVector);
        const Vector4f b = j >= 0 ? to.GetValueAt<Vector4f>(to.GetPropertyOffset(j)) : Vector4f(0, 0, 0, 0);
        Vector4f r((1.0F - t) * a.x + t * b.x, (1.0F - t) * a.y + t * b.y, (1.0F - t) * a.z + t * b.z, (1.0F - t) * a.w + t * b.w);
        if (from.IsPropertySRGB(i))
        {
            // Only x, y and z go back to gamma, matching StoreVector, which leaves w alone.
            if (LinearColorSpace())
            {
                r.x = LinearToGammaSpace(r.x);
                r.y = LinearToGammaSpace(r.y);
                r.z = LinearToGammaSpace(r.z);
            }
            SetVector(name, r, kSetFlagSRGB);
        }
        else
            SetVector(name, r, kSetFlagNone);
    }
}
