// The engine's files inside a FAT file system held in a disk image. The
// image file is opened once for the run and held locked; each engine file is
// a directory entry and its cluster chain, checked at its open and again
// right before a write. No directory entry is ever written, so every file
// keeps its DOS time exactly; the image file's own times move with a write.
#include "file_ops_image.h"

#include "file_slot.h"
#include "image_file.h"
#include "io_errors.h"

namespace {

constexpr int OpenMax = 8;
constexpr int FolderSize = 260;

struct ImageFileSlot {
    bool Used;
    FatEntry Entry;
    bool Written;  // written through since the open
    bool Dirty;    // written since the last flush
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
    DiskImage Disk;
    int Partition;
    FatVolume Volume;
    FatEntry Folder;
    char FolderName[FolderSize];
    ImageFileSlot Files[OpenMax];
};

RunImage Image;
const ImageFilePort* Sys = nullptr;

int PortRead(void*, uint64_t offset, uint8_t* dest, uint32_t count) {
    return Sys->Read(Image.Handle, offset, dest, count);
}

int PortWrite(void*, uint64_t offset, const uint8_t* source, uint32_t count) {
    return Sys->Write(Image.Handle, offset, source, count);
}

int PortFlush(void*) {
    return Sys->Sync(Image.Handle);
}

bool SameStamp(FileStamp a, FileStamp b) {
    return a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds;
}

bool SameIdentity(const ImageFileIdentity& a, const ImageFileIdentity& b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
           SameStamp(a.Modified, b.Modified) && SameStamp(a.Changed, b.Changed);
}

// Whether the image's name still leads to the file opened, and the file is
// as this program last left it.
bool ImageAsLeft() {
    ImageFileIdentity now;
    ImageFileIdentity named;
    return Sys->Identity(Image.Handle, &now) == IoOk && SameIdentity(now, Image.Known) &&
           Sys->PathIdentity(Image.Path, &named) == IoOk && named.Device == now.Device &&
           named.Inode == now.Inode;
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
    Image.Volume.FatSectorValid[0] = false;
    Image.Volume.FatSectorValid[1] = false;
    Image.Volume.DirSectorValid = false;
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

// Finds the file as OpenExisting describes, checks that it can be read
// through its chain, and fills the slot; *writeError tells whether it can
// be patched.
int Find(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    ClearSlot(slot);
    slot->Handle = -1;
    slot->Damage = nullptr;
    // No DOS time until the entry is found.
    slot->OpenStamp = {-1, 0};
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
    DropCaches();
    FatEntry dir = Image.Folder;
    char path[FilePathSize] = "";
    if (subdir != nullptr) {
        FatEntry sub;
        ImageError found = FatFindEntry(&Image.Volume, &dir, subdir, &sub);
        if (found == ImageError::Ok && (sub.Attributes & FatDirectory) == 0) {
            found = ImageError::NotADirectory;
        }
        if (found != ImageError::Ok) {
            return ErrorOf(found, slot);
        }
        dir = sub;
        CopyName(path, EntryName(sub, subdir), FilePathSize);
        int n = 0;
        while (path[n] != 0) {
            n++;
        }
        if (n < FilePathSize - 1) {
            path[n++] = '\\';
            path[n] = 0;
        }
    }
    FatEntry entry;
    ImageError found = FatFindEntry(&Image.Volume, &dir, name, &entry);
    if (found == ImageError::Ok) {
        slot->OpenStamp = {static_cast<int64_t>((uint32_t{entry.Date} << 16) | entry.Time), 0};
    }
    if (found == ImageError::Ok && (entry.Attributes & (FatDirectory | FatVolumeLabel)) != 0) {
        found = FatCheckPatchable(&entry);
    }
    if (found == ImageError::Ok) {
        found = FatCheckChain(&Image.Volume, &entry);
    }
    if (found != ImageError::Ok) {
        return ErrorOf(found, slot);
    }
    *writeError =
        Image.WriteError != IoOk ? Image.WriteError : ErrorOf(FatCheckPatchable(&entry), slot);
    int n = 0;
    while (path[n] != 0) {
        n++;
    }
    CopyName(path + n, EntryName(entry, name), FilePathSize - n);
    CopyName(slot->Path, path, FilePathSize);
    ImageFileSlot* file = &Image.Files[free];
    file->Used = true;
    file->Entry = entry;
    file->Written = false;
    file->Dirty = false;
    slot->Handle = free;
    slot->Open = true;
    slot->Size = entry.Size;
    return IoOk;
}

int OpenExisting(FileSlot* slot, const char* subdir, const char* name) {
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

uint32_t FileSize(FileSlot* slot) {
    return SlotFileSize(slot);
}

int Seek(FileSlot* slot, int64_t offset) {
    return SlotSeek(slot, offset);
}

int ReadBlock(FileSlot* slot, uint8_t* dest, int count, int* got) {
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
    ImageError written = FatWriteExtents(&Image.Volume, &extents, source);
    if (written != ImageError::Ok) {
        return ErrorOf(written, slot);
    }
    slot->Position += static_cast<uint32_t>(count);
    return IoOk;
}

// Puts this program's writes on the disk and notes the image file as they
// left it.
int FlushImage() {
    if (FatFlush(&Image.Volume) != ImageError::Ok) {
        return IoWriteFault;
    }
    return Sys->Identity(Image.Handle, &Image.Known);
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

bool WrittenOnlyHere(FileSlot* slot) {
    return FileOf(slot) != nullptr && slot->Flushed && ImageAsLeft();
}

int Close(FileSlot* slot) {
    ImageFileSlot* file = FileOf(slot);
    if (file == nullptr || !slot->Open) {
        return IoBadHandle;
    }
    int result = IoOk;
    if (file->Written && file->Dirty) {
        result = FlushImage();
    } else if (file->Written && !ImageAsLeft()) {
        result = IoWrittenByOther;
    }
    file->Used = false;
    slot->Open = false;
    slot->Flushed = false;
    return result;
}

FileStamp GetStamp(FileSlot* slot) {
    return SlotGetStamp(slot);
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
    FatEntry dir;
    DropCaches();
    ImageError found = FatFindDirectory(&Image.Volume, folder, &dir);
    if (found == ImageError::Ok) {
        Image.Folder = dir;
        NameFolder(folder);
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

// Backups are not made inside an image.
int HighestBackup(FileSlot*, uint32_t* highest) {
    *highest = 0;
    return IoNotPermitted;
}

int BackupFree(FileSlot*, uint32_t) {
    return IoNotPermitted;
}

int MakeBackup(FileSlot*, uint32_t, char* backupPath) {
    backupPath[0] = 0;
    return IoNotPermitted;
}

int RemoveBackup(FileSlot*, const char*) {
    return IoNotPermitted;
}

int OpenBackup(FileSlot* slot, const char*) {
    ClearSlot(slot);
    return IoFileNotFound;
}

uint32_t LatestBackup(const char*) {
    return 0;
}

const FileOps Table = {
    OpenExisting,  FileSize,        Seek,
    ReadBlock,     WriteBlock,      Close,
    GetStamp,      SetStamp,        Unchanged,
    OpenReadOnly,  ChangeDirectory, nullptr,
    HighestBackup, BackupFree,      MakeBackup,
    RemoveBackup,  Flush,           WrittenOnlyHere,
    OpenBackup,    LatestBackup,    CurrentDirectory,
};

}  // namespace

void InstallImageFile(const ImageFilePort* port) {
    Sys = port;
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
    if (opened == IoOk) {
        opened = Sys->Identity(Image.Handle, &Image.Known);
    }
    if (opened != IoOk) {
        return {ImageStep::File, opened, ImageError::Ok};
    }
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
