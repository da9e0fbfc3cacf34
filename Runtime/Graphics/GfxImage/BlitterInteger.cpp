/*
 * Converts, scales, flips and clears images in eleven integer pixel layouts, one row at a time.
 * Row functions share one signature and take an InnerInfo with pointers, pixel count and 16.16
 * fixed-point positions; kConverters and GetIntegerBlitter pick them by layout. BlitterRemapAny
 * wraps the choice for a pair of formats and goes through an ARGB32 row when no single function
 * exists. BlitImage ties it together: it copies, converts, hands float formats to BlitImageFloat,
 * or scales in one working layout with a conversion before or after. Formats outside the eleven
 * can still be copied unscaled to the same format, but conversion and scaling leave dst unchanged.
 */
#include "Runtime/Graphics/GfxImage/Blitter.h"
#include <algorithm>
#include <cstring>
#include <utility>
#include "Runtime/Utilities/LogAssert.h"

namespace prcore
{
namespace
{
    // ------------------------------------------------------------ layouts
    // Each integer layout decodes one pixel into 8-bit A, R, G, B (widening by
    // bit replication, absent alpha opaque) and encodes one back (narrowing
    // keeps the top bits). A direct converter is Decode of one layout followed
    // by Encode of the other, which gives the same bits as going through ARGB32.

    struct LuminanceTable
    {
        uint8_t r[256], g[256], b[256];
        constexpr LuminanceTable() : r(), g(), b()
        {
            for (int i = 0; i < 256; ++i)
            {
                // Each product is truncated on its own, so the three parts can never add up to
                // more than a byte: white gives 76 + 149 + 29 = 254. Rounding the sum instead
                // would change the stored values.
                r[i] = static_cast<uint8_t>(i * 0.299);
                g[i] = static_cast<uint8_t>(i * 0.587);
                b[i] = static_cast<uint8_t>(i * 0.114);
            }
        }
    };
    // A constant: built by the compiler, never half made.
    constexpr LuminanceTable kLuminance;

    // Copies the four bits into both halves of the byte, so the ends of the range map exactly: 15
    // gives 255, 8 gives 136 (0x88).
    inline int Widen4(int v) { return v * 17; }
    // The top bits refill the low ones: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132. A plain
    // shift would leave full intensity at 248. Narrowing with >> 3 returns the original value.
    inline int Widen5(int v) { return (v << 3) | (v >> 2); }
    inline int Widen6(int v) { return (v << 2) | (v >> 4); }
    // Puts the word together from bytes, low byte first, so the pointer needs no alignment.
    inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
    inline void Write16(uint8_t* p, int v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }

    struct LayoutL8
    {
        enum { kBytes = 1 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b) { a = 255; r = g = b = p[0]; }
        // The channels index the tables directly, so they must lie in 0 to 255, as the Decode
        // functions here deliver them. Alpha is lost.
        static void Encode(uint8_t* p, int, int r, int g, int b) { p[0] = static_cast<uint8_t>(kLuminance.r[r] + kLuminance.g[g] + kLuminance.b[b]); }
    };
    struct LayoutAlpha8
    {
        enum { kBytes = 1 };
        // Colour is decoded as black, not white, so Alpha8 converted to a layout without alpha
        // becomes black throughout.
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b) { a = p[0]; r = g = b = 0; }
        static void Encode(uint8_t* p, int a, int, int, int) { p[0] = static_cast<uint8_t>(a); }
    };
    struct LayoutRGB16
    {
        enum { kBytes = 2 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b)
        {
            const int w = Read16(p);
            // Red has the top five bits, green the middle six and blue the low five. The word
            // 0xF800 decodes to r = 255, g = 0, b = 0.
            a = 255; r = Widen5(w >> 11); g = Widen6((w >> 5) & 63); b = Widen5(w & 31);
        }
        static void Encode(uint8_t* p, int, int r, int g, int b) { Write16(p, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }
    };
    struct LayoutRGB24
    {
        enum { kBytes = 3 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b) { a = 255; r = p[0]; g = p[1]; b = p[2]; }
        static void Encode(uint8_t* p, int, int r, int g, int b) { p[0] = static_cast<uint8_t>(r); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(b); }
    };
    struct LayoutBGR24
    {
        enum { kBytes = 3 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b) { a = 255; b = p[0]; g = p[1]; r = p[2]; }
        static void Encode(uint8_t* p, int, int r, int g, int b) { p[0] = static_cast<uint8_t>(b); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(r); }
    };
    struct LayoutARGB16
    {
        enum { kBytes = 2 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b)
        {
            const int w = Read16(p);
            a = Widen4(w >> 12); r = Widen4((w >> 8) & 15); g = Widen4((w >> 4) & 15); b = Widen4(w & 15);
        }
        // Keeps the top four bits of each channel: a = 255, r = 128, g = 0, b = 16 pack to 0xF801.
        static void Encode(uint8_t* p, int a, int r, int g, int b) { Write16(p, ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); }
    };
    struct LayoutRGBA16
    {
        enum { kBytes = 2 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b)
        {
            const int w = Read16(p);
            r = Widen4(w >> 12); g = Widen4((w >> 8) & 15); b = Widen4((w >> 4) & 15); a = Widen4(w & 15);
        }
        static void Encode(uint8_t* p, int a, int r, int g, int b) { Write16(p, ((r >> 4) << 12) | ((g >> 4) << 8) | ((b >> 4) << 4) | (a >> 4)); }
    };
    // Four bytes in memory order i0 i1 i2 i3 holding channels named by the indices.
    template<int IA, int IR, int IG, int IB>
    struct Layout32
    {
        enum { kBytes = 4 };
        static void Decode(const uint8_t* p, int& a, int& r, int& g, int& b) { a = p[IA]; r = p[IR]; g = p[IG]; b = p[IB]; }
        static void Encode(uint8_t* p, int a, int r, int g, int b)
        {
            p[IA] = static_cast<uint8_t>(a); p[IR] = static_cast<uint8_t>(r); p[IG] = static_cast<uint8_t>(g); p[IB] = static_cast<uint8_t>(b);
        }
    };
    typedef Layout32<0, 1, 2, 3> LayoutARGB32;
    typedef Layout32<0, 3, 2, 1> LayoutABGR32;  // internal 1000: bytes A, B, G, R
    typedef Layout32<3, 2, 1, 0> LayoutBGRA32;
    typedef Layout32<3, 0, 1, 2> LayoutRGBA32;

