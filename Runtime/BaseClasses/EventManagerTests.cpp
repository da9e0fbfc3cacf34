/*
 * Tests the callback lists by having each listener write its name and the event code into a
 * string, so that one comparison checks both who was called and in which order. Listeners can also
 * remove or add others from inside their callback, which exercises changes to a list while it is
 * being invoked.
 */
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/EventManager.h"

namespace
{
    // Declared ahead because Listener points to a Recorder, whose callback in turn works on
    // Listeners.
    struct Recorder;
    struct Listener
    {
        char name;
        Recorder* recorder;
        Listener* removeOnCall;  // removed by this listener's callback
        bool addOnCall;          // adds listener `added` during the call
        Listener* added;
    };

    // Has a manager of its own, so the tests leave the process-wide one alone and can look at a
    // pool that nothing else uses.
    struct Recorder
    {
        EventManager manager;
        EventEntry* head = nullptr;
        std::string calls;
    };

    // Listener B called with code 5 appends "B5". The code becomes a single character, so it must
    // lie between 0 and 9.
    void Record(void* userData, void* sender, int eventCode)
    {
        Listener& self = *static_cast<Listener*>(userData);
        Recorder& recorder = *self.recorder;
        (void)sender;
        recorder.calls += self.name;
        recorder.calls += static_cast<char>('0' + eventCode);
        // Stores the new head while the invocation continues from the head it was given.
        if (self.removeOnCall != nullptr)
            recorder.head = recorder.manager.RemoveEvent(recorder.head, Record, self.removeOnCall);
        if (self.addOnCall)
            recorder.head = recorder.manager.AddEvent(Record, self.added, recorder.head);
    }

    void Invoke(Recorder& recorder, int code)
    {
        recorder.manager.InvokeEventNonStatic(recorder.head, &recorder, code);
    }
}

TEST(EventManager, CallsNewestFirstAndRemovesByCallbackAndUserData)
{
    Recorder r;
    Listener a{'A', &r, nullptr, false, nullptr}, b{'B', &r, nullptr, false, nullptr};
    r.head = r.manager.AddEvent(Record, &a, r.head);
    r.head = r.manager.AddEvent(Record, &b, r.head);
    EXPECT_TRUE(EventManager::HasEvent(r.head, Record, &a));
    Invoke(r, 5);
    EXPECT_EQ("B5A5", r.calls);

    Listener stranger{'X', &r, nullptr, false, nullptr};
    // Same callback but other user data: nothing matches, so the head must come back unchanged.
    EXPECT_EQ(r.head, r.manager.RemoveEvent(r.head, Record, &stranger));
    r.head = r.manager.RemoveEvent(r.head, Record, &a);
    EXPECT_FALSE(EventManager::HasEvent(r.head, Record, &a));
    r.calls.clear();
    Invoke(r, 1);
    EXPECT_EQ("B1", r.calls);
    r.manager.RemoveEvent(r.head);
}

TEST(EventManager, ChangesDuringAnInvocation)
{
    struct Case
    {
        const char* what;
        const char* expected;      // calls of the first invocation
        const char* expectedNext;  // calls of a second invocation
    };
    // List order at invocation: C, B, A (added A, B, C).
    const Case cases[] = {
        {"B removes itself", "C0B0A0", "C0A0"},
        {"C removes B before B's turn", "C0A0", "C0A0"},
        {"B removes A, which is later", "C0B0", "C0B0"},
        {"B adds D, not called now", "C0B0A0", "D0C0B0A0"},
    };
    for (int which = 0; which < 4; which++)
    {
        Recorder r;
        Listener a{'A', &r, nullptr, false, nullptr}, b{'B', &r, nullptr, false, nullptr},
                 c{'C', &r, nullptr, false, nullptr}, d{'D', &r, nullptr, false, nullptr};
        // The index selects both the change made here and the row of expected strings, so the two
        // must stay in the same order.
        if (which == 0) b.removeOnCall = &b;
        if (which == 1) c.removeOnCall = &b;
        if (which == 2) b.removeOnCall = &a;
        if (which == 3) { b.addOnCall = true; b.added = &d; }
        r.head = r.manager.AddEvent(Record, &a, r.head);
        r.head = r.manager.AddEvent(Record, &b, r.head);
        r.head = r.manager.AddEvent(Record, &c, r.head);
        Invoke(r, 0);
        EXPECT_EQ(cases[which].expected, r.calls) << cases[which].what;
        // Turns the changes off, so the second invocation shows the list just as the first one
        // left it.
        b.removeOnCall = c.removeOnCall = nullptr;
        b.addOnCall = false;
        r.calls.clear();
        Invoke(r, 0);
        EXPECT_EQ(cases[which].expectedNext, r.calls) << cases[which].what;
        r.manager.RemoveEvent(r.head);
    }
}

TEST(EventManager, EntriesReturnToThePool)
{
    // Every entry comes back: the pool keeps handing out its first bubble's
    // blocks however many lists come and go (and the sanitizer build reports
    // any block that is lost).
    Recorder r;
    Listener listeners[8];
    for (int i = 0; i < 8; i++)
        listeners[i] = Listener{static_cast<char>('a' + i), &r, nullptr, false, nullptr};
    // Each round releases entries in three ways: this one during the call, listener 5 by a single
    // removal, and the other six with the whole list.
    listeners[3].removeOnCall = &listeners[3];
    for (int round = 0; round < 2000; round++)
    {
        for (Listener& listener : listeners)
            r.head = r.manager.AddEvent(Record, &listener, r.head);
        Invoke(r, 2);
        r.head = r.manager.RemoveEvent(r.head, Record, &listeners[5]);
        r.manager.RemoveEvent(r.head);
        r.head = nullptr;
        r.calls.clear();
    }
    // 16000 entries were handed out, but never more than 8 at once.
    EXPECT_EQ(1u, r.manager.GetPool().GetBubbleCount());
}
