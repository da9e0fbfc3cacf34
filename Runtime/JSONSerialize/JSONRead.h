#pragma once
// Answers Transfer calls from a parsed JSON document: each named field is
// looked up by name in the current object (members may come in any order,
// be missing, or carry an older name registered for the value's type), so a
// member that is absent leaves its field as it was. Values of another JSON
// kind than the field's are converted, never refused:
//   int, unsigned    the number truncated toward zero and held to the field's
//                    range (its signedness kept); a string's leading number;
//                    0 for anything else
//   float, double    the number; a string's number without exponent; else 0
//   bool             number != 0; a string equal to "true" in any case; the
//                    boolean; else false
//   SInt64, UInt64   integer numbers exactly, other numbers as for int; under
//                    kMetaHex64 a string of exactly 16 hexadecimal digits;
//                    anything else leaves the field unchanged
//   text             the string; "true"/"false"; numbers in decimal; else ""
// 8- and 16-bit fields keep the low bytes of the 32-bit result.
//
// Parse errors are left in the reader (GetParseResult); the root is then
// null and nothing is read. Documents nested deeper than
// kJSONMaxNestingDepth are refused while parsing. One reader serves one
// document on the thread that made it; its memory is of the temporary label
// except containers it resizes, which take the reader's label.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/JSONSerialize/JSONDocument.h"
#include "Runtime/JSONSerialize/JSONSerializeTraits.h"
#include "Runtime/JSONSerialize/TextDOMTransferReadBase.h"
#include "Runtime/Utilities/LogAssert.h"

class JSONRead : public TextDOMTransferReadBase<JSONRead, JSONValue>
{
public:
    static const bool kIsTextReader = true;

    // Parses text (zero-terminated UTF-8). With inSitu the text's buffer is
    // decoded in place: it is changed and must outlive the reader.
    JSONRead(const char* text, int flags, const MemLabelId& label = kMemDefault, bool inSitu = false);
    JSONRead(const JSONRead&) = delete;
    JSONRead& operator=(const JSONRead&) = delete;

    const rapidjson::ParseResult& GetParseResult() const { return m_ParseResult; }
    bool HasParseError() const { return m_ParseResult.IsError(); }
    JSONValue& GetRoot() { return m_Document; }

    // Callers clear the did-read flag first; it is set when name was found.
    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0);
    // The same with the type name a reader looks old member names up under.
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, int metaFlags = 0);

    void TransferBasicData(bool& data);
    void TransferBasicData(char& data) { data = static_cast<char>(ReadSigned32()); }
    void TransferBasicData(int8_t& data) { data = static_cast<int8_t>(ReadSigned32()); }
    void TransferBasicData(int16_t& data) { data = static_cast<int16_t>(ReadSigned32()); }
    void TransferBasicData(int32_t& data) { data = ReadSigned32(); }
    void TransferBasicData(uint8_t& data) { data = static_cast<uint8_t>(ReadUnsigned32()); }
    void TransferBasicData(uint16_t& data) { data = static_cast<uint16_t>(ReadUnsigned32()); }
    void TransferBasicData(uint32_t& data) { data = ReadUnsigned32(); }
    void TransferBasicData(int64_t& data);
    void TransferBasicData(uint64_t& data);
    void TransferBasicData(float& data) { data = static_cast<float>(ReadDouble()); }
    void TransferBasicData(double& data) { data = ReadDouble(); }

    template<class Text>
    void TransferStringData(Text& text)
    {
        std::string value = ReadText();
        text.assign(value.data(), value.size());
    }

    // Text containers read a string; other containers an array: null
    // empties them, an array resizes them (under the reader's label) and
    // reads each element from its node; anything else logs
    // "Unexpected node type." and reads nothing.
    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0);

    // The version of the value being read: its "serializedVersion" member,
    // or that of the nearest enclosing meta group that has one; 1 without.
    int GetDataVersion();

    // The member key of node (an object), or the next element of node (an
    // array; the key is ignored); null otherwise or when there is none.
    JSONValue* GetValueForKey(JSONValue* node, const char* key);
    JSONValue* GetValueNodeForKey(const char* key) { return GetValueForKey(m_CurrentNode, key); }
    // The same, then the old names registered for (current type name, key).
    JSONValue* GetValueForKeyWithNameConversion(JSONValue* node, const char* key);

    // The current node's element count when it is an array, else 0.
    size_t StartSequence() const { return m_CurrentNode != nullptr && m_CurrentNode->IsArray() ? m_CurrentNode->Size() : 0; }
    // The member name of the current node becomes current (null if absent)
    // until the matching EndMetaGroup.
    void BeginMetaGroup(const char* name);
    void EndMetaGroup();

