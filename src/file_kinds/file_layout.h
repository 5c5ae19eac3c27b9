// Where a file's check found its landmarks and its patch place, as the check
// returns it to its caller.
#pragma once

#include <cstdint>

struct FileLayout {
    // How many bytes the check read: an executable's tail window, the start
    // of a pool file.
    uint16_t BytesRead;
    // An executable's: where its window starts in the file (negative for a
    // file too short to have one), and where in the window its banner and
    // its spacing string stand (0: not found).
    int32_t TailBase;
    uint16_t BannerPos;
    uint16_t SpacingPos;
    // A pool file's: where in the bytes read the drive letters of its input
    // and its font area stand (65535: not found).
    uint16_t InputsPos;
    uint16_t FontsPos;
    // Where in the file the patch place starts: an executable's directory
    // field, a pool file's input area letter; valid once the check passed.
    uint32_t FieldAt;
};
