// The engine's files inside a FAT file system held in a disk image. The
// image file is opened once for the run and held locked; each engine file is
// a directory entry and its cluster chain, checked at its open and again
// right before a write. No directory entry is ever written, so every file
// keeps its DOS time exactly; the image file's own times move with a write.
#include "image/file_ops_image.h"

#include "files/file_layer.h"
#include "files/file_names.h"
#include "files/file_slot.h"
#include "image/image_file.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

constexpr int OpenMax = 8;
constexpr int FolderSize = 260;

struct ImageFileSlot {
    bool Used;
    FatEntry Entry;
    // The chain as its check found it, read and mapped from (when whole).
    FatChainRuns Runs;
    bool Written;  // written through since the open
    bool Dirty;    // written since the last flush
    // The last write through the slot, to tell that it is still there when
    // another program wrote elsewhere in the image; Count -1 when too long
    // to keep.
    uint32_t WroteAt;
    int WroteCount;
    uint8_t Wrote[PatchPlaceMax];
};

struct RunImage {
    bool Open;
    int64_t Handle;
    char Path[FolderPathSize];
    // What an open for patching meets: 0, or the image file's own refusal.
    int WriteError;
    bool LookOnly;
    // The image file as this program last left it: at the open, and after
    // each of its own flushes.
    ImageFileIdentity Known;
    // The folder the image file was found in, held from its open, where
    // the backups of its files are made.
    FileSlot Beside;
    DiskImage Disk;
    int Partition;
    FatVolume Volume;
    // The folders walked from the root to the one worked in.
    FatFolderWalk Walk;
    char FolderName[FolderSize];
    // The words of a file refused for clusters it shares, by the slot told.
    struct {
        const FileSlot* Slot;
        char Text[FolderSize + 80];
    } Shared[OpenMax];
    ImageFileSlot Files[OpenMax];
};

RunImage Image;
// The plain file layer, given at the installation: it reads and lists the
// backups beside the image file, and serves the slots it opened (the
// backups read for a restore).
const FileOps* Plain = nullptr;
// The image's own layer, which marks the slots it opens.
extern const FileOps Table;

const ImageFilePort* Sys = nullptr;

// Reads `count` bytes at `offset` of the file open as `handle` into `dest`,
// or writes them from `source` when that is not null, in as many calls as
// the system needs; one that moves nothing is a fault.
int Transfer(int64_t handle, uint64_t offset, uint8_t* dest, const uint8_t* source,
             uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        uint32_t n = 0;
        int result = source != nullptr
                         ? Sys->WriteAt(handle, offset + done, source + done, count - done, &n)
                         : Sys->ReadAt(handle, offset + done, dest + done, count - done, &n);
        if (result != IoOk || n == 0) {
            return result != IoOk ? result : source != nullptr ? IoWriteFault : IoReadFault;
        }
        done += n;
    }
    return IoOk;
}

int PortRead(void*, uint64_t offset, uint8_t* dest, uint32_t count) {
    return Transfer(Image.Handle, offset, dest, nullptr, count);
}

// The last write's error, to tell a disk server that failed it.
int PortWriteError = IoOk;

int PortWrite(void*, uint64_t offset, const uint8_t* source, uint32_t count) {
    PortWriteError = Transfer(Image.Handle, offset, nullptr, source, count);
    return PortWriteError;
}

int PortFlush(void*) {
    return Sys->Sync(Image.Handle);
}

// What of the image file tells a write: its place, size and times (its
// owner, group and mode are only weighed against its backups).
constexpr uint32_t ImageWriteShows =
    PlaceChanged | SizeChanged | ModifyTimeChanged | ChangeTimeChanged;

// Whether the image's name still leads to the file opened, and the file is
// as this program last left it.
bool ImageAsLeft() {
    ImageFileIdentity now;
    ImageFileIdentity named;
    return Sys->Identity(Image.Handle, &now) == IoOk &&
           (IdentityChanges(Image.Known, now) & ImageWriteShows) == 0 &&
           Sys->PathIdentity(Image.Path, &named) == IoOk &&
           (IdentityChanges(now, named) & PlaceChanged) == 0;
}

// The I/O error number for what the image reader found wrong with a file;
// a damaged file system is told in the reader's words, kept in the slot.
int ErrorOf(ImageError error, FileSlot* slot) {
    switch (error) {
        case ImageError::Ok:
            return IoOk;
        case ImageError::NotFound:
            return IoFileNotFound;
        case ImageError::NotADirectory:
            return IoPathNotFound;
        case ImageError::ReadOnlyFile:
            return IoReadOnlyAttribute;
        case ImageError::NotWritable:
            return IoAccessDenied;
        case ImageError::IsDirectory:
        case ImageError::IsVolumeLabel:
            return IoNotRegular;
        case ImageError::ReadFailed:
            return IoReadFault;
        case ImageError::WriteFailed:
        case ImageError::FlushFailed:
            return IoWriteFault;
        default:
            slot->Damage = ImageErrorWords(error);
            return IoImageDamaged;
    }
}

