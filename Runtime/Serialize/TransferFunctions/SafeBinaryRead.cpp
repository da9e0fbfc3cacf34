/*
 * Finds requested fields in a stored type tree by keeping a stack of open fields, each with its
 * byte position and the place where its last child was found. BeginTransfer searches the open
 * field's children, using Walk to step over the bytes of those in between, and pushes the match;
 * EndTransfer pops it. Arrays add a second stack that counts elements, so repeated requests for
 * the same child move through the array. The converter and rename tables at the end serve the
 * cases where type or name differ. Init must come before the first BeginTransfer, which opens the
 * root.
 */
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    // Names and type names of a tree compare as text (common strings are
    // unique texts, so this agrees with TypeTreeString's pointer test); the
    // first character decides most comparisons.
    // Field names are short: a plain loop beats a call.
    inline bool SameText(const char* a, const char* b)
    {
        if (a == b)
            return true;
        while (*a == *b)
        {
            if (*a == '\0')
                return true;
            a++;
            b++;
        }
        return false;
    }

    // Keys are (stored type, requested type) and compare as text, but the map holds only the
    // pointers, so registered names must outlive their entry.
    typedef std::map<std::pair<const char*, const char*>, ConversionFunction*, smaller_cstring_pair> ConverterMap;
    RuntimeStatic<ConverterMap> s_Converters(kMemSerialization, 16);
    RuntimeStatic<AllowNameConversions> s_GlobalNameConversions(kMemSerialization, 16, "SerializationBackwardsCompatibility");

    // Stored positions are checked once more here: a tree may place a
    // field anywhere, and the walk must end.
    const size_t kPositionLimit = SIZE_MAX / 2;
}

SafeBinaryRead::SafeBinaryRead()
    : m_AllowNameConversions(nullptr), m_Cache(&m_OwnCache), m_MemLabel(kMemDefault), m_BaseBytePosition(0), m_BaseByteSize(0),
      m_CurrentStackInfo(nullptr), m_CurrentArrayPosition(nullptr), m_PositionInArray(kMemTempAlloc), m_ArrayPosition(kMemTempAlloc),
      m_DidReadLastProperty(false), m_RootTypeOverride(nullptr)
{
    // Nesting up to 64 levels is pushed without growing the arrays.
    m_PositionInArray.reserve(64);
    m_ArrayPosition.reserve(64);
}

CachedReader& SafeBinaryRead::Init(const TypeTreeIterator& root, size_t position, size_t size, int flags, const MemLabelId& label)
{
    m_OldBaseType = root;
    m_BaseBytePosition = position;
    m_BaseByteSize = size;
    m_Flags = flags;
    m_MemLabel = label;
    m_Cache = &m_OwnCache;
    m_PositionInArray.clear();
    m_ArrayPosition.clear();
    // A null open field is what tells the next BeginTransfer to open the root.
    m_CurrentStackInfo = nullptr;
    m_CurrentArrayPosition = nullptr;
    return *m_Cache;
}

CachedReader& SafeBinaryRead::Init(SafeBinaryRead& other)
{
    // The other reader must have a field open, since this is read without a test.
    const StackedInfo& open = *other.m_CurrentStackInfo;
    const size_t end = other.m_BaseBytePosition + other.m_BaseByteSize;
    m_OldBaseType = open.type;
    m_BaseBytePosition = open.bytePosition;
    // The nested range runs from the open field to the end of the outer range, not to the end of
    // the field. With an outer range of 50 bytes at 100 and the field at 120, the size is 30.
    m_BaseByteSize = end > open.bytePosition ? end - open.bytePosition : 0;
    m_Flags = other.m_Flags;
    m_MemLabel = other.m_MemLabel;
    m_Allocator = other.m_Allocator;
    m_UserData = other.m_UserData;
    // Both readers now share one cached reader, so its position and failure state are shared as
    // well.
    m_Cache = other.m_Cache;
    m_AllowNameConversions = other.m_AllowNameConversions;
    m_PositionInArray.clear();
    m_ArrayPosition.clear();
    m_CurrentStackInfo = nullptr;
    m_CurrentArrayPosition = nullptr;
    return *m_Cache;
}

