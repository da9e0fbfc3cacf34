#pragma once
// The edge offsets of a GUI rectangle. Script fields of this type are
// transferred by the scripting layer, which is why the type stands apart
// from the rest of the immediate-mode GUI. Stored form: "RectOffset", four
// 32-bit integers, 16 bytes, no references.
#include <cstdint>
#include "Runtime/Math/Rect.h"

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

    int32_t GetHorizontal() const { return m_Left + m_Right; }
    int32_t GetVertical() const { return m_Top + m_Bottom; }
    // The rectangle grown by the offsets (y grows downwards, as GUI rectangles do).
    Rectf Add(const Rectf& r) const
    {
        return Rectf(r.x - float(m_Left), r.y - float(m_Top), r.width + float(m_Left) + float(m_Right), r.height + float(m_Top) + float(m_Bottom));
    }
    // The rectangle shrunk by the offsets.
    Rectf Remove(const Rectf& r) const
    {
        return Rectf(r.x + float(m_Left), r.y + float(m_Top), r.width - float(m_Left) - float(m_Right), r.height - float(m_Top) - float(m_Bottom));
    }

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
