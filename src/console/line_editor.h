// The typed line on a terminal whose own line editing is off: the echo and
// the editing keys (erase, kill, word erase, end of input) done here, so
// that keys typed before the prompt are taken as those typed after it.
#pragma once

#include <cstdint>

#include "console/console_port.h"
#include "console/key_decoder.h"

// What the editor reads and writes through.
struct LineEditorIo {
    // The next key; false at the end of the input.
    bool (*ReadKey)(KeyPress* key);
    // Echo and rub-outs, out at once and not kept as screen text.
    void (*Echo)(const uint8_t* bytes, int count);
    // The line as it stays on the screen once ended.
    void (*Keep)(const uint8_t* bytes, int count);
};

// Reads one line into dest (at most `limit` characters, the rest dropped)
// and returns its length. An extended key (a cursor or function key) is one
// character, the control byte ESC, shown as "?". The end of the input, the
// break key, and the end-of-input key on an empty line return KeyEnd, the
// line's echo left as it stands.
int EditTypedLine(const LineEditorIo& io, uint8_t* dest, int limit, const LineEditKeys& keys);
// While a line is being edited, it as the screen shows it after the prompt,
// through `echo` (for writing the screen again after a stop).
void EchoTypedLine(void (*echo)(const uint8_t* bytes, int count));
// No line is being edited.
void ResetLineEditor();
