/*
 * Splits a packed combiner descriptor into sources, operands and an operation using shifts and
 * masks alone, so each 32-bit value decodes to something and no error is reported.
 */
#include "Runtime/Shaders/TextureCombiner.h"

namespace combiner
{
void DecodeTextureCombinerDescriptor(unsigned descriptor, Operation& operation, Source* sources, Operand* operands, int& highByte)
{
    sources[0] = static_cast<Source>((descriptor >> 16) & 3);
    operands[0] = static_cast<Operand>((descriptor >> 18) & 0x3F);
    sources[1] = static_cast<Source>(descriptor & 3);
    operands[1] = static_cast<Operand>((descriptor >> 2) & 0x3F);
    highByte = static_cast<int>(descriptor >> 24);
    if (descriptor & 0x8000u)
    {
        sources[2] = static_cast<Source>((descriptor >> 8) & 3);
        // The forced low bit leaves only odd operands: a stored 4 comes out as 5.
        operands[2] = static_cast<Operand>(((descriptor >> 10) & 7) | 1);
        operation = (descriptor & 0x6000u) != 0 ? kOperationThreeSourceOther : kOperationThreeSourceAdd;
    }
    else
    {
        operation = static_cast<Operation>((descriptor >> 8) & 0xFF);
        sources[2] = 0;
        operands[2] = 0;
    }
}
}