    // The general row converter: decodes with one layout and encodes with the other, pixel by
    // pixel. The __restrict pointers promise that the source and target rows do not overlap, so it
    // must not be used to convert in place.
    template<class S, class D>
    void ConvertRow(const InnerInfo* info)
    {
        const uint8_t* __restrict s = static_cast<const uint8_t*>(info->src);
        uint8_t* __restrict d = static_cast<uint8_t*>(info->dst);
        const uint32_t count = info->count;
        for (uint32_t i = 0; i < count; ++i, s += S::kBytes, d += D::kBytes)
        {
            int a, r, g, b;
            S::Decode(s, a, r, g, b);
            D::Encode(d, a, r, g, b);
        }
    }

    // ------------------------------------------------------------ word rows
    // The common conversions read and write each pixel as one little-endian
    // word and compute the other layout with shifts and masks: a straight loop
    // the compiler turns into vector code (SSE2 here, NEON on the ARM target).
    // Each gives the bits of the Decode/Encode pair it stands for (of the two
    // steps through ARGB32 where the pair has no direct converter).
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word rows read pixels as little-endian words");

    // Applies one word function to a whole row. Pixel is a template argument and not a run-time
    // pointer, so the call can be inlined into the loop. memcpy carries the words because rows
    // need not be aligned to the word size, and the rows must not overlap.
    template<class In, class Out, Out (*Pixel)(In)>
    void WordRow(const InnerInfo* info)
    {
        const uint8_t* __restrict s = static_cast<const uint8_t*>(info->src);
        uint8_t* __restrict d = static_cast<uint8_t*>(info->dst);
        const uint32_t count = info->count;
        for (uint32_t i = 0; i < count; ++i)
        {
            In in;
            memcpy(&in, s + static_cast<size_t>(i) * sizeof(In), sizeof(In));
            const Out out = Pixel(in);
            memcpy(d + static_cast<size_t>(i) * sizeof(Out), &out, sizeof(Out));
        }
    }

    // Three bytes R, G, B to a word, alpha opaque; the shifts place them.
    template<int ShiftR, int ShiftG, int ShiftB, uint32_t Opaque>
    void RGB24ToWordRow(const InnerInfo* info)
    {
        const uint8_t* __restrict s = static_cast<const uint8_t*>(info->src);
        uint8_t* __restrict d = static_cast<uint8_t*>(info->dst);
        const uint32_t count = info->count;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* p = s + static_cast<size_t>(i) * 3;
            const uint32_t out = (uint32_t(p[0]) << ShiftR) | (uint32_t(p[1]) << ShiftG) | (uint32_t(p[2]) << ShiftB) | Opaque;
            memcpy(d + static_cast<size_t>(i) * 4, &out, 4);
        }
    }

    // Words: ARGB32 is a | r << 8 | g << 16 | b << 24, RGBA32 r | g << 8 | b << 16 | a << 24.
    inline uint32_t RGBA32ToARGB32(uint32_t v) { return (v << 8) | (v >> 24); }
    inline uint32_t ARGB32ToRGBA32(uint32_t v) { return (v >> 8) | (v << 24); }
    // Each shift brings a channel's top bits to their place in the 565 word and the mask removes
    // the rest. For r = 255, g = 128, b = 0 the parts are 0xF800 and 0x0400, giving 0xFC00.
    inline uint16_t RGBA32ToRGB16(uint32_t v) { return static_cast<uint16_t>(((v << 8) & 0xF800u) | ((v >> 5) & 0x07E0u) | ((v >> 19) & 0x001Fu)); }
    // Red already sits in bits 8 to 15, so the mask alone places it. Blue is the top byte, so
    // nothing above it needs masking after the shift.
    inline uint16_t ARGB32ToRGB16(uint32_t v) { return static_cast<uint16_t>((v & 0xF800u) | ((v >> 13) & 0x07E0u) | (v >> 27)); }
    // The three widened fields of a 565 word, each in the low byte of its lane.
    inline uint32_t Widen565(uint32_t w, int shiftR, int shiftG, int shiftB)
    {
        const uint32_t r = w >> 11, g = (w >> 5) & 63u, b = w & 31u;
        // Same bit replication as Widen5 and Widen6, done in unsigned words so that the result can
        // be shifted into the top byte.
        return (((r << 3) | (r >> 2)) << shiftR) | (((g << 2) | (g >> 4)) << shiftG) | (((b << 3) | (b >> 2)) << shiftB);
    }
    inline uint32_t RGB16ToRGBA32(uint16_t w) { return Widen565(w, 0, 8, 16) | 0xFF000000u; }
    inline uint32_t RGB16ToARGB32(uint16_t w) { return Widen565(w, 8, 16, 24) | 0x000000FFu; }
    // Alpha is the low byte of an ARGB32 word, so widening the value is enough and leaves the
    // colour black, as LayoutAlpha8 decodes it.
    inline uint32_t Alpha8ToARGB32(uint8_t a) { return a; }
    inline uint32_t Alpha8ToRGBA32(uint8_t a) { return uint32_t(a) << 24; }
    inline uint8_t ARGB32ToAlpha8(uint32_t v) { return static_cast<uint8_t>(v); }
    inline uint8_t RGBA32ToAlpha8(uint32_t v) { return static_cast<uint8_t>(v >> 24); }