void SafeBinaryRead::OverrideRootTypeName(const char* name)
{
    // The type name is half of the key for renames, so this changes which older names are accepted
    // for the children. Before the root is open, the name is kept for BeginTransfer to apply.
    if (m_CurrentStackInfo != nullptr)
        m_CurrentStackInfo->currentTypeName = name;
    else
        m_RootTypeOverride = name;
}

int32_t SafeBinaryRead::ReadCount(size_t position)
{
    int32_t count = 0;
    m_Cache->Read(count, position);
    if (ConvertEndianess())
        SwapEndianBytes(count);
    return count;
}

// Gives a lower bound, used to reject impossible counts. Alignment padding is left out and an
// array counts as empty, only its 4-byte count: an int followed by an array gives 4 + 4 = 8.
uint64_t SafeBinaryRead::MinimumStoredSize(const TypeTreeIterator& node)
{
    const TypeTreeNode* n = node.GetNode();
    if (n->m_ByteSize >= 0)
        return static_cast<uint64_t>(n->m_ByteSize);
    if (n->m_IsArray)
        return 4;
    uint64_t sum = 0;
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        sum += MinimumStoredSize(child);
    return sum;
}

bool SafeBinaryRead::ValidateStoredCount(int64_t count, const TypeTreeIterator& element, size_t position)
{
    if (count == 0)
        return true;
    const size_t end = m_Cache->GetMaximumPosition();
    const uint64_t left = position < end ? end - position : 0;
    // An element of no stored size still costs a step of the walk.
    uint64_t minimum = MinimumStoredSize(element);
    if (minimum == 0)
        minimum = 1;
    // Dividing what is left avoids the overflow that count times minimum could cause. With 100
    // bytes left and a minimum of 8, 12 elements pass and 13 do not.
    if (count < 0 || static_cast<uint64_t>(count) > left / minimum)
    {
        // A count of -1 is passed on purpose, to have the reader record the corruption.
        m_Cache->ValidateElementCount(-1, 0);
        return false;
    }
    // A count read after an earlier failure is not trusted either, even if it would fit.
    return !m_Cache->HasFailed();
}

void SafeBinaryRead::Walk(const TypeTreeIterator& node, size_t& position)
{
    const TypeTreeNode* n = node.GetNode();
    // A fixed size can be added in one step unless something below aligns; then the padding
    // depends on the actual position and the children must be walked one by one.
    if (n->m_ByteSize == -1 || (n->m_MetaFlag & kMetaChildAligns))
    {
        if (n->m_IsArray)
        {
            // An array node has the count as its first child and the element description as its
            // second.
            const TypeTreeIterator sizeNode = node.Children();
            const TypeTreeIterator element = sizeNode.IsNull() ? sizeNode : sizeNode.Next();
            const int32_t count = ReadCount(position);
            position += 4;
            if (element.IsNull() || !ValidateStoredCount(count, element, position))
            {
                // Nothing after a damaged count can be found.
                position = kPositionLimit;
                return;
            }
            // Fixed-size elements are skipped with one multiplication, such as 10 elements of 12
            // bytes as 120. The validated count keeps the product within the range. Other elements
            // must be walked singly, because each may differ in length.
            if (HasFixedSize(element))
                position += static_cast<size_t>(count) * static_cast<size_t>(element.GetNode()->m_ByteSize);
            else
                for (int32_t i = 0; i < count && position < kPositionLimit && !m_Cache->HasFailed(); i++)
                    Walk(element, position);
        }
        else
        {
            for (TypeTreeIterator child = node.Children(); !child.IsNull() && position < kPositionLimit; child = child.Next())
                Walk(child, position);
        }
    }
    else
        position += static_cast<size_t>(n->m_ByteSize);
    // Clamping comes before the alignment so that adding 3 cannot wrap around to a small position.
    if (position > kPositionLimit)
        position = kPositionLimit;
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
    if (n->m_MetaFlag & kMetaAlignAfter)
        position = (position + 3) & ~size_t(3);
}

