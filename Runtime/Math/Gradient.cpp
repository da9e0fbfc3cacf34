/*
 * Stores colour and alpha keys in shared slots, samples them in integer arithmetic and flattens
 * them for faster sampling. The setters convert keys to bytes and 16-bit times, sort them, then
 * complete them to at least two. Evaluate relies on that order: it finds the segment around the
 * time separately for colour and for alpha and blends its two ends. InitializeOptimized merges
 * both sets of times and calls Evaluate at each one.
 */
#include "Runtime/Math/Gradient.h"
#include <algorithm>
#include <utility>

namespace GradientTransferNames
{
    const char* const kKeyNames[GradientNEW::kMaxKeyCount] = { "key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7" };
    const char* const kColorTimeNames[GradientNEW::kMaxKeyCount] = { "ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7" };
    const char* const kAlphaTimeNames[GradientNEW::kMaxKeyCount] = { "atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7" };
}

namespace
{
// Each mask keeps two channels with eight empty bits between them, so one 32-bit multiplication
// blends both.
const uint32_t kRedBlueMask = 0x00FF00FF;
const uint32_t kGreenAlphaMask = 0xFF00FF00;

// Stepping back after each swap: equal times keep their order.
template<class Less, class Swap>
void SwapSort(int count, Less timeLess, Swap swapKeys)
{
    int j = 0;
    while (j + 1 < count)
    {
        // The comparison must be strict: with "not greater", two equal times would swap back and
        // forth without end.
        if (timeLess(j + 1, j))
        {
            swapKeys(j, j + 1);
            // The key just moved down may also belong before its new neighbour, so that pair is
            // compared next; at slot 0 there is none.
            j = j == 0 ? 1 : j - 1;
        }
        else
            j++;
    }
}

// The position of w between times[i - 1] and times[i] in 1/256 steps (0..256),
// with i the first key whose time is not below w (w held to the key range).
uint32_t FindBlend(const uint16_t* times, int count, uint32_t w, int& i)
{
    // Holding w to the key range keeps the subtraction below from wrapping under zero. It needs
    // sorted times and at least two keys.
    w = std::min<uint32_t>(std::max<uint32_t>(w, times[0]), times[count - 1]);
    i = 1;
    while (i < count - 1 && w > times[i])
        i++;
    // A zero width arises only when the first two times are equal and w sits on them; the
    // numerator is then 0 too, and the blend gives the first key.
    uint32_t d = uint32_t(times[i]) - times[i - 1];
    if (d == 0)
        d = 1;
    // The product fits 32 bits, as 65535 * 65536 is below 2^32. Over a full-width segment, w =
    // 16384 gives 64 and w = 65535 gives 256, so the end key is reached exactly.
    return ((w - times[i - 1]) * 65536u / d) / 256u;
}
}

GradientNEW::GradientNEW()
{
    for (int i = 0; i < kMaxKeyCount; i++)
    {
        m_Keys[i] = i < 2 ? ColorRGBA32(255, 255, 255, 255) : ColorRGBA32(0, 0, 0, 0);
        m_ColorTimes[i] = m_AlphaTimes[i] = i == 1 ? uint16_t(kMaxTime) : uint16_t(0);
    }
    m_NumColorKeys = 2;
    m_NumAlphaKeys = 2;
}

void GradientNEW::SetColorKeys(const ColorKey* keys, int count)
{
    // A count of zero or less reads no keys; validation then spreads the colour already in slot 0
    // over the whole range.
    const int n = std::min(std::max(count, 0), int(kMaxKeyCount));
    for (int i = 0; i < n; i++)
    {
        // The a byte is left alone because it belongs to the alpha key stored in the same slot.
        m_Keys[i].r = NormalizedToByte(keys[i].m_Color.r);
        m_Keys[i].g = NormalizedToByte(keys[i].m_Color.g);
        m_Keys[i].b = NormalizedToByte(keys[i].m_Color.b);
        m_ColorTimes[i] = NormalizedToWord(keys[i].m_Time);
    }
    m_NumColorKeys = static_cast<uint8_t>(n);
    SwapSort(n, [this](int a, int b) { return m_ColorTimes[a] < m_ColorTimes[b]; }, [this](int a, int b) { SwapColorKeys(a, b); });
    ValidateColorKeys();
}

void GradientNEW::SetAlphaKeys(const AlphaKey* keys, int count)
{
    const int n = std::min(std::max(count, 0), int(kMaxKeyCount));
    for (int i = 0; i < n; i++)
    {
        m_Keys[i].a = NormalizedToByte(keys[i].m_Alpha);
        m_AlphaTimes[i] = NormalizedToWord(keys[i].m_Time);
    }
    m_NumAlphaKeys = static_cast<uint8_t>(n);
    SwapSort(n, [this](int a, int b) { return m_AlphaTimes[a] < m_AlphaTimes[b]; }, [this](int a, int b) { SwapAlphaKeys(a, b); });
    ValidateAlphaKeys();
}

void GradientNEW::SetKeys(const ColorKey* colorKeys, int colorCount, const AlphaKey* alphaKeys, int alphaCount)
{
    SetColorKeys(colorKeys, colorCount);
    SetAlphaKeys(alphaKeys, alphaCount);
}

