/*
 * Decodes one GPU program record from bytes into a sub-program. Both loaders end in ReadRecord,
 * which walks the fields in stored order with one BlobCursor: stamp, type, three skipped words,
 * keywords, code, channel bindings, parameter blocks and resource bindings. The stream holds no
 * offsets, so a field left out or read out of order shifts everything after it. The cursor
 * remembers a failed read, which lets callers read several words and test Ok once before using
 * them.
 */
#include "Runtime/Shaders/GpuProgramBlob.h"
#include <cstring>
#include <memory>
#include <string>
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"

namespace
{
    // Texture extra word: bits 0-7 dimension, 8-31 sampler slot (all ones: none).
    enum : uint32_t { kNoSamplerSlot = 0xFFFFFFu };
    // The dimension range is inclusive, 2 to 6. Sources run from 0 to 31, one bit each in a 32-bit
    // mask.
    enum { kMinTextureDimension = 2, kMaxTextureDimension = 6, kShaderChannelLimit = 32 };

    // One forward-only cursor; once a read fails every later read fails too.
    class BlobCursor
    {
    public:
        BlobCursor(const unsigned char* begin, const unsigned char* end) : m_Cur(begin), m_End(end) {}

        bool Ok() const { return m_Ok; }
        // Zero after a failure, which is what makes every later Word fail as well.
        size_t Remaining() const { return m_Ok ? static_cast<size_t>(m_End - m_Cur) : 0; }

        // A failed read returns 0, which a stored zero also gives, so callers must ask Ok before
        // trusting the value.
        uint32_t Word()
        {
            if (Remaining() < 4)
                return Fail();
            // Built byte by byte, so the result depends on neither the host's byte order nor the
            // alignment of the data.
            uint32_t v = static_cast<uint32_t>(m_Cur[0]) | static_cast<uint32_t>(m_Cur[1]) << 8 | static_cast<uint32_t>(m_Cur[2]) << 16 |
                static_cast<uint32_t>(m_Cur[3]) << 24;
            m_Cur += 4;
            return v;
        }
        int32_t Int() { return static_cast<int32_t>(Word()); }

        // n bytes then padding to the next 4-byte boundary; null on failure.
        const unsigned char* Bytes(uint32_t& n)
        {
            n = Word();
            // The sum needs 64 bits: a length of 0xFFFFFFFD pads to 0x100000000 and is refused,
            // where 32 bits would wrap to 0 and pass. A length of 5 pads to 8.
            const uint64_t padded = (static_cast<uint64_t>(n) + 3) & ~static_cast<uint64_t>(3);
            // The Ok test matters on its own: after a failed length word both the padded size and
            // Remaining are 0.
            if (!m_Ok || padded > Remaining())
            {
                Fail();
                return nullptr;
            }
            const unsigned char* p = m_Cur;
            m_Cur += padded;
            return p;
        }
        bool String(std::string& out)
        {
            uint32_t n;
            const unsigned char* p = Bytes(n);
            if (p == nullptr)
                return false;
            // The length is passed explicitly, because the stored text has no terminator of its
            // own. On failure the output keeps its former text.
            out.assign(reinterpret_cast<const char*>(p), n);
            return true;
        }

    private:
        uint32_t Fail()
        {
            m_Ok = false;
            return 0;
        }
        const unsigned char* m_Cur;
        const unsigned char* m_End;
        bool m_Ok = true;
    };

    bool ReadParameterBlock(BlobCursor& in, Prismel::ParserSubProgram& sub, bool isConstantBuffer)
    {
        std::string name;
        if (!in.String(name))
            return false;
        const int32_t size = in.Int();
        const uint32_t count = in.Word();
        if (!in.Ok())
            return false;
        // Has to come before the parameters, since the Add calls below name no buffer. For the
        // loose block the name and size are read just to move past them.
        if (isConstantBuffer)
            sub.SetConstBuffer(name.c_str(), size);
        // The count needs no limit: a parameter takes at least 28 bytes, so an excessive count
        // soon runs into a failed read.
        for (uint32_t i = 0; i < count; i++)
        {
            if (!in.String(name))
                return false;
            const int32_t type = in.Int();
            const int32_t rows = in.Int();
            const int32_t columns = in.Int();
            const uint32_t isMatrix = in.Word();
            const int32_t arraySize = in.Int();
            const int32_t index = in.Int();
            if (!in.Ok())
                return false;
            // The last argument is the dimension: rows for a matrix, columns for a vector.
            if (isMatrix != 0)
                sub.AddMatrixParam(name.c_str(), index, arraySize, type, rows);
            else
                sub.AddVectorParam(name.c_str(), index, arraySize, type, columns);
        }
        return true;
    }

