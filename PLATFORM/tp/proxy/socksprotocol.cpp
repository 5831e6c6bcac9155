#include "tp/proxy/socksprotocol.h"

#include <cstring>

namespace socks {

namespace {

void AppendPort(std::string& out, uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

void AppendIpv4(std::string& out, uint32_t networkOrder) {
    char bytes[4];
    std::memcpy(bytes, &networkOrder, 4);
    out.append(bytes, 4);
}

}  // namespace

std::string BuildSocks4Request(const Target& target) {
    if (target.host.size() > 255) {
        return {};
    }
    std::string out;
    out.push_back(4);
    out.push_back(1);  // CONNECT
    AppendPort(out, target.port);
    if (target.host.empty()) {
        AppendIpv4(out, target.ipv4);
    } else {
        // 4a: the address 0.0.0.x (x not 0) tells the proxy that a name follows the user id.
        out.append("\0\0\0\1", 4);
    }
    out.append("mwp");
    out.push_back('\0');
    if (!target.host.empty()) {
        out.append(target.host);
        out.push_back('\0');
    }
    return out;
}

std::string BuildSocks5Greeting() {
    return std::string("\x05\x01\x00", 3);
}

std::string BuildSocks5Request(const Target& target) {
    if (target.host.size() > 255) {
        return {};
    }
    std::string out("\x05\x01\x00", 3);
    if (target.host.empty()) {
        out.push_back(1);
        AppendIpv4(out, target.ipv4);
    } else {
        out.push_back(3);
        out.push_back(static_cast<char>(target.host.size()));
        out.append(target.host);
    }
    AppendPort(out, target.port);
    return out;
}

void ReplyReader::Reset(Stage stage) {
    m_stage = stage;
    m_buffer.clear();
    m_leftover.clear();
    m_code = 0;
}

size_t ReplyReader::NeededLength() const {
    switch (m_stage) {
        case Stage::kSocks5Method:
            return 2;
        case Stage::kSocks4Connect:
            return 8;
        case Stage::kSocks5Connect:
            break;
    }
    // VER REP RSV ATYP, the bound address by its type, then the port.
    if (m_buffer.size() < 4) {
        return 0;
    }
    if (static_cast<uint8_t>(m_buffer[1]) != 0) {
        return 4;  // refused: the rest need not be read
    }
    switch (static_cast<uint8_t>(m_buffer[3])) {
        case 1:
            return 4 + 4 + 2;
        case 4:
            return 4 + 16 + 2;
        case 3:
            return m_buffer.size() < 5 ? 0 : 5 + static_cast<uint8_t>(m_buffer[4]) + 2;
        default:
            return 4;  // unknown address type: judged as a refusal below
    }
}

ReplyReader::Result ReplyReader::Feed(const char* data, size_t size) {
    m_buffer.append(data, size);
    const size_t need = NeededLength();
    if (need == 0 || m_buffer.size() < need) {
        return Result::kNeedMore;  // a reply is at most 262 bytes, so the buffer stays small
    }
    const auto b0 = static_cast<uint8_t>(m_buffer[0]);
    const auto b1 = static_cast<uint8_t>(m_buffer[1]);
    bool granted = false;
    switch (m_stage) {
        case Stage::kSocks5Method:
            granted = b0 == 5 && b1 == 0;
            m_code = b1;
            break;
        case Stage::kSocks4Connect:
            granted = b0 == 0 && b1 == 90;
            m_code = b1;
            break;
        case Stage::kSocks5Connect: {
            const auto type = static_cast<uint8_t>(m_buffer[3]);
            granted = b0 == 5 && b1 == 0 && (type == 1 || type == 3 || type == 4);
            m_code = b1 != 0 ? b1 : 0xFF;
            break;
        }
    }
    m_leftover = m_buffer.substr(need);
    m_buffer.resize(need);
    return granted ? Result::kGranted : Result::kRefused;
}

}  // namespace socks