ImageFileSlot* FileOf(const FileSlot* slot) {
    if (!Image.Open || slot->Handle < 0 || slot->Handle >= OpenMax ||
        !Image.Files[slot->Handle].Used) {
        return nullptr;
    }
    return &Image.Files[slot->Handle];
}

// Forgets what the reader holds of the FAT and the directories, so that a
// re-check reads them again from the image.
void DropCaches() {
    FatDropCaches(&Image.Volume);
}

void CopyName(char* to, const char* from, int size) {
    int n = 0;
    while (from[n] != 0 && n < size - 1) {
        to[n] = from[n];
        n++;
    }
    to[n] = 0;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* a, const char* b) {
    for (; UpperAscii(*a) == UpperAscii(*b); a++, b++) {
        if (*a == 0) {
            return true;
        }
    }
    return false;
}

// The entry's name that matched `wanted` (its long name, else its short
// one), as the directory spells it: it differs from `wanted` only in the
// case of ASCII letters, so it holds nothing that a terminal would obey.
const char* EntryName(const FatEntry& entry, const char* wanted) {
    return entry.LongName[0] != 0 && SameName(entry.LongName, wanted) ? entry.LongName
                                                                      : entry.ShortName;
}

// The four files as the change looks for them: the pool files in the
// folder formats when the folder worked in has no entry of that name.
struct FourFile {
    const char* Name;
    bool AlsoInFormats;
};
const FourFile Four[] = {{TEX_EXE_NAME, false},
                         {INITEX_EXE_NAME, false},
                         {TEX_POOL_NAME, true},
                         {NOHELP_POOL_NAME, true}};

void AppendName(char* to, const char* from, int size) {
    int n = 0;
    while (to[n] != 0) {
        n++;
    }
    CopyName(to + n, from, size - n);
}

constexpr int FourCount = 4;

// The four files and formats as one pass over the folder worked in (and
// one over formats) finds them, for the files of one change: looked up
// again when a file is looked for while none of the image's is open.
struct FourLookup {
    bool Valid;
    ImageError Errors[FourCount];
    FatEntry Entries[FourCount];
    // Formats entered (its chain walked), and the pool files in it.
    ImageError FormatsError;
    FatFolderWalk FormatsWalk;
    ImageError InFormatsErrors[FourCount];
    FatEntry InFormats[FourCount];
    // Where each file's chain ends, followed as far as the four files' sizes
    // together reach (0: it breaks off, or runs on past that): two chains
    // that share a cluster end at the same one.
    uint32_t Ends[FourCount];
    // Each file's chain checked where the change finds it (in formats or
    // not), with its last cluster and its runs, for its open to take.
    bool Checked[FourCount];
    bool CheckedInFormats[FourCount];
    ImageError Checks[FourCount];
    uint32_t Lasts[FourCount];
    FatChainRuns Runs[FourCount];
};

FourLookup Lookup;

// The entry of the four files' `i` where the change would find it (and
// the folder prefix of its path, when `where` is not null), or null.
const FatEntry* FourEntry(int i, char* where) {
    if (Lookup.Errors[i] == ImageError::NotFound && Four[i].AlsoInFormats) {
        if (Lookup.InFormatsErrors[i] != ImageError::Ok) {
            return nullptr;
        }
        if (where != nullptr) {
            CopyName(where, EntryName(Lookup.FormatsWalk.Folder, FORMATS_FOLDER), FilePathSize);
            AppendName(where, "\\", FilePathSize);
        }
        return &Lookup.InFormats[i];
    }
    const FatEntry* found = &Lookup.Entries[i];
    return Lookup.Errors[i] == ImageError::Ok &&
                   (found->Attributes & (FatDirectory | FatVolumeLabel)) == 0 &&
                   found->FirstCluster != 0
               ? found
               : nullptr;
}

void LookUpFour() {
    const char* names[FourCount + 1];
    FatEntry found[FourCount + 1];
    ImageError errors[FourCount + 1];
    for (int i = 0; i < FourCount; i++) {
        names[i] = Four[i].Name;
    }
    names[FourCount] = FORMATS_FOLDER;
    FatFindEntries(&Image.Volume, &Image.Walk.Folder, names, FourCount + 1, found, errors);
    Lookup.FormatsWalk = Image.Walk;
    Lookup.FormatsError =
        errors[FourCount] == ImageError::Ok
            ? FatWalkEnter(&Image.Volume, &Lookup.FormatsWalk, FORMATS_FOLDER, found[FourCount])
            : errors[FourCount];
    const char* pools[FourCount];
    int poolCount = 0;
    int poolOf[FourCount];
    for (int i = 0; i < FourCount; i++) {
        Lookup.Errors[i] = errors[i];
        Lookup.Entries[i] = found[i];
        Lookup.InFormatsErrors[i] = ImageError::NotFound;
        if (Four[i].AlsoInFormats) {
            poolOf[poolCount] = i;
            pools[poolCount++] = Four[i].Name;
        }
    }
    if (Lookup.FormatsError == ImageError::Ok) {
        FatFindEntries(&Image.Volume, &Lookup.FormatsWalk.Folder, pools, poolCount, found, errors);
        for (int i = 0; i < poolCount; i++) {
            Lookup.InFormatsErrors[poolOf[i]] = errors[i];
            Lookup.InFormats[poolOf[i]] = found[i];
        }
    }
    uint64_t reach = 0;
    for (int i = 0; i < FourCount; i++) {
        const FatEntry* file = FourEntry(i, nullptr);
        reach += file != nullptr ? file->Size / Image.Volume.ClusterBytes + 1 : 0;
    }
    for (int i = 0; i < FourCount; i++) {
        const FatEntry* file = FourEntry(i, nullptr);
        Lookup.Checked[i] = file != nullptr;
        Lookup.Ends[i] = 0;
        if (file == nullptr) {
            continue;
        }
        Lookup.CheckedInFormats[i] = file == &Lookup.InFormats[i];
        Lookup.Checks[i] =
            FatCheckChainRuns(&Image.Volume, file, &Lookup.Lasts[i], &Lookup.Runs[i]);
        Lookup.Ends[i] =
            Lookup.Checks[i] == ImageError::Ok
                ? Lookup.Lasts[i]
                : FatChainEnd(&Image.Volume, file->FirstCluster, static_cast<uint32_t>(reach));
    }
    Lookup.Valid = true;
}

