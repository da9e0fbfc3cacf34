/*
 * Answers typed field reads from a parsed tree by moving one cursor, m_CurrentNode, through it. A
 * lookup picks the child for a name or, in an array, the next element; the caller makes it
 * current, and a read method converts whatever kind it finds there. m_ParentStack and
 * m_SequenceIndices grow and shrink together with meta groups, so BeginMetaGroup and EndMetaGroup
 * must be paired. The converters dereference the cursor without a check, so it must not be null
 * when they run.
 */
#include "Runtime/JSONSerialize/JSONRead.h"
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/Word.h"

// The global renames are the safe binary reader's table.
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

JSONRead::JSONRead(const char* text, int flags, const MemLabelId& label, bool inSitu)
    : m_Document(rapidjson::kNullType, nullptr, kJSONParseStackBytes), m_SequenceIndices(kMemTempAlloc)
{
    Init(flags, label);
    // The root level needs an entry too, because GetValueForKey takes back() of this stack even
    // before a meta group is opened.
    SequenceIndex first = {nullptr, 0};
    m_SequenceIndices.push_back(first);
    if (inSitu)
        m_ParseResult = ParseJSONDocument(m_Document, const_cast<char*>(text), true);
    else
    {
        // The parser reads a writable stream type; it does not write.
        m_ParseResult = ParseJSONDocument(m_Document, const_cast<char*>(text), false);
    }
    m_CurrentNode = &m_Document;
}

int32_t JSONRead::ReadSigned32() const
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsNumber())
        return node.IsInt() ? node.GetInt() : SaturatingDoubleToInt<int32_t>(node.GetDouble());
    if (node.IsString())
        return StringToInt(node.GetString());
    return 0;
}

// A negative number is not IsUint, so -1 goes through the double and is held to 0; a negative
// result from a string is cast and wraps instead.
uint32_t JSONRead::ReadUnsigned32() const
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsNumber())
        return node.IsUint() ? node.GetUint() : SaturatingDoubleToInt<uint32_t>(node.GetDouble());
    if (node.IsString())
        return static_cast<uint32_t>(StringToInt(node.GetString()));
    return 0;
}

double JSONRead::ReadDouble() const
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsNumber())
        return node.GetDouble();
    if (node.IsString())
        return SimpleStringToFloat(node.GetString());
    return 0.0;
}

void JSONRead::TransferBasicData(bool& data)
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsNumber())
        data = node.GetDouble() != 0.0;
    else if (node.IsString())
        data = StrICmp(node.GetString(), "true") == 0;
    else if (node.IsBool())
        data = node.GetBool();
    else
        data = false;
}

// Unlike the 32-bit reads, a kind with no conversion leaves data alone instead of writing 0.
// Integers skip the double, whose 53 bits could not hold 9223372036854775807.
template<class T>
void JSONRead::ReadInt64(T& data)
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsString())
    {
        // Exactly the 16 digits the writer puts; anything else keeps the value.
        if ((GetTopMetaFlags() & kMetaHex64) && node.GetStringLength() == 2 * sizeof(T))
            HexStringToBytes(node.GetString(), sizeof(T), &data);
        return;
    }
    if (!node.IsNumber())
        return;
    if (node.IsInt64())
        data = static_cast<T>(node.GetInt64());
    else if (node.IsUint64())
        data = static_cast<T>(node.GetUint64());
    else
        data = SaturatingDoubleToInt<T>(node.GetDouble());
}

void JSONRead::TransferBasicData(int64_t& data) { ReadInt64(data); }
void JSONRead::TransferBasicData(uint64_t& data) { ReadInt64(data); }

std::string JSONRead::ReadText() const
{
    const JSONValue& node = *m_CurrentNode;
    if (node.IsString())
        return std::string(node.GetString(), node.GetStringLength());
    if (node.IsBool())
        return node.GetBool() ? "true" : "false";
    // The narrow kinds are asked first, since a small integer answers to several of them;
    // 4294967295 fails IsInt and is written by the unsigned branch.
    if (node.IsInt())
        return IntToString(node.GetInt());
    if (node.IsUint())
        return UnsignedIntToString(node.GetUint());
    if (node.IsInt64())
        return Int64ToString(node.GetInt64());
    if (node.IsUint64())
        return UnsignedInt64ToString(node.GetUint64());
    if (node.IsDouble())
        return DoubleToString(node.GetDouble());
    return std::string();
}