private:
    int32_t ReadSigned32() const;
    uint32_t ReadUnsigned32() const;
    double ReadDouble() const;
    std::string ReadText() const;
    template<class T>
    void ReadInt64(T& data);

    template<class T>
    void TransferValue(T& data) { JSONSerializeTraits<T>::Transfer(data, *this); }
    // A value read from its node takes that node's positional lookups from
    // an entry of its own, so a member read from an array of its own does
    // not lose the place of the array the value itself is read from.
    template<class T>
    void TransferValueInOwnSequence(T& data)
    {
        SequenceIndex fresh = {nullptr, 0};
        m_SequenceIndices.push_back(fresh);
        TransferValue(data);
        m_SequenceIndices.pop_back();
    }

    // The next element of an array of positional lookups; every array node
    // starts from its first element.
    struct SequenceIndex
    {
        const JSONValue* array;
        uint32_t index;
    };

    JSONDocument m_Document;
    rapidjson::ParseResult m_ParseResult;
    dynamic_array<SequenceIndex> m_SequenceIndices;
};

template<class T>
void JSONRead::Transfer(T& data, const char* name, int metaFlags)
{
    TransferWithTypeString(data, name, JSONTypeNameOf<T>(), metaFlags);
}

template<class T>
void JSONRead::TransferWithTypeString(T& data, const char* name, const char* typeName, int metaFlags)
{
    if (metaFlags & kMetaHideInText)
        return;
    JSONValue* node = GetValueForKeyWithNameConversion(m_CurrentNode, name);
    JSONValue* savedNode = m_CurrentNode;
    const char* savedTypeName = m_CurrentTypeName;
    m_CurrentNode = node;
    m_CurrentTypeName = typeName;
    if (node != nullptr)
    {
        PushMetaFlag(metaFlags);
        TransferValueInOwnSequence(data);
        m_DidReadLastProperty = true;
        PopMetaFlag();
    }
    m_CurrentNode = savedNode;
    m_CurrentTypeName = savedTypeName;
}

template<class T>
void JSONRead::TransferSTLStyleArray(T& data, int metaFlags)
{
    if constexpr (JSONIsText<T>::value)
    {
        TransferStringData(data);
    }
    else
    {
        typedef SerializeTraits<T> Traits;
        typedef typename Traits::value_type Element;
        if (m_CurrentNode == nullptr)
            return;
        if (m_CurrentNode->IsNull())
        {
            Traits::ResizeSTLStyleArray(data, 0, m_MemLabel);
            return;
        }
        if (!m_CurrentNode->IsArray())
        {
            ErrorString("Unexpected node type.");
            return;
        }
        JSONValue* array = m_CurrentNode;
        const char* savedTypeName = m_CurrentTypeName;
        Traits::ResizeSTLStyleArray(data, static_cast<int>(array->Size()), m_MemLabel);
        JSONValue::ValueIterator element = array->Begin();
        for (auto i = data.begin(); i != data.end() && element != array->End(); ++i, ++element)
        {
            m_CurrentNode = element;
            m_CurrentTypeName = JSONTypeNameOf<Element>();
            PushMetaFlag(metaFlags);
            TransferValueInOwnSequence(const_cast<Element&>(*i));
            PopMetaFlag();
        }
        m_CurrentNode = array;
        m_CurrentTypeName = savedTypeName;
    }
}

// The "instanceID" form of a reference: the instance ID found in the
// current node's member "instanceID", null when it has none.
template<class T>
void TransferTextPPtr(PPtr<T>& reference, JSONRead& transfer)
{
    int instanceID = 0;
    transfer.Transfer(instanceID, "instanceID");
    reference.SetInstanceID(instanceID);
}
