// What a run of the command line is working in, once its options are
// parsed: the invocation's one record, kept apart from the options since
// the commands change it as they go (--find enters the images it meets),
// and global since the tellers that the change and the walk call back
// carry no argument of their own.
#pragma once

#include "setup_state.h"

// What the folders of a several-folder run came to, for its summary.
struct FolderTally {
    int Folders;
    int Changed;
    int Unchanged;
    int Refused;
    int Failed;
};

struct RunState {
    // With several folders given, the one being worked in as given, shown
    // safely (control bytes as '?') at the start of each line, and as an
    // absolute path for the JSON document, which holds one entry per folder.
    bool SeveralFolders;
    char FolderShown[FolderPathSize];
    char Folder[FolderPathSize];
    // The disk image whose files the run works on (--image, or one --find
    // walks into), else null; the FileOps installed are then the image's,
    // and a file's stamp is its directory entry's DOS date (high 16 bits)
    // and time (low 16 bits).
    const char* Image;
    // The image's path made absolute, for the JSON document.
    const char* ImageAbsolute;
    // The folders so far, and whether the one being worked in wrote (or
    // would write) a file and whether a write failed.
    FolderTally Tally;
    bool FolderWrote;
    bool FolderFailed;
};

inline RunState Run;
