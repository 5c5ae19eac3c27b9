// The port of a run without the dialogue, made of the calls of the system's
// console that is built (console_system_calls.h), and the process prepared
// once.
#include "console/console_port.h"
#include "console/console_system_calls.h"
#include "console/exit_codes.h"

namespace {

using namespace system_console;

bool Prepared = false;

int ScriptOutputFailure(char* text, int size) {
    bool full = false;
    if (!OutputFailed(text, size, &full)) {
        return 0;
    }
    return full ? OutputDiskFull : OutputWriteFault;
}

const ConsolePort Script = {ScriptWrite, NoInput,     NoLineMode,         NoTerminal,
                            ScriptExit,  HoldSignals, SignalsPending,     WriteError,
                            nullptr,     nullptr,     ScriptOutputFailure};

}  // namespace

void PrepareProcess() {
    if (Prepared) {
        return;
    }
    Prepared = true;
    PrepareSystem();
}

const ConsolePort* ScriptConsole() {
    PrepareProcess();
    return &Script;
}
