/*
 * Keeps the common strings in one constant buffer and builds a hash table over it, so that a text
 * can be exchanged for a pointer into the buffer. The constructor walks the buffer to fill the
 * buckets and a filter of lengths per first character; a lookup tries the address range, then the
 * filter, then one bucket. The shared table sits behind an atomic pointer: building and deleting
 * take a lock, while readers of a finished table only load the pointer. A table reference must not
 * be used after StaticCleanup, but pointers into the buffer stay valid.
 */
#include "Runtime/Core/Containers/CommonString.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Containers/MemoryOwner.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// The common strings in their stored order: a string's byte offset in the
// buffer is written into type trees, so entries are only ever appended.
#define KORVI_FOR_EACH_COMMON_STRING(KORVI_COMMON_STRING) \
    KORVI_COMMON_STRING("AABB") \
    KORVI_COMMON_STRING("AnimationClip") \
    KORVI_COMMON_STRING("AnimationCurve") \
    KORVI_COMMON_STRING("AnimationState") \
    KORVI_COMMON_STRING("Array") \
    KORVI_COMMON_STRING("Base") \
    KORVI_COMMON_STRING("BitField") \
    KORVI_COMMON_STRING("bitset") \
    KORVI_COMMON_STRING("bool") \
    KORVI_COMMON_STRING("char") \
    KORVI_COMMON_STRING("ColorRGBA") \
    KORVI_COMMON_STRING("Component") \
    KORVI_COMMON_STRING("data") \
    KORVI_COMMON_STRING("deque") \
    KORVI_COMMON_STRING("double") \
    KORVI_COMMON_STRING("dynamic_array") \
    KORVI_COMMON_STRING("FastPropertyName") \
    KORVI_COMMON_STRING("first") \
    KORVI_COMMON_STRING("float") \
    KORVI_COMMON_STRING("Font") \
    KORVI_COMMON_STRING("GameObject") \
    KORVI_COMMON_STRING("Generic Mono") \
    KORVI_COMMON_STRING("GradientNEW") \
    KORVI_COMMON_STRING("GUID") \
    KORVI_COMMON_STRING("GUIStyle") \
    KORVI_COMMON_STRING("int") \
    KORVI_COMMON_STRING("list") \
    KORVI_COMMON_STRING("long long") \
    KORVI_COMMON_STRING("map") \
    KORVI_COMMON_STRING("Matrix4x4f") \
    KORVI_COMMON_STRING("MdFour") \
    KORVI_COMMON_STRING("DozuZerorarod") \
    KORVI_COMMON_STRING("MonoScript") \
    KORVI_COMMON_STRING("m_ByteSize") \
    KORVI_COMMON_STRING("m_Curve") \
    KORVI_COMMON_STRING("m_EditorClassIdentifier") \
    KORVI_COMMON_STRING("m_EditorHideFlags") \
    KORVI_COMMON_STRING("m_Enabled") \
    KORVI_COMMON_STRING("m_ExtensionPtr") \
    KORVI_COMMON_STRING("m_GameObject") \
    KORVI_COMMON_STRING("m_Index") \
    KORVI_COMMON_STRING("m_IsArray") \
    KORVI_COMMON_STRING("m_IsStatic") \
    KORVI_COMMON_STRING("m_MetaFlag") \
    KORVI_COMMON_STRING("m_Name") \
    KORVI_COMMON_STRING("m_ObjectHideFlags") \
    KORVI_COMMON_STRING("m_PrefabInternal") \
    KORVI_COMMON_STRING("m_PrefabParentObject") \
    KORVI_COMMON_STRING("m_Script") \
    KORVI_COMMON_STRING("m_StaticEditorFlags") \
    KORVI_COMMON_STRING("m_Type") \
    KORVI_COMMON_STRING("m_Version") \
    KORVI_COMMON_STRING("Object") \
    KORVI_COMMON_STRING("pair") \
    KORVI_COMMON_STRING("PPtr<Component>") \
    KORVI_COMMON_STRING("PPtr<GameObject>") \
    KORVI_COMMON_STRING("PPtr<Material>") \
    KORVI_COMMON_STRING("PPtr<DozuZerorarod>") \
    KORVI_COMMON_STRING("PPtr<MonoScript>") \
    KORVI_COMMON_STRING("PPtr<Object>") \
    KORVI_COMMON_STRING("PPtr<Prefab>") \
    KORVI_COMMON_STRING("PPtr<Sprite>") \
    KORVI_COMMON_STRING("PPtr<TextAsset>") \
    KORVI_COMMON_STRING("PPtr<Texture>") \
    KORVI_COMMON_STRING("PPtr<Texture2D>") \
    KORVI_COMMON_STRING("PPtr<Transform>") \
    KORVI_COMMON_STRING("Prefab") \
    KORVI_COMMON_STRING("Quaternionf") \
    KORVI_COMMON_STRING("Rectf") \
    KORVI_COMMON_STRING("RectInt") \
    KORVI_COMMON_STRING("RectOffset") \
    KORVI_COMMON_STRING("second") \
    KORVI_COMMON_STRING("set") \
    KORVI_COMMON_STRING("short") \
    KORVI_COMMON_STRING("size") \
    KORVI_COMMON_STRING("SInt16") \
    KORVI_COMMON_STRING("SInt32") \
    KORVI_COMMON_STRING("SInt64") \
    KORVI_COMMON_STRING("SInt8") \
    KORVI_COMMON_STRING("staticvector") \
    KORVI_COMMON_STRING("string") \
    KORVI_COMMON_STRING("TextAsset") \
    KORVI_COMMON_STRING("TextMesh") \
    KORVI_COMMON_STRING("Texture") \
    KORVI_COMMON_STRING("Texture2D") \
    KORVI_COMMON_STRING("Transform") \
    KORVI_COMMON_STRING("TypelessData") \
    KORVI_COMMON_STRING("UInt16") \
    KORVI_COMMON_STRING("UInt32") \
    KORVI_COMMON_STRING("UInt64") \
    KORVI_COMMON_STRING("UInt8") \
    KORVI_COMMON_STRING("unsigned int") \
    KORVI_COMMON_STRING("unsigned long long") \
    KORVI_COMMON_STRING("unsigned short") \
    KORVI_COMMON_STRING("vector") \
    KORVI_COMMON_STRING("Vector2f") \
    KORVI_COMMON_STRING("Vector3f") \
    KORVI_COMMON_STRING("Vector4f") \
    KORVI_COMMON_STRING("m_ScriptingClassIdentifier") \