// The answer is cached in the top meta entry, where -1 means not looked up yet, so m_MetaStack
// must hold an entry and later calls under it skip the search. Enclosing groups are searched from
// the innermost outwards.
int JSONRead::GetDataVersion()
{
    MetaFlagAndVersion& top = m_MetaStack.back();
    if (top.version != -1)
        return top.version;
    JSONValue* found = nullptr;
    if (m_CurrentNode != nullptr && m_CurrentNode->IsObject())
    {
        JSONValue::MemberIterator member = m_CurrentNode->FindMember("serializedVersion");
        if (member != m_CurrentNode->MemberEnd())
            found = &member->value;
    }
    for (size_t i = m_ParentStack.size(); found == nullptr && i > 0; i--)
    {
        JSONValue* parent = m_ParentStack[i - 1];
        if (parent == nullptr || !parent->IsObject())
            continue;
        JSONValue::MemberIterator member = parent->FindMember("serializedVersion");
        if (member != parent->MemberEnd())
            found = &member->value;
    }
    int version = 1;
    if (found != nullptr)
    {
        if (found->IsInt())
            version = found->GetInt();
        else if (found->IsNumber())
            version = SaturatingDoubleToInt<int32_t>(found->GetDouble());
        else if (found->IsString())
            version = StringToInt(found->GetString());
    }
    top.version = version;
    return version;
}

JSONValue* JSONRead::GetValueForKey(JSONValue* node, const char* key)
{
    if (node == nullptr)
        return nullptr;
    if (node->IsObject())
    {
        // The first member of that name: duplicates are not merged.
        JSONValue::MemberIterator member = node->FindMember(rapidjson::StringRef(key, static_cast<rapidjson::SizeType>(std::strlen(key))));
        return member != node->MemberEnd() ? &member->value : nullptr;
    }
    if (node->IsArray())
    {
        SequenceIndex& top = m_SequenceIndices.back();
        // One position is kept per group level: another array starts at 0, the same array goes on.
        // For [1,2] successive calls give 1, 2, then null.
        if (top.array != node)
        {
            top.array = node;
            top.index = 0;
        }
        if (top.index >= node->Size())
            return nullptr;
        return &(*node)[top.index++];
    }
    return nullptr;
}

JSONValue* JSONRead::GetValueForKeyWithNameConversion(JSONValue* node, const char* key)
{
    JSONValue* found = GetValueForKey(node, key);
    // Old names are tried just for objects, as a lookup in an array would ignore the name and move
    // its position.
    if (found != nullptr || m_CurrentTypeName == nullptr || node == nullptr || !node->IsObject())
        return found;
    // The reader's own table comes before the global one, and the first old name present in the
    // node wins.
    const AllowNameConversions* tables[2] = {m_AllowNameConversions, GetGlobalAllowNameConversions()};
    for (const AllowNameConversions* table : tables)
    {
        if (table == nullptr)
            continue;
        const OldNames* oldNames = GetAllowNameConversions(table, m_CurrentTypeName, key);
        if (oldNames == nullptr)
            continue;
        for (const char* oldName : *oldNames)
            if ((found = GetValueForKey(node, oldName)) != nullptr)
                return found;
    }
    return found;
}

void JSONRead::BeginMetaGroup(const char* name)
{
    m_ParentStack.push_back(m_CurrentNode);
    // The lookup comes before the fresh index is pushed, so a group taken from an array advances
    // the outer position. An absent group makes the cursor null, and lookups inside it then find
    // nothing.
    m_CurrentNode = GetValueForKey(m_CurrentNode, name);
    SequenceIndex fresh = {nullptr, 0};
    m_SequenceIndices.push_back(fresh);
}

void JSONRead::EndMetaGroup()
{
    m_SequenceIndices.pop_back();
    m_CurrentNode = m_ParentStack.back();
    m_ParentStack.pop_back();
}
