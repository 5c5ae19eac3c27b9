// orvexset: moves an installed Orvex distribution by patching, in place, the
// default format directory of its executables and the drive letter of the
// input and font areas of its pool files.
#include "../console/console_port.h"
#include "../engine/container_image.h"
#include "../engine/file_ops.h"
#include "../engine/file_ops_image.h"
#include "../engine/folder_walk.h"
#include "../engine/image_file.h"
#include "command_line.h"

int main(int argc, char** argv) {
    // Before anything else, for the dialogue and the runs without it alike.
    PrepareProcess();
    InstallFileOps(SystemFiles());
    InstallImageFile(ContainerImageFile(SystemImageFile(), SystemDiskServer()), InstalledFileOps());
    InstallFolderPort(SystemFolders());
    RunCommandLine(argc, argv, SystemConsole, ScriptConsole());
}
