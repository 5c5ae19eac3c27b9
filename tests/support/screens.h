// Screen texts that in-process and end-to-end tests both expect, spelled
// once: the cleared screen, the banner, the menu, the diagnostic line and
// D's screens.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace support {

// CR and 25 LF. (Appended rather than added: GCC 12 at -O3 warns wrongly
// about "literal" + string.)
inline std::string ClearScreen() {
    return std::string("\r").append(25, '\n');
}

// The banner and its pause.
inline std::string StartupScreen() {
    return ClearScreen() + "\n\n            \r\n" +
           "            changes to the EXE of POOL files, you should make backups.\n\n\r\n" +
           "\a  Press any key to continue.\r\n";
}

inline std::string MenuScreen() {
    return ClearScreen() + "\n\n\n Hit the key for the desired change: (Rtn to exit)\r\n" +
           "\n     D:  Default Directory for Orvex formats.\r\n" +
           "\n     P:  Default Disk in POOL files and exes.\r\n" + "\n     Q:  Exit.\r\n";
}

// What the check of an executable writes about the keys it found: their
// places from the start of the file's tail, ten columns each.
inline std::string DiagnosticLine(int bannerPos, int spacingPos) {
    char text[32];
    std::snprintf(text, sizeof text, "%10d%10d\r\n", bannerPos, spacingPos);
    return text;
}

// D's screen up to its prompt: tex.exe's directory, initex.exe's when it
// differs, and the prompt.
inline std::string DirectoryScreen(const std::string& texDir,
                                   const std::optional<std::string>& differentIniDir = {}) {
    std::string screen = ClearScreen() + "\n\n  Current Orvex format directory: " + texDir + "\r\n";
    if (differentIniDir) {
        screen += "!! Different directory in INITEX: " + *differentIniDir + "\r\n";
    }
    return screen + "\n  Enter new drive and path: ";
}

// What D writes after the typed line: the new name and the three choices.
inline std::string SaveScreen(const std::string& newDir) {
    return "\r\nModified directory name: " + newDir +
           "\r\n"
           "\n   Press  S  to save\r\n"
           "   Press  R  to retain old name\r\n"
           "   Press  Q  to quit\r\n";
}

}  // namespace support