int SafeBinaryRead::BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter, bool allowAnyType)
{
    // Cleared first, so the caller can test the pointer whatever the result.
    if (converter != nullptr)
        *converter = nullptr;
    m_DidReadLastProperty = false;

    // The first call after Init opens the root without a search or type check; a different name is
    // only logged. The override matters for rename lookups, which use the requested type name
    // rather than the stored one.
    if (m_CurrentStackInfo == nullptr)
    {
        if (m_OldBaseType.Name() != TypeTreeString(name))
            DebugStringToFile("name != m_OldBaseType.Name ()", 0, "Runtime/Serialize/TransferFunctions/SafeBinaryRead", 164, kError);
        StackedInfo root;
        root.type = m_OldBaseType;
        root.currentTypeName = m_RootTypeOverride != nullptr ? m_RootTypeOverride : typeName;
        root.bytePosition = m_BaseBytePosition;
        root.version = 1;
        root.cachedIterator = m_OldBaseType.Children();
        root.cachedBytePosition = m_BaseBytePosition;
        m_PositionInArray.push_back(root);
        m_CurrentStackInfo = &m_PositionInArray.back();
        return kMatchesType;
    }

    StackedInfo& parent = *m_CurrentStackInfo;
    // The search resumes at the child found last, not after it, so asking for the same child again
    // needs no walk. With a, b and c stored, asking for a and then c walks over a and b once.
    TypeTreeIterator child = parent.cachedIterator;
    size_t position = parent.cachedBytePosition;
    for (; !child.IsNull(); child = child.Next())
    {
        if (SameText(child.Name().c_str(), name))
            break;
        Walk(child, position);
    }
    if (child.IsNull())
    {
        // Fields asked for out of stored order, or stored under an older name.
        const OldNames* own = GetAllowNameConversions(m_AllowNameConversions, parent.currentTypeName, name);
        // Both tables are keyed by the parent's requested type name and the new field name; a
        // match in either is enough.
        const OldNames* global = GetAllowNameConversions(s_GlobalNameConversions.EnsureInitialized(), parent.currentTypeName, name);
        // This pass starts over at the parent's first child, so position must go back with it.
        child = parent.type.Children();
        position = parent.bytePosition;
        for (; !child.IsNull(); child = child.Next())
        {
            const char* stored = child.Name().c_str();
            if (SameText(stored, name) || IsNameConversionAllowed(own, stored) || IsNameConversionAllowed(global, stored))
                break;
            Walk(child, position);
        }
        // Nothing was pushed and the parent's cached place is unchanged, so a missing field does
        // not slow down the in-order reads after it.
        if (child.IsNull())
            return kNotFound;
    }
    // Stores the start of the child. For an array this stays the start of element 0, which the
    // element arithmetic below relies on.
    parent.cachedIterator = child;
    parent.cachedBytePosition = position;

    // The first child, the count, is excluded: while it is read, m_CurrentArrayPosition still
    // belongs to an enclosing array or is null.
    if (parent.type.GetNode()->m_IsArray && child != parent.type.Children() && m_CurrentArrayPosition != nullptr)
    {
        // An element: element 0 starts where the search found the node.
        ArrayPositionInfo& array = *m_CurrentArrayPosition;
        // With element 0 at 100 and 12-byte elements, element 3 starts at 100 + 3 * 12 = 136.
        if (HasFixedSize(child))
            position += static_cast<size_t>(array.arrayPosition) * static_cast<size_t>(child.GetNode()->m_ByteSize);
        else
        {
            int32_t index = 0;
            size_t at = position;
            // The remembered element helps only if it is not past the wanted one. Going from
            // element 4 to 5 then takes one walk instead of five; otherwise the walk starts at
            // element 0.
            if (array.arrayPosition >= array.cachedArrayPosition && array.cachedBytePosition >= 0)
            {
                index = array.cachedArrayPosition;
                at = static_cast<size_t>(array.cachedBytePosition);
            }
            for (; index < array.arrayPosition && at < kPositionLimit; index++)
                Walk(child, at);
            array.cachedArrayPosition = array.arrayPosition;
            array.cachedBytePosition = static_cast<int64_t>(at);
            position = at;
        }
        // Opening an element is what advances the array, so each request for the element child
        // yields the next one.
        array.arrayPosition++;
    }
    if (position > kPositionLimit)
        position = kPositionLimit;

    StackedInfo info;
    info.type = child;
    info.currentTypeName = typeName;
    info.bytePosition = position;
    info.version = 1;
    info.cachedIterator = child.Children();
    info.cachedBytePosition = position;
    m_PositionInArray.push_back(info);
    // Taken after the push, which may move the stack's storage; the parent reference above must
    // not be used from here on.
    m_CurrentStackInfo = &m_PositionInArray.back();

    // The fast result promises that elements of this type lie at equal distances, which padding
    // would break.
    if (allowAnyType || SameText(child.Type().c_str(), typeName))
        return HasFixedSize(child) ? kFastPathMatchesType : kMatchesType;
    ConversionFunction* found = FindConverter(child.Type().c_str(), typeName);
    if (converter != nullptr)
        *converter = found;
    return kNeedConversion;
}

