#pragma once
// The edge offsets of a GUI rectangle. Script fields of this type are
// transferred by the scripting layer, which is why the type stands apart
// from the rest of the immediate-mode GUI. Stored form: "RectOffset", four
// 32-bit integers, 16 bytes, no references.
#include <cstdint>

// Left, right, top and bottom edge offsets.
struct RectOffset
{
    int32_t m_Left = 0;
    int32_t m_Right = 0;
    int32_t m_Top = 0;
    int32_t m_Bottom = 0;

    RectOffset() = default;
    RectOffset(int32_t left, int32_t right, int32_t top, int32_t bottom) : m_Left(left), m_Right(right), m_Top(top), m_Bottom(bottom) {}
    bool operator==(const RectOffset& o) const { return m_Left == o.m_Left && m_Right == o.m_Right && m_Top == o.m_Top && m_Bottom == o.m_Bottom; }

    static const char* GetTypeString() { return "RectOffset"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Left, "m_Left");
        transfer.Transfer(m_Right, "m_Right");
        transfer.Transfer(m_Top, "m_Top");
        transfer.Transfer(m_Bottom, "m_Bottom");
    }
};