    constexpr InnerFunc kRowRGBA32ToARGB32 = WordRow<uint32_t, uint32_t, RGBA32ToARGB32>;
    constexpr InnerFunc kRowARGB32ToRGBA32 = WordRow<uint32_t, uint32_t, ARGB32ToRGBA32>;
    constexpr InnerFunc kRowRGBA32ToRGB16 = WordRow<uint32_t, uint16_t, RGBA32ToRGB16>;
    constexpr InnerFunc kRowARGB32ToRGB16 = WordRow<uint32_t, uint16_t, ARGB32ToRGB16>;
    constexpr InnerFunc kRowRGB16ToRGBA32 = WordRow<uint16_t, uint32_t, RGB16ToRGBA32>;
    constexpr InnerFunc kRowRGB16ToARGB32 = WordRow<uint16_t, uint32_t, RGB16ToARGB32>;
    constexpr InnerFunc kRowAlpha8ToARGB32 = WordRow<uint8_t, uint32_t, Alpha8ToARGB32>;
    constexpr InnerFunc kRowAlpha8ToRGBA32 = WordRow<uint8_t, uint32_t, Alpha8ToRGBA32>;
    constexpr InnerFunc kRowARGB32ToAlpha8 = WordRow<uint32_t, uint8_t, ARGB32ToAlpha8>;
    constexpr InnerFunc kRowRGBA32ToAlpha8 = WordRow<uint32_t, uint8_t, RGBA32ToAlpha8>;
    // The shifts follow the little-endian word: in ARGB32 red is byte 1, hence 8, and the opaque
    // alpha fills byte 0.
    constexpr InnerFunc kRowRGB24ToARGB32 = RGB24ToWordRow<8, 16, 24, 0x000000FFu>;
    constexpr InnerFunc kRowRGB24ToRGBA32 = RGB24ToWordRow<0, 8, 16, 0xFF000000u>;

    template<int Bytes>
    void CopyRow(const InnerInfo* info)
    {
        memcpy(info->dst, info->src, static_cast<size_t>(info->count) * Bytes);
    }

    // ------------------------------------------------------------ the converter table

    // The eleven layouts in table order.
    const int kIntegerLayouts[11] =
    {
        kTexFormatLuminance8Internal, kTexFormatAlpha8, kTexFormatRGB16, kTexFormatRGB24, kTexFormatARGB16,
        kTexFormatARGB32, kTexFormatBGR24, kTexFormatABGR32Internal, kTexFormatRGBA16, kTexFormatBGRA32, kTexFormatRGBA32
    };

    // Returns -1 for a format outside the list, float and half formats included; callers must test
    // for that before indexing a table.
    int LayoutIndex(int format)
    {
        for (int i = 0; i < 11; ++i)
            if (kIntegerLayouts[i] == format)
                return i;
        return -1;
    }

    enum { L8, A8, R565, R24, A16, A32, B24, X1000, R16, B32, R32 };

    // Direct converters; null pairs go through ARGB32.
    const InnerFunc kConverters[11][11] =
    {
        // L8
        { nullptr, nullptr, ConvertRow<LayoutL8, LayoutRGB16>, ConvertRow<LayoutL8, LayoutRGB24>, ConvertRow<LayoutL8, LayoutARGB16>,
          ConvertRow<LayoutL8, LayoutARGB32>, nullptr, nullptr, nullptr, nullptr, nullptr },
        // Alpha8
        { nullptr, nullptr, nullptr, nullptr, nullptr, kRowAlpha8ToARGB32, nullptr, nullptr, nullptr, nullptr, nullptr },
        // RGB16
        { ConvertRow<LayoutRGB16, LayoutL8>, nullptr, nullptr, ConvertRow<LayoutRGB16, LayoutRGB24>, ConvertRow<LayoutRGB16, LayoutARGB16>,
          kRowRGB16ToARGB32, ConvertRow<LayoutRGB16, LayoutBGR24>, nullptr, nullptr, nullptr, nullptr },
        // RGB24
        { ConvertRow<LayoutRGB24, LayoutL8>, nullptr, ConvertRow<LayoutRGB24, LayoutRGB16>, nullptr, ConvertRow<LayoutRGB24, LayoutARGB16>,
          kRowRGB24ToARGB32, nullptr, nullptr, nullptr, nullptr, nullptr },
        // ARGB16
        { ConvertRow<LayoutARGB16, LayoutL8>, nullptr, ConvertRow<LayoutARGB16, LayoutRGB16>, ConvertRow<LayoutARGB16, LayoutRGB24>, nullptr,
          ConvertRow<LayoutARGB16, LayoutARGB32>, nullptr, ConvertRow<LayoutARGB16, LayoutABGR32>, nullptr, nullptr, nullptr },
        // ARGB32
        { ConvertRow<LayoutARGB32, LayoutL8>, kRowARGB32ToAlpha8, kRowARGB32ToRGB16,
          ConvertRow<LayoutARGB32, LayoutRGB24>, ConvertRow<LayoutARGB32, LayoutARGB16>, nullptr, ConvertRow<LayoutARGB32, LayoutBGR24>,
          ConvertRow<LayoutARGB32, LayoutABGR32>, ConvertRow<LayoutARGB32, LayoutRGBA16>, ConvertRow<LayoutARGB32, LayoutBGRA32>,
          kRowARGB32ToRGBA32 },
        // BGR24
        { nullptr, nullptr, nullptr, nullptr, nullptr, ConvertRow<LayoutBGR24, LayoutARGB32>, nullptr, nullptr, nullptr, nullptr, nullptr },
        // 1000
        { nullptr, nullptr, nullptr, nullptr, nullptr, ConvertRow<LayoutABGR32, LayoutARGB32>, nullptr, nullptr, nullptr, nullptr, nullptr },
        // RGBA16
        { nullptr, nullptr, nullptr, nullptr, nullptr, ConvertRow<LayoutRGBA16, LayoutARGB32>, nullptr, ConvertRow<LayoutRGBA16, LayoutABGR32>, nullptr, nullptr, nullptr },
        // BGRA32
        { nullptr, nullptr, nullptr, nullptr, nullptr, ConvertRow<LayoutBGRA32, LayoutARGB32>, nullptr, ConvertRow<LayoutBGRA32, LayoutABGR32>, nullptr, nullptr, nullptr },
        // RGBA32
        { nullptr, nullptr, nullptr, nullptr, nullptr, kRowRGBA32ToARGB32, nullptr, ConvertRow<LayoutRGBA32, LayoutABGR32>, nullptr, nullptr, nullptr },
    };

