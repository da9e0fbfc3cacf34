/*
 * Converts text between UTF-8, UTF-16 and UTF-32. The low-level forms walk the source one
 * character at a time, NextUTF8Character reading UTF-8 and EncodedLength with EncodeSequence
 * writing it, then move the caller's source and target pointers to where they stopped and return
 * why. The convenience forms run these through ConvertAll, which turns the pointers into a count
 * and the result into a bool. The forms that fill a container first size it for the longest
 * possible output and afterwards trim it to that count. IsStringValidUTF8 stands apart, with a
 * decoder of its own.
 */
#include "Runtime/Misc/UTF8.h"

namespace
{
    // Trailing bytes after a lead byte; 4 and 5 only ever occur in illegal
    // input, which the legality test turns away.
    int TrailingBytes(UTF8Unit lead)
    {
        // Continuation bytes, 0x80 to 0xBF, also land here; as a one-byte sequence they are then
        // refused by IsLegalUTF8.
        if (lead < 0xC0) return 0;
        if (lead < 0xE0) return 1;
        if (lead < 0xF0) return 2;
        if (lead < 0xF8) return 3;
        if (lead < 0xFC) return 4;
        return 5;
    }

    // What the summed bytes of a sequence of 1..6 bytes carry in marker bits.
    const UTF32Unit kOffsetsFromUTF8[6] = {
        0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u };
    // Indexed by sequence length, 1 to 4: the marker bits of the lead byte. A single byte carries
    // none, and entry 0 is a filler.
    const UTF8Unit kFirstByteMark[5] = { 0x00, 0x00, 0xC0, 0xE0, 0xF0 };

    const UTF32Unit kSurrogateHighStart = 0xD800, kSurrogateHighEnd = 0xDBFF;
    const UTF32Unit kSurrogateLowStart = 0xDC00, kSurrogateLowEnd = 0xDFFF;
    const UTF32Unit kMaxLegalUTF32 = 0x10FFFF;
    // The most that four bytes can carry: 3 bits in the lead and 6 in each of the other three, 21
    // in all.
    const UTF32Unit kMaxEncodableUTF32 = 0x1FFFFF;

    // Reads all the bytes of the sequence, so the caller must first make sure that they lie within
    // the source.
    bool IsLegalUTF8(const UTF8Unit* source, int length)
    {
        if (length < 1 || length > 4)
            return false;
        const UTF8Unit lead = source[0];
        for (int i = 1; i < length; i++)
            if (source[i] < 0x80 || source[i] > 0xBF)
                return false;
        if (length > 1)
        {
            // Some leads narrow the range of the second byte. After 0xE0 and 0xF0 a low one would
            // spell a character that fits a shorter sequence; after 0xED a high one would give a
            // surrogate, and after 0xF4 a value above U+10FFFF.
            const UTF8Unit second = source[1];
            if (lead == 0xE0 && second < 0xA0) return false;
            if (lead == 0xED && second > 0x9F) return false;
            if (lead == 0xF0 && second < 0x90) return false;
            if (lead == 0xF4 && second > 0x8F) return false;
        }
        // 0x80 to 0xBF can't start a sequence, and 0xC0 and 0xC1 could only spell characters below
        // 0x80, which belong in one byte.
        if (lead >= 0x80 && lead < 0xC2)
            return false;
        return lead <= 0xF4;
    }

    // Reads the next character of the UTF-8 walks. A sequence cut off by the
    // end or not legal leaves the source where it stands.
    ConversionResult NextUTF8Character(const UTF8Unit*& source, const UTF8Unit* sourceEnd, UTF32Unit& character)
    {
        const int trailing = TrailingBytes(*source);
        // Must come before the legality test, which reads every trailing byte. With two bytes
        // left, a lead that needs two more stops here.
        if (trailing >= sourceEnd - source)
            return kSourceExhausted;
        if (!IsLegalUTF8(source, trailing + 1))
            return kSourceIllegal;
        UTF32Unit ch = 0;
        for (int i = 0; i < trailing; i++)
        {
            ch += *source++;
            ch <<= 6;
        }
        ch += *source++;
        // The bytes were summed with their marker bits still in, so those are taken off in one go.
        // For C3 A9: 0xC3 << 6 is 0x30C0, plus 0xA9 is 0x3169, minus 0x3080 is 0xE9.
        character = ch - kOffsetsFromUTF8[trailing];
        return kConversionOK;
    }

    int EncodedLength(UTF32Unit ch)
    {
        if (ch < 0x80) return 1;
        if (ch < 0x800) return 2;
        if (ch < 0x10000) return 3;
        return 4;
    }

