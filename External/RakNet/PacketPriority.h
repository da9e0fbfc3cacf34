#pragma once
// How a message is sent. Priorities are accepted and ignored: the
// connection layer under this one sends in call order.
enum PacketPriority
{
    SYSTEM_PRIORITY,
    HIGH_PRIORITY,
    MEDIUM_PRIORITY,
    LOW_PRIORITY,
    NUMBER_OF_PRIORITIES
};

// Reliable kinds arrive once each; ordered ones in send order per ordering
// channel; sequenced ones drop a message older than one already received
// on the same channel.
enum PacketReliability
{
    UNRELIABLE,
    UNRELIABLE_SEQUENCED,
    RELIABLE,
    RELIABLE_ORDERED,
    RELIABLE_SEQUENCED
};
