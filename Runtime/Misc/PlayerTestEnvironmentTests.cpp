// The start-up the player host's tests share, and the slot recorder.
#include "Runtime/Misc/PlayerTestSupport.h"
#include <utility>
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    class PlayerHostEnvironment : public testing::Environment
    {
    public:
        void SetUp() override
        {
            // A fresh process runs the start-up itself, as the player does.
            // Fixtures that ask for the engine's classes share this one
            // start-up: a second one would register every class callback twice.
            if (!InFreshPlayerProcess())
                StartEngineClassesOnce();
        }
    };
    testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new PlayerHostEnvironment);

    std::vector<int> s_Recorded;

    template<int N> void RecordSlot() { s_Recorded.push_back(N); }
    template<int N> void RecordDisplaySlot(int) { s_Recorded.push_back(N); }

    template<int... N>
    void FillSlots(std::integer_sequence<int, N...>)
    {
        PlayerLoopCallbacks::Callback* slots = reinterpret_cast<PlayerLoopCallbacks::Callback*>(&gPlayerLoopCallbacks);
        const PlayerLoopCallbacks::Callback recorders[] = {&RecordSlot<N>...};
        for (int i = 0; i < PlayerLoopCallbacks::kSlotCount; i++)
            slots[i] = recorders[i];
        gPlayerLoopCallbacks.RenderCanvasOverlays43 = &RecordDisplaySlot<43>;
        gPlayerLoopCallbacks.RenderGUI44 = &RecordDisplaySlot<44>;
    }
}

void InstallRecordingPlayerLoopSlots()
{
    s_Recorded.clear();
    FillSlots(std::make_integer_sequence<int, PlayerLoopCallbacks::kSlotCount>());
}

void ClearPlayerLoopSlots()
{
    gPlayerLoopCallbacks = PlayerLoopCallbacks();
    s_Recorded.clear();
}

std::vector<int>& RecordedPlayerLoopSlots()
{
    return s_Recorded;
}
