#pragma once
// Meta flags the math types put on their stored fields: values of the
// serialization layer's TransferMetaFlags, named here so that the math types
// need nothing of that layer. Type trees record them; nothing in the player
// interprets them.
enum MathTransferMetaFlags
{
    kMathFieldMetaFlag = 0x1,            // the fields of curves, gradients and float colours
    kMathValueStructMetaFlag = 0x200000  // a vector, quaternion or float colour entry
};
