// Result codes of the download kit and the player's platform: 32-bit, 0 is
// success. Stored and compared by peers and the client's error texts: never
// renumber.
#pragma once

#include <cstdint>

using QvResult = int32_t;

inline constexpr QvResult QV_OK = 0;
inline constexpr QvResult QV_ERROR_FAILURE = 10001;
inline constexpr QvResult QV_ERROR_NOT_INITIALIZED = 10002;
inline constexpr QvResult QV_ERROR_ALREADY_INITIALIZED = 10003;
inline constexpr QvResult QV_ERROR_NOT_IMPLEMENTED = 10004;
inline constexpr QvResult QV_ERROR_NULL_POINTER = 10005;
inline constexpr QvResult QV_ERROR_UNEXPECTED = 10006;
inline constexpr QvResult QV_ERROR_OUT_OF_MEMORY = 10007;
inline constexpr QvResult QV_ERROR_INVALID_ARG = 10008;
inline constexpr QvResult QV_ERROR_NOT_AVAILABLE = 10009;
inline constexpr QvResult QV_ERROR_WOULD_BLOCK = 10010;
inline constexpr QvResult QV_ERROR_NOT_FOUND = 10011;
inline constexpr QvResult QV_ERROR_FOUND = 10012;
inline constexpr QvResult QV_ERROR_PARTIAL_DATA = 10013;
inline constexpr QvResult QV_ERROR_TIMEOUT = 10014;
inline constexpr QvResult QV_ERROR_WRONG_STATUS = 10015;
inline constexpr QvResult QV_ERROR_THREAD_NOT_MATCH = 10016;
inline constexpr QvResult QV_ERROR_FILE_OPEN = 10017;

inline constexpr QvResult QV_ERROR_NETWORK_SOCKET_ERROR = 20001;
inline constexpr QvResult QV_ERROR_NETWORK_DNS_FAILURE = 20002;
inline constexpr QvResult QV_ERROR_NETWORK_SOCKET_BIND_ERROR = 20003;
inline constexpr QvResult QV_ERROR_NETWORK_CONNECT_ERROR = 20004;
inline constexpr QvResult QV_ERROR_NETWORK_CONNECT_TIMEOUT = 20005;
inline constexpr QvResult QV_ERROR_NETWORK_SOCKET_RESET = 20006;
inline constexpr QvResult QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE = 20007;
inline constexpr QvResult QV_ERROR_NETWORK_UNKNOWN_ERROR = 20008;
inline constexpr QvResult QV_ERROR_NETWORK_INVALID_PDU = 20009;
inline constexpr QvResult QV_ERROR_NETWORK_INVALID_SYNC = 20010;
inline constexpr QvResult QV_ERROR_NETWORK_INVALID_HANDSHAKE = 20011;
inline constexpr QvResult QV_ERROR_NETWORK_SOCKET_CLOSE = 20012;
inline constexpr QvResult QV_ERROR_NETWORK_PEER_CLOSE_CONNECTION = 20013;
inline constexpr QvResult QV_ERROR_NETWORK_PEER_REJECT_CONNECTION = 20014;
inline constexpr QvResult QV_ERROR_NETWORK_CONNECTION_LOST = 20015;
