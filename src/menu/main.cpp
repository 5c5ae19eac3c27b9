// orvexset: moves an installed Orvex distribution by patching, in place, the
// default format directory of its executables and the drive letter of the
// input and font areas of its pool files.
#include "../console/console_port.h"
#include "../engine/file_ops.h"
#include "main_menu.h"

int main() {
    PrepareProcess();
    InstallConsolePort(SystemConsole());
    InstallFileOps(SystemFiles());
    MainMenu();
}
