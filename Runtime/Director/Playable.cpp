/*
 * Keeps the links between playables, which are stored on both sides: a destination's input ports
 * name its sources and a source's outputs name its destinations. Connect writes the output side
 * first and takes it back if the input side refuses. Disconnect empties one input port along with
 * the matching outputs, and may schedule the source for destruction. The manager calls
 * DisconnectAll just before deleting a playable, so that no neighbour keeps a pointer to it.
 */
#include "Runtime/Director/Playable.h"
#include <algorithm>
#include "Runtime/Director/DirectorManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Utilities/LogAssert.h"

ScriptingObjectPtr Playable::GetTypeInstance() const
{
    if (m_ScriptClass == nullptr)
        return nullptr;
    return reinterpret_cast<ScriptingObjectPtr>(mono_type_get_object(mono_domain_get(), mono_class_get_type(m_ScriptClass)));
}

Playable* Playable::GetInput(int index) const
{
    return index >= 0 && index < GetInputCount() ? m_Inputs[static_cast<size_t>(index)].playable : nullptr;
}

Playable* Playable::GetOutput(int index) const
{
    return index >= 0 && index < GetOutputCount() ? m_Outputs[static_cast<size_t>(index)] : nullptr;
}

float Playable::GetInputWeight(int index) const
{
    // A missing port reads as 0, the same as a port with no weight.
    return index >= 0 && index < GetInputCount() ? m_Inputs[static_cast<size_t>(index)].weight : 0.0f;
}

void Playable::SetInputWeight(int index, float weight)
{
    // Also refuses NaN, which compares false.
    if (index < 0 || index >= GetInputCount() || !(weight >= 0.0f))
        return;
    m_Inputs[static_cast<size_t>(index)].weight = weight;
}

int Playable::IndexOfInput(const Playable* input) const
{
    // Null is turned away first; otherwise the search would find the first empty port.
    if (input == nullptr)
        return -1;
    for (size_t i = 0; i < m_Inputs.size(); i++)
        if (m_Inputs[i].playable == input)
            return static_cast<int>(i);
    return -1;
}

bool Playable::SetOutputConnection(int index, Playable* output)
{
    // An index equal to the count appends: with 2 outputs, 0 and 1 overwrite, 2 adds a third and 3
    // is refused.
    if (index < 0 || index > GetOutputCount())
        return false;
    if (index == GetOutputCount())
        m_Outputs.push_back(output);
    else
        m_Outputs[static_cast<size_t>(index)] = output;
    return true;
}

bool Playable::SetInputConnection(int index, Playable* input)
{
    if (index < 0 || index > GetInputCount())
        return false;
    // A new port starts at weight 0, whereas overwriting an existing port keeps the weight it had.
    if (index == GetInputCount())
        m_Inputs.push_back(Input{input, 0.0f});
    else
        m_Inputs[static_cast<size_t>(index)].playable = input;
    return true;
}

bool Playable::Connect(Playable* source, Playable& destination, int sourceOutputIndex, int destinationInputIndex)
{
    if (source == nullptr)
        return destination.SetInputConnection(destinationInputIndex, nullptr);
    Playable* previousOutput = source->GetOutput(sourceOutputIndex);
    // Has to be read before the output is set, because appending changes the count; it decides
    // between removing the new entry and restoring the old one on failure.
    const bool addedOutput = sourceOutputIndex == source->GetOutputCount();
    if (!source->SetOutputConnection(sourceOutputIndex, &destination))
        return false;
    if (destination.SetInputConnection(destinationInputIndex, source))
        return true;
    if (addedOutput)
        source->m_Outputs.pop_back();
    else
        source->m_Outputs[static_cast<size_t>(sourceOutputIndex)] = previousOutput;
    return false;
}

void Playable::Disconnect(Playable& playable, int inputIndex)
{
    if (inputIndex < 0 || inputIndex >= playable.GetInputCount())
    {
        ErrorStringMsg("Attempt to disconnect invalid input (%d)", inputIndex);
        return;
    }
    Playable* input = playable.m_Inputs[static_cast<size_t>(inputIndex)].playable;
    // The port itself stays, with its weight, so the indices of the other ports do not shift.
    playable.m_Inputs[static_cast<size_t>(inputIndex)].playable = nullptr;
    if (input == nullptr)
        return;
    std::vector<Playable*>& outputs = input->m_Outputs;
    std::replace(outputs.begin(), outputs.end(), &playable, static_cast<Playable*>(nullptr));
    if (input->m_DeleteOnDisconnect)
        input->ScheduleForDestruction();
}

void Playable::ScheduleForDestruction()
{
    // Lets a playable be scheduled repeatedly while entering the pending list just once.
    if (m_Scheduled)
        return;
    m_Scheduled = true;
    GetDirectorManager().ScheduleForDestruction(*this);
}

// Does not look at m_DeleteOnDisconnect, so the sources of a deleted playable live on with an
// empty output.
void Playable::DisconnectAll()
{
    for (Input& input : m_Inputs)
        if (input.playable != nullptr)
            std::replace(input.playable->m_Outputs.begin(), input.playable->m_Outputs.end(), this, static_cast<Playable*>(nullptr));
    for (Playable* output : m_Outputs)
        if (output != nullptr)
            for (Input& slot : output->m_Inputs)
                if (slot.playable == this)
                    slot.playable = nullptr;
    m_Inputs.clear();
    m_Outputs.clear();
}
