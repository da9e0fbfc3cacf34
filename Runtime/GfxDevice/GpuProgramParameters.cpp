/*
 * Collects the inputs of a GPU program while it is being built, then turns property sheets into
 * the flat byte buffer described in the header. The Add calls fill the lists, after which
 * UpdateParamBufferSize must sort each value list into floats, vectors and matrices: the prepare
 * and size methods know a parameter's group only from its position and those counts. PrepareValues
 * and PrepareOverridingValues share PrepareSection for the value part and write textures and
 * buffers themselves. GetPreparedValuesSize and ApplyTextureParameters step over the same bytes,
 * so a change to the layout has to be made in the writers and the readers together.
 */
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Shaders/ShaderImpl/ShaderPropertyLookup.h"

void PropertyNamesSet::insert(uint32_t nameIndex)
{
    // A pass's programs name a few properties each: room for several at
    // once spares a pass build growing the list one name at a time.
    if (m_Names.capacity() == 0)
        m_Names.reserve(8);
    // The binary search finds the first name not below the new one, which is both the duplicate
    // check and the place that keeps the list sorted: 5 goes before 9 in {1, 9}, and a second 5
    // finds itself and is dropped.
    std::vector<uint32_t>::iterator it = std::lower_bound(m_Names.begin(), m_Names.end(), nameIndex);
    if (it == m_Names.end() || *it != nameIndex)
        m_Names.insert(it, nameIndex);
}

GpuProgramParameters::GpuProgramParameters()
    : m_ValueParams(kMemGfxDevice)
    , m_BufferParams(kMemGfxDevice)
{
}

void GpuProgramParameters::AddName(const Prismel::FastPropertyName& name, PropertyNamesSet* names)
{
    // Built-in names are kept out of the set because it lists user properties only; a null set
    // means the caller does not want the names.
    if (names != nullptr && !name.IsBuiltin())
        names->insert(name.index);
}

void GpuProgramParameters::AddValue(int cbIndex, const ValueParameter& param)
{
    // Any negative index means a loose parameter outside the constant buffers. Other indices are
    // not range-checked, so the buffer must already exist through AddConstantBuffer or
    // SetConstantBufferCount.
    if (cbIndex < 0)
        m_ValueParams.push_back(param);
    else
        m_ConstantBuffers[cbIndex].valueParams.push_back(param);
}

void GpuProgramParameters::AddVectorParam(const char* name, int gpuIndex, int arraySize, ShaderParamType type, int columnCount,
    int cbIndex, PropertyNamesSet* names)
{
    // The size 0 passes: it is a parameter that is not an array, and the later steps count it as
    // one element.
    if (arraySize < 0 || arraySize > kMaxValueArraySize)
        return;
    // Vectors and floats have the row count 1 and no flags; Group relies on this to put them ahead
    // of matrices with more rows, and tells floats by the column count 1.
    ValueParameter p = { Prismel::FastPropertyName(name), gpuIndex, arraySize, type, 1, static_cast<uint8_t>(columnCount), 0 };
    AddName(p.name, names);
    AddValue(cbIndex, p);
}

void GpuProgramParameters::AddMatrixParamWithFlags(const char* name, int gpuIndex, int arraySize, ShaderParamType type, int rowCount,
    int columnCount, int cbIndex, uint8_t flags, PropertyNamesSet* names)
{
    if (arraySize < 0 || arraySize > kMaxValueArraySize)
        return;
    // The buffer by its place in this program's list: packing its name and
    // size into one word would let two buffers share a code.
    const int cbCode = cbIndex < 0 ? 0 : cbIndex + 1;
    // The code is 0 for a loose matrix and the buffer index plus 1 otherwise, so buffer 0 gives 1
    // and stays distinct from loose. A matrix taken here as a built-in gets neither a value
    // parameter nor an entry in the names set.
    if (m_BuiltinParams.CheckMatrixParam(name, gpuIndex, rowCount, columnCount, cbCode, (flags & kVectorizedMatrixFlag) != 0))
        return;
    ValueParameter p = { Prismel::FastPropertyName(name), gpuIndex, arraySize, type, static_cast<uint8_t>(rowCount),
                         static_cast<uint8_t>(columnCount), flags };
    AddName(p.name, names);
    AddValue(cbIndex, p);
}

