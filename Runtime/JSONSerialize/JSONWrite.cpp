/*
 * Builds a tree of JSON values in memory and renders it to text only on request. Each transfer
 * fills the current node, which AppendToNode then moves into its parent, while meta groups live on
 * a stack of their own until they are closed. Rendering walks the finished tree with a RapidJSON
 * writer whose number output is specialised here. Those specialisations have to stand before
 * WriteDocument is instantiated, and the nodes' memory belongs to the writer's allocator, so the
 * tree cannot outlive it.
 */
#include "Runtime/JSONSerialize/JSONWrite.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

// The writer's numbers are formatted straight into the output buffer: put
// byte by byte, every byte would reload the buffer's state (a char store may
// alias it). The text is the same as the writer's own.
namespace
{
    // Formats into room bytes at the end of the buffer and gives back the
    // rest; format returns the end of what it wrote.
    template<class Format>
    void PutFormatted(TempBufferWriter& stream, size_t room, Format format)
    {
        // Room must cover the longest text format can produce, since nothing checks it while
        // writing. For 42 with room 11, format ends two bytes in and nine are given back.
        char* start = stream.Push(room);
        stream.Pop(room - static_cast<size_t>(format(start) - start));
    }
}

namespace rapidjson
{
// Has to be the very type OutputToString uses, default flags included, or the specialisations
// would not apply. PrettyWriter derives from it, so indented text gets the same numbers.
typedef Writer<TempBufferWriter, UTF8<>, UTF8<>, JSONAllocator, RAPIDJSON_WRITE_DEFAULT_FLAGS> JSONTextWriter;

template<>
inline bool JSONTextWriter::WriteInt(int i)
{
    // The longest int, -2147483648, takes 11 characters.
    PutFormatted(*os_, 11, [i](char* out) { return internal::i32toa(i, out); });
    return true;
}

template<>
inline bool JSONTextWriter::WriteUint(unsigned u)
{
    PutFormatted(*os_, 10, [u](char* out) { return internal::u32toa(u, out); });
    return true;
}

template<>
inline bool JSONTextWriter::WriteInt64(int64_t i64)
{
    // The longest value has 19 digits and a sign, 20 characters, so one byte is spare.
    PutFormatted(*os_, 21, [i64](char* out) { return internal::i64toa(i64, out); });
    return true;
}

template<>
inline bool JSONTextWriter::WriteUint64(uint64_t u64)
{
    PutFormatted(*os_, 20, [u64](char* out) { return internal::u64toa(u64, out); });
    return true;
}

template<>
inline bool JSONTextWriter::WriteDouble(double d)
{
    // NaN and the infinities are tokens (the writer's flags allow them).
    if (internal::Double(d).IsNanOrInf())
    {
        const char* token = internal::Double(d).IsNan() ? "NaN" : internal::Double(d).Sign() ? "-Infinity" : "Infinity";
        const size_t length = std::strlen(token);
        std::memcpy(os_->Push(length), token, length);
        return true;
    }
    const int decimals = maxDecimalPlaces_;
    PutFormatted(*os_, 25, [d, decimals](char* out) { return internal::dtoa(d, out, decimals); });
    return true;
}
}

namespace
{
    // Levels of the text writers' stack before it grows (256 bytes of
    // 16-byte levels on a 64-bit host).
    const size_t kWriterLevelDepth = 16;

    template<class Writer>
    void WriteDocument(const JSONValue& root, TempBufferWriter& buffer)
    {
        // Declared before the writer, which keeps its level stack in it, so that it is destroyed
        // after the writer.
        JSONAllocator allocator;
        Writer writer(buffer, &allocator, kWriterLevelDepth);
        root.Accept(writer);
    }
}

JSONWrite::~JSONWrite()
{
    // Only groups begun but never ended are still here; EndMetaGroup frees the others.
    for (MetaParent& entry : m_MetaParents)
        KORVI_DELETE(entry.node, kMemTempAlloc);
}

JSONWrite::JSONWrite(int flags, const char*)
    : TextDOMTransferWriteBase<JSONWrite, JSONValue>(flags), m_Root(rapidjson::kObjectType)
{
    m_CurrentNode = &m_Root;
}

void JSONWrite::TransferBasicData(bool& data)
{
    // Any non-zero byte is true, whatever the byte holds.
    uint8_t byte;
    // Copies the raw byte because reading a bool that holds something other than 0 or 1 is
    // undefined; a byte of 2 is written as true.
    std::memcpy(&byte, &data, 1);
    m_CurrentNode->SetBool(byte != 0);
}

