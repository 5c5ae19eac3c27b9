// Bytes shown readably in test messages: CR as \r, LF as \n, backslash as
// \\, any other control byte or byte above 0x7e as \xNN (two hex digits),
// the rest as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace support {

// With `breakLines`, a real line break follows each \n, so that a long
// transcript reads as its screen lines.
inline std::string ShowBytes(std::string_view bytes, bool breakLines = false) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += breakLines ? "\\n\n" : "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace support