    // Fills the bytes from last to first, six bits at a time, and leaves the top bits for the
    // lead. 0x20AC in three bytes gives 0xAC, then 0x82, then 0xE0 | 0x02 = 0xE2. The length must
    // come from EncodedLength, or high bits would spill into the lead's marker.
    void EncodeSequence(UTF32Unit ch, int length, UTF8Unit* out)
    {
        for (int i = length - 1; i > 0; i--)
        {
            out[i] = static_cast<UTF8Unit>((ch | 0x80) & 0xBF);
            ch >>= 6;
        }
        out[0] = static_cast<UTF8Unit>(ch | kFirstByteMark[length]);
    }
}

namespace
{
    // The UTF-8 to UTF-16 walk; keepPairs writes characters above U+FFFF as
    // surrogate pairs instead of one replacement unit.
    ConversionResult DecodeUTF8toUTF16(const UTF8Unit** sourceStart, const UTF8Unit* sourceEnd, UTF16Unit** targetStart, ConversionFlags flags, bool keepPairs)
    {
        ConversionResult result = kConversionOK;
        const UTF8Unit* source = *sourceStart;
        UTF16Unit* target = *targetStart;
        while (source < sourceEnd)
        {
            // Remembered because NextUTF8Character moves the source past the character before the
            // checks below can refuse it.
            const UTF8Unit* sequence = source;
            UTF32Unit ch = 0;
            result = NextUTF8Character(source, sourceEnd, ch);
            if (result != kConversionOK)
                break;
            // The high and low ranges adjoin, so one comparison from 0xD800 to 0xDFFF covers both.
            const bool surrogate = ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd;
            if (surrogate || ch > kMaxLegalUTF32)
            {
                // Not reachable from a legal sequence; kept as a guard.
                if (flags == kStrictConversion)
                {
                    source = sequence;
                    result = kSourceIllegal;
                    break;
                }
                *target++ = static_cast<UTF16Unit>(kUnicodeReplacementCharacter);
            }
            else if (ch <= 0xFFFF)
                *target++ = static_cast<UTF16Unit>(ch);
            else if (keepPairs)
            {
                // Four source bytes give two units: still within one unit per byte.
                ch -= 0x10000;
                *target++ = static_cast<UTF16Unit>(kSurrogateHighStart + (ch >> 10));
                *target++ = static_cast<UTF16Unit>(kSurrogateLowStart + (ch & 0x3FF));
            }
            else
                *target++ = static_cast<UTF16Unit>(kUnicodeReplacementCharacter);
        }
        *sourceStart = source;
        *targetStart = target;
        // A stop leaves the source at the first unread character, so with kSourceExhausted a
        // caller can go on from there once more bytes are at hand.
        return result;
    }
}

// Doesn't check the target's end: the caller must give one unit of room per source byte, which is
// enough since no sequence yields more units than it has bytes. A character above U+FFFF becomes a
// single replacement unit whatever the flags.
ConversionResult ConvertUTF8toUTF16(const UTF8Unit** sourceStart, const UTF8Unit* sourceEnd, UTF16Unit** targetStart, UTF16Unit* targetEnd, ConversionFlags flags)
{
    (void)targetEnd;
    return DecodeUTF8toUTF16(sourceStart, sourceEnd, targetStart, flags, false);
}

// Needs the same room as the form above. F0 9F 98 80, U+1F600, comes out as the pair D83D DE00
// instead of a replacement unit.
ConversionResult ConvertUTF8toUTF16KeepingPairs(const UTF8Unit** sourceStart, const UTF8Unit* sourceEnd, UTF16Unit** targetStart, UTF16Unit* targetEnd)
{
    (void)targetEnd;
    return DecodeUTF8toUTF16(sourceStart, sourceEnd, targetStart, kLenientConversion, true);
}

