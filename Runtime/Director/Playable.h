#pragma once
// A node of a playable graph: its input slots (each a connected playable or
// none, and a weight), its output slots, its permission flags, play state,
// time and duration, and the script class it was made for. Playables are
// made and destroyed by the director manager; destruction is deferred to its
// next processing point. Main thread only.
#include <vector>
#include "Runtime/Director/HPlayable.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Playable
{
public:
    // Permission flags: what scripts may not do with the playable.
    enum
    {
        kCannotChangeInputs = 1 << 0,
        kCannotSetWeights = 1 << 1,
        kCannotDestroy = 1 << 2
    };
    struct Input
    {
        Playable* playable;
        float weight;
    };

    Playable(PlayableHandleNode& node, ScriptingClassPtr scriptClass) : m_Node(&node), m_ScriptClass(scriptClass) {}

    HPlayable Handle() const { return HPlayable{m_Node, m_Node->version}; }
    PlayableHandleNode& GetNode() const { return *m_Node; }
    ScriptingClassPtr GetScriptClass() const { return m_ScriptClass; }
    // The managed System.Type of the script class (null without one).
    ScriptingObjectPtr GetTypeInstance() const;

    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    bool GetDeleteOnDisconnect() const { return m_DeleteOnDisconnect; }
    void SetDeleteOnDisconnect(bool value) { m_DeleteOnDisconnect = value; }
    bool IsScheduledForDestruction() const { return m_Scheduled; }

    int GetPlayState() const { return m_PlayState; }
    void SetPlayState(int state) { m_PlayState = state; }
    double GetTime() const { return m_Time; }
    void SetTime(double time) { m_Time = time; }
    double GetDuration() const { return m_Duration; }
    void SetDuration(double duration) { m_Duration = duration; }

    int GetInputCount() const { return static_cast<int>(m_Inputs.size()); }
    int GetOutputCount() const { return static_cast<int>(m_Outputs.size()); }
    // Null for an index out of range or an empty slot.
    Playable* GetInput(int index) const;
    Playable* GetOutput(int index) const;
    float GetInputWeight(int index) const;
    // An index out of range or a negative weight is ignored.
    void SetInputWeight(int index, float weight);
    // The input slot the playable is connected to, or -1.
    int IndexOfInput(const Playable* input) const;

    // Connects source's output slot to destination's input slot (a slot one
    // past the last is added); without a source the input slot is emptied.
    // False, with nothing changed, for a slot out of range.
    static bool Connect(Playable* source, Playable& destination, int sourceOutputIndex, int destinationInputIndex);
    // Empties the input slot; an input that deletes on disconnect is
    // scheduled for destruction. An index out of range logs an error.
    static void Disconnect(Playable& playable, int inputIndex);

    // Makes every handle to it invalid at once; the director manager
    // destroys it at its next processing point.
    void ScheduleForDestruction();

    // Takes the playable out of every slot of the others (before it goes).
    void DisconnectAll();

private:
    bool SetOutputConnection(int index, Playable* output);
    bool SetInputConnection(int index, Playable* input);

    PlayableHandleNode* m_Node;
    ScriptingClassPtr m_ScriptClass;
    std::vector<Input> m_Inputs;
    std::vector<Playable*> m_Outputs;
    uint32_t m_Flags = 0;
    bool m_DeleteOnDisconnect = false;
    bool m_Scheduled = false;
    int m_PlayState = 0;
    double m_Time = 0.0;
    double m_Duration = 0.0;
};