int FourIndex(const char* name) {
    for (int i = 0; i < FourCount; i++) {
        if (SameName(Four[i].Name, name)) {
            return i;
        }
    }
    return -1;
}

// Tells, in the slot's own words, what the file's chain is shared with.
int RefuseShared(FileSlot* slot, const char* what, const char* name) {
    int free = 0;
    for (int i = 0; i < OpenMax; i++) {
        if (Image.Shared[i].Slot == slot || Image.Shared[i].Slot == nullptr) {
            free = i;
            break;
        }
    }
    char* text = Image.Shared[free].Text;
    const int size = static_cast<int>(sizeof Image.Shared[free].Text);
    Image.Shared[free].Slot = slot;
    text[0] = 0;
    AppendName(text, "its clusters are shared with ", size);
    AppendName(text, what, size);
    AppendName(text, name, size);
    AppendName(text, "; run fsck.fat", size);
    slot->Damage = text;
    return IoImageDamaged;
}

// The folder named `what` ("the folder \\TEX\\BIN") at `level` of the walk.
int SharedWithFolder(FileSlot* slot, const FatFolderWalk& walk, int level) {
    char folder[FatPathSize];
    CopyName(folder, walk.Path, FatPathSize);
    folder[walk.NameEnd[level]] = 0;
    return RefuseShared(slot, level == 0 ? "the root folder " : "the folder ", folder);
}

// Whether the file whose chain ends at `last` shares a cluster with a
// folder walked to reach the four files (the -C path and formats), or with
// another of the four files where the change would find it: refused then,
// with what it shares them with. Two chains that share a cluster end at the
// same one.
int CheckShared(FileSlot* slot, const FatEntry& entry, uint32_t last) {
    if (last == 0) {
        return IoOk;
    }
    for (int level = Image.Walk.Depth; level >= 0; level--) {
        if (Image.Walk.Last[level] == last) {
            return SharedWithFolder(slot, Image.Walk, level);
        }
    }
    if (Lookup.FormatsError == ImageError::Ok &&
        Lookup.FormatsWalk.Last[Lookup.FormatsWalk.Depth] == last) {
        return SharedWithFolder(slot, Lookup.FormatsWalk, Lookup.FormatsWalk.Depth);
    }
    for (int i = 0; i < FourCount; i++) {
        char where[FilePathSize] = "";
        const FatEntry* found = FourEntry(i, where);
        if (found != nullptr && found->EntryOffset != entry.EntryOffset && Lookup.Ends[i] == last) {
            AppendName(where, EntryName(*found, Four[i].Name), FilePathSize);
            return RefuseShared(slot, "", where);
        }
    }
    return IoOk;
}