    // The pairs of common formats without a direct converter, each in one
    // pass with the bits of its two steps through ARGB32.
    struct OnePassPair
    {
        int src, dst;
        InnerFunc func;
    };
    const OnePassPair kOnePassPairs[] =
    {
        { R32, R565, kRowRGBA32ToRGB16 }, { R565, R32, kRowRGB16ToRGBA32 }, { R24, R32, kRowRGB24ToRGBA32 },
        { A8, R32, kRowAlpha8ToRGBA32 }, { R32, A8, kRowRGBA32ToAlpha8 },
    };

    // Null means the pair is not listed. It is asked only after kConverters has no entry, so a
    // pair listed in both would use the table.
    InnerFunc OnePassConverter(int s, int d)
    {
        for (const OnePassPair& pair : kOnePassPairs)
            if (pair.src == s && pair.dst == d)
                return pair.func;
        return nullptr;
    }

    const int kLayoutBytes[11] = { 1, 1, 2, 3, 2, 4, 3, 4, 2, 4, 4 };

    // ------------------------------------------------------------ scalers

    inline uint32_t NextIndex(uint32_t index, uint32_t count) { return index + 1 < count ? index + 1 : index; }

    // Picks the source pixel from the upper 16 bits of the running position. Only whole pixels are
    // copied, so the layout matters by its size alone.
    template<int Bytes>
    void NearestRow(const InnerInfo* info)
    {
        const uint8_t* s = static_cast<const uint8_t*>(info->src);
        uint8_t* d = static_cast<uint8_t*>(info->dst);
        const uint32_t last = info->srcCount > 0 ? info->srcCount - 1 : 0;
        uint32_t x = info->x;
        for (uint32_t i = 0; i < info->count; ++i, x += info->dx, d += Bytes)
        {
            uint32_t index = x >> 16;
            // Guards the end of the row should the position run past the last source pixel.
            index = index > last ? last : index;
            memcpy(d, s + static_cast<size_t>(index) * Bytes, Bytes);
        }
    }

    // Channels of 8 bits, 8-bit weights.
    template<int Bytes>
    void BilinearBytesRow(const InnerInfo* info)
    {
        const uint8_t* s0 = static_cast<const uint8_t*>(info->src);
        const uint8_t* s1 = static_cast<const uint8_t*>(info->src2);
        uint8_t* d = static_cast<uint8_t*>(info->dst);
        // Takes the top 8 bits of the 16-bit fraction. The other weight is 256 minus this one, so
        // the pair sums to 256 and a shift by 8 undoes the scaling.
        const int fy = static_cast<int>((info->fy >> 8) & 0xFF);
        uint32_t x = info->x;
        for (uint32_t i = 0; i < info->count; ++i, x += info->dx, d += Bytes)
        {
            // The second sample is clamped to the row; at the row's end its weight is 0 anyway.
            const uint32_t i0 = x >> 16;
            const uint32_t i1 = NextIndex(i0, info->srcCount);
            const int fx = static_cast<int>((x >> 8) & 0xFF);
            for (int c = 0; c < Bytes; ++c)
            {
                // With fx = 128 and samples 10 and 20 this gives (1280 + 2560) >> 8 = 15. Results
                // are truncated, not rounded, and cannot exceed the larger sample, so the cast to
                // a byte loses nothing.
                const int h0 = ((256 - fx) * s0[i0 * Bytes + c] + fx * s0[i1 * Bytes + c]) >> 8;
                const int h1 = ((256 - fx) * s1[i0 * Bytes + c] + fx * s1[i1 * Bytes + c]) >> 8;
                d[c] = static_cast<uint8_t>(((256 - fy) * h0 + fy * h1) >> 8);
            }
        }
    }