void GradientNEW::ValidateColorKeys()
{
    if (m_NumColorKeys > kMaxKeyCount)
        m_NumColorKeys = kMaxKeyCount;
    if (m_NumColorKeys < 2)
    {
        m_NumColorKeys = 2;
        m_Keys[1].r = m_Keys[0].r;
        m_Keys[1].g = m_Keys[0].g;
        m_Keys[1].b = m_Keys[0].b;
        // The single key's own time is dropped, so the two equal keys span the whole range.
        m_ColorTimes[0] = 0;
        m_ColorTimes[1] = kMaxTime;
    }
}

void GradientNEW::ValidateAlphaKeys()
{
    if (m_NumAlphaKeys > kMaxKeyCount)
        m_NumAlphaKeys = kMaxKeyCount;
    if (m_NumAlphaKeys < 2)
    {
        m_NumAlphaKeys = 2;
        m_Keys[1].a = m_Keys[0].a;
        m_AlphaTimes[0] = 0;
        m_AlphaTimes[1] = kMaxTime;
    }
}

// Swapping whole slots would drag alpha bytes away from their alpha times, so just r, g, b and the
// colour time move.
void GradientNEW::SwapColorKeys(int i, int j)
{
    std::swap(m_Keys[i].r, m_Keys[j].r);
    std::swap(m_Keys[i].g, m_Keys[j].g);
    std::swap(m_Keys[i].b, m_Keys[j].b);
    std::swap(m_ColorTimes[i], m_ColorTimes[j]);
}

void GradientNEW::SwapAlphaKeys(int i, int j)
{
    std::swap(m_Keys[i].a, m_Keys[j].a);
    std::swap(m_AlphaTimes[i], m_AlphaTimes[j]);
}

// Validating afterwards turns the single keys into two equal ones, and Evaluate then returns this
// colour.
void GradientNEW::SetConstantColor(const ColorRGBA32& color)
{
    m_Keys[0] = color;
    m_NumColorKeys = 1;
    m_NumAlphaKeys = 1;
}

ColorRGBA32 GradientNEW::Evaluate(float time) const
{
    const uint32_t w = NormalizedToWord(time);
    uint32_t result = 0xFFFFFFFFu;

    if (m_NumColorKeys >= 2)
    {
        int i;
        const uint32_t f = FindBlend(m_ColorTimes, std::min<int>(m_NumColorKeys, kMaxKeyCount), w, i);
        const uint32_t c0 = m_Keys[i - 1].GetUInt32();
        const uint32_t c1 = m_Keys[i].GetUInt32();
        const uint32_t rb0 = c0 & kRedBlueMask;
        const uint32_t rb1 = c1 & kRedBlueMask;
        // A falling channel makes the difference wrap, and the mask drops the borrowed bits: red
        // 255 to 0 at f = 128 gives 127.
        const uint32_t rb = (rb0 + ((rb1 - rb0) * f) / 256u) & kRedBlueMask;
        const uint32_t ga0 = c0 & kGreenAlphaMask;
        const uint32_t ga1Shifted = (c1 / 256u) & kRedBlueMask;
        // Taking green and alpha 8 bits down first lets the multiplication by f put them back in
        // place, so no division follows: green 0 to 255 at f = 128 gives 0x7F80, masked to 0x7F00.
        const uint32_t ga = (ga0 + (ga1Shifted - ga0 / 256u) * f) & kGreenAlphaMask;
        result = rb | ga;
    }
    if (m_NumAlphaKeys >= 2)
    {
        int i;
        const uint32_t f = FindBlend(m_AlphaTimes, std::min<int>(m_NumAlphaKeys, kMaxKeyCount), w, i);
        const uint32_t a0 = m_Keys[i - 1].a;
        const uint32_t a1 = m_Keys[i].a;
        const uint32_t alpha = (a0 + ((a1 - a0) * f) / 256u) & 0xFFu;
        // Replaces the alpha blended along the colour segment, since alpha keys have their own
        // times.
        result = (result & 0x00FFFFFFu) | (alpha << 24);
    }
    return ColorRGBA32::FromUInt32(result);
}

void GradientNEW::InitializeOptimized(OptimizedGradient& out) const
{
    uint32_t times[OptimizedGradient::kMaxKeyCount];
    int count = 0;
    for (int i = 0; i < m_NumColorKeys && i < kMaxKeyCount; i++)
        times[count++] = m_ColorTimes[i];
    for (int i = 0; i < m_NumAlphaKeys && i < kMaxKeyCount; i++)
        times[count++] = m_AlphaTimes[i];

    for (int i = 0; i < count - 1; i++)
    {
        int j = i + 1;
        while (j < count)
        {
            if (times[j] == times[i])
            {
                // The last time fills the gap, and j stays put so that the moved time is compared
                // as well. This breaks the order, hence the sort afterwards.
                times[j] = times[count - 1];
                count--;
            }
            else
                j++;
        }
    }
    SwapSort(count, [&times](int a, int b) { return times[a] < times[b]; }, [&times](int a, int b) { std::swap(times[a], times[b]); });

    for (int k = 0; k < count; k++)
    {
        out.times[k] = times[k];
        out.colors[k] = Evaluate(times[k] / float(kMaxTime));
    }
    for (int k = 1; k < count; k++)
    {
        uint32_t d = times[k] - times[k - 1];
        if (d == 0)
            d = 1;
        // The added 1 makes up for the truncated division. For d = 65535 the entry is 257, and
        // 65535 * 257 >> 16 gives 256, the full blend; with 256 it would stop at 255.
        out.reciprocals[k] = 16777216u / d + 1u;
    }
    out.count = static_cast<uint32_t>(count);
}
