#pragma once
// The transport's wire protocol: channel kinds and their message headers,
// packet and system-packet layouts, serial-number comparison, and the
// receive-side windows (replayed packets, reliable ids, reordering).
#include <cstdint>
#include <cstring>

enum ZNETQosType
{
    kZNETUnreliable = 0,
    kZNETUnreliableFragmented = 1,
    kZNETUnreliableSequenced = 2,
    kZNETReliable = 3,
    kZNETReliableFragmented = 4,
    kZNETReliableSequenced = 5,
    kZNETStateUpdate = 6,
    kZNETReliableStateUpdate = 7,
    kZNETAllCostDelivery = 8,
    kZNETQosTypeCount = 9
};

namespace ZNET
{
    enum QosFlags
    {
        kQosReliable = 1,
        kQosFragmented = 2,
        kQosStateUpdate = 4,
        kQosSequenced = 8,
        kQosAllCost = 16
    };

    struct QosDescriptor
    {
        uint8_t type;
        uint8_t flags;
        uint8_t headerSize;
        bool IsReliable() const { return (flags & kQosReliable) != 0; }
        bool IsFragmented() const { return (flags & kQosFragmented) != 0; }
        bool IsStateUpdate() const { return (flags & kQosStateUpdate) != 0; }
        bool IsSequenced() const { return (flags & kQosSequenced) != 0; }
        bool IsAllCost() const { return (flags & kQosAllCost) != 0; }
    };

    // A value above 8 is logged and read as Unreliable.
    QosDescriptor GetQosDescriptor(uint8_t qos);
    bool IsReliableQos(uint8_t qos);

    enum
    {
        kPacketHeaderSize = 6,
        kShortAckHeaderSize = 12,
        kLongAckHeaderSize = 16,
        kRelayHeaderSize = 4,
        kMaxHeaderSize = 28,
        kMaxSystemPacketSize = 31,
        kMaxFragments = 128,
        kReorderWindowSlots = 66,
        kBroadcastHeaderSize = 49,
        kCombinedFlag = 0x8000,
        kLengthMask = 0x7FFF,
        kSystemChannel = 255
    };

    enum SystemPacketType
    {
        kConnectRequest = 1,
        kRelayConnectRequest = 2,
        kDisconnect = 3,
        kPing = 4,
        kRelayConnection = 5,
        kRelayDisconnection = 6,
        kRelayKeepAlive = 7,
        kBroadcastDiscovery = 9
    };

    // Full lengths of the system packets whose fields are read at fixed offsets.
    enum
    {
        kConnectRequestSize = 19,
        kRelayConnectRequestSize = 31,
        kDisconnectSize = 16,
        kPingSize = 27,
        kRelayRegistrationSize = 27,
        kRelayAnswerSize = 10,
        kRelayCloseSize = 11,
        kRelayLeaveSize = 5,
        kRelayKeepAliveSize = 5
    };

    extern const uint8_t kRelayVersion[4];

    // Modular "a is newer than b".
    inline bool ZnetGtrThen8(uint8_t a, uint8_t b) { return a != b && static_cast<uint8_t>(a - b) <= 0x7F; }
    inline bool ZnetGtrThen16(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) <= 0x7FFF; }
    inline bool ZnetGtrThen32(uint32_t a, uint32_t b) { return a != b && static_cast<uint32_t>(a - b) <= 0x7FFFFFFFu; }
    // "time now has reached when" on the wrapping millisecond clock.
    inline bool ZnetTimeReached(uint32_t now, uint32_t when) { return now == when || ZnetGtrThen32(now, when); }

    inline void WriteU16BE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
    inline uint16_t ReadU16BE(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
    inline void WriteU32BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
    inline uint32_t ReadU32BE(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
    inline void WriteU32LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
    inline uint32_t ReadU32LE(const uint8_t* p) { return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }
    inline void WriteU64LE(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i)); }
    inline uint64_t ReadU64LE(const uint8_t* p) { uint64_t v = 0; for (int i = 7; i >= 0; i--) v = (v << 8) | p[i]; return v; }

    // Detects packets received twice. Enabled once the peer's first packet id is known.
    class ReplayProtector
    {
    public:
        void InitPacketId(uint16_t id) { m_Newest = id; m_Mask = 0xFFFFFFFFu; m_Enabled = true; }
        void Reset() { m_Newest = 0; m_Mask = 0; m_Enabled = false; }
        // True for a replay. lost: packets the id says were missed (may be -1
        // for a jump far ahead, which the window does not follow).
        bool IsPacketReplayed(uint16_t id, int& lost);
        uint16_t GetNewest() const { return m_Newest; }

    private:
        uint32_t m_Mask = 0;
        uint16_t m_Newest = 0;
        bool m_Enabled = false;
    };

    // The receiver's record of reliable ids: the newest and a 32- or 64-bit
    // mask behind it (bit k: newest - k received).
    struct ReliableWindow
    {
        enum Result
        {
            kAccepted,
            kAlreadyReceived,
            kTooOld,
            kTooYoung,
            kOldNotAcknowledged
        };
        uint16_t newest = 0;
        uint64_t mask = ~0ull;
        uint8_t width = 32;

        void Reset(uint8_t windowWidth) { newest = 0; mask = ~0ull; width = windowWidth; }
        // Checks id; with record set, marks it received. ackReset is set when
        // the id lies inside the window (an acknowledgement becomes due).
        Result Check(uint16_t id, bool record, bool& ackReset);
        uint64_t WidthMask() const { return width >= 64 ? ~0ull : ((1ull << width) - 1); }
    };

    // Fragment triples that can be stored: count 1..128, index below count.
    inline bool IsFragmentTripleValid(uint8_t index, uint8_t count)
    {
        return count != 0 && count <= kMaxFragments && index < count;
    }

    // The next fragmented-message id, which skips 0.
    inline uint8_t NextFragmentedMessageId(uint8_t id) { return id == 255 ? 1 : uint8_t(id + 1); }

    // The byte stored as library version: 01 00 01 00.
    struct LibraryVersion
    {
        static const uint8_t kBytes[4];
        static uint32_t AsLittleEndian() { return ReadU32LE(kBytes); }
        // A connect request's field matches when it equals our value in either order.
        static bool Matches(const uint8_t* field)
        {
            return ReadU32BE(field) == AsLittleEndian() || ReadU32LE(field) == AsLittleEndian();
        }
    };
}
