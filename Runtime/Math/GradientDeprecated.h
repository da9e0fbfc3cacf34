#pragma once
// The old fixed gradient: kKeyCount colours at equal steps from 0 to 1,
// stored as "Gradient" with the fields "m_Color[0]", "m_Color[1]", ...
// Plain value; the trail renderer hands its keys to the line builder.
#include "Runtime/Math/Color.h"

template<int kKeyCount>
struct GradientDeprecated
{
    static_assert(kKeyCount > 0 && kKeyCount <= 8, "at most eight keys have stored names");
    static const char* GetTypeString() { return "Gradient"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Type trees keep the field names: they must outlive the transfer.
        static const char* const kNames[8] = { "m_Color[0]", "m_Color[1]", "m_Color[2]", "m_Color[3]",
                                               "m_Color[4]", "m_Color[5]", "m_Color[6]", "m_Color[7]" };
        for (int i = 0; i < kKeyCount; ++i)
            transfer.Transfer(m_Color[i], kNames[i]);
    }

    ColorRGBA32& operator[](int i) { return m_Color[i]; }
    const ColorRGBA32& operator[](int i) const { return m_Color[i]; }

    ColorRGBA32 m_Color[kKeyCount];
};