    // Fields of a 16-bit word, weights of WeightBits bits.
    template<int WeightBits, int F0Shift, int F0Bits, int F1Shift, int F1Bits, int F2Shift, int F2Bits, int F3Shift, int F3Bits>
    void BilinearFieldsRow(const InnerInfo* info)
    {
        const uint8_t* s0 = static_cast<const uint8_t*>(info->src);
        const uint8_t* s1 = static_cast<const uint8_t*>(info->src2);
        uint8_t* d = static_cast<uint8_t*>(info->dst);
        const int W = 1 << WeightBits;
        const int fy = static_cast<int>((info->fy >> (16 - WeightBits)) & (W - 1));
        const int shifts[4] = { F0Shift, F1Shift, F2Shift, F3Shift };
        // A field of zero bits gets mask 0 and is skipped in the loop, which is how the
        // three-field 565 layout uses the four-field code.
        const int masks[4] = { (1 << F0Bits) - 1, (1 << F1Bits) - 1, (1 << F2Bits) - 1, F3Bits ? (1 << F3Bits) - 1 : 0 };
        uint32_t x = info->x;
        for (uint32_t i = 0; i < info->count; ++i, x += info->dx, d += 2)
        {
            const uint32_t i0 = x >> 16;
            const uint32_t i1 = NextIndex(i0, info->srcCount);
            const int fx = static_cast<int>((x >> (16 - WeightBits)) & (W - 1));
            const int a0 = Read16(s0 + i0 * 2), b0 = Read16(s0 + i1 * 2);
            const int a1 = Read16(s1 + i0 * 2), b1 = Read16(s1 + i1 * 2);
            int out = 0;
            for (int f = 0; f < 4; ++f)
            {
                if (masks[f] == 0)
                    continue;
                const int sh = shifts[f], m = masks[f];
                // Works in the field's own range, without widening to 8 bits. For 565, fx = 16 of
                // 32 between 0 and 31 gives 496 >> 5 = 15.
                const int h0 = ((W - fx) * ((a0 >> sh) & m) + fx * ((b0 >> sh) & m)) >> WeightBits;
                const int h1 = ((W - fx) * ((a1 >> sh) & m) + fx * ((b1 >> sh) & m)) >> WeightBits;
                out |= ((((W - fy) * h0 + fy * h1) >> WeightBits) & m) << sh;
            }
            Write16(d, out);
        }
    }

    typedef void (*Kernel)(const InnerInfo*);
    // Weight bits come first, then shift and width of each field: 5 bits at 11, 6 at 5, 5 at 0,
    // and an empty fourth field.
    const Kernel kBilinear565 = BilinearFieldsRow<5, 11, 5, 5, 6, 0, 5, 0, 0>;
    const Kernel kBilinear4444 = BilinearFieldsRow<4, 12, 4, 8, 4, 4, 4, 0, 4>;

    // Copies the overlap from the top left corner row by row, because strides may differ; target
    // pixels beyond the overlap are untouched.
    void BlitUnscaledSameFormat(const ImageReference& src, const ImageReference& dst, int bytesPerPixel)
    {
        const int width = src.GetWidth() < dst.GetWidth() ? src.GetWidth() : dst.GetWidth();
        const int height = src.GetHeight() < dst.GetHeight() ? src.GetHeight() : dst.GetHeight();
        for (int y = 0; y < height; ++y)
            memcpy(dst.GetRowPtr(y), src.GetRowPtr(y), static_cast<size_t>(width) * bytesPerPixel);
    }
}

// The mask keeps the table access in range for any int, at the price of wrapping: 256 counts as 0.
// Uses the same tables as the L8 encoder, so clearing and converting give equal greys.
int Luminance(int r, int g, int b)
{
    return kLuminance.r[r & 255] + kLuminance.g[g & 255] + kLuminance.b[b & 255];
}

// Gives the first position and the increment in 16.16 fixed point for one axis. Both sizes must be
// positive, since d is a divisor when shrinking.
void BilinearSteps(int s, int d, uint32_t& start, uint32_t& step)
{
    if (d < s)
    {
        // Sample the centres of the destination pixels.
        step = static_cast<uint32_t>((static_cast<uint64_t>(s) << 16) / static_cast<uint64_t>(d));
        // Half a step reaches the centre of the target pixel, and 32768 takes off half a source
        // pixel because sample positions refer to pixel centres. From 4 to 2 pixels the step is
        // 131072 and the start 32768, so the samples lie at 0.5 and 2.5.
        start = step / 2 - 32768;
    }
    else
    {
        // Align the end points.
        const int64_t span = (static_cast<int64_t>(s) << 16) - 65536;
        // The division truncates, so the last sample never passes the last source pixel: from 2 to
        // 4 pixels the step is 21845 and the last position 65535, just short of pixel 1. The lower
        // bound of 1 avoids dividing by zero for a single target pixel.
        step = static_cast<uint32_t>(span / (d - 1 > 1 ? d - 1 : 1));
        start = 0;
    }
}

// Null means there is no single function for the request. For the scaling modes dstFormat is
// ignored, as a scaler reads and writes the same layout.
InnerFunc GetIntegerBlitter(int srcFormat, int dstFormat, int mode)
{
    const int s = LayoutIndex(srcFormat);
    if (s < 0)
        return nullptr;
    switch (mode)
    {
        case kBlitConvert:
        {
            const int d = LayoutIndex(dstFormat);
            // Null also for equal formats and for pairs that need two steps; BlitterRemapAny
            // covers those.
            return d < 0 ? nullptr : kConverters[s][d];
        }
        case kBlitNearest:
            switch (kLayoutBytes[s])
            {
                case 1: return NearestRow<1>;
                case 2: return NearestRow<2>;
                case 3: return NearestRow<3>;
                default: return NearestRow<4>;
            }
        case kBlitBilinear:
            switch (s)
            {
                case L8: case A8: return BilinearBytesRow<1>;
                case R565: return kBilinear565;
                case R24: case B24: return BilinearBytesRow<3>;
                case A16: case R16: return kBilinear4444;
                default: return BilinearBytesRow<4>;
            }
        default:
            return nullptr;
    }
}

int DefaultIntegerBlitFormat(int)
{
    return kTexFormatARGB32;
}

