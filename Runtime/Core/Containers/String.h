/*
 * Builds an editable string on top of a storage base that holds the characters, the size and the
 * memory label. Inserting, erasing and appending a text all come down to replace, which makes
 * room, shifts the tail and copies the new characters in; appending a repeated character and
 * resizing work on the storage directly. A string may also refer to outside text, which is copied
 * into its own storage before it is changed. Pointers and iterators taken earlier must not be used
 * after an edit, since the text may move.
 */
#pragma once
// core::basic_string: the engine string for text built from many pieces
// (reports, formatted sizes). Texts of fewer than 4 characters need no heap.
#include <cstddef>
#include <cstring>
#include "Runtime/Core/Containers/StringStorageDefault.h"

namespace core
{
// Private inheritance hides the storage's raw editing calls; the using declarations below publish
// only the harmless part of its interface.
template<typename TChar, typename TStorage = StringStorageDefault<TChar> >
class basic_string : private TStorage
{
public:
    typedef TChar value_type;
    typedef size_t size_type;
    typedef TChar* iterator;
    typedef const TChar* const_iterator;
    // As a count it means "to the end", because counts are clamped to the text; as a result of
    // find it means "not found".
    static constexpr size_t npos = static_cast<size_t>(-1);

    explicit basic_string(const MemLabelId& label = kMemString) : TStorage(label) {}
    basic_string(const TChar* text, const MemLabelId& label = kMemString) : TStorage(label) { assign(text); }
    basic_string(const TChar* text, size_t count, const MemLabelId& label = kMemString) : TStorage(label) { assign(text, count); }
    basic_string(const basic_string& other) : TStorage(other.get_memory_label()) { assign(other.data(), other.size()); }
    basic_string(const basic_string& other, const MemLabelId& label) : TStorage(label) { assign(other.data(), other.size()); }
    basic_string(basic_string&& other) : TStorage(other.get_memory_label()) { TStorage::steal(other); }

    basic_string& operator=(const basic_string& other) { if (this != &other) assign(other.data(), other.size()); return *this; }
    basic_string& operator=(basic_string&& other)
    {
        if (this == &other)
            return *this;
        // Storage is taken over only between equal label identifiers; otherwise the characters are
        // copied and other keeps its text.
        if (get_memory_label().identifier == other.get_memory_label().identifier)
            TStorage::steal(other);
        else
            assign(other.data(), other.size());
        return *this;
    }
    basic_string& operator=(const TChar* text) { return assign(text); }

    using TStorage::data;
    using TStorage::size;
    using TStorage::capacity;
    using TStorage::owns_data;
    using TStorage::get_memory_label;
    using TStorage::set_memory_label;

    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    const TChar* c_str() const { return data(); }

    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    // Mutable access copies text the string does not own into its own storage.
    iterator begin() { TStorage::reserve(size()); return TStorage::mutable_data(); }
    // Goes through the mutable begin, so the pointer refers to the string's own storage even when
    // end is called first.
    iterator end() { return begin() + size(); }

    const TChar& operator[](size_t i) const { return data()[i]; }
    // Even a read through a non-const string takes this path and may copy outside text.
    TChar& operator[](size_t i) { return begin()[i]; }
    // Needs a non-empty string: with size 0 the index would wrap around.
    const TChar& back() const { return data()[size() - 1]; }

    basic_string& assign(const TChar* text) { return assign(text, Length(text)); }
    basic_string& assign(const TChar* text, size_t count) { TStorage::assign(text, count); return *this; }
    basic_string& assign(const basic_string& other) { return assign(other.data(), other.size()); }
    // Refers to the zero-terminated text without copying it.
    basic_string& assign_external(const TChar* text) { return assign_external(text, Length(text)); }
    // The caller must keep the text alive and unchanged while it is referred to, and it needs a
    // terminator at text[count] because c_str hands out the same pointer.
    basic_string& assign_external(const TChar* text, size_t count) { TStorage::assign_external(text, count); return *this; }

    // A replacement of zero characters at the end, so a piece of the string itself may be
    // appended.
    basic_string& append(const TChar* text, size_t count) { return replace(size(), 0, text, count); }
    basic_string& append(const TChar* text) { return append(text, Length(text)); }
    basic_string& append(const basic_string& other) { return append(other.data(), other.size()); }
    basic_string& append(size_t count, TChar c)
    {
        size_t oldSize = size();
        TStorage::reserve_for_edit(oldSize + count);
        TChar* d = TStorage::mutable_data();
        for (size_t i = 0; i < count; ++i)
            d[oldSize + i] = c;
        TStorage::set_size(oldSize + count);
        return *this;
    }
    void push_back(TChar c) { append(1, c); }
    basic_string& operator+=(const basic_string& other) { return append(other); }
    basic_string& operator+=(const TChar* text) { return append(text); }
    basic_string& operator+=(TChar c) { push_back(c); return *this; }

    basic_string& insert(size_t position, const TChar* text, size_t count) { return replace(position, 0, text, count); }
    basic_string& insert(size_t position, const TChar* text) { return replace(position, 0, text, Length(text)); }

