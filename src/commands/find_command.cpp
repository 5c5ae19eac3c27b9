#include "find_command.h"

#include <algorithm>
#include <cstdint>

#include "../console/console.h"
#include "../console/json_writer.h"
#include "../console/quote.h"
#include "../engine/file_access.h"
#include "../engine/file_names.h"
#include "../engine/folder_walk.h"
#include "../engine/io_errors.h"
#include "../engine/words.h"
#include "../setup_state.h"
#include "scripted_commands.h"

namespace {

#ifdef _WIN32
constexpr char Separator = '\\';
#else
constexpr char Separator = '/';
#endif

// How deep the walk goes below a root, and how many names of folders still
// to be walked it keeps at once (those of every folder on the way down).
constexpr int MaxDepth = 128;
constexpr int NameArenaSize = 1 << 20;
constexpr int MaxPending = 1 << 16;

struct Walk {
    FindOptions Options;
    const FolderPort* Port;
    // The folder being listed, as it is named in the lines: the root as
    // given, then each name.
    char Path[FolderPathSize];
    int PathLength;
    // The keys of the folders from the root down to the one being listed.
    FolderKey Ancestors[MaxDepth + 1];
    int Found;
    bool Failed;
    // The names of the subfolders still to be walked, each level's sorted.
    char Names[NameArenaSize];
    int NamesUsed;
    int Pending[MaxPending];
    int PendingCount;
};

Walk W;

void TellFolderProblem(const char* what, const char* path, const char* words) {
    char quoted[QuotedSize];
    QuoteArgument(path, quoted);
    WriteErrorText(PROGRAM_PREFIX);
    WriteErrorText(what);
    WriteErrorText(quoted);
    if (words != nullptr) {
        WriteErrorText(": ");
        WriteErrorText(words);
    }
    WriteErrorLine();
    W.Failed = true;
}

void TellUnreadable(const char* path, int error) {
    TellFolderProblem("cannot read directory ", path,
                      error == IoNotRegular || error == IoPathNotFound
                          ? NOT_A_DIRECTORY
                          : ErrorWordsOrIoError(error));
}

// Appends "/NAME" to the walk's path; false, with the path as it was, when
// it would not fit.
bool PushName(const char* name) {
    int n = W.PathLength;
    if (n > 0 && W.Path[n - 1] != Separator) {
        if (n + 1 >= FolderPathSize) {
            return false;
        }
        W.Path[n++] = Separator;
    }
    for (int i = 0; name[i] != 0; i++) {
        if (n + 1 >= FolderPathSize) {
            W.Path[W.PathLength] = 0;
            return false;
        }
        W.Path[n++] = name[i];
    }
    W.Path[n] = 0;
    W.PathLength = n;
    return true;
}

void PopTo(int length) {
    W.PathLength = length;
    W.Path[length] = 0;
}

void TellFound(int64_t folder) {
    W.Found++;
    if (W.Options.NulEnded) {
        WriteBytes(reinterpret_cast<const uint8_t*>(W.Path), W.PathLength);
        const uint8_t nul = 0;
        WriteBytes(&nul, 1);
        return;
    }
    int entered = W.Port->Enter(folder);
    if (entered != IoOk) {
        TellUnreadable(W.Path, entered);
        return;
    }
    TellFoundDistribution(W.Path);
}

bool Keep(const char* name) {
    int length = 0;
    while (name[length] != 0) {
        length++;
    }
    if (W.PendingCount == MaxPending || W.NamesUsed + length + 1 > NameArenaSize) {
        return false;
    }
    W.Pending[W.PendingCount] = W.NamesUsed;
    W.PendingCount++;
    for (int i = 0; i <= length; i++) {
        W.Names[W.NamesUsed++] = name[i];
    }
    return true;
}

bool NameBefore(int a, int b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&W.Names[a]);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&W.Names[b]);
    while (*x != 0 && *x == *y) {
        x++;
        y++;
    }
    return *x < *y;
}

void WalkFolder(int64_t folder, int depth);

