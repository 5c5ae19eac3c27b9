// What the command line asks for, parsed whole before anything is done: the
// command line owns the record and gives it to the command it runs.
#pragma once

#include <cstdint>

#include "command_line/find_command.h"
#include "setup_state.h"

enum class Command : uint8_t {
    RunDialogue,
    Show,
    SetDir,
    SetDriveLetter,
    Restore,
    Backups,
    RemoveBackups,
    KeepBackups,
    Find,
    Help,
    Version
};

// The most -C options a command line names.
constexpr int MaxWorkFolders = 64;

struct Options {
    Command Action;
    // Only tell what would change (-n); back up each file written (-b);
    // one JSON document (--json); print only what went wrong (-q).
    bool DryRun;
    bool Backup;
    bool Json;
    bool Quiet;
    // The backups a restore puts back (NAME.~N~; 0 for the latest), and the
    // set --remove-backups removes.
    uint32_t RestoreNumber;
    // --keep-backups=K: how many of the newest backup sets stay.
    uint32_t KeepSets;
    // --dir as NormaliseEntry leaves it, and --drive's letter.
    EditString NewDir;
    uint8_t NewDrive;
    // The folders given as operands (none: the current directory).
    char** Folders;
    int FolderCount;
    // The -C folders in their order: entered one after the other from the
    // current directory, or with --image joined into the folder inside it.
    const char* WorkFolders[MaxWorkFolders];
    int WorkFolderCount;
    // --image FILE, else null, and --partition N (0: none named).
    const char* Image;
    int Partition;
    // How --find walks.
    FindOptions Find;
};