    // Replaces count characters at position (both clamped to the text) by text[0, textCount).
    basic_string& replace(size_t position, size_t count, const TChar* text, size_t textCount)
    {
        size_t oldSize = size();
        // Position is clamped first so that oldSize - position cannot wrap. With 5 characters,
        // position 9 and count 3 become 5 and 0, which appends.
        if (position > oldSize)
            position = oldSize;
        // Compared with the remainder, not as position + count, which would overflow for npos.
        if (count > oldSize - position)
            count = oldSize - position;
        const TChar* old = data();
        // The range includes the terminator. With textCount 0 nothing is read from text, so erase
        // can pass data() without causing a copy.
        if (text >= old && text < old + oldSize + 1 && textCount != 0)
        {
            // The text is part of this string and may move while it grows.
            basic_string copy(text, textCount, kMemTempAlloc);
            // The copy has storage of its own, so the nested call does not come back here.
            return replace(position, count, copy.data(), copy.size());
        }
        // Replacing 2 characters at position 1 of "abcdef" by "XYZ" gives 6 - 2 + 3 = 7
        // characters: "def" moves from 3 to 4 and the result is "aXYZdef".
        size_t newSize = oldSize - count + textCount;
        TStorage::reserve_for_edit(newSize);
        TChar* d = TStorage::mutable_data();
        // Has to run before the copy below, which could otherwise overwrite the tail when the text
        // grows. The two ranges can overlap, hence memmove.
        memmove(d + position + textCount, d + position + count, (oldSize - position - count) * sizeof(TChar));
        if (textCount)
            memcpy(d + position, text, textCount * sizeof(TChar));
        TStorage::set_size(newSize);
        return *this;
    }
    basic_string& replace(size_t position, size_t count, const basic_string& other) { return replace(position, count, other.data(), other.size()); }
    basic_string& replace(size_t position, size_t count, const TChar* text) { return replace(position, count, text, Length(text)); }

    basic_string& erase(size_t position = 0, size_t count = npos) { return replace(position, count, data(), 0); }

    void resize(size_t count, TChar c = TChar(0))
    {
        if (count > size())
            append(count - size(), c);
        else if (count < size())
        {
            // Gives the string its own storage first, as the mutable begin does, so that
            // shortening does not touch outside text.
            TStorage::reserve(size());
            TStorage::set_size(count);
        }
    }
    void reserve(size_t count) { TStorage::reserve(count); }
    void clear() { TStorage::release(); }

    basic_string substr(size_t position = 0, size_t count = npos) const
    {
        // Clamped as in replace: a position past the end gives an empty string.
        if (position > size())
            position = size();
        if (count > size() - position)
            count = size() - position;
        return basic_string(data() + position, count, get_memory_label());
    }

    size_t find(const TChar* text, size_t position, size_t count) const
    {
        // An empty pattern matches at any position up to and including the end.
        if (count == 0)
            return position <= size() ? position : npos;
        for (size_t i = position; i + count <= size(); ++i)
            if (memcmp(data() + i, text, count * sizeof(TChar)) == 0)
                return i;
        return npos;
    }
    size_t find(const TChar* text, size_t position = 0) const { return find(text, position, Length(text)); }
    size_t find(const basic_string& other, size_t position = 0) const { return find(other.data(), position, other.size()); }
    size_t find(TChar c, size_t position = 0) const
    {
        for (size_t i = position; i < size(); ++i)
            if (data()[i] == c)
                return i;
        return npos;
    }

    int compare(const TChar* text, size_t count) const
    {
        // Only the shared length is compared byte by byte; if that part is equal the shorter text
        // sorts first, so "ab" comes before "abc". Only the sign of the result has a meaning.
        size_t common = size() < count ? size() : count;
        int r = memcmp(data(), text, common * sizeof(TChar));
        if (r != 0)
            return r;
        return size() < count ? -1 : (size() > count ? 1 : 0);
    }
    int compare(const TChar* text) const { return compare(text, Length(text)); }
    int compare(const basic_string& other) const { return compare(other.data(), other.size()); }

    bool operator==(const basic_string& other) const { return compare(other) == 0; }
    bool operator!=(const basic_string& other) const { return compare(other) != 0; }
    bool operator<(const basic_string& other) const { return compare(other) < 0; }
    // The pointer's length ends at its first zero, while this string counts zeros inside it: "a",
    // zero, "b" has size 3 and differs from "a".
    bool operator==(const TChar* text) const { return compare(text) == 0; }
    bool operator!=(const TChar* text) const { return compare(text) != 0; }

private:
    // Counts characters, not bytes, and needs a non-null, terminated text. One-byte types use
    // strlen; wider ones are scanned for a zero character.
    static size_t Length(const TChar* text)
    {
        if constexpr (sizeof(TChar) == 1)
            return strlen(reinterpret_cast<const char*>(text));
        size_t n = 0;
        while (text[n] != TChar(0))
            ++n;
        return n;
    }
};

typedef basic_string<char> string;
} // namespace core
