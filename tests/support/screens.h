// Screen texts that in-process and end-to-end tests both expect.
#pragma once

#include <string>

namespace support {

// What D writes after the typed line: the new name and the three choices.
inline std::string SaveScreen(const std::string& newDir) {
    return "\r\nModified directory name: " + newDir +
           "\r\n"
           "\n   Press  S  to save\r\n"
           "   Press  R  to retain old name\r\n"
           "   Press  Q  to quit\r\n";
}

}  // namespace support