// Finds the file as ImageOpenExisting describes, checks that it can be read
// through its chain and that its clusters are its own, and fills the
// slot; *writeError tells whether it can be patched.
int Find(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    ClearSlot(slot);
    slot->Methods = &Table;
    slot->Handle = -1;
    slot->Damage = nullptr;
    // No DOS time until the entry is found.
    slot->Identity.ModifyTime = {-1, 0};
    slot->Path[0] = 0;
    if (!Image.Open) {
        return IoBadHandle;
    }
    int free = -1;
    for (int i = 0; i < OpenMax && free < 0; i++) {
        if (!Image.Files[i].Used) {
            free = i;
        }
    }
    if (free < 0) {
        return IoHardware;
    }
    bool anyOpen = false;
    for (const ImageFileSlot& file : Image.Files) {
        anyOpen = anyOpen || file.Used;
    }
    if (!anyOpen || !Lookup.Valid) {
        DropCaches();
        LookUpFour();
    }
    const int four = FourIndex(name);
    const bool inFormats = subdir != nullptr && SameName(subdir, FORMATS_FOLDER);
    FatFolderWalk other = Image.Walk;
    FatFolderWalk* walk = inFormats ? &Lookup.FormatsWalk : &other;
    char path[FilePathSize] = "";
    if (subdir != nullptr) {
        ImageError found =
            inFormats ? Lookup.FormatsError : FatWalkInto(&Image.Volume, &other, subdir);
        if (found != ImageError::Ok) {
            return ErrorOf(found == ImageError::NotADirectory ? ImageError::NotFound : found, slot);
        }
        CopyName(path, EntryName(walk->Folder, subdir), FilePathSize);
        AppendName(path, "\\", FilePathSize);
    }
    FatEntry entry;
    ImageError found;
    const bool looked = four >= 0 && (subdir == nullptr || (inFormats && Four[four].AlsoInFormats));
    if (looked) {
        entry = subdir == nullptr ? Lookup.Entries[four] : Lookup.InFormats[four];
        found = subdir == nullptr ? Lookup.Errors[four] : Lookup.InFormatsErrors[four];
    } else {
        found = FatFindEntry(&Image.Volume, &walk->Folder, name, &entry);
    }
    if (found == ImageError::Ok) {
        slot->Identity.ModifyTime = {
            static_cast<int64_t>((uint32_t{entry.Date} << 16) | entry.Time), 0};
    }
    if (found == ImageError::Ok && (entry.Attributes & (FatDirectory | FatVolumeLabel)) != 0) {
        found = FatCheckPatchable(&entry);
    }
    uint32_t last = 0;
    FatChainRuns* runs = &Image.Files[free].Runs;
    if (found == ImageError::Ok) {
        entry.Runs = nullptr;
        if (looked && Lookup.Checked[four] && Lookup.CheckedInFormats[four] == inFormats) {
            // Checked already, by the change's look-up of the four.
            found = Lookup.Checks[four];
            last = Lookup.Lasts[four];
            *runs = Lookup.Runs[four];
        } else {
            found = FatCheckChainRuns(&Image.Volume, &entry, &last, runs);
        }
    }
    if (found != ImageError::Ok) {
        return ErrorOf(found, slot);
    }
    int shared = CheckShared(slot, entry, last);
    if (shared != IoOk) {
        return shared;
    }
    *writeError =
        Image.WriteError != IoOk ? Image.WriteError : ErrorOf(FatCheckPatchable(&entry), slot);
    AppendName(path, EntryName(entry, name), FilePathSize);
    CopyName(slot->Path, path, FilePathSize);
    ImageFileSlot* file = &Image.Files[free];
    file->Used = true;
    file->Entry = entry;
    file->Entry.Runs = runs->Complete ? runs : nullptr;
    file->Written = false;
    file->Dirty = false;
    file->WroteCount = -1;
    slot->Handle = free;
    slot->Open = true;
    slot->Identity.Size = entry.Size;
    return IoOk;
}

int ImageOpenExisting(FileSlot* slot, const char* subdir, const char* name) {
    int writeError = IoOk;
    int found = Find(slot, subdir, name, &writeError);
    if (found == IoOk && writeError != IoOk) {
        Image.Files[slot->Handle].Used = false;
        slot->Open = false;
        return writeError;
    }
    return found;
}

int OpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    *writeError = IoOk;
    int found = Find(slot, subdir, name, writeError);
    slot->ReadOnly = found == IoOk;
    return found;
}

bool IsOutside(const FileSlot* slot);
FileStamp DosOfUnix(FileStamp unix);

uint32_t FileSize(FileSlot* slot) {
    return IsOutside(slot) ? Plain->FileSize(slot) : SlotFileSize(slot);
}

int Seek(FileSlot* slot, int64_t offset) {
    return IsOutside(slot) ? Plain->Seek(slot, offset) : SlotSeek(slot, offset);
}

int ImageReadBlock(FileSlot* slot, uint8_t* dest, int count, int* got) {
    if (IsOutside(slot)) {
        return Plain->ReadBlock(slot, dest, count, got);
    }
    *got = 0;
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open) {
        return IoBadHandle;
    }
    const uint32_t size = file->Entry.Size;
    if (count <= 0 || slot->Position >= size) {
        return IoOk;
    }
    uint32_t want = static_cast<uint32_t>(count);
    if (want > size - slot->Position) {
        want = size - slot->Position;
    }
    ImageError read = FatReadFile(&Image.Volume, &file->Entry, slot->Position, dest, want);
    if (read != ImageError::Ok) {
        return ErrorOf(read, slot);
    }
    slot->Position += want;
    *got = static_cast<int>(want);
    return IoOk;
}

int WriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open) {
        return IoBadHandle;
    }
    if (slot->ReadOnly || Image.WriteError != IoOk) {
        return IoAccessDenied;
    }
    if (count <= 0) {
        return IoOk;
    }
    ImageExtents extents;
    ImageError mapped = FatMapRange(&Image.Volume, &file->Entry, slot->Position,
                                    static_cast<uint32_t>(count), &extents);
    if (mapped != ImageError::Ok) {
        return mapped == ImageError::OutsideFile ? IoWriteFault : ErrorOf(mapped, slot);
    }
    file->Written = true;
    file->Dirty = true;
    slot->Flushed = false;
    file->WroteAt = slot->Position;
    file->WroteCount = count <= PatchPlaceMax ? count : -1;
    for (int i = 0; i < count && i < PatchPlaceMax; i++) {
        file->Wrote[i] = source[i];
    }
    ImageError written = FatWriteExtents(&Image.Volume, &extents, source);
    if (written != ImageError::Ok) {
        // A write fault still, told with the server's part in it.
        slot->Damage = PortWriteError == IoServerLost ? ErrorWords(IoServerLost) : nullptr;
        return ErrorOf(written, slot);
    }
    slot->Position += static_cast<uint32_t>(count);
    // The image as this program's own write left it, so that another
    // program's write after it shows, even one during the flush.
    return Sys->Identity(Image.Handle, &Image.Known);
}