void JSONWrite::TransferBasicData(int64_t& data)
{
    // The top flags include those of the enclosing values, so a flag set on a structure also
    // reaches the integers inside it. Eight bytes give 16 digits, and the 17th place is the
    // terminator.
    if (GetTopMetaFlags() & kMetaHex64)
    {
        char digits[17];
        BytesToHexString(&data, sizeof(data), digits);
        digits[16] = 0;
        TransferStringToCurrentNode(digits);
    }
    else
        m_CurrentNode->SetInt64(data);
}

void JSONWrite::TransferBasicData(uint64_t& data)
{
    if (GetTopMetaFlags() & kMetaHex64)
    {
        char digits[17];
        BytesToHexString(&data, sizeof(data), digits);
        digits[16] = 0;
        TransferStringToCurrentNode(digits);
    }
    else
        m_CurrentNode->SetUint64(data);
}

void JSONWrite::SetVersion(int version)
{
    char text[256];
    snprintf(text, sizeof(text), "%d", version);
    // Copies the digits into the allocator, as the local buffer ends with this call.
    JSONValue value(text, m_Allocator);
    AppendToNode(*m_CurrentNode, "serializedVersion", value);
}

void JSONWrite::TransferStringToCurrentNode(const char* text)
{
    m_CurrentNode->SetString(text, static_cast<rapidjson::SizeType>(std::strlen(text)), m_Allocator);
}

void JSONWrite::AppendToNode(JSONValue& parent, const char* name, JSONValue& value)
{
    if (parent.IsObject())
    {
        // The key is a copy, so name need not outlive the call. RapidJSON moves the value in and
        // leaves it null, the state the error branch sets by hand.
        JSONValue key(name, m_Allocator);
        parent.AddMember(key, value, m_Allocator);
    }
    else if (parent.IsArray())
        parent.PushBack(value, m_Allocator);
    else
    {
        ErrorString("Unexpected node type.");
        value.SetNull();
    }
}

void JSONWrite::StartSequence(size_t size)
{
    m_CurrentNode->SetArray();
    m_CurrentNode->Reserve(static_cast<rapidjson::SizeType>(size), m_Allocator);
}

void JSONWrite::BeginMetaGroup(const char* name)
{
    // The group is not attached to its parent until it ends, and the node current before is not
    // remembered.
    MetaParent& entry = m_MetaParents.emplace_back();
    entry.node = KORVI_NEW(JSONValue, kMemTempAlloc)(rapidjson::kObjectType);
    entry.name = name;
    m_CurrentNode = entry.node;
}

void JSONWrite::EndMetaGroup()
{
    MetaParent& top = m_MetaParents.back();
    // With two groups open the parent is entry 0; with one it is the root. The contents are moved
    // out before the node is deleted, and the entry goes last because top refers to it.
    JSONValue& parent = m_MetaParents.size() > 1 ? *m_MetaParents[m_MetaParents.size() - 2].node : m_Root;
    AppendToNode(parent, top.name.c_str(), *top.node);
    KORVI_DELETE(top.node, kMemTempAlloc);
    m_MetaParents.pop_back();
    m_CurrentNode = &parent;
}

void JSONWrite::OutputToString(KorviStr& text, bool pretty) const
{
    TempBufferWriter buffer;
    typedef rapidjson::UTF8<> UTF8;
    if (pretty)
        WriteDocument<rapidjson::PrettyWriter<TempBufferWriter, UTF8, UTF8, JSONAllocator> >(m_Root, buffer);
    else
        WriteDocument<rapidjson::Writer<TempBufferWriter, UTF8, UTF8, JSONAllocator> >(m_Root, buffer);
    text.assign(buffer.GetData() != nullptr ? buffer.GetData() : "", buffer.GetSize());
}

void JSONWrite::Unwrap(const char* name)
{
    if (!m_Root.IsObject() || m_Root.MemberCount() == 0)
        return;
    JSONValue::MemberIterator member = m_Root.MemberBegin();
    if (name != nullptr)
    {
        member = m_Root.FindMember(name);
        if (member == m_Root.MemberEnd())
            return;
    }
    JSONValue inner;
    // Takes the member out before the root is overwritten, as that discards the old tree together
    // with its other members. For example, {"v":{"x":1}} unwrapped by "v" becomes {"x":1}.
    inner = member->value;  // moves
    m_Root = inner;
    m_CurrentNode = &m_Root;
}