void SafeBinaryRead::EndTransfer()
{
    // The parent pointer is taken afresh from the stack. Call this once for each BeginTransfer
    // that did not return kNotFound, or later lookups would search the wrong field.
    m_PositionInArray.pop_back();
    m_CurrentStackInfo = m_PositionInArray.empty() ? nullptr : &m_PositionInArray.back();
    // Set last, so that after a field with children the flag speaks for the field itself. A field
    // that is not found keeps the false set by BeginTransfer.
    m_DidReadLastProperty = true;
}

bool SafeBinaryRead::BeginArrayTransfer(const char* name, const char* typeName, int32_t& size)
{
    // Only a missing array stops here, with nothing left open; a different stored type name is
    // accepted, since the children are looked up by name.
    if (BeginTransfer(name, typeName, nullptr, false) == kNotFound)
        return false;
    ConversionFunction* converter = nullptr;
    const int result = BeginTransfer("size", "int", &converter, false);
    // A count stored as another basic type goes through the converter table. If it is not stored
    // or has no converter, size keeps the caller's value.
    if (result == kNeedConversion)
    {
        if (converter != nullptr)
            converter(&size, *this);
    }
    else if (result != kNotFound)
        size = ReadCount(m_CurrentStackInfo->bytePosition);
    if (result != kNotFound)
        EndTransfer();
    ArrayPositionInfo array;
    array.arrayPosition = 0;
    // These starting values, -1 and the largest index, mean that no element has been located yet,
    // so the first search starts from element 0.
    array.cachedBytePosition = -1;
    array.cachedArrayPosition = 0x7FFFFFFF;
    // Pushed only after the count was read, so elements opened from now on use this array's
    // counter and not that of an enclosing one.
    m_ArrayPosition.push_back(array);
    m_CurrentArrayPosition = &m_ArrayPosition.back();
    return true;
}

void SafeBinaryRead::EndArrayTransfer()
{
    // The enclosing array's counter becomes current again, so its next element is found correctly
    // after a nested array.
    m_ArrayPosition.pop_back();
    m_CurrentArrayPosition = m_ArrayPosition.empty() ? nullptr : &m_ArrayPosition.back();
    EndTransfer();
}

void SafeBinaryRead::TransferTypeless(uint32_t* byteCount, const char* name, int)
{
    int32_t count = static_cast<int32_t>(*byteCount);
    if (!BeginArrayTransfer(name, "TypelessData", count))
    {
        *byteCount = 0;
        return;
    }
    // The bytes follow the count; TransferTypelessData reads them from there.
    const size_t dataPosition = m_CurrentStackInfo->bytePosition + 4;
    const size_t end = m_Cache->GetMaximumPosition();
    // Each element is one byte, so the count is compared with the remaining bytes directly. A
    // count of 12 with 10 bytes left marks the reader corrupt and gives 0.
    if (count < 0 || static_cast<uint64_t>(count) > (dataPosition < end ? end - dataPosition : 0))
    {
        m_Cache->ValidateElementCount(-1, 0);
        count = 0;
    }
    EndArrayTransfer();
    *byteCount = static_cast<uint32_t>(count);
    // Placed at the first byte because TransferTypelessData reads on from the current position; no
    // other read should come between the two calls.
    m_Cache->SetPosition(dataPosition);
}

void SafeBinaryRead::TransferTypelessData(uint32_t byteCount, void* data, int)
{
    // A null destination leaves the reader's position where it is, since no bytes are consumed.
    if (byteCount == 0 || data == nullptr)
        return;
    m_Cache->Read(data, byteCount);
}