void GpuProgramParameters::AddTextureParam(const char* name, int gpuIndex, int samplerIndex, TextureDimension dim, PropertyNamesSet* names)
{
    TextureParameter p = { Prismel::FastPropertyName(name), gpuIndex, samplerIndex, dim };
    AddName(p.name, names);
    // Textures are never sorted, so the prepared texture section follows the order in which they
    // were added.
    m_TextureParams.push_back(p);
}

void GpuProgramParameters::AddBufferParam(const char* name, int gpuIndex, PropertyNamesSet* names, int extra0, int extra1)
{
    BufferParameter p = { Prismel::FastPropertyName(name), gpuIndex, extra0, extra1 };
    AddName(p.name, names);
    // The position in this list is the index written in front of the buffer's value in the
    // prepared buffer, so the order must stay fixed while prepared bytes are in use.
    m_BufferParams.push_back(p);
}

void GpuProgramParameters::AddImageParam(const char* name, int gpuIndex, PropertyNamesSet* names)
{
    ImageParameter p = { Prismel::FastPropertyName(name), gpuIndex };
    AddName(p.name, names);
    // Images are only recorded here; the prepared buffer has no section for them.
    m_ImageParams.push_back(p);
}

int GpuProgramParameters::AddConstantBuffer(const char* name, int size)
{
    m_ConstantBuffers.push_back(ConstantBuffer());
    m_ConstantBuffers.back().name = Prismel::FastPropertyName(name);
    m_ConstantBuffers.back().size = size;
    // The index returned is the cbIndex the value Add calls take. Adding a buffer can move the
    // earlier ones in memory, so hold on to the index and not to a reference from
    // GetConstantBuffer.
    return static_cast<int>(m_ConstantBuffers.size()) - 1;
}

const GpuProgramParameters::TextureParameter* GpuProgramParameters::FindTextureParam(const Prismel::FastPropertyName& name, TextureDimension dim) const
{
    // Name and dimension must both match, as one name may be declared with several dimensions. The
    // pointer returned goes stale once another texture is added.
    for (const TextureParameter& t : m_TextureParams)
        if (t.name == name && t.dim == dim)
            return &t;
    return nullptr;
}

void GpuProgramParameters::Group(ValueParameterArray& params, int& floats, int& vectors, int& matrices)
{
    // The order decides the index each value gets in the prepared bytes. Parameters with equal
    // rows, columns and matrix flag may end up in either order, since std::sort is not stable, so
    // readers must map indices through the sorted list and not through the order of adding.
    std::sort(params.begin(), params.end(), [](const ValueParameter& a, const ValueParameter& b) {
        if (a.rowCount != b.rowCount)
            return a.rowCount < b.rowCount;
        if (a.colCount != b.colCount)
            return a.colCount < b.colCount;
        return (a.flags & kMatrixFlag) < (b.flags & kMatrixFlag);
    });
    // One pass over the sorted list cuts it in three: one-column values first, then everything up
    // to the first matrix, then the rest. Two floats, one vector and one matrix give the counts 2,
    // 1 and 1.
    size_t i = 0;
    while (i < params.size() && params[i].colCount == 1 && !(params[i].flags & kMatrixFlag))
        i++;
    floats = static_cast<int>(i);
    while (i < params.size() && !(params[i].flags & kMatrixFlag))
        i++;
    vectors = static_cast<int>(i) - floats;
    matrices = static_cast<int>(params.size() - i);
}

int GpuProgramParameters::EstimateSize(const ValueParameterArray& params)
{
    // Starts at 4 for the section's end header.
    int size = 4;
    for (const ValueParameter& p : params)
    {
        const int n = std::max(p.arraySize, 1);
        // Every matrix takes 64 bytes and every vector of two or more columns 16, whatever its
        // real shape, matching kGroupElementBytes. A vector array of 4 adds 4 + 16 * 4 = 68.
        const int element = (p.flags & kMatrixFlag) ? 64 : p.colCount == 1 ? 4 : 16;
        size += 4 + element * n;
    }
    return size;
}

void GpuProgramParameters::UpdateParamBufferSize()
{
    // Has to run again after parameters are added, or the counts no longer fit the lists; with the
    // initial counts of 0, PrepareSection would treat every value as a matrix.
    Group(m_ValueParams, m_FloatCount, m_VectorCount, m_MatrixCount);
    int size = EstimateSize(m_ValueParams);
    for (ConstantBuffer& cb : m_ConstantBuffers)
    {
        Group(cb.valueParams, cb.floatCount, cb.vectorCount, cb.matrixCount);
        size += EstimateSize(cb.valueParams);
    }
    // The last 8 bytes are the texture count and the closing -1. The sum is used only to reserve
    // memory, so it may exceed what is written, as it does for buffers, which take 8 bytes each,
    // and for constant buffers that are skipped.
    size += 12 * static_cast<int>(m_TextureParams.size()) + 20 * static_cast<int>(m_BufferParams.size()) + 8;
    m_ValuesSize = size;
}