// The two arrays run in parallel and both need count entries. The first match wins.
InnerFunc SelectBlitFunc(int format, int count, const int* formats, const InnerFunc* functions)
{
    for (int i = 0; i < count; ++i)
        if (formats[i] == format)
            return functions[i];
    return nullptr;
}

// Chooses the cheapest route: a copy for equal layouts, then a direct converter, then a one-pass
// function, and only then two steps through ARGB32. An unknown format on either side returns
// before any function is chosen, so callers check IsValid() before they blit.
BlitterRemapAny::BlitterRemapAny(int srcFormat, int dstFormat)
{
    const int s = LayoutIndex(srcFormat);
    const int d = LayoutIndex(dstFormat);
    if (s < 0 || d < 0)
        return;
    if (s == d)
    {
        switch (kLayoutBytes[s])
        {
            case 1: m_First.func = CopyRow<1>; break;
            case 2: m_First.func = CopyRow<2>; break;
            case 3: m_First.func = CopyRow<3>; break;
            default: m_First.func = CopyRow<4>; break;
        }
        return;
    }
    if (kConverters[s][d] != nullptr)
    {
        m_First.func = kConverters[s][d];
        return;
    }
    if (InnerFunc onePass = OnePassConverter(s, d))
    {
        m_First.func = onePass;
        return;
    }
    // Neither layout is ARGB32 at this point, because those pairs were served by the table, so
    // both entries taken here are non-null. The intermediate pixel has 4 bytes.
    m_TwoStep = true;
    m_First.func = kConverters[s][A32];
    m_Second.func = kConverters[A32][d];
    m_BytesPerPixel = 4;
}

BlitterRemapAny::~BlitterRemapAny()
{
    delete[] m_Buffer;
}

// Converts one row. In the two-step case the object's own buffer holds the ARGB32 row, so one
// object must not be used for two blits at the same time.
void BlitterRemapAny::Blit(const InnerInfo& info)
{
    if (!m_TwoStep)
    {
        m_First.Blit(info);
        return;
    }
    // The buffer only grows and is kept between calls, so an image blitted row by row at one width
    // allocates at most once. Old contents need not be kept, as each blit fills the buffer before
    // reading it.
    if (static_cast<int>(info.count) > m_Capacity)
    {
        delete[] m_Buffer;
        m_Buffer = new uint8_t[(static_cast<size_t>(info.count) + 1) * m_BytesPerPixel];
        m_Capacity = static_cast<int>(info.count);
    }
    InnerInfo step = info;
    step.dst = m_Buffer;
    m_First.Blit(step);
    // The second step reads what the first wrote and gets back the caller's target; the pixel
    // count stays the same for both.
    step.src = m_Buffer;
    step.dst = info.dst;
    m_Second.Blit(step);
}