// Whether the file's directory entry and chain are as checked and its last
// write through the slot still reads back as written: only then is a write
// elsewhere in the image (which every file's re-check refuses) no write to
// this file's patch places.
bool LastWriteStands(ImageFileSlot* file) {
    if (file->WroteCount < 0) {
        return false;
    }
    DropCaches();
    uint8_t now[PatchPlaceMax];
    if (FatRecheckEntry(&Image.Volume, &file->Entry) != ImageError::Ok ||
        FatCheckChain(&Image.Volume, &file->Entry) != ImageError::Ok ||
        FatReadFile(&Image.Volume, &file->Entry, file->WroteAt, now,
                    static_cast<uint32_t>(file->WroteCount)) != ImageError::Ok) {
        return false;
    }
    for (int i = 0; i < file->WroteCount; i++) {
        if (now[i] != file->Wrote[i]) {
            return false;
        }
    }
    return true;
}

// Puts this program's writes on the disk (which changes none of the image
// file's times, so Known stays as the writes left it).
int FlushImage() {
    return FatFlush(&Image.Volume) == ImageError::Ok ? IoOk : IoWriteFault;
}

int Flush(FileSlot* slot) {
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open) {
        return IoBadHandle;
    }
    int result = FlushImage();
    if (result == IoOk) {
        file->Dirty = false;
        slot->Flushed = true;
    }
    return result;
}

// The image as this program's last write left it is noted at that write,
// so that a file whose flush failed is still told as this program's own
// (and put back) rather than as another program's.
bool WrittenOnlyHere(FileSlot* slot) {
    ImageFileSlot* file = FileOf(slot);
    return file != nullptr && (ImageAsLeft() || LastWriteStands(file));
}

int Close(FileSlot* slot) {
    if (IsOutside(slot)) {
        return Plain->Close(slot);
    }
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open) {
        return IoBadHandle;
    }
    int result = IoOk;
    if (file->Written && file->Dirty) {
        result = FlushImage();
    } else if (file->Written && !ImageAsLeft() && !LastWriteStands(file)) {
        result = IoWrittenByOther;
    }
    file->Used = false;
    slot->Open = false;
    slot->Flushed = false;
    return result;
}

// A backup's modification time is told as the DOS time it keeps.
FileStamp GetStamp(FileSlot* slot) {
    return IsOutside(slot) ? DosOfUnix(Plain->GetStamp(slot)) : SlotGetStamp(slot);
}

// The stamp is the directory entry's DOS time, which no write touches.
void SetStamp(FileSlot*, FileStamp) {}

bool Unchanged(FileSlot* slot) {
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open || !ImageAsLeft()) {
        return false;
    }
    DropCaches();
    return FatRecheckEntry(&Image.Volume, &file->Entry) == ImageError::Ok &&
           FatCheckChain(&Image.Volume, &file->Entry) == ImageError::Ok;
}

// The folder inside the image ("\TEX\BIN" as the program names it).
void NameFolder(const char* folder) {
    int n = 0;
    Image.FolderName[n++] = '\\';
    for (int i = 0; folder != nullptr && folder[i] != 0 && n < FolderSize - 1; i++) {
        char c = folder[i] == '/' ? '\\' : folder[i];
        if (c == '\\' && Image.FolderName[n - 1] == '\\') {
            continue;
        }
        Image.FolderName[n++] = c;
    }
    if (n > 1 && Image.FolderName[n - 1] == '\\') {
        n--;
    }
    Image.FolderName[n] = 0;
}

ImageError EnterFolder(const char* folder) {
    DropCaches();
    static FatFolderWalk walk;
    ImageError found = FatWalkPath(&Image.Volume, folder, &walk);
    if (found == ImageError::Ok) {
        Lookup.Valid = false;
        Image.Walk = walk;
        CopyName(Image.FolderName, walk.Path, FolderSize);
    }
    return found;
}

int ChangeDirectory(const char* path) {
    FileSlot none;
    ImageError found = EnterFolder(path);
    return found == ImageError::NotFound ? IoFileNotFound : ErrorOf(found, &none);
}

int CurrentDirectory(char* path, int size) {
    int n = 0;
    while (Image.FolderName[n] != 0) {
        n++;
    }
    if (n >= size) {
        return IoHardware;
    }
    CopyName(path, Image.FolderName, size);
    return IoOk;
}

// Backups of the image's files go beside the image file, as plain files:
// IMAGE.NAME.~N~, the file's name in small letters, since the reader
// allocates nothing inside the image. They are read back through the
// system's own file layer, and keep the entry's DOS time as their
// modification time, read as UTC.