// Like the UTF-16 forms, relies on the caller for one unit of room per source byte. The flags
// change nothing, since illegal input stops the walk either way.
ConversionResult ConvertUTF8toUTF32(const UTF8Unit** sourceStart, const UTF8Unit* sourceEnd, UTF32Unit** targetStart, UTF32Unit* targetEnd, ConversionFlags flags)
{
    (void)targetEnd;
    (void)flags;
    ConversionResult result = kConversionOK;
    const UTF8Unit* source = *sourceStart;
    UTF32Unit* target = *targetStart;
    while (source < sourceEnd)
    {
        // Kept whole: 32-bit units hold every legal character.
        UTF32Unit ch = 0;
        result = NextUTF8Character(source, sourceEnd, ch);
        if (result != kConversionOK)
            break;
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16Unit** sourceStart, const UTF16Unit* sourceEnd, UTF8Unit** targetStart, UTF8Unit* targetEnd, ConversionFlags flags)
{
    ConversionResult result = kConversionOK;
    const UTF16Unit* source = *sourceStart;
    UTF8Unit* target = *targetStart;
    while (source < sourceEnd)
    {
        // Kept so that a refused or unfitting character can be handed back whole, including both
        // halves of a pair.
        const UTF16Unit* character = source;
        UTF32Unit ch = *source++;
        if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd)
        {
            if (source < sourceEnd)
            {
                const UTF32Unit low = *source;
                if (low >= kSurrogateLowStart && low <= kSurrogateLowEnd)
                {
                    // Each half carries ten bits, counted from 0x10000. D83D DE00 gives (0x3D <<
                    // 10) + 0x200 + 0x10000 = 0x1F600.
                    ch = ((ch - kSurrogateHighStart) << 10) + (low - kSurrogateLowStart) + 0x10000;
                    ++source;
                }
                else if (flags == kStrictConversion)
                {
                    // A high surrogate followed by something else stops a strict conversion. A
                    // lenient one goes on and encodes the lone half as three bytes.
                    source = character;
                    result = kSourceIllegal;
                    break;
                }
            }
        }
        else if (flags == kStrictConversion && ch >= kSurrogateLowStart && ch <= kSurrogateLowEnd)
        {
            source = character;
            result = kSourceIllegal;
            break;
        }
        const int length = EncodedLength(ch);
        // Checked before anything is written, so the target ends on a whole character.
        if (length > targetEnd - target)
        {
            source = character;
            result = kTargetExhausted;
            break;
        }
        EncodeSequence(ch, length, target);
        target += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32Unit** sourceStart, const UTF32Unit* sourceEnd, UTF8Unit** targetStart, UTF8Unit* targetEnd, ConversionFlags flags)
{
    (void)flags;
    ConversionResult result = kConversionOK;
    const UTF32Unit* source = *sourceStart;
    UTF8Unit* target = *targetStart;
    while (source < sourceEnd)
    {
        // The source moves on only after the character is written, so running out of room needs no
        // step back.
        UTF32Unit ch = *source;
        // Larger values would need more than the four bytes that EncodeSequence has marks for.
        if (ch > kMaxEncodableUTF32)
            ch = kUnicodeReplacementCharacter;
        const int length = EncodedLength(ch);
        if (length > targetEnd - target)
        {
            result = kTargetExhausted;
            break;
        }
        EncodeSequence(ch, length, target);
        target += length;
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

namespace
{
    // The shared shape of the convenience forms: run the low-level form over
    // the whole text, count what was written, and give nothing for an
    // illegal sequence.
    template<typename From, typename To, typename Convert>
    bool ConvertAll(const From* source, int length, To* out, int capacity, int& count, Convert convert)
    {
        // Set before any return, so that callers that trim to the count end up empty after a
        // failure.
        count = 0;
        if (source == nullptr || length <= 0)
            return true;
        const From* in = source;
        To* written = out;
        // Only an illegal sequence counts as failure. Text cut off in mid-character still succeeds
        // with the characters before it: "ab" followed by a lone C3 gives a count of 2.
        if (convert(&in, source + length, &written, out + capacity, kLenientConversion) == kSourceIllegal)
            return false;
        count = static_cast<int>(written - out);
        return true;
    }
}

bool ConvertUTF8toUTF16(const UTF8Unit* source, int length, UTF16Unit* out, int& count)
{
    // The cast picks the low-level overload out of the functions sharing this name. The output
    // must have room for as many units as there are source bytes.
    return ConvertAll(source, length, out, length, count,
        static_cast<ConversionResult (*)(const UTF8Unit**, const UTF8Unit*, UTF16Unit**, UTF16Unit*, ConversionFlags)>(ConvertUTF8toUTF16));
}

bool ConvertUTF8toUTF16(const char* source, int length, UTF16Unit* out, int& count)
{
    return ConvertUTF8toUTF16(reinterpret_cast<const UTF8Unit*>(source), length, out, count);
}

bool ConvertUTF8toUTF32(const UTF8Unit* source, int length, UTF32Unit* out, int& count)
{
    return ConvertAll(source, length, out, length, count,
        static_cast<ConversionResult (*)(const UTF8Unit**, const UTF8Unit*, UTF32Unit**, UTF32Unit*, ConversionFlags)>(ConvertUTF8toUTF32));
}

bool ConvertUTF16toUTF8(const UTF16Unit* source, int length, UTF8Unit* out, int& count)
{
    // Four bytes per unit is ample: a single unit takes at most three, and a pair takes four for
    // its two units. The caller's buffer must really be that large.
    return ConvertAll(source, length, out, 4 * length, count,
        static_cast<ConversionResult (*)(const UTF16Unit**, const UTF16Unit*, UTF8Unit**, UTF8Unit*, ConversionFlags)>(ConvertUTF16toUTF8));
}

bool ConvertUTF32toUTF8(const UTF32Unit* source, int length, UTF8Unit* out, int& count)
{
    // Here the factor is exact for the worst case, as one 32-bit unit can take four bytes.
    return ConvertAll(source, length, out, 4 * length, count,
        static_cast<ConversionResult (*)(const UTF32Unit**, const UTF32Unit*, UTF8Unit**, UTF8Unit*, ConversionFlags)>(ConvertUTF32toUTF8));
}

bool ConvertUTF8toUTF16(const UTF8Unit* source, int length, dynamic_array<UTF16Unit>& out)
{
    // Sized for the longest result, one unit per byte, since the walk writes straight into the
    // array.
    out.resize_uninitialized(length > 0 ? static_cast<size_t>(length) : 0);
    int count = 0;
    const bool ok = ConvertUTF8toUTF16(source, length, out.data(), count);
    // Drops the unused tail; after an illegal sequence the count is 0 and the array ends up empty.
    out.resize_uninitialized(static_cast<size_t>(count));
    return ok;
}

bool ConvertUTF8toUTF16(const std::string& source, dynamic_array<UTF16Unit>& out)
{
    return ConvertUTF8toUTF16(reinterpret_cast<const UTF8Unit*>(source.data()), static_cast<int>(source.size()), out);
}

bool ConvertUTF8toUTF32(const std::string& source, dynamic_array<UTF32Unit>& out)
{
    out.resize_uninitialized(source.size());
    int count = 0;
    const bool ok = ConvertUTF8toUTF32(reinterpret_cast<const UTF8Unit*>(source.data()), static_cast<int>(source.size()), out.data(), count);
    out.resize_uninitialized(static_cast<size_t>(count));
    return ok;
}

bool ConvertUTF16toUTF8(const UTF16Unit* source, int length, std::string& out)
{
    // A negative length is taken as 0 before the multiplication, because as a size it would turn
    // into a huge number.
    out.resize(length > 0 ? 4 * static_cast<size_t>(length) : 0);
    int count = 0;
    const bool ok = ConvertUTF16toUTF8(source, length, reinterpret_cast<UTF8Unit*>(&out[0]), count);
    out.resize(static_cast<size_t>(count));
    return ok;
}

bool ConvertUTF16toUTF8(const dynamic_array<UTF16Unit>& source, std::string& out)
{
    return ConvertUTF16toUTF8(source.data(), static_cast<int>(source.size()), out);
}

bool ConvertUTF32toUTF8(const dynamic_array<UTF32Unit>& source, std::string& out)
{
    // The string has to hold its full worst-case size before its bytes are written through the
    // pointer below.
    out.resize(4 * source.size());
    int count = 0;
    const bool ok = ConvertUTF32toUTF8(source.data(), static_cast<int>(source.size()), reinterpret_cast<UTF8Unit*>(&out[0]), count);
    out.resize(static_cast<size_t>(count));
    return ok;
}

// Checks the lead byte, the continuation marks and that the shortest form is used, decoding as it
// goes. Empty text is valid, and a zero byte counts as an ordinary character, not as the end.
bool IsStringValidUTF8(const char* data, int length)
{
    const UTF8Unit* p = reinterpret_cast<const UTF8Unit*>(data);
    const UTF8Unit* end = p + (length > 0 ? length : 0);
    while (p < end)
    {
        const UTF8Unit lead = *p;
        int size;
        UTF32Unit ch;
        UTF32Unit minimum;
        // Each case sets the sequence size, the lead's payload bits and the smallest value that
        // needs that size.
        if ((lead & 0x80) == 0) { size = 1; ch = lead; minimum = 0; }
        else if ((lead & 0xE0) == 0xC0) { size = 2; ch = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { size = 3; ch = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { size = 4; ch = lead & 0x07; minimum = 0x10000; }
        else return false;
        // Has to precede the loop, which would otherwise read past the end on a cut-off sequence.
        // Unlike in ConvertAll, such a tail makes the text invalid.
        if (size > end - p)
            return false;
        for (int i = 1; i < size; i++)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            ch = (ch << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong spellings: C0 80 decodes to 0, below the 0x80 that two bytes require.
        if (ch < minimum)
            return false;
        p += size;
    }
    return true;
}
