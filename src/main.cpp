// orvexset: moves an installed Orvex distribution by patching, in place, the
// default format directory of its executables and the drive letter of the
// input and font areas of its pool files.
#include "command_line/command_line.h"
#include "console/console.h"
#include "console/console_port.h"
#include "dialogue/main_menu.h"
#include "files/file_ops.h"
#include "files/folder_walk.h"
#include "image/container_image.h"
#include "image/file_ops_image.h"
#include "image/image_file.h"

int main(int argc, char** argv) {
    // Before anything else, for the dialogue and the runs without it alike.
    PrepareProcess();
    InstallFileOps(SystemFiles());
    InstallImageFile(ContainerImageFile(SystemImageFile(), SystemDiskServer()), InstalledFileOps());
    // The command line runs what its arguments ask for and ends there; with
    // none (or -b alone) the dialogue runs, its console set up only then.
    const DialogueStart dialogue = RunCommandLine(argc, argv, ScriptConsole(), SystemFolders());
    InstallConsolePort(SystemConsole());
    ExitProgram(MainMenu(dialogue.Backup));
}