// Handles a whole image in any mode. In the scaling modes the source is stretched over all of dst,
// otherwise only the overlap is written. Empty images and missing pixel data return at once.
void BlitImage(const ImageReference& src, const ImageReference& dst, int mode)
{
    if (src.GetWidth() <= 0 || src.GetHeight() <= 0 || dst.GetWidth() <= 0 || dst.GetHeight() <= 0)
        return;
    if (src.GetImageData() == nullptr || dst.GetImageData() == nullptr)
        return;

    const int srcFormat = src.GetFormat();
    const int dstFormat = dst.GetFormat();
    const bool sameSize = src.GetWidth() == dst.GetWidth() && src.GetHeight() == dst.GetHeight();
    // Equal sizes need no scaling, so a scaling mode then takes the same route as a plain
    // conversion.
    const bool unscaled = (mode != kBlitNearest && mode != kBlitBilinear) || sameSize;

    // Comes before the float test, so equal formats of any kind are copied bit for bit without
    // decoding.
    if (unscaled && srcFormat == dstFormat)
    {
        BlitUnscaledSameFormat(src, dst, GetImagePixelBytes(srcFormat));
        return;
    }
    // Must be decided before the integer code below, whose tables have no float layouts.
    if (IsFloatTextureFormat(srcFormat) || IsHalfTextureFormat(srcFormat) || IsFloatTextureFormat(dstFormat) || IsHalfTextureFormat(dstFormat))
    {
        BlitImageFloat(src, dst, mode);
        return;
    }
    if (unscaled)
    {
        BlitterRemapAny remap(srcFormat, dstFormat);
        if (!remap.IsValid())
            return;
        const int width = src.GetWidth() < dst.GetWidth() ? src.GetWidth() : dst.GetWidth();
        const int height = src.GetHeight() < dst.GetHeight() ? src.GetHeight() : dst.GetHeight();
        InnerInfo info = {};
        info.count = static_cast<uint32_t>(width);
        info.srcCount = static_cast<uint32_t>(width);
        for (int y = 0; y < height; ++y)
        {
            info.src = src.GetRowPtr(y);
            info.dst = dst.GetRowPtr(y);
            remap.Blit(info);
        }
        return;
    }

    // The working layout K of the scaler.
    int working;
    if (srcFormat == dstFormat)
        working = srcFormat;
    else if (mode == kBlitNearest)
        working = dst.GetWidth() < src.GetWidth() ? srcFormat : dstFormat;
    else
    {
        // Ordered so that 8-bit colour layouts come before the 16-bit ones and the single-channel
        // ones come last. Blending then happens in the better of the two formats: from RGB16 to
        // RGB24 the rows are widened first and blended with 8 bits per channel.
        static const int kPreference[11] =
        {
            kTexFormatARGB32, kTexFormatABGR32Internal, kTexFormatBGRA32, kTexFormatRGBA32, kTexFormatRGB24, kTexFormatBGR24,
            kTexFormatRGB16, kTexFormatARGB16, kTexFormatRGBA16, kTexFormatAlpha8, kTexFormatLuminance8Internal
        };
        working = kTexFormatARGB32;
        for (int candidate : kPreference)
            if (candidate == srcFormat || candidate == dstFormat)
            {
                working = candidate;
                break;
            }
    }
    InnerFunc scaler = GetIntegerBlitter(working, working, mode);
    // Reached when the chosen format is not one of the eleven. ARGB32 always has a scaler, and the
    // validity test below then stops formats that cannot be converted to it.
    if (scaler == nullptr)
    {
        working = kTexFormatARGB32;
        scaler = GetIntegerBlitter(working, working, mode);
    }

    const bool needPre = srcFormat != working;
    const bool needPost = dstFormat != working;
    BlitterRemapAny pre(srcFormat, working);
    BlitterRemapAny post(working, dstFormat);
    // An unused remapper is not held against the blit. Returning here precedes the allocations, so
    // there is nothing to release.
    if ((needPre && !pre.IsValid()) || (needPost && !post.IsValid()))
        return;

    const int workingBytes = GetImagePixelBytes(working);
    // All row buffers get the larger of the widths in use. The two source rows must be equally
    // large, because they are swapped below.
    const int bufferPixels = (needPre ? src.GetWidth() : 0) > (needPost ? dst.GetWidth() : 0) ? (needPre ? src.GetWidth() : 0) : (needPost ? dst.GetWidth() : 0);
    const size_t bufferBytes = (static_cast<size_t>(bufferPixels) + 1) * static_cast<size_t>(workingBytes);
    uint8_t* rowA = needPre ? new uint8_t[bufferBytes] : nullptr;
    uint8_t* rowB = needPre && mode == kBlitBilinear ? new uint8_t[bufferBytes] : nullptr;
    uint8_t* postRow = needPost ? new uint8_t[bufferBytes] : nullptr;
    // Source row numbers held by the two buffers; -1 marks a buffer that is still empty, since no
    // real row matches it.
    int rowInA = -1, rowInB = -1;

    uint32_t xStart, xStep, yStart, yStep;
    if (mode == kBlitBilinear)
    {
        BilinearSteps(src.GetWidth(), dst.GetWidth(), xStart, xStep);
        BilinearSteps(src.GetHeight(), dst.GetHeight(), yStart, yStep);
    }
    else
    {
        xStep = static_cast<uint32_t>((static_cast<uint64_t>(src.GetWidth()) << 16) / static_cast<uint64_t>(dst.GetWidth()));
        // Starts half a step in, at the centre of the target pixel. From 2 to 4 pixels the
        // positions are 0.25, 0.75, 1.25 and 1.75, which pick pixels 0, 0, 1, 1.
        xStart = xStep / 2;
        yStep = static_cast<uint32_t>((static_cast<uint64_t>(src.GetHeight()) << 16) / static_cast<uint64_t>(dst.GetHeight()));
        yStart = yStep / 2;
    }

    InnerInfo convert = {};
    convert.count = static_cast<uint32_t>(src.GetWidth());
    convert.srcCount = convert.count;
    uint32_t y = yStart;
    const int lastRow = src.GetHeight() - 1;
    for (int row = 0; row < dst.GetHeight(); ++row, y += yStep)
    {
        int r0 = static_cast<int>(y >> 16);
        r0 = r0 > lastRow ? lastRow : r0;
        // At the bottom edge the last row is blended with itself.
        const int r1 = r0 + 1 > lastRow ? r0 : r0 + 1;
        const void* s0 = src.GetRowPtr(r0);
        const void* s1 = src.GetRowPtr(r1);
        if (needPre)
        {
            // Moving down one row, the former second row becomes the first, so the buffers change
            // places instead of converting it again. The swap must come before the test of rowInA,
            // which would otherwise overwrite that buffer's role with a fresh conversion.
            if (rowInB == r0 && rowB != nullptr)
            {
                std::swap(rowA, rowB);
                std::swap(rowInA, rowInB);
            }
            // When enlarging, several target rows can share a source row, and this test spares
            // converting it each time.
            if (rowInA != r0)
            {
                convert.src = src.GetRowPtr(r0);
                convert.dst = rowA;
                pre.Blit(convert);
                rowInA = r0;
            }
            s0 = rowA;
            // The nearest scaler does not read the second row; pointing it at the first keeps the
            // field valid without a second buffer.
            s1 = rowA;
            if (mode == kBlitBilinear)
            {
                if (rowInB != r1)
                {
                    convert.src = src.GetRowPtr(r1);
                    convert.dst = rowB;
                    pre.Blit(convert);
                    rowInB = r1;
                }
                s1 = rowB;
            }
        }
        // Set up anew for each target row. The horizontal start and step are the same every time;
        // only the row pointers and the vertical weight change.
        InnerInfo scale = {};
        scale.dst = needPost ? static_cast<void*>(postRow) : static_cast<void*>(dst.GetRowPtr(row));
        scale.src = s0;
        scale.src2 = s1;
        scale.count = static_cast<uint32_t>(dst.GetWidth());
        scale.x = xStart;
        scale.dx = xStep;
        scale.fy = y & 0xFFFF;
        scale.srcCount = static_cast<uint32_t>(src.GetWidth());
        scaler(&scale);
        // The scaled row is in the working layout, so it takes one more conversion, now at the
        // target's width, to reach the image.
        if (needPost)
        {
            InnerInfo out = {};
            out.src = postRow;
            out.dst = dst.GetRowPtr(row);
            out.count = static_cast<uint32_t>(dst.GetWidth());
            out.srcCount = out.count;
            post.Blit(out);
        }
    }
    delete[] rowA;
    delete[] rowB;
    delete[] postRow;
}

