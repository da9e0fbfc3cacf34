#pragma once
// DirectorPlayer (class 320, abstract): a component that plays a playable
// graph. Subclasses (the animator) override the operations; the base keeps
// the played handle, the time and the time-update mode. Main thread.
#include "Runtime/Director/HPlayable.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class DirectorPlayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(DirectorPlayer, Behaviour, 320, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    DirectorPlayer(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    virtual void Play(const HPlayable& playable, ScriptingObjectPtr scriptObject);
    virtual void Stop();
    virtual void SetTime(double seconds) { m_Time = seconds; }
    virtual double GetTime() const { return m_Time; }
    virtual void SetTimeUpdateMode(int mode) { m_TimeUpdateMode = mode; }
    virtual int GetTimeUpdateMode() const { return m_TimeUpdateMode; }

    const HPlayable& GetPlayedPlayable() const { return m_Played; }

protected:
    HPlayable m_Played;
    double m_Time = 0.0;
    int m_TimeUpdateMode = 0;
};