namespace
{
    template<typename T>
    void Append(dynamic_array<uint8_t>& out, const T& value)
    {
        const size_t at = out.size();
        out.resize_uninitialized(at + sizeof(T));
        // Copying bytes avoids any alignment demand on the position in out, but T must be a plain
        // type without pointers to own.
        memcpy(&out[at], &value, sizeof(T));
    }

    void AppendHeader(dynamic_array<uint8_t>& out, int16_t index, int16_t count)
    {
        Append(out, index);
        Append(out, count);
    }
}

namespace
{
    // Values that may differ at a later replay: global and built-in values,
    // and values no sheet held (a later sheet may hold them).
    bool IsPatchableSource(int source)
    {
        return source == Prismel::shaderprops::kPropertySourceGlobal || source == Prismel::shaderprops::kPropertySourceBuiltin ||
               source == Prismel::shaderprops::kPropertySourceDefault;
    }

    int GroupOf(size_t i, int floats, int vectors)
    {
        // With 2 floats and 1 vector, positions 0 and 1 give group 0, position 2 gives 1 and
        // position 3 gives 2.
        return static_cast<int>(i) < floats ? 0 : static_cast<int>(i) < floats + vectors ? 1 : 2;
    }

    const size_t kGroupElementBytes[3] = { 4, 16, 64 };
}

void GpuProgramParameters::PrepareSection(const ValueParameterArray& params, int floats, int vectors, const ShaderPropertySheet* local,
    const ShaderPropertySheet* global, dynamic_array<uint8_t>& out, bool onlyLocal, uint32_t baseOffset, GfxPatchInfo* patches)
{
    for (size_t i = 0; i < params.size(); i++)
    {
        const ValueParameter& p = params[i];
        const int group = GroupOf(i, floats, vectors);
        // The index restarts at 0 in each group: with 2 floats and 1 vector, the first matrix sits
        // at position 3 and gets the index 0.
        const int indexInGroup = group == 0 ? static_cast<int>(i) : group == 1 ? static_cast<int>(i) - floats : static_cast<int>(i) - floats - vectors;
        const size_t elementBytes = kGroupElementBytes[group];
        const int n = std::max(p.arraySize, 1);
        Prismel::shaderprops::PropertyLocation location;
        const void* values;
        int count;
        if (group == 0)
        {
            const Prismel::shaderprops::PropertyValues<float> v = Prismel::shaderprops::GetFloat(local, global, p.name, location);
            values = v.values;
            count = v.count;
        }
        else if (group == 1)
        {
            const Prismel::shaderprops::PropertyValues<Vector4f> v = Prismel::shaderprops::GetVector(local, global, p.name, location);
            values = v.values;
            count = v.count;
        }
        else
        {
            const Prismel::shaderprops::PropertyValues<Matrix4x4f> v = Prismel::shaderprops::GetMatrix(local, global, p.name, location);
            values = v.values;
            count = v.count;
        }
        // A parameter the sheet leaves alone keeps its place with no elements,
        // so a reader can tell the groups apart by the rising indices.
        if (onlyLocal && location.source != Prismel::shaderprops::kPropertySourceLocal)
        {
            AppendHeader(out, static_cast<int16_t>(indexInGroup), 0);
            continue;
        }
        AppendHeader(out, static_cast<int16_t>(indexInGroup), static_cast<int16_t>(n));
        // A single value reports the count 0; elements the property lacks stay zero.
        const int copy = std::min(n, std::max(count, 1));
        // The offset is taken after the header, so a patch points at the values themselves. It is
        // an offset and not a pointer because out may move when it grows.
        const size_t at = out.size();
        out.resize_initialized(at + elementBytes * n, 0);
        memcpy(&out[at], values, elementBytes * copy);
        if (patches != nullptr && IsPatchableSource(location.source))
        {
            GfxPatch patch;
            // A value found in no sheet has no position to record, so -1 marks it and the name is
            // what identifies it.
            patch.location = location.source == Prismel::shaderprops::kPropertySourceDefault ? -1 : location.index;
            patch.name = p.name;
            patch.dataOffset = static_cast<uint32_t>(at) + baseOffset;
            patch.elementCount = static_cast<uint16_t>(n);
            // Adding the group number needs the float, vector and matrix patch kinds to follow
            // each other in that order in GfxPatchKind.
            patches->AddPatch(static_cast<GfxPatchKind>(kGfxPatchFloat + group), patch);
        }
    }
    // Real indices start at 0, so -1 cannot be taken for another parameter.
    AppendHeader(out, -1, 0);
}