// Places the source unscaled at x, y in dst, cropped to both images. It builds two views of the
// common rectangle and passes them on, so all format handling is shared with the other overload.
void BlitImage(const ImageReference& src, const ImageReference& dst, int x, int y)
{
    if (src.GetImageData() == nullptr || dst.GetImageData() == nullptr)
        return;
    int srcX = 0, srcY = 0;
    // A negative position cuts off the source's left or top edge: x = -3 puts source column 3 at
    // target column 0. With 10 source columns, 7 remain.
    if (x < 0) { srcX = -x; x = 0; }
    if (y < 0) { srcY = -y; y = 0; }
    // Computed in 64 bits so that a position far outside the image cannot overflow; a result of
    // zero or less means there is no overlap.
    const int64_t width = std::min<int64_t>(static_cast<int64_t>(src.GetWidth()) - srcX, static_cast<int64_t>(dst.GetWidth()) - x);
    const int64_t height = std::min<int64_t>(static_cast<int64_t>(src.GetHeight()) - srcY, static_cast<int64_t>(dst.GetHeight()) - y);
    if (width <= 0 || height <= 0)
        return;
    // The view keeps the full image's stride, so stepping down a row still lands in the right
    // column.
    const ImageReference from(static_cast<int>(width), static_cast<int>(height), src.GetRowBytes(), src.GetFormat(),
                              src.GetRowPtr(srcY) + static_cast<ptrdiff_t>(srcX) * GetImagePixelBytes(src.GetFormat()));
    const ImageReference to(static_cast<int>(width), static_cast<int>(height), dst.GetRowBytes(), dst.GetFormat(),
                            dst.GetRowPtr(y) + static_cast<ptrdiff_t>(x) * GetImagePixelBytes(dst.GetFormat()));
    BlitImage(from, to, kBlitConvert);
}

void FlipImageY(const ImageReference& image)
{
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetImageData() == nullptr)
        return;
    // Whole rows of the format's own pixel size: swapping bytes gives the same
    // result as swapping 16- or 32-bit units, and never leaves the row.
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * GetImagePixelBytes(image.GetFormat());
    uint8_t* top = image.GetRowPtr(0);
    uint8_t* bottom = image.GetRowPtr(image.GetHeight() - 1);
    // The pointers move towards each other until they meet or cross. With an odd height the middle
    // row is left as it is.
    while (top < bottom)
    {
        for (size_t i = 0; i < rowBytes; ++i)
            std::swap(top[i], bottom[i]);
        // Advances by the stride, whereas the swap covers only the pixels, so padding at the end
        // of the rows stays in place.
        top += image.GetRowBytes();
        bottom -= image.GetRowBytes();
    }
}

// Clears colour, alpha or both by building one word of new bits and one mask of the bits to
// replace, then merging them into every pixel. Float and half images are refused with an error
// message; ClearImageFloat is the function that handles those.
void ClearImage(const ImageReference& image, const ColorRGBA32& color, int clearMode)
{
    const int format = image.GetFormat();
    if (IsFloatTextureFormat(format) || IsHalfTextureFormat(format))
    {
        ErrorString("Clearing float images not supported in player");
        return;
    }
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetImageData() == nullptr)
        return;
    const int bytes = GetImagePixelBytes(format);
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    uint32_t selected = 0, value = 0;
    if (format == kTexFormatLuminance8Internal)
    {
        if (clearMode & ImageReference::kClearColor)
        {
            // The single byte holds the grey of the colour, so it is replaced whole and the
            // channel masks are not used.
            selected = 0xFF;
            value = static_cast<uint32_t>(Luminance(color.r, color.g, color.b));
        }
    }
    else
    {
        // Formats without a layout of their own (21) are left alone.
        if (info.bytesPerPixel != bytes)
            return;
        auto place = [](const TextureFormatChannelInfo& channel, int v) -> uint32_t
        {
            if (channel.bits <= 0)
                return 0;
            // Narrows by keeping the top bits, as the encoders do: 200 in a 5-bit channel is 200
            // >> 3 = 25. A channel wider than 8 bits gets the value shifted up, with zeros below.
            const uint32_t top = channel.bits >= 8 ? static_cast<uint32_t>(v) << (channel.bits - 8) : static_cast<uint32_t>(v) >> (8 - channel.bits);
            return (top << channel.shift) & channel.mask;
        };
        if (clearMode & ImageReference::kClearColor)
        {
            selected |= info.red.mask | info.green.mask | info.blue.mask;
            value |= place(info.red, color.r) | place(info.green, color.g) | place(info.blue, color.b);
        }
        if (clearMode & ImageReference::kClearAlpha)
        {
            selected |= info.alpha.mask;
            value |= place(info.alpha, color.a);
        }
    }
    // Nothing was asked for, or the format lacks the requested channels, for example alpha in a
    // format whose alpha mask is 0.
    if (selected == 0)
        return;
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        uint8_t* p = image.GetRowPtr(y);
        for (int x = 0; x < image.GetWidth(); ++x, p += bytes)
        {
            // Starts from zero because a pixel narrower than four bytes fills only the low part of
            // the word. The same number of bytes is written back, so neighbouring pixels are
            // untouched; the pixel must fit in 4 bytes.
            uint32_t pixel = 0;
            memcpy(&pixel, p, static_cast<size_t>(bytes));
            // Bits outside the mask come from the old pixel, so clearing only the colour keeps the
            // alpha, and the other way round.
            pixel = (pixel & ~selected) | (value & selected);
            memcpy(p, &pixel, static_cast<size_t>(bytes));
        }
    }
}
}