constexpr int CopyChunk = 65536;

// A slot the plain layer opened: a backup beside the image.
bool IsOutside(const FileSlot* slot) {
    return Plain != nullptr && slot->Methods == Plain;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysOf(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The entry's DOS time (as a slot's stamp holds it) as seconds since 1970,
// read as UTC.
FileStamp UnixOfDos(FileStamp dos) {
    const uint32_t date = static_cast<uint32_t>(dos.Seconds) >> 16;
    const uint32_t time = static_cast<uint32_t>(dos.Seconds) & 0xFFFF;
    const int64_t days = DaysOf(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    return {days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2, 0};
}

// Back again; a time that no DOS entry can hold gives a stamp no entry has.
FileStamp DosOfUnix(FileStamp unix) {
    if (unix.Nanoseconds != 0 || unix.Seconds < DaysOf(1980, 1, 1) * 86400 ||
        unix.Seconds >= DaysOf(2108, 1, 1) * 86400 || unix.Seconds % 2 != 0) {
        return {-2, 0};
    }
    int64_t days = unix.Seconds / 86400;
    const int64_t seconds = unix.Seconds % 86400;
    // The civil date of a day count.
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const uint32_t time = static_cast<uint32_t>(((seconds / 3600) << 11) |
                                                (((seconds / 60) % 60) << 5) | (seconds % 60 / 2));
    return {static_cast<int64_t>((date << 16) | time), 0};
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// IMAGE.NAME, the stem of the backups of the file at `filePath` (a slot's
// Path inside the image), into `stem` (FilePathSize bytes).
bool BackupStem(const char* filePath, char* stem) {
    stem[0] = 0;
    const char* leaf = LastPathPart(filePath, true);
    char name[FilePathSize];
    CopyName(name, leaf, FilePathSize);
    for (int i = 0; name[i] != 0; i++) {
        name[i] = LowerAscii(name[i]);
    }
    if (!Image.Open || Plain == nullptr || leaf[0] == 0 || !AppendToPath(stem, Image.Path) ||
        !AppendToPath(stem, ".") || !AppendToPath(stem, name)) {
        stem[0] = 0;
        return false;
    }
    return true;
}

bool ImageBackupPath(const char* filePath, uint32_t number, char* path) {
    if (!BackupStem(filePath, path) || !AppendBackupSuffix(path, number)) {
        path[0] = 0;
        return false;
    }
    return true;
}

// A slot that stands for the stem of the backups of the file at `filePath`
// in the image's folder held since its open, as the plain file layer finds
// a file's backups beside it: numbered, looked for and removed there.
bool Beside(const char* filePath, FileSlot* look) {
    char stem[FilePathSize];
    if (!BackupStem(filePath, stem) || !StartWithPath(look, stem)) {
        return false;
    }
    look->Folder = Image.Beside.Folder;
    look->FolderOpen = Image.Beside.FolderOpen;
    return true;
}

int HighestBackup(FileSlot* slot, uint32_t* highest, LeftTemporaries* left) {
    FileSlot look;
    *highest = 0;
    if (FileOf(slot) == nullptr || !Beside(slot->Path, &look)) {
        return IoBadHandle;
    }
    return Plain->HighestBackup(&look, highest, left);
}

int BackupFree(FileSlot* slot, uint32_t number) {
    FileSlot look;
    if (FileOf(slot) == nullptr || !Beside(slot->Path, &look)) {
        return IoPathNotFound;
    }
    return Plain->BackupFree(&look, number);
}

// The file's bytes read through its chain into `copy`, from the start.
int CopyFile(FileSlot* slot, const FatEntry& entry, int64_t copy) {
    static uint8_t chunk[CopyChunk];
    for (uint32_t at = 0; at < entry.Size;) {
        uint32_t count = entry.Size - at < CopyChunk ? entry.Size - at : CopyChunk;
        ImageError read = FatReadFile(&Image.Volume, &entry, at, chunk, count);
        int result = read == ImageError::Ok ? Transfer(copy, at, nullptr, chunk, count)
                                            : ErrorOf(read, slot);
        if (result != IoOk) {
            return result;
        }
        at += count;
    }
    return IoOk;
}

// A backup's steps: the copy made beside the image file as the plain file
// layer makes one, of the file's bytes read through its chain, given the
// image file's owner and mode and the entry's DOS time; closed before it is
// named (the system holds it until its temporary name is dropped).
int CreateCopy(BackupWork* work) {
    return Sys->CreateCopy(work->Beside, work->Temp, &work->Copy);
}

int CopyBytes(BackupWork* work) {
    return CopyFile(work->File, FileOf(work->File)->Entry, work->Copy);
}

int OwnCopy(BackupWork* work) {
    return Sys->OwnCopy(work->Copy, Image.Handle);
}

int StampCopy(BackupWork* work) {
    return Sys->StampCopy(work->Copy, UnixOfDos(work->File->Identity.ModifyTime));
}

int SyncCopy(BackupWork* work) {
    return Sys->Sync(work->Copy);
}

int CloseCopy(BackupWork* work) {
    return Sys->CloseImageFile(work->Copy);
}

int NameCopy(BackupWork* work) {
    return Sys->NameCopy(work->Beside, work->Temp, work->Path);
}

void RemoveTemp(BackupWork* work, bool) {
    Sys->RemoveTemp(work->Beside, work->Temp);
}

int FlushFolder(BackupWork* work) {
    return Sys->FlushFolder(work->Beside);
}

void RemoveName(BackupWork* work) {
    Plain->RemoveBackup(work->Beside, work->Path);
}

const BackupCalls Copy = {CreateCopy, CopyBytes, OwnCopy,  StampCopy,  SyncCopy,    true,
                          nullptr,    CloseCopy, NameCopy, RemoveTemp, FlushFolder, RemoveName};

int MakeBackup(FileSlot* slot, uint32_t number, char* backupPath) {
    backupPath[0] = 0;
    ImageFileSlot* file = FileOf(slot);
    char path[FilePathSize];
    FileSlot look;
    if (file == nullptr || !slot->Open || slot->ReadOnly) {
        return IoBadHandle;
    }
    if (!ImageBackupPath(slot->Path, number, path) || !Beside(slot->Path, &look)) {
        return IoPathNotFound;
    }
    BackupWork work = {slot, &look, path, nullptr, -1, ""};
    int result = BackupInOrder(&work, Copy);
    if (result != IoOk) {
        return result;
    }
    CopyName(backupPath, path, FilePathSize);
    return IoOk;
}

int RemoveBackup(FileSlot* slot, const char* backupPath) {
    FileSlot look;
    return Beside(slot->Path, &look) ? Plain->RemoveBackup(&look, backupPath) : IoBadHandle;
}

int OpenBackup(FileSlot* slot, const char* path) {
    if (Plain == nullptr) {
        ClearSlot(slot);
        return IoHardware;
    }
    int opened = Plain->OpenBackup(slot, path);
    // The plain layer serves the backup's reads and close, whichever table
    // it is made of.
    slot->Methods = opened == IoOk ? Plain : nullptr;
    return opened;
}

// What a backup beside the image is weighed against: the image file, whose
// owner may read and write the files inside it.
FileIdentity ImageAsFile() {
    FileIdentity id = {};
    id.Owner = Image.Known.Owner;
    id.Group = Image.Known.Group;
    id.Mode = Image.Known.Mode;
    return id;
}

int LatestBackup(const char* path, const FileIdentity* live, uint32_t atMost, uint32_t* highest,
                 LeftTemporaries* left) {
    FileSlot look;
    *highest = 0;
    if (!Beside(path, &look)) {
        return IoPathNotFound;
    }
    const FileIdentity image = ImageAsFile();
    return Plain->LatestBackup(look.Path, live != nullptr ? &image : nullptr, atMost, highest,
                               left);
}

BackupTrust TrustBackup(const FileSlot* live, const FileSlot* backup) {
    if (Plain == nullptr || Plain->TrustBackup == nullptr || FileOf(live) == nullptr) {
        return BackupTrust::Trusted;
    }
    FileSlot image = {};
    image.Handle = Image.Handle;
    image.Open = Image.Open;
    image.Identity = ImageAsFile();
    return Plain->TrustBackup(&image, backup);
}

// The image file and the backups beside it are plain files, under the plain
// file size limit.
uint64_t WriteLimit() {
    return Plain != nullptr && Plain->WriteLimit != nullptr ? Plain->WriteLimit() : UINT64_MAX;
}

// A file's bytes are written at its clusters' places in the image file, so
// that is where the limit meets them: the furthest end of the extents the
// write maps to (a fragmented chain may run backwards). A range that cannot
// be mapped is told by the offset in the file; its write meets that fault.
uint64_t WriteEnd(const FileSlot* slot, uint32_t offset, int count) {
    const uint64_t inFile = uint64_t{offset} + static_cast<uint64_t>(count);
    ImageFileSlot* file = IsOutside(slot) ? nullptr : FileOf(slot);
    ImageExtents extents;
    if (file == nullptr || count <= 0 ||
        FatMapRange(&Image.Volume, &file->Entry, offset, static_cast<uint32_t>(count), &extents) !=
            ImageError::Ok) {
        return inFile;
    }
    uint64_t end = 0;
    for (int i = 0; i < extents.Count; i++) {
        const uint64_t reach = extents.Extents[i].Offset + extents.Extents[i].Count;
        end = reach > end ? reach : end;
    }
    return end;
}

const FileOps Table = {
    ImageOpenExisting, FileSize,        Seek,         ImageReadBlock,   WriteBlock,      Close,
    GetStamp,          SetStamp,        Unchanged,    OpenReadOnly,     ChangeDirectory, WriteLimit,
    WriteEnd,          HighestBackup,   BackupFree,   MakeBackup,       RemoveBackup,    Flush,
    WrittenOnlyHere,   OpenBackup,      LatestBackup, CurrentDirectory, TrustBackup,     nullptr,
    nullptr,           ImageBackupPath,
};

}  // namespace

void InstallImageFile(const ImageFilePort* port, const FileOps* plain) {
    Sys = port;
    Plain = plain;
}

ImageStart StartImage(const char* path, int partition, const char* folder, bool lookOnly,
                      bool fallBack) {
    Image.Open = false;
    if (Sys == nullptr) {
        return {ImageStep::File, IoHardware, ImageError::Ok};
    }
    for (ImageFileSlot& file : Image.Files) {
        file.Used = false;
    }
    for (auto& shared : Image.Shared) {
        shared.Slot = nullptr;
    }
    Lookup.Valid = false;
    CopyName(Image.Path, path, FolderPathSize);
    Image.LookOnly = lookOnly;
    Image.WriteError = IoOk;
    int opened = Sys->Open(path, !lookOnly, &Image.Handle);
    if (opened != IoOk && !lookOnly && fallBack &&
        (opened == IoAccessDenied || opened == IoWriteProtected)) {
        Image.WriteError = opened;
        opened = Sys->Open(path, false, &Image.Handle);
    } else if (opened == IoOk && lookOnly) {
        Image.WriteError = Sys->WriteError(path);
    }
    // Held from here to the end of the run; nothing is read before.
    int locked =
        opened == IoOk ? Sys->Lock(Image.Handle, Image.WriteError == IoOk && !lookOnly) : opened;
    if (opened == IoOk && locked != IoOk) {
        Sys->CloseImageFile(Image.Handle);
    }
    opened = locked;
    if (opened == IoOk) {
        opened = Sys->Identity(Image.Handle, &Image.Known);
    }
    if (opened != IoOk) {
        return {ImageStep::File, opened, ImageError::Ok};
    }
    Sys->ReleaseFolder(&Image.Beside);
    StartWithPath(&Image.Beside, path);
    Sys->HoldFolder(path, &Image.Beside);
    Image.Open = true;
    ImagePort port = {nullptr, static_cast<uint64_t>(Image.Known.Size), PortRead,
                      Image.WriteError == IoOk && !lookOnly ? PortWrite : nullptr,
                      Image.WriteError == IoOk && !lookOnly ? PortFlush : nullptr};
    ImageError problem = OpenDiskImage(&Image.Disk, &port);
    if (problem != ImageError::Ok) {
        return {ImageStep::Disk, 0, problem};
    }
    if (partition == 0 && !Image.Disk.Bare && Image.Disk.PartitionCount > 1) {
        return {ImageStep::Choose, 0, ImageError::SeveralPartitions};
    }
    Image.Partition = partition;
    if (partition == 0 && !Image.Disk.Bare && Image.Disk.PartitionCount == 1) {
        Image.Partition = Image.Disk.Partitions[0].Number;
    }
    problem = OpenImageVolume(&Image.Volume, &Image.Disk, partition);
    if (problem != ImageError::Ok) {
        return {ImageStep::Volume, 0, problem};
    }
    problem = EnterFolder(folder);
    if (problem != ImageError::Ok) {
        NameFolder(folder);
        return {ImageStep::Folder, 0, problem};
    }
    return {ImageStep::Done, 0, ImageError::Ok};
}

const DiskImage* RunImageDisk() {
    return &Image.Disk;
}

int RunImagePartition() {
    return Image.Partition;
}

FatType RunImageFatType() {
    return Image.Volume.Type;
}

const char* FatTypeName(FatType type) {
    return type == FatType::Fat12 ? "FAT12" : type == FatType::Fat16 ? "FAT16" : "FAT32";
}

const char* RunImageFolder() {
    return Image.FolderName;
}

void DosTimeText(FileStamp stamp, char between, char* text) {
    const uint32_t date = static_cast<uint32_t>(stamp.Seconds) >> 16;
    const uint32_t time = static_cast<uint32_t>(stamp.Seconds) & 0xFFFF;
    const uint32_t parts[6] = {1980 + (date >> 9), (date >> 5) & 15, date & 31,
                               time >> 11,         (time >> 5) & 63, (time & 31) * 2};
    const char after[6] = {'-', '-', between, ':', ':', 0};
    int n = 0;
    for (int i = 0; i < 6; i++) {
        if (i == 0) {
            text[n++] = static_cast<char>('0' + parts[0] / 1000 % 10);
            text[n++] = static_cast<char>('0' + parts[0] / 100 % 10);
        }
        text[n++] = static_cast<char>('0' + parts[i] / 10 % 10);
        text[n++] = static_cast<char>('0' + parts[i] % 10);
        text[n++] = after[i];
    }
}

const FileOps* ImageFiles() {
    return &Table;
}

// ---- Walking the run's disk, for --find ------------------------------------

ImageError SwitchImagePartition(int number) {
    ImageError problem = OpenImageVolume(&Image.Volume, &Image.Disk, number);
    Image.Partition = number;
    if (number == 0 && !Image.Disk.Bare && Image.Disk.PartitionCount == 1) {
        Image.Partition = Image.Disk.Partitions[0].Number;
    }
    return problem == ImageError::Ok ? EnterFolder(nullptr) : problem;
}

FatVolume* RunImageVolume() {
    return &Image.Volume;
}

void CloseImage() {
    if (Image.Open && Sys != nullptr) {
        Sys->CloseImageFile(Image.Handle);
        Sys->ReleaseFolder(&Image.Beside);
    }
    Image.Open = false;
}