void GpuProgramParameters::PrepareValues(const ShaderPropertySheet* local, const ShaderPropertySheet* global, dynamic_array<uint8_t>& out,
    uint32_t baseOffset, GfxPatchInfo* patches, bool* missingTexture) const
{
    // Callers may have no sheet of one kind; the lookups read an empty one then.
    static const ShaderPropertySheet s_EmptySheet(kMemShader);
    if (local == nullptr)
        local = &s_EmptySheet;
    if (global == nullptr)
        global = &s_EmptySheet;
    // Cleared first so that a value left from an earlier call does not survive.
    if (missingTexture != nullptr)
        *missingTexture = false;
    const uint32_t patchBase = baseOffset;
    // Bytes already in out stay in front of the new ones and count towards the patch offsets.
    out.reserve(out.size() + m_ValuesSize);
    PrepareSection(m_ValueParams, m_FloatCount, m_VectorCount, local, global, out, false, patchBase, patches);
    for (const ConstantBuffer& cb : m_ConstantBuffers)
    {
        if (cb.skipValues)
            AppendHeader(out, -1, 0);
        else
            PrepareSection(cb.valueParams, cb.floatCount, cb.vectorCount, local, global, out, false, patchBase, patches);
    }

    Append(out, static_cast<int32_t>(m_TextureParams.size()));
    for (const TextureParameter& t : m_TextureParams)
    {
        GfxTextureParam param;
        param.gpuIndex = t.gpuIndex;
        param.samplerIndex = t.samplerIndex;
        Prismel::shaderprops::PropertyLocation location;
        // A texture found nowhere still gets its entry below, which keeps the count written above
        // correct and every entry 12 bytes long.
        Prismel::shaderprops::GetTexEnv(local, global, t.name, t.dim, location)->PrepareData(t.gpuIndex, t.samplerIndex, &param);
        if (patches != nullptr && location.source == Prismel::shaderprops::kPropertySourceDefault)
        {
            if (missingTexture != nullptr)
                *missingTexture = true;
        }
        else if (patches != nullptr && IsPatchableSource(location.source))
        {
            GfxPatch patch;
            patch.location = location.index;
            patch.name = t.name;
            // For a built-in texture the name is rebuilt from the location the lookup reported,
            // tagged as a built-in texture, in place of the parameter's own name.
            if (location.source == Prismel::shaderprops::kPropertySourceBuiltin)
                patch.name.index = location.index | Prismel::FastPropertyName::kBuiltinTexEnv;
            // Must be read before the entry is appended: the current end of out is where the entry
            // will start.
            patch.dataOffset = static_cast<uint32_t>(out.size()) + patchBase;
            patch.elementCount = 1;
            patch.gpuIndex = static_cast<int16_t>(t.gpuIndex);
            patch.samplerIndex = static_cast<int16_t>(t.samplerIndex);
            patches->AddPatch(kGfxPatchTexture, patch);
        }
        Append(out, param);
    }

    for (size_t j = 0; j < m_BufferParams.size(); j++)
    {
        Append(out, static_cast<int32_t>(j));
        Prismel::shaderprops::PropertyLocation location;
        // The index is already written at this point, so the patch offset below lands on the value
        // and not on the index.
        const ComputeBufferID id = *Prismel::shaderprops::GetComputeBuffer(local, global, m_BufferParams[j].name, location);
        if (patches != nullptr && IsPatchableSource(location.source))
        {
            GfxPatch patch;
            patch.location = location.source == Prismel::shaderprops::kPropertySourceDefault ? -1 : location.index;
            patch.name = m_BufferParams[j].name;
            patch.dataOffset = static_cast<uint32_t>(out.size()) + patchBase;
            patch.elementCount = 1;
            patches->AddPatch(kGfxPatchBuffer, patch);
        }
        Append(out, static_cast<int32_t>(id.m_ID));
    }
    Append(out, static_cast<int32_t>(-1));
}

