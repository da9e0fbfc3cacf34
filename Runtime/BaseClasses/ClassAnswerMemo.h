#pragma once
// An answer about a class (producible, derived from some class) remembered
// for the few classes a pass over many objects meets, so that the class
// registry is asked once per class and not once per object. Classes are
// registered before loading starts and never change, so an answer holds for
// as long as the memo lives. Not thread-safe: one pass, one thread.
template<class Answer>
class ClassAnswerMemo
{
public:
    template<class Compute>
    Answer Get(int classID, Compute compute)
    {
        Slot& slot = m_Slots[static_cast<unsigned>(classID) & (kSlots - 1)];
        if (!slot.used || slot.classID != classID)
        {
            slot.answer = compute(classID);
            slot.classID = classID;
            slot.used = true;
        }
        return slot.answer;
    }

private:
    enum { kSlots = 8 };
    struct Slot
    {
        int classID = 0;
        bool used = false;
        Answer answer{};
    };
    Slot m_Slots[kSlots];
};
