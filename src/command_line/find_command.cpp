#include "command_line/find_command.h"

#include <algorithm>
#include <cstdint>

#include "command_line/run_state.h"
#include "command_line/scripted_commands.h"
#include "console/console.h"
#include "console/json_writer.h"
#include "console/quote.h"
#include "files/file_access.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/folder_walk.h"
#include "image/fat_image.h"
#include "image/file_ops_image.h"
#include "setup_state.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

#ifdef _WIN32
constexpr char Separator = '\\';
#else
constexpr char Separator = '/';
#endif

// The smallest file that is taken for a disk image: a few sectors of FAT
// and root directory, and some clusters.
constexpr uint64_t MinImageSize = 16384;

// How deep the walk goes below a root, and how many names of folders still
// to be walked it keeps at once (those of every folder on the way down).
constexpr int MaxDepth = 128;
constexpr int NameArenaSize = 1 << 20;
constexpr int MaxPending = 1 << 16;

struct Walk {
    // The run's options, and of them how the walk goes.
    const ::Options* Given;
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
    TellFoundDistribution(*W.Given, W.Path);
}

void FindInImageFile(int64_t folder, const char* name);

// Keeps `name`, a subfolder or (`image`) a file to look into, to be walked
// after the listing; the mark goes before the name.
bool Keep(const char* name, bool image) {
    int length = 0;
    while (name[length] != 0) {
        length++;
    }
    if (W.PendingCount == MaxPending || W.NamesUsed + length + 2 > NameArenaSize) {
        return false;
    }
    W.Names[W.NamesUsed++] = image ? 'I' : 'F';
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
        W.Port->CloseFolder(sub);
    }
    PopTo(length);
}