void GpuProgramParameters::PrepareOverridingValues(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& out) const
{
    static const ShaderPropertySheet s_NoGlobals(kMemShader);
    // With an empty global sheet and onlyLocal set, a value counts only when the lookup reports
    // the sheet itself as its source; built-in values and defaults become entries with 0 elements.
    PrepareSection(m_ValueParams, m_FloatCount, m_VectorCount, &sheet, &s_NoGlobals, out, true, 0, nullptr);
    for (const ConstantBuffer& cb : m_ConstantBuffers)
    {
        if (cb.skipValues)
            AppendHeader(out, -1, 0);
        else
            PrepareSection(cb.valueParams, cb.floatCount, cb.vectorCount, &sheet, &s_NoGlobals, out, true, 0, nullptr);
    }
    // The number of textures is known only after the loop, so a 0 holds the place and is
    // overwritten through its offset, which stays valid if out moves.
    const size_t countAt = out.size();
    Append(out, static_cast<int32_t>(0));
    int32_t textures = 0;
    for (const TextureParameter& t : m_TextureParams)
    {
        Prismel::shaderprops::PropertyLocation location;
        const Prismel::TexEnv* env = Prismel::shaderprops::GetTexEnv(&sheet, &s_NoGlobals, t.name, t.dim, location);
        // Skipped textures leave no gap, since each entry carries its own gpuIndex and
        // samplerIndex.
        if (location.source != Prismel::shaderprops::kPropertySourceLocal)
            continue;
        GfxTextureParam param;
        param.gpuIndex = t.gpuIndex;
        param.samplerIndex = t.samplerIndex;
        env->PrepareData(t.gpuIndex, t.samplerIndex, &param);
        Append(out, param);
        textures++;
    }
    memcpy(&out[countAt], &textures, sizeof(textures));
    for (size_t j = 0; j < m_BufferParams.size(); j++)
    {
        Prismel::shaderprops::PropertyLocation location;
        const ComputeBufferID* id = Prismel::shaderprops::GetComputeBuffer(&sheet, &s_NoGlobals, m_BufferParams[j].name, location);
        if (location.source != Prismel::shaderprops::kPropertySourceLocal)
            continue;
        // The index is the position among all buffer parameters, not among those written, so a
        // reader can tell which ones were left out.
        Append(out, static_cast<int32_t>(j));
        Append(out, static_cast<int32_t>(id->m_ID));
    }
    Append(out, static_cast<int32_t>(-1));
}

namespace
{
    // Steps over one value section of PrepareValues: every parameter has its
    // entry, in group order, and the end header follows.
    size_t PreparedSectionSize(const uint8_t* at, size_t parameters, int floats, int vectors)
    {
        // Only the element count is read from each header; the element size comes from the
        // position. One float and one vector array of 4 give (4 + 4) + (4 + 64) + 4 = 80 bytes.
        size_t size = 0;
        for (size_t i = 0; i < parameters; i++)
        {
            int16_t header[2];
            memcpy(header, at + size, sizeof(header));
            size += 4 + kGroupElementBytes[GroupOf(i, floats, vectors)] * static_cast<size_t>(header[1]);
        }
        return size + 4;
    }
}

size_t GpuProgramParameters::GetPreparedValuesSize(const uint8_t* buffer) const
{
    // The parameters must be grouped as they were when the bytes were made, because the group
    // sizes are taken from the current counts.
    size_t size = PreparedSectionSize(buffer, m_ValueParams.size(), m_FloatCount, m_VectorCount);
    for (const ConstantBuffer& cb : m_ConstantBuffers)
        size += cb.skipValues ? 4 : PreparedSectionSize(buffer + size, cb.valueParams.size(), cb.floatCount, cb.vectorCount);
    int32_t textures;
    memcpy(&textures, buffer + size, sizeof(textures));
    size += 4 + sizeof(GfxTextureParam) * static_cast<size_t>(textures);
    // Buffers are counted from the parameter list and not read from the bytes, which fits
    // PrepareValues, as it writes an index and a value for every one of them.
    return size + 8 * m_BufferParams.size() + 4;
}

const uint8_t* ApplyTextureParameters(const uint8_t* buffer, GfxDevice& device, ShaderType shaderType)
{
    int32_t count;
    memcpy(&count, buffer, sizeof(count));
    // The entries are handed over in place, without a copy, so the bytes must stay valid during
    // the call. A count of 0 makes no device call but still steps over the 4 bytes of the count.
    if (count != 0)
        device.SetTextures(shaderType, count, reinterpret_cast<const GfxTextureParam*>(buffer + 4));
    return buffer + 4 + 12 * count;
}
