#pragma once
// The 32-bit descriptor of one fixed-function texture-combiner stage.
// Bits 0-1 source 1, 2-7 operand 1, 16-17 source 0, 18-23 operand 0, 24-31
// a high byte handed back unchanged. Bits 8-15 are the operation, unless bit
// 15 is set: then bits 8-9 are source 2, 10-12 operand 2 (its lowest bit
// forced on) and bits 13-14 choose the three-source operation (8 when
// either is set, else 5).
#include <cstdint>

namespace combiner
{
    typedef int Operation;
    typedef int Source;
    typedef int Operand;
    enum { kOperationThreeSourceAdd = 5, kOperationThreeSourceOther = 8 };

    // sources and operands receive three entries each.
    void DecodeTextureCombinerDescriptor(unsigned descriptor, Operation& operation, Source* sources, Operand* operands, int& highByte);
}
