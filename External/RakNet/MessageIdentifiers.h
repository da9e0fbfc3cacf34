#pragma once
// The first byte of every message the peer hands up: the kit's numbering,
// which the legacy multiplayer layer keeps (its own messages start at 127).
enum DefaultMessageIDTypes
{
    // Internal to a connection; never handed up.
    ID_INTERNAL_PING = 1,
    ID_RPC = 11,
    ID_CONNECTION_REQUEST_ACCEPTED = 14,
    ID_CONNECTION_ATTEMPT_FAILED = 15,
    ID_ALREADY_CONNECTED = 16,
    ID_NEW_INCOMING_CONNECTION = 17,
    ID_NO_FREE_INCOMING_CONNECTIONS = 18,
    ID_DISCONNECTION_NOTIFICATION = 19,
    ID_CONNECTION_LOST = 20,
    ID_RSA_PUBLIC_KEY_MISMATCH = 21,
    ID_CONNECTION_BANNED = 22,
    ID_INVALID_PASSWORD = 23,
    ID_MODIFIED_PACKET = 26,
    // Followed by a 64-bit time in milliseconds, then the message's own
    // identifier.
    ID_TIMESTAMP = 27,
    // An answer to an unconnected ping: 28, then the ping's 64-bit send time.
    ID_PONG = 28,
    // Between the NAT punch-through plug-in and its facilitator; never
    // handed up (NatPunchthroughClient.h).
    ID_NAT_PUNCHTHROUGH_REQUEST = 64,
    ID_NAT_INTRODUCTION = 65,
    ID_NAT_INTRODUCTION_REFUSED = 66,
    ID_NAT_TARGET_NOT_CONNECTED = 69,
    ID_NAT_CONNECTION_TO_TARGET_LOST = 71,
    ID_NAT_PUNCHTHROUGH_FAILED = 73,
    ID_NAT_PUNCHTHROUGH_SUCCEEDED = 74,
    ID_DATABASE_QUERY_REPLY = 78,
    ID_DATABASE_UNKNOWN_TABLE = 79,
    ID_DATABASE_INCORRECT_PASSWORD = 80,
    // This layer's own request of NatTypeDetectionClient.h.
    ID_NAT_TYPE_DETECTION_REQUEST = 107,
    ID_NAT_TYPE_DETECTION_RESULT = 108,
    // The first identifier free for the engine's own messages.
    ID_USER_PACKET_ENUM = 127
};