// Enters the subfolder `name` of the open `folder`, unless it is one of
// the folders it lies in.
void WalkInto(int64_t folder, const char* name, bool follow, int depth) {
    const int length = W.PathLength;
    if (!PushName(name)) {
        TellFolderProblem("a path too long to walk below ", W.Path, nullptr);
        return;
    }
    int64_t sub = -1;
    FolderKey key = {};
    int opened = W.Port->Open(folder, name, follow, &sub, &key);
    if (opened != IoOk) {
        TellUnreadable(W.Path, opened);
    } else {
        bool loop = false;
        for (int i = 0; i <= depth; i++) {
            loop =
                loop || (W.Ancestors[i].Device == key.Device && W.Ancestors[i].Inode == key.Inode);
        }
        if (loop) {
            TellFolderProblem("a loop of folders, not walked again: ", W.Path, nullptr);
        } else if (depth + 1 > MaxDepth) {
            TellFolderProblem("folders too deep to walk below ", W.Path, nullptr);
        } else {
            W.Ancestors[depth + 1] = key;
            WalkFolder(sub, depth + 1);
        }
        W.Port->Close(sub);
    }
    PopTo(length);
}

// Lists the open `folder` (at W.Path, its key Ancestors[depth]): tells it
// when it holds both executables, then walks its subfolders in the byte
// order of their names.
void WalkFolder(int64_t folder, int depth) {
    const int firstPending = W.PendingCount;
    const int namesUsed = W.NamesUsed;
    bool tex = false;
    bool initex = false;
    bool full = false;
    FolderEntry entry;
    int error = IoOk;
    while (W.Port->Next(folder, false, &entry, &error)) {
        const bool file =
            entry.Kind == FolderEntryKind::File || entry.Kind == FolderEntryKind::Link;
        tex = tex || (file && SameIgnoringCase(entry.Name, TEX_EXE_NAME));
        initex = initex || (file && SameIgnoringCase(entry.Name, INITEX_EXE_NAME));
        const bool link = entry.Kind == FolderEntryKind::Link && entry.LinkToFolder;
        if ((entry.Kind == FolderEntryKind::Folder || (link && W.Options.FollowLinks)) &&
            !Keep(entry.Name)) {
            full = true;
        }
    }
    if (error != IoOk) {
        TellUnreadable(W.Path, error);
    }
    if (full) {
        TellFolderProblem("too many folders to walk them all in ", W.Path, nullptr);
    }
    if (tex && initex) {
        TellFound(folder);
    }
    std::sort(W.Pending + firstPending, W.Pending + W.PendingCount, NameBefore);
    const int count = W.PendingCount;
    for (int i = firstPending; i < count; i++) {
        WalkInto(folder, &W.Names[W.Pending[i]], W.Options.FollowLinks, depth);
    }
    W.PendingCount = firstPending;
    W.NamesUsed = namesUsed;
}

void WalkRoot(const char* root) {
    W.PathLength = 0;
    W.Path[0] = 0;
    int n = 0;
    while (root[n] != 0 && n < FolderPathSize - 1) {
        W.Path[n] = root[n];
        n++;
    }
    // "dir/" names its folders "dir/a", not "dir//a".
    while (n > 1 && W.Path[n - 1] == Separator) {
        n--;
    }
    W.Path[n] = 0;
    W.PathLength = n;
    int64_t folder = -1;
    int opened =
        root[0] == 0 ? IoFileNotFound : W.Port->Open(-1, root, true, &folder, &W.Ancestors[0]);
    if (opened != IoOk) {
        TellUnreadable(root, opened);
        return;
    }
    WalkFolder(folder, 0);
    W.Port->Close(folder);
}

}  // namespace

int FindDistributions(char** roots, int count, const FindOptions& options) {
    W.Options = options;
    W.Port = InstalledFolderPort();
    W.Found = 0;
    W.Failed = false;
    W.NamesUsed = 0;
    W.PendingCount = 0;
    char start[FolderPathSize];
    if (W.Port == nullptr || CurrentWorkingDirectory(start, FolderPathSize) != IoOk) {
        WriteErrorLine(PROGRAM_PREFIX "cannot tell the current directory");
        return ExitFatal;
    }
    const bool json = Setup.Json && !options.NulEnded;
    // The document holds one entry per distribution, as the one of several
    // folders does.
    Setup.SeveralFolders = true;
    if (json) {
        JsonBegin();
        JsonBeginObject();
        JsonKey("command");
        JsonString("find");
        JsonKey("distributions");
        JsonBeginArray();
    }
    for (int i = 0; i < count; i++) {
        if (ChangeWorkingDirectory(start) != IoOk) {
            WriteErrorLine(PROGRAM_PREFIX "cannot go back to the directory the run started in");
            W.Failed = true;
            break;
        }
        WalkRoot(roots[i]);
    }
    const int exitCode = W.Found > 0 && !W.Failed ? ExitOk : ExitFatal;
    if (json) {
        JsonEndArray();
        JsonKey("exit_code");
        JsonNumber(exitCode);
        JsonEndObject();
        JsonEnd();
    }
    return exitCode;
}