void SafeBinaryRead::TransferResourceImage(ActiveResourceImage, const char* name, StreamingInfo& info, void*, uint32_t, int)
{
    ConversionFunction* converter = nullptr;
    // Only the offset, size and path are read here, not the resource data itself. Any stored type
    // name is accepted, and a field that is not stored leaves info untouched.
    const int result = BeginTransfer(name, "StreamingInfo", &converter, true);
    if (result == kNotFound)
        return;
    if (result == kNeedConversion)
    {
        if (converter != nullptr)
            converter(&info, *this);
    }
    else
    {
        Transfer(info.offset, "offset");
        Transfer(info.size, "size");
        Transfer(info.path, "path");
    }
    EndTransfer();
}

// --- Converters ---

void RegisterConverter(const char* storedType, const char* requestedType, ConversionFunction* converter)
{
    (*s_Converters)[std::make_pair(storedType, requestedType)] = converter;
}

// Returns null for a pair without a converter; callers then leave the destination as it was.
ConversionFunction* FindConverter(const char* storedType, const char* requestedType)
{
    ConverterMap& converters = *s_Converters;
    ConverterMap::const_iterator found = converters.find(std::make_pair(storedType, requestedType));
    return found != converters.end() ? found->second : nullptr;
}

void CleanupConverterTable()
{
    s_Converters->clear();
}

size_t GetConverterCount()
{
    return s_Converters->size();
}

namespace
{
    // How a stored type is read: bool is read as its byte.
    template<class T> struct StoredForm { typedef T type; };
    // A stored byte such as 2 is not a valid bool in memory. Read as uint8_t it becomes true for a
    // bool and 2 for an int.
    template<> struct StoredForm<bool> { typedef uint8_t type; };

    // The destination is untyped, so Requested must be the type that the registered name stands
    // for; a wrong pairing would write the wrong number of bytes.
    template<class Stored, class Requested>
    bool StdTemplateConversionFunction(void* data, SafeBinaryRead& transfer)
    {
        typename StoredForm<Stored>::type value;
        transfer.GetCachedReader().Read(value, transfer.GetCurrentStackInfo().bytePosition);
        // Swapped at the stored width, before the cast, as the byte order belongs to the stored
        // type.
        if (sizeof(value) > 1 && transfer.ConvertEndianess())
            SwapEndianBytes(value);
        // The bool test looks at the whole value, so 256 is true although its low byte is 0. Other
        // integer targets keep the low bits when narrower: 300 read into UInt8 gives 44.
        if constexpr (std::is_same<Requested, bool>::value)
            *static_cast<bool*>(data) = value != 0;
        else
            *static_cast<Requested*>(data) = static_cast<Requested>(value);
        return true;
    }

    template<class Stored>
    void RegisterIntegerConverters(const char* stored)
    {
        RegisterConverter(stored, "UInt64", &StdTemplateConversionFunction<Stored, uint64_t>);
        RegisterConverter(stored, "SInt64", &StdTemplateConversionFunction<Stored, int64_t>);
        RegisterConverter(stored, "int", &StdTemplateConversionFunction<Stored, int32_t>);
        RegisterConverter(stored, "unsigned int", &StdTemplateConversionFunction<Stored, uint32_t>);
        RegisterConverter(stored, "UInt16", &StdTemplateConversionFunction<Stored, uint16_t>);
        RegisterConverter(stored, "SInt16", &StdTemplateConversionFunction<Stored, int16_t>);
        RegisterConverter(stored, "UInt8", &StdTemplateConversionFunction<Stored, uint8_t>);
        RegisterConverter(stored, "SInt8", &StdTemplateConversionFunction<Stored, int8_t>);
        RegisterConverter(stored, "bool", &StdTemplateConversionFunction<Stored, bool>);
    }
}

void InitializeStdConverters()
{
    // These 3 pairs and 9 targets for each of the 8 integer-like types below make 3 + 8 * 9 = 75.
    // Registering again overwrites the same keys.
    RegisterConverter("float", "double", &StdTemplateConversionFunction<float, double>);
    RegisterConverter("double", "float", &StdTemplateConversionFunction<double, float>);
    RegisterConverter("int", "float", &StdTemplateConversionFunction<int32_t, float>);
    RegisterIntegerConverters<uint64_t>("UInt64");
    RegisterIntegerConverters<int32_t>("int");
    RegisterIntegerConverters<uint32_t>("unsigned int");
    RegisterIntegerConverters<uint16_t>("UInt16");
    RegisterIntegerConverters<int16_t>("SInt16");
    RegisterIntegerConverters<uint8_t>("UInt8");
    RegisterIntegerConverters<int8_t>("SInt8");
    RegisterIntegerConverters<bool>("bool");
}