namespace Korvi
{
namespace CommonString
{
// The terminator is a literal of its own, so its escape cannot merge with the text after it.
// "AABB" takes 5 bytes, which puts "AnimationClip" at offset 5.
#define KORVI_COMMON_STRING(text) text "\0"
    // The literal adds one more terminator after the last string; BufferEnd
    // leaves it out.
    const char BufferBegin[] = KORVI_FOR_EACH_COMMON_STRING(KORVI_COMMON_STRING);
#undef KORVI_COMMON_STRING
    // sizeof gives 1043: 1042 bytes of strings with their terminators, plus the literal's own
    // terminator. Without the subtraction a walk would meet an empty string at the end.
    const char* const BufferEnd = BufferBegin + sizeof(BufferBegin) - 1;
    const char gLiteralEmpty[] = "";

    namespace
    {
#define KORVI_COMMON_STRING(text) +1
        // Each entry expands to +1, so the sum is the list length; an appended entry needs
        // kCommonStringCount raised with it.
        const int kCount = 0 KORVI_FOR_EACH_COMMON_STRING(KORVI_COMMON_STRING);
#undef KORVI_COMMON_STRING
        static_assert(kCount == kCommonStringCount, "the common-string list changed length");
    }
}
}

// Moves the hash up four bits for each byte, then folds the top four bits into bits 4 to 7 and
// clears them, so h stays below 2^28 between steps. For "int" it goes 0x69, 0x6FE, 0x7054; that is
// 28756, which falls in bucket 9 of 19.
uint32_t hash_cstring::operator()(const char* text) const
{
    uint32_t h = 0;
    // Read as unsigned so that bytes above 0x7F hash alike whether char is signed or not.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    {
        h = h * 16u + *p;
        h ^= (h >> 28) * 0x10000010u;
    }
    return h;
}

bool IsCommonString(const char* text)
{
    // Tests the address, not the text, so a pointer into the middle of a string counts too.
    return text == nullptr || (text >= Korvi::CommonString::BufferBegin && text < Korvi::CommonString::BufferEnd);
}