// Lists the open `folder` (at W.Path, its key Ancestors[depth]): tells it
// when it holds both executables, then walks its subfolders (and looks into
// the disk images among its files) in the byte order of their names.
void WalkFolder(int64_t folder, int depth) {
    const int firstPending = W.PendingCount;
    const int namesUsed = W.NamesUsed;
    bool tex = false;
    bool initex = false;
    bool full = false;
    FolderEntry entry;
    int error = IoOk;
    while (W.Port->Next(folder, W.Options.InImages, &entry, &error)) {
        const bool file =
            entry.Kind == FolderEntryKind::File || entry.Kind == FolderEntryKind::Link;
        if (W.Options.InImages && entry.Kind == FolderEntryKind::File &&
            entry.Size >= MinImageSize && !Keep(entry.Name, true)) {
            full = true;
        }
        tex = tex || (file && SameIgnoringCase(entry.Name, TEX_EXE_NAME));
        initex = initex || (file && SameIgnoringCase(entry.Name, INITEX_EXE_NAME));
        const bool link = entry.Kind == FolderEntryKind::Link && entry.LinkToFolder;
        if ((entry.Kind == FolderEntryKind::Folder || (link && W.Options.FollowLinks)) &&
            !Keep(entry.Name, false)) {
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
        const char* name = &W.Names[W.Pending[i]];
        if (name[-1] == 'I') {
            FindInImageFile(folder, name);
        } else {
            WalkInto(folder, name, W.Options.FollowLinks, depth);
        }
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
    W.Port->CloseFolder(folder);
}

// The start of the walk's JSON document, whose entries are the
// distributions found.
void BeginFind(bool json) {
    if (json) {
        JsonBegin();
        JsonBeginObject();
        JsonKey("command");
        JsonString("find");
        JsonKey("distributions");
        JsonBeginArray();
    }
}

// The walk's exit code, 0 when something was found and every folder read,
// and the end of its JSON document.
int EndFind(bool json) {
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

}  // namespace

int FindDistributions(const ::Options& given, const FolderPort* folders, char** roots, int count) {
    const FindOptions& options = given.Find;
    W.Given = &given;
    W.Options = options;
    W.Port = folders;
    W.Found = 0;
    W.Failed = false;
    W.NamesUsed = 0;
    W.PendingCount = 0;
    char start[FolderPathSize];
    if (W.Port == nullptr || CurrentWorkingDirectory(start, FolderPathSize) != IoOk) {
        WriteErrorLine(PROGRAM_PREFIX "cannot tell the current directory");
        return ExitFatal;
    }
    const bool json = given.Json && !options.NulEnded;
    // The document holds one entry per distribution, as the one of several
    // folders does.
    Run.SeveralFolders = true;
    BeginFind(json);
    for (int i = 0; i < count; i++) {
        if (ChangeWorkingDirectory(start) != IoOk) {
            WriteErrorLine(PROGRAM_PREFIX "cannot go back to the directory the run started in");
            W.Failed = true;
            break;
        }
        WalkRoot(roots[i]);
    }
    return EndFind(json);
}

// ---------------------------------------------------------------------------
// Inside disk images.

namespace {

constexpr int MaxImageDepth = 32;

// The image walk: the words that name the image in the lines, the folder
// inside it being listed, and the first clusters of the folders on the way
// down (a damaged file system may loop).
struct ImageWalk {
    char Image[FolderPathSize];
    int Partition;
    bool Tell;
    int Found;
    char First[FolderPathSize];
    char Folder[FolderPathSize];
    int FolderLength;
    uint32_t Clusters[MaxImageDepth + 1];
};

ImageWalk IW;

void AppendQuoted(char* out, int* n, const char* text) {
    char quoted[QuotedSize];
    QuoteArgument(text, quoted);
    for (int i = 0; quoted[i] != 0 && *n < FolderPathSize - 1; i++) {
        out[(*n)++] = quoted[i];
    }
    out[*n] = 0;
}

void AppendText(char* out, int* n, const char* text) {
    for (int i = 0; text[i] != 0 && *n < FolderPathSize - 1; i++) {
        out[(*n)++] = text[i];
    }
    out[*n] = 0;
}

// "--image 'disk.img' --partition 2 -C '\TEX\BIN'": what reaches the
// folder being listed.
void ImageWords(char* words) {
    int n = 0;
    words[0] = 0;
    AppendText(words, &n, "--image ");
    AppendQuoted(words, &n, IW.Image);
    if (IW.Partition != 0) {
        char number[4] = {};
        int d = 0;
        if (IW.Partition >= 10) {
            number[d++] = static_cast<char>('0' + IW.Partition / 10);
        }
        number[d++] = static_cast<char>('0' + IW.Partition % 10);
        AppendText(words, &n, " --partition ");
        AppendText(words, &n, number);
    }
    AppendText(words, &n, " -C ");
    AppendQuoted(words, &n, IW.Folder);
}

void TellInImage() {
    IW.Found++;
    if (IW.Found == 1) {
        int n = 0;
        IW.First[0] = 0;
        AppendText(IW.First, &n, IW.Folder);
    }
    if (!IW.Tell) {
        return;
    }
    W.Found++;
    if (W.Options.NulEnded) {
        // One xargs run cannot take these words: the folders alone are told.
        return;
    }
    if (ChangeWorkingDirectory(IW.Folder) != IoOk) {
        TellFolderProblem("cannot read directory ", IW.Folder, nullptr);
        return;
    }
    char words[FolderPathSize];
    ImageWords(words);
    TellFoundDistribution(*W.Given, words);
}

// A problem inside the image, told only by the walk that tells what it
// finds.
void TellImageProblem(const char* what, const char* path, const char* words) {
    if (IW.Tell) {
        TellFolderProblem(what, path, words);
    }
}

void WalkImageFolder(const FatEntry& dir, int depth) {
    FatVolume* volume = RunImageVolume();
    FatDirCursor cursor;
    FatOpenDirectory(volume, &dir, &cursor);
    bool tex = false;
    bool initex = false;
    FatEntry entry;
    ImageError next;
    // First whether the folder holds a distribution, then its folders.
    while ((next = FatNextEntry(volume, &cursor, &entry)) == ImageError::Ok) {
        if ((entry.Attributes & FatDirectory) != 0) {
            continue;
        }
        const char* name = entry.LongName[0] != 0 ? entry.LongName : entry.ShortName;
        tex = tex || SameIgnoringCase(name, TEX_EXE_NAME) ||
              SameIgnoringCase(entry.ShortName, "TEX.EXE");
        initex = initex || SameIgnoringCase(name, INITEX_EXE_NAME) ||
                 SameIgnoringCase(entry.ShortName, "INITEX.EXE");
    }
    if (next != ImageError::NotFound) {
        TellImageProblem("cannot read directory ", IW.Folder, ImageErrorWords(next));
    }
    if (tex && initex) {
        TellInImage();
    }
    FatOpenDirectory(volume, &dir, &cursor);
    while (FatNextEntry(volume, &cursor, &entry) == ImageError::Ok) {
        const char* name = entry.LongName[0] != 0 ? entry.LongName : entry.ShortName;
        if ((entry.Attributes & FatDirectory) == 0 || SameIgnoringCase(name, ".") ||
            SameIgnoringCase(name, "..")) {
            continue;
        }
        bool loop = entry.FirstCluster == 0;
        for (int i = 0; i <= depth; i++) {
            loop = loop || IW.Clusters[i] == entry.FirstCluster;
        }
        const int length = IW.FolderLength;
        int n = length;
        if (n > 1) {
            AppendText(IW.Folder, &n, "\\");
        }
        AppendText(IW.Folder, &n, name);
        IW.FolderLength = n;
        if (loop) {
            TellImageProblem("a loop of folders, not walked again: ", IW.Folder, nullptr);
        } else if (depth + 1 > MaxImageDepth) {
            TellImageProblem("folders too deep to walk below ", IW.Folder, nullptr);
        } else {
            IW.Clusters[depth + 1] = entry.FirstCluster;
            WalkImageFolder(entry, depth + 1);
        }
        IW.FolderLength = length;
        IW.Folder[length] = 0;
        // The walk below read other folders: this one's cursor reads on.
    }
}

// Walks partition `number` (0: the bare file system or the only one).
void WalkPartition(int number) {
    IW.Folder[0] = '\\';
    IW.Folder[1] = 0;
    IW.FolderLength = 1;
    ImageError opened = SwitchImagePartition(number);
    IW.Partition = RunImagePartition();
    if (opened != ImageError::Ok) {
        TellImageProblem("cannot walk ", IW.Image, ImageErrorWords(opened));
        return;
    }
    FatEntry root = FatRootEntry(RunImageVolume());
    IW.Clusters[0] = root.FirstCluster;
    WalkImageFolder(root, 0);
}

// Every partition of the run's disk, or `partition` alone.
void WalkDisk(int partition) {
    const DiskImage* disk = RunImageDisk();
    if (partition != 0 || disk->Bare || disk->PartitionCount == 1) {
        WalkPartition(partition);
        return;
    }
    for (int i = 0; i < disk->PartitionCount; i++) {
        WalkPartition(disk->Partitions[i].Number);
    }
}

void StartImageWalk(const char* image, bool tell) {
    int n = 0;
    IW.Image[0] = 0;
    AppendText(IW.Image, &n, image);
    IW.Tell = tell;
    IW.Found = 0;
    IW.First[0] = 0;
}

// A file of the folder walk that may be a disk image: its first sector is
// read, and only one that ends in the boot signature is opened as one.
void FindInImageFile(int64_t folder, const char* name) {
    if (W.Port->Enter(folder) != IoOk) {
        return;
    }
    const FileOps* plain = InstalledFileOps();
    uint8_t sector[512];
    int got = 0;
    // Opened for reading only, as a backup is.
    FileSlot look = {};
    if (plain->OpenBackup(&look, name) != IoOk) {
        return;
    }
    int read = plain->ReadBlock(&look, sector, 512, &got);
    plain->Close(&look);
    if (read != IoOk || got != 512 || sector[510] != 0x55 || sector[511] != 0xAA) {
        return;
    }
    ImageStart start = StartImage(name, 0, nullptr, true, false);
    if (start.Step == ImageStep::Done || start.Step == ImageStep::Choose) {
        const int length = W.PathLength;
        PushName(name);
        StartImageWalk(W.Path, true);
        InstallFileOps(ImageFiles());
        Run.Image = W.Path;
        WalkDisk(0);
        Run.Image = nullptr;
        InstallFileOps(plain);
        PopTo(length);
    }
    CloseImage();
}

}  // namespace

int FindInRunImage(const ::Options& given, const char* image, int partition) {
    W.Given = &given;
    W.Options = given.Find;
    W.Found = 0;
    W.Failed = false;
    Run.SeveralFolders = true;
    const bool json = given.Json;
    BeginFind(json);
    StartImageWalk(image, true);
    WalkDisk(partition);
    return EndFind(json);
}

int CountInPartition(int number, char* first) {
    StartImageWalk("", false);
    const bool failed = W.Failed;
    WalkPartition(number);
    W.Failed = failed;
    int n = 0;
    first[0] = 0;
    AppendText(first, &n, IW.First);
    return IW.Found;
}