    bool ReadResourceBinding(BlobCursor& in, Prismel::ParserSubProgram& sub)
    {
        std::string name;
        if (!in.String(name))
            return false;
        const uint32_t kind = in.Word();
        const int32_t index = in.Int();
        // Read for every kind though textures alone use it, so that a skipped kind still leaves
        // the cursor at the next binding.
        const uint32_t extra = in.Word();
        if (!in.Ok())
            return false;
        switch (kind)
        {
            case kGpuProgramResourceTexture:
            {
                const int dimension = static_cast<int>(extra & 0xFFu);
                if (dimension < kMinTextureDimension || dimension > kMaxTextureDimension)
                    return false;
                // An extra word of 0x00000302 means dimension 2 and sampler slot 3; 0xFFFFFF02
                // means dimension 2 and no slot, passed on as -1.
                const uint32_t slot = extra >> 8;
                sub.AddTextureParam(name.c_str(), index, slot == kNoSamplerSlot ? -1 : static_cast<int>(slot), dimension);
                break;
            }
            case kGpuProgramResourceConstantBuffer:
                sub.BindCB(name.c_str(), index);
                break;
            case kGpuProgramResourceBuffer:
                sub.AddBufferParam(name.c_str(), index);
                break;
            default:
                break;   // a later kind this player does not use
        }
        return true;
    }

    // Adds to the sub-program's lists, so the caller must have reset it. On false it may be partly
    // filled.
    bool ReadRecord(BlobCursor& in, Prismel::ParserSubProgram& sub)
    {
        if (in.Word() != kGpuProgramBlobStamp || !in.Ok())
            return false;
        sub.gpuProgramType = static_cast<ShaderGpuProgramType>(in.Word());
        // These words are not used here but must be consumed to reach the keyword count.
        for (int i = 0; i < 3; i++)
            in.Word();
        const uint32_t keywordCount = in.Word();
        if (!in.Ok())
            return false;
        sub.keywords.Reset();
        std::string name;
        for (uint32_t i = 0; i < keywordCount; i++)
        {
            if (!in.String(name))
                return false;
            // Keywords form a set, so a repeated name changes nothing.
            sub.keywords.Enable(keywords::Create(name.c_str()));
        }
        uint32_t codeSize;
        const unsigned char* code = in.Bytes(codeSize);
        if (code == nullptr)
            return false;
        sub.code.resize_uninitialized(codeSize);
        // An empty array may have a null data pointer, which memcpy does not accept even for zero
        // bytes.
        if (codeSize != 0)
            memcpy(sub.code.data(), code, codeSize);

        const uint32_t sourceMask = in.Word();
        const uint32_t bindingCount = in.Word();
        if (!in.Ok())
            return false;
        for (uint32_t i = 0; i < bindingCount; i++)
        {
            const int32_t source = in.Int();
            const int32_t target = in.Int();
            // Checked before Bind sees the values; -1 is accepted on either side.
            if (!in.Ok() || source < -1 || source >= kShaderChannelLimit || target < -1 || target >= Prismel::kVertexCompCount)
                return false;
            sub.channels.Bind(source, target, false, nullptr);
        }
        // Merged rather than assigned, to keep the bits that Bind has set for the sources above.
        sub.channels.sourceMask |= sourceMask;

        const uint32_t blockCount = in.Word();
        if (!in.Ok())
            return false;
        // Block 0 holds the loose parameters; the blocks after it become constant buffers.
        for (uint32_t i = 0; i < blockCount; i++)
            if (!ReadParameterBlock(in, sub, i != 0))
                return false;

        const uint32_t resourceCount = in.Word();
        if (!in.Ok())
            return false;
        for (uint32_t i = 0; i < resourceCount; i++)
            if (!ReadResourceBinding(in, sub))
                return false;
        return true;
    }
}

// Looks at the first eight bytes only, so a type returned here does not mean the rest of the
// record is well formed.
ShaderGpuProgramType GetGpuProgramTypeFromData(const unsigned char* begin, const unsigned char* end)
{
    BlobCursor in(begin, end);
    if (in.Word() != kGpuProgramBlobStamp)
        return 0;
    const uint32_t type = in.Word();
    return in.Ok() ? static_cast<ShaderGpuProgramType>(type) : 0;
}

Prismel::ParserSubProgram* LoadGpuProgramFromData(const unsigned char* begin, const unsigned char* end)
{
    if (begin == nullptr || end < begin)
        return nullptr;
    // Owns the sub-program until release, so a refused record frees the partly filled object.
    std::unique_ptr<Prismel::ParserSubProgram> sub(new Prismel::ParserSubProgram());
    // Room for a typical program; it survives the Reset in the other overload because Reset keeps
    // the containers' memory.
    sub->vectorParams.reserve(8);
    sub->matrixParams.reserve(4);
    sub->textureParams.reserve(4);
    if (!LoadGpuProgramFromData(begin, end, *sub))
        return nullptr;
    return sub.release();
}

bool LoadGpuProgramFromData(const unsigned char* begin, const unsigned char* end, Prismel::ParserSubProgram& into)
{
    if (begin == nullptr || end < begin)
        return false;
    // Comes after the pointer checks, so a null or reversed range leaves the caller's sub-program
    // untouched.
    into.Reset();
    BlobCursor in(begin, end);
    return ReadRecord(in, into);
}