CommonStringTable::CommonStringTable()
    : m_RootReference(SetCurrentMemoryOwner(kMemString).rootReference)
{
    const MemLabelId label(kMemStringId, m_RootReference);
    for (int i = 0; i < kBucketCount; ++i)
        m_Buckets[i].set_memory_label(label);

    // Count first so that every bucket is allocated at exactly its size.
    size_t counts[kBucketCount] = {};
    hash_cstring hasher;
    for (const char* p = Korvi::CommonString::BufferBegin; p < Korvi::CommonString::BufferEnd; p += strlen(p) + 1)
        ++counts[hasher(p) % kBucketCount];
    for (int i = 0; i < kBucketCount; ++i)
        m_Buckets[i].reserve(counts[i]);
    for (const char* p = Korvi::CommonString::BufferBegin; p < Korvi::CommonString::BufferEnd; p += strlen(p) + 1)
    {
        Entry entry = { hasher(p), p };
        m_Buckets[entry.hash % kBucketCount].push_back(entry);
        // "int" sets bit 3 in the slot for 'i'.
        m_LengthsByFirstChar[static_cast<unsigned char>(p[0])] |= LengthBit(strlen(p));
    }
}

const char* CommonStringTable::FindCommonString(const char* text) const
{
    // Catches null before strlen would read it.
    if (IsCommonString(text))
        return text;
    return FindCommonString(text, strlen(text));
}

// The length serves only the filter, while hash and comparison run to the terminator. So text must
// be zero-terminated and length must be its strlen, or a common string can be missed.
const char* CommonStringTable::FindCommonString(const char* text, size_t length) const
{
    if (IsCommonString(text))
        return text;
    // Most texts asked for (object names) are no common string: no common
    // string starts with their first character and has their length, which
    // answers without hashing the whole text.
    if ((m_LengthsByFirstChar[static_cast<unsigned char>(text[0])] & LengthBit(length)) == 0)
        return nullptr;
    // "m_Namf" gets this far, because "m_Name" has the same first character and length, and is
    // turned down in the bucket.
    const uint32_t hash = hash_cstring()(text);
    const dynamic_array<Entry>& bucket = m_Buckets[hash % kBucketCount];
    for (const Entry& entry : bucket)
        if (entry.hash == hash && strcmp(entry.text, text) == 0)
            return entry.text;
    return nullptr;
}

namespace
{
    // Constant-initialised, so a table built during another file's static initialisation is not
    // overwritten later.
    CommonStringTable* s_CommonStringTable = nullptr;

    // A function-local static is constructed on the first call, so the lock is ready even for
    // callers that run before this file's static objects are set up.
    Mutex& CommonStringTableLock()
    {
        static Mutex s_Lock;
        return s_Lock;
    }
}

void CommonStringTable::StaticInitialize(void*)
{
    Mutex::AutoLock lock(CommonStringTableLock());
    // Checked under the lock: of several threads that found no table, one builds it and the others
    // leave it alone.
    if (__atomic_load_n(&s_CommonStringTable, __ATOMIC_ACQUIRE) == nullptr)
    {
        CommonStringTable* table = new (kMemString, 16, "SharedStrings", "", __FILE__, __LINE__) CommonStringTable();
        // Popped only after construction, because the constructor asks SetCurrentMemoryOwner for
        // the root that is current at that moment.
        pop_allocation_root();
        // The release store pairs with the acquire loads: a reader that sees the pointer also sees
        // the filled buckets.
        __atomic_store_n(&s_CommonStringTable, table, __ATOMIC_RELEASE);
    }
}

void CommonStringTable::StaticCleanup(void*)
{
    Mutex::AutoLock lock(CommonStringTableLock());
    // Clears the pointer before the delete, so a later GetCommonStringTable builds a new table.
    CommonStringTable* table = __atomic_exchange_n(&s_CommonStringTable, nullptr, __ATOMIC_ACQ_REL);
    KORVI_DELETE(table, kMemString);
}

CommonStringTable& GetCommonStringTable()
{
    CommonStringTable* table = __atomic_load_n(&s_CommonStringTable, __ATOMIC_ACQUIRE);
    if (table == nullptr)
    {
        // Safe before the start-up registry has run: the first user builds it.
        CommonStringTable::StaticInitialize(nullptr);
        table = __atomic_load_n(&s_CommonStringTable, __ATOMIC_ACQUIRE);
    }
    return *table;
}

// The table is built with the other start-up singletons; early users build it
// themselves (see GetCommonStringTable).
static RegisterRuntimeInitializeAndCleanup s_CommonStringTableCallbacks(CommonStringTable::StaticInitialize, CommonStringTable::StaticCleanup, 0);
