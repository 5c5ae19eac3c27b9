// The program on a system whose folders take no file without a name: every
// open that asks for one fails as on a file system without them, so that
// backups are written under temporary names. Everything else is the
// system's, as in the program itself.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "command_line/command_line.h"
#include "console/console.h"
#include "console/console_port.h"
#include "dialogue/main_menu.h"
#include "files/file_ops.h"
#include "files/folder_walk.h"
#include "image/container_image.h"
#include "image/disk_server.h"
#include "image/file_ops_image.h"
#include "image/image_file.h"

namespace {

// openat with the bit that asks for an unnamed file fails with EOPNOTSUPP.
bool RefuseUnnamedFiles() {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!RefuseUnnamedFiles()) {
        perror("seccomp");
        return 125;
    }
    PrepareProcess();
    InstallFileOps(SystemFiles());
    InstallImageFile(ContainerImageFile(SystemImageFile(), SystemDiskServer()), InstalledFileOps());
    const DialogueStart dialogue = RunCommandLine(argc, argv, ScriptConsole(), SystemFolders());
    InstallConsolePort(SystemConsole());
    ExitProgram(MainMenu(dialogue.Backup));
}
