#pragma once
// Checks for a multicast group and a UDP port as a user types them (the defaults,
// kGroupAddress and kGroupPort, are in sonar/protocol.h).
#include <cstdint>
#include <string>

#include "sonar/protocol.h"

namespace sonar {

// A dotted-quad IPv4 address in 224.0.0.0 to 239.255.255.255 (four decimal parts
// 0 to 255, no blanks, signs or leading zeros beyond a lone 0). On success sets
// `host_order` (the address as a number, first part in the top byte).
inline bool parse_multicast_group(const std::string& text, uint32_t& host_order,
                                  std::string& why) {
    uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') {
                why = "\"" + text + "\" is not an IPv4 address (four numbers 0 to 255, as 239.0.0.1)";
                return false;
            }
            ++i;
        }
        const std::size_t start = i;
        uint32_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4)
            n = n * 10 + static_cast<uint32_t>(text[i++] - '0');
        if (i == start || i - start > 3 || n > 255 || (text[start] == '0' && i - start > 1)) {
            why = "\"" + text + "\" is not an IPv4 address (four numbers 0 to 255, as 239.0.0.1)";
            return false;
        }
        value = (value << 8) | n;
    }
    if (i != text.size()) {
        why = "\"" + text + "\" is not an IPv4 address (four numbers 0 to 255, as 239.0.0.1)";
        return false;
    }
    if ((value >> 28) != 0xE) {
        why = "\"" + text + "\" is not a multicast group (224.0.0.0 to 239.255.255.255)";
        return false;
    }
    host_order = value;
    return true;
}

// A decimal UDP port 1 to 65535, digits only.
inline bool parse_port(const std::string& text, uint16_t& port, std::string& why) {
    uint32_t n = 0;
    bool ok = !text.empty() && text.size() <= 5;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!ok || n < 1 || n > 65535) {
        why = "\"" + text + "\" is not a UDP port (1 to 65535)";
        return false;
    }
    port = static_cast<uint16_t>(n);
    return true;
}

}  // namespace sonar