void CleanupStdConverters()
{
    CleanupConverterTable();
}

// --- Renames ---

AllowNameConversions* GetGlobalAllowNameConversions()
{
    return s_GlobalNameConversions.EnsureInitialized();
}

AllowNameConversions* CreateAllowNameConversions()
{
    AllowNameConversions* table = KORVI_NEW(AllowNameConversions, kMemSerialization)();
    // Decides how names are stored and freed, so it must be set before the first registration and
    // not changed later.
    table->ownsNames = true;
    return table;
}

void DestroyAllowNameConversions(AllowNameConversions* table)
{
    if (table == nullptr)
        return;
    // In a table that does not own its names the pointers belong to the callers and must not be
    // freed.
    if (table->ownsNames)
        for (AllowNameConversions::Map::iterator i = table->names.begin(); i != table->names.end(); ++i)
        {
            for (OldNames::iterator name = i->second.begin(); name != i->second.end(); ++name)
                KORVI_FREE(kMemSerialization, const_cast<char*>(*name));
            // The keys were copied with the first old name of their entry.
            KORVI_FREE(kMemSerialization, const_cast<char*>(i->first.first));
            KORVI_FREE(kMemSerialization, const_cast<char*>(i->first.second));
        }
    // The map still holds pointers to freed text at this point. Clearing does not compare keys,
    // whereas a lookup would read them.
    table->names.clear();
    KORVI_DELETE(table, kMemSerialization);
}

namespace
{
    char* CopyName(const char* text)
    {
        // Includes the terminator, so a name of 3 characters takes 4 bytes.
        const size_t length = strlen(text) + 1;
        char* copy = static_cast<char*>(KORVI_MALLOC_ALIGNED(kMemSerialization, length, 16));
        memcpy(copy, text, length);
        return copy;
    }
}

void RegisterAllowNameConversion(AllowNameConversions* table, const char* typeName, const char* oldName, const char* newName)
{
    const std::pair<const char*, const char*> key(typeName, newName);
    // Keys compare by text, so the caller's pointers are enough for the search and copies are made
    // only for a new entry.
    AllowNameConversions::Map::iterator entry = table->names.find(key);
    if (entry == table->names.end())
    {
        const std::pair<const char*, const char*> stored =
            table->ownsNames ? std::make_pair(static_cast<const char*>(CopyName(typeName)), static_cast<const char*>(CopyName(newName))) : key;
        entry = table->names.insert(std::make_pair(stored, OldNames())).first;
    }
    if (!table->ownsNames)
    {
        entry->second.insert(oldName);
        return;
    }
    char* copy = CopyName(oldName);
    // The set refuses an old name it already has, and the copy would then have no owner.
    if (!entry->second.insert(copy).second)
        KORVI_FREE(kMemSerialization, copy);
}

void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName)
{
    RegisterAllowNameConversion(GetGlobalAllowNameConversions(), typeName, oldName, newName);
}

void RegisterAllowNameConversionInDerivedTypes(const char* className, const char* oldName, const char* newName)
{
    const ClassIDType base = Object::StringToClassID(className);
    // An unknown class name registers nothing.
    if (base == -1)
        return;
    dynamic_array<ClassIDType> derived(kMemTempAlloc);
    Object::FindAllDerivedClasses(base, derived, true);
    // Lookups match the exact type name and know nothing of inheritance, so each class gets its
    // own entry in the global table.
    for (size_t i = 0; i < derived.size(); i++)
        if (const char* name = Object::ClassIDToString(derived[i]))
            RegisterAllowNameConversion(name, oldName, newName);
}

const OldNames* GetAllowNameConversions(const AllowNameConversions* table, const char* typeName, const char* newName)
{
    // Null means no renames, which IsNameConversionAllowed accepts, so callers need no test of
    // their own.
    if (table == nullptr || typeName == nullptr || table->names.empty())
        return nullptr;
    AllowNameConversions::Map::const_iterator found = table->names.find(std::make_pair(typeName, newName));
    // Points into the table, so the result is valid only while its entry exists.
    return found != table->names.end() ? &found->second : nullptr;
}

bool IsNameConversionAllowed(const OldNames* names, const char* storedName)
{
    return names != nullptr && names->find(storedName) != names->end();
}
