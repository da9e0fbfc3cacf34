#pragma once
// Writes transferred values into a JSON document: every named field becomes
// a member named as the field, in transfer order; structures become objects
// and arrays arrays. OutputToString turns the document into text, compact or
// indented by four spaces.
//
// One writer serves one document on the thread that made it; all its memory
// is of the temporary label and goes with it. Fields with kMetaHideInText are
// left out; under kMetaHex64 64-bit integers are 16 hexadecimal digits.
// Negative zero is written as 0.0 and NaN and the infinities as the tokens
// NaN, Infinity and -Infinity.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/JSONSerialize/JSONDocument.h"
#include "Runtime/JSONSerialize/JSONSerializeTraits.h"
#include "Runtime/JSONSerialize/TextDOMTransferWriteBase.h"
#include "Runtime/Utilities/Word.h"

class JSONWrite : public TextDOMTransferWriteBase<JSONWrite, JSONValue>
{
public:
    static const bool kIsTextReader = false;

    // The root is an empty object and the current node. The text is unused.
    explicit JSONWrite(int flags = 0, const char* text = nullptr);
    ~JSONWrite();
    JSONWrite(const JSONWrite&) = delete;
    JSONWrite& operator=(const JSONWrite&) = delete;

    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0);
    // The same with the type name a reader looks old member names up under.
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, int metaFlags = 0);

    void TransferBasicData(bool& data);
    void TransferBasicData(char& data) { m_CurrentNode->SetInt(TextNumber(data)); }
    void TransferBasicData(int8_t& data) { m_CurrentNode->SetInt(TextNumber(data)); }
    void TransferBasicData(int16_t& data) { m_CurrentNode->SetInt(TextNumber(data)); }
    void TransferBasicData(int32_t& data) { m_CurrentNode->SetInt(TextNumber(data)); }
    void TransferBasicData(uint8_t& data) { m_CurrentNode->SetUint(TextNumber(data)); }
    void TransferBasicData(uint16_t& data) { m_CurrentNode->SetUint(TextNumber(data)); }
    void TransferBasicData(uint32_t& data) { m_CurrentNode->SetUint(TextNumber(data)); }
    void TransferBasicData(int64_t& data);
    void TransferBasicData(uint64_t& data);
    void TransferBasicData(float& data) { m_CurrentNode->SetDouble(TextNumber(data)); }
    void TransferBasicData(double& data) { m_CurrentNode->SetDouble(TextNumber(data)); }

    // Text containers become strings, everything else an array.
    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0);

    // Appends "serializedVersion": "<version>" to the current node.
    void SetVersion(int version);

    // The current node becomes a string copied from the text.
    void TransferStringToCurrentNode(const char* text);
    // Moves value into parent: an object gets the member (name, value) after
    // any of the same name, an array the element; any other parent drops it
    // and logs "Unexpected node type.".
    void AppendToNode(JSONValue& parent, const char* name, JSONValue& value);

    // The current node becomes an empty array with room for size elements.
    void StartSequence(size_t size);
    // A new object named name becomes current until the matching
    // EndMetaGroup appends it to the enclosing group (or the root).
    void BeginMetaGroup(const char* name);
    void EndMetaGroup();

    // The whole document as text; replaces the text's contents.
    void OutputToString(KorviStr& text, bool pretty = false) const;
    // The member name of the root (its first member when name is null)
    // becomes the root; nothing happens without such a member.
    void Unwrap(const char* name = nullptr);

    JSONValue& GetRoot() { return m_Root; }
    JSONAllocator& GetAllocator() { return m_Allocator; }

private:
    // Numbers whose text does not depend on the meta flags (the 64-bit
    // integers do, under kMetaHex64).
    template<class T>
    static constexpr bool kIsPlainNumber = (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value && sizeof(T) <= 4)
        || std::is_same<T, double>::value;

    // The current node becomes the array of the numbers each element is
    // written as alone. The elements are made in place on a document's
    // value stack and moved into the array at once: a transfer per element
    // (a member node, the flag stack, a value moved in) would cost several
    // times the text writing.
    template<class T>
    void WritePlainNumbers(const T& data)
    {
        JSONDocument numbers(&m_Allocator, (data.size() + 1) * sizeof(JSONValue), &m_Allocator);
        auto generate = [&data](JSONDocument& handler) {
            handler.StartArray();
            for (auto i = data.begin(); i != data.end(); ++i)
                AddNumber(handler, TextNumber(*i));
            return handler.EndArray(static_cast<rapidjson::SizeType>(data.size()));
        };
        numbers.Populate(generate);
        m_CurrentNode->Swap(numbers);
    }
    static void AddNumber(JSONDocument& handler, int value) { handler.Int(value); }
    static void AddNumber(JSONDocument& handler, unsigned value) { handler.Uint(value); }
    static void AddNumber(JSONDocument& handler, double value) { handler.Double(value); }

    // The JSON number each of those is written as.
    static int TextNumber(char v) { return v; }
    static int TextNumber(int8_t v) { return v; }
    static int TextNumber(int16_t v) { return v; }
    static int TextNumber(int32_t v) { return v; }
    static unsigned TextNumber(uint8_t v) { return v; }
    static unsigned TextNumber(uint16_t v) { return v; }
    static unsigned TextNumber(uint32_t v) { return v; }
    // The text writer would keep the sign of a negative zero.
    static double TextNumber(double v) { return v == 0.0 ? 0.0 : v; }
    static double TextNumber(float v) { return TextNumber(static_cast<double>(v)); }
    template<class T>
    void TransferValue(T& data) { JSONSerializeTraits<T>::Transfer(data, *this); }

    JSONAllocator m_Allocator;
    JSONValue m_Root;
};

template<class T>
void JSONWrite::TransferWithTypeString(T& data, const char* name, const char*, int metaFlags)
{
    Transfer(data, name, metaFlags);
}

template<class T>
void JSONWrite::Transfer(T& data, const char* name, int metaFlags)
{
    if (metaFlags & kMetaHideInText)
        return;
    PushMetaFlag(metaFlags);
    JSONValue* parent = m_CurrentNode;
    JSONValue node(rapidjson::kObjectType);
    m_CurrentNode = &node;
    TransferValue(data);
    AppendToNode(*parent, name, node);
    m_CurrentNode = parent;
    PopMetaFlag();
}

template<class T>
void JSONWrite::TransferSTLStyleArray(T& data, int metaFlags)
{
    if constexpr (JSONIsText<T>::value)
    {
        // Up to the first zero byte, as the text's C form reads.
        TransferStringToCurrentNode(data.c_str());
    }
    else
    {
        typedef typename SerializeTraits<T>::value_type Element;
        if constexpr (kIsPlainNumber<Element>)
        {
            if ((metaFlags & kMetaHideInText) == 0)
            {
                WritePlainNumbers(data);
                return;
            }
        }
        StartSequence(data.size());
        for (auto i = data.begin(); i != data.end(); ++i)
            Transfer(const_cast<Element&>(*i), "data", metaFlags);
    }
}

// The "instanceID" form of a reference: an object with one int member, the
// instance ID (0 for a null reference).
template<class T>
void TransferTextPPtr(PPtr<T>& reference, JSONWrite& transfer)
{
    int instanceID = reference.GetInstanceID();
    transfer.Transfer(instanceID, "instanceID");
}
