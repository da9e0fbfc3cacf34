/*
 * Defines how the inputs of a procedural graph are stored and what their internal types mean for
 * the component count. The transfer of an input nests those of its value and enum items, so one
 * pass covers the whole record in a fixed field order, for reading and writing alike.
 */
#include "Runtime/Graphics/Substance/SubstanceInput.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

int GetSubstanceInputComponentCount(int internalType)
{
    static const int kCounts[] = { 1, 2, 3, 4, 1, 0, 0, 0, 2, 3, 4 };
    // Checked before indexing, since the type may come from stored data: 10 gives 4 components,
    // while -1 and 11 give 0.
    if (internalType < 0 || internalType >= int(sizeof(kCounts) / sizeof(kCounts[0])))
        return 0;
    return kCounts[internalType];
}

bool IsSubstanceInputIntegerType(int internalType)
{
    return internalType == 4 || internalType == 8 || internalType == 9 || internalType == 10;
}

template<class TransferFunction>
void SubstanceValue::Transfer(TransferFunction& transfer)
{
    // The four floats are stored as separate named fields, not as an array, so names and order are
    // part of the data format.
    transfer.Transfer(scalar[0], "scalar[0]");
    transfer.Transfer(scalar[1], "scalar[1]");
    transfer.Transfer(scalar[2], "scalar[2]");
    transfer.Transfer(scalar[3], "scalar[3]");
    transfer.Transfer(texture, "texture");
}

template<class TransferFunction>
void SubstanceEnumItem::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(value, "value");
    transfer.Transfer(text, "text");
}

template<class TransferFunction>
void SubstanceInput::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(label, "label");
    transfer.Transfer(group, "group");
    transfer.Transfer(visibleIf, "visibleIf");
    transfer.Transfer(type, "type");
    transfer.Transfer(value, "value");
    transfer.Transfer(internalType, "internalType");
    transfer.Transfer(internalIndex, "internalIndex");
    transfer.Transfer(internalIdentifier, "internalIdentifier");
    transfer.Transfer(componentLabels, "componentLabels");
    transfer.Transfer(minimum, "minimum");
    transfer.Transfer(maximum, "maximum");
    transfer.Transfer(step, "step");
    // Takes the stored bits as they are; the end of a read then corrects them, so a stored 4
    // becomes 8 and unrelated bits survive.
    transfer.Transfer(flags, "flags");
    transfer.Transfer(alteredTexturesUID, "alteredTexturesUID");
    transfer.Transfer(enumValues, "enumValues");
    // A loaded input is not cached and its outputs still have to be made.
    if (transfer.IsReading())
        flags = (flags & ~uint32_t(kCachedFlag)) | kOutputsDirtyFlag;
}

// The material's transfers are the only users.
template void SubstanceInput::Transfer(StreamedBinaryWrite<false>&);
// The template bodies are in this .cpp, so a transfer type without a line here fails to link.
template void SubstanceInput::Transfer(StreamedBinaryRead<false>&);
template void SubstanceInput::Transfer(StreamedBinaryRead<true>&);
template void SubstanceInput::Transfer(RemapPPtrTransfer&);
template void SubstanceInput::Transfer(ProxyTransfer&);
template void SubstanceInput::Transfer(SafeBinaryRead&);
