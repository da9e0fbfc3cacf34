// The playable graph under sequences of operations such as script code sends
// (graphs made from script are outside input): each byte picks an operation
// (make, connect, disconnect, weight, delete-on-disconnect, destroy, time,
// play state, clear, a walk, a director stage) and the bytes after it its
// operands. After every operation the pool's in-flight lists must be exactly
// those of the live playables, and no handle of a released playable may be
// valid. Cycles, deep chains and ports out of range are all allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Director/Core/RecursivePlayableTraverser.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // The handle is stored beside the pointer so that its validity can still be asked after the
    // playable is gone. Once alive is false the pointer dangles and must not be followed.
    struct Entry
    {
        Playable* playable;
        HPlayable handle;
        bool alive;
    };
    // Points at the current run's local vector. Playable destructors write through it, so it must
    // be set for as long as one of them lives.
    std::vector<Entry>* s_Entries = nullptr;

    // Reports its own end to the entry table. It keeps an index and not a pointer to its entry,
    // because the vector may move its entries as it grows.
    class FuzzPlayable : public Playable
    {
    public:
        explicit FuzzPlayable(size_t index) : Playable(kDirectorPlayerTypeOther), m_Index(index) {}
        // The sole place that marks an entry dead, so destruction is noticed whenever it happens,
        // whether deferred or a side effect of another operation.
        ~FuzzPlayable() override { (*s_Entries)[m_Index].alive = false; }
        size_t m_Index;
    };

    class Input
    {
    public:
        Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
        bool Empty() const { return m_At >= m_Size; }
        // Past the end it yields 0, so an operation cut short still runs, with zero operands.
        uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
        // Gives -2 to 5: byte 0 is port -2, byte 7 is port 5.
        int Port() { return static_cast<int>(Byte() % 8) - 2; }

    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_At = 0;
    };

    // A live playable chosen by the input, or null when none lives.
    Playable* Pick(Input& input)
    {
        // Rebuilt on each call, since any operation may have destroyed playables. With entries 0,
        // 2 and 3 alive, byte 7 gives 7 % 3 = 1, which is entry 2. When none lives, no byte is
        // consumed.
        std::vector<size_t> live;
        for (size_t i = 0; i < s_Entries->size(); i++)
            if ((*s_Entries)[i].alive)
                live.push_back(i);
        if (live.empty())
            return nullptr;
        return (*s_Entries)[live[input.Byte() % live.size()]].playable;
    }

    // Expects one in-flight connections record for each live playable, on top of those held before
    // the run: with a baseline of 2 and three alive, the pool must report 5.
    void Check(int baseline)
    {
        int live = 0;
        for (const Entry& entry : *s_Entries)
        {
            live += entry.alive ? 1 : 0;
            if (!entry.alive && entry.handle.IsValid())
                abort();
        }
        if (DirectorManager::m_ConnectionPool.NumInFlightConnections() - baseline != live)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    std::vector<Entry> entries;
    s_Entries = &entries;
    DirectorManager& manager = GetDirectorManager();
    // Leftovers are destroyed before the baseline is taken; released later, they would lower the
    // count in mid-run and fail Check.
    DirectorManager::DestroyPendingPlayables();
    const int baseline = DirectorManager::m_ConnectionPool.NumInFlightConnections();
    Input input(data, size);
    int steps = 0;
    while (!input.Empty() && steps++ < 4096)
    {
        const uint8_t op = input.Byte() % 12;
        switch (op)
        {
            case 0:
                // Entries are never removed, so this limits a run to 64 playables made in total,
                // not 64 alive at once.
                if (entries.size() < 64)
                {
                    // The index passed is the slot the next line fills; the two must stay
                    // together.
                    Playable* made = KORVI_NEW(FuzzPlayable, kMemDirector)(entries.size());
                    entries.push_back(Entry{made, made->Handle(), true});
                }
                break;
            case 1:
            {
                // An odd byte picks a live playable. After an even one, a second byte chooses
                // between the player marker and null.
                Playable* source = input.Byte() & 1 ? Pick(input) : (input.Byte() & 1 ? PlayerMarker() : nullptr);
                Playable* destination = Pick(input);
                // Read into a variable first, because C++ does not fix the order in which function
                // arguments are evaluated.
                const int sourcePort = input.Port();
                Playable::Connect(source, destination, sourcePort, input.Port());
                break;
            }
            case 2:
                Playable::Disconnect(Pick(input), input.Port());
                break;
            case 3:
                // The weight runs from -1 to about 2.98, beyond 0 to 1 on both sides: byte 64
                // gives 0, byte 128 gives 1.
                if (Playable* p = Pick(input))
                    p->SetInputWeight(input.Port(), static_cast<float>(input.Byte()) / 64.0f - 1.0f);
                break;
            case 4:
                Playable::SetPlayableDeleteOnDisconnect(Pick(input), input.Byte() & 1);
                break;
            case 5:
                // The entry stays alive until the destructor runs, so a playable already scheduled
                // can be picked again.
                DirectorManager::ScheduleForDestruction(Pick(input));
                break;
            case 6:
                if (Playable* p = Pick(input))
                    p->SetTime(input.Byte());
                break;
            case 7:
                if (Playable* p = Pick(input))
                    p->SetPlayState(input.Byte() & 1 ? kPlayStatePlaying : kPlayStatePaused);
                break;
            case 8:
                if (Playable* p = Pick(input))
                {
                    if (input.Byte() & 1)
                        p->ClearInputs(input.Byte() & 1);
                    else
                        p->ClearInputs();
                }
                break;
            case 9:
                if (Playable* p = Pick(input))
                {
                    FrameData frame;
                    RecursivePlayableTraverser traverser(input.Byte() & 1 ? &Playable::PrepareFrameVisitor : &Playable::ProcessVisitor, input.Byte() & 1);
                    traverser.Traverse(frame, p, nullptr, nullptr, 0, nullptr, 1.0f);
                }
                break;
            case 10:
                // The modulo keeps the cast inside the valid stages.
                manager.ExecuteStage(static_cast<DirectorStage>(input.Byte() % kDirectorStageCount));
                break;
            case 11:
                manager.OnAdvanceTime();  // refills dry buckets
                break;
        }
        Check(baseline);
    }
    // Includes playables that were scheduled earlier but still live. After the flush below, with
    // all destructors run, the pool must be back at the baseline.
    for (Entry& entry : entries)
        if (entry.alive)
            DirectorManager::ScheduleForDestruction(entry.playable);
    DirectorManager::DestroyPendingPlayables();
    Check(baseline);
    // Cleared only after the flush, whose destructors still write through it.
    s_Entries = nullptr;
    return 0;
}
