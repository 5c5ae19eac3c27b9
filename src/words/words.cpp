/*
 * Turns the program's reason codes, I/O error numbers and image error codes into fixed English
 * text. Two tables and one switch hold the words, and small lookup functions search them without
 * changing anything. A Reason gives a row from which PhraseFor picks the command line's words and
 * SentenceFor the dialogue's, the latter falling back on the former. A row marked SystemWords is
 * meant to be followed by the text ErrorWords finds for the I/O number. The lookups return
 * literals or table rows with static lifetime, so callers neither free nor copy them.
 */
#include "words/words.h"

#include "words/io_errors.h"

namespace {

// Both the system's reason and a reason of the change.
#define WRITTEN_BY_OTHER "written to by another program"

// Rows are found by Which, so their order is free except that None must stay first, as WordsFor
// falls back on it. Members left out keep the defaults of ReasonWords: null means "no words of its
// own" and SystemWords is false. Some texts are fragments: CannotOpen's Missing ends inside an
// open parenthesis, to be completed with the place. The backup set tests expect the
// BackupOtherOwner and BackupWiderAccess phrases word for word, so a rewording must reach them
// too.
const ReasonWords Reasons[] = {
    {.Which = Reason::None, .Phrase = ""},
    {.Which = Reason::CannotOpen,
     .Phrase = "cannot be written",
     .Dialogue = "Cannot write to ",
     .PoolDialogue = "Cannot open ",
     .PoolAfter = " for writing",
     .Missing = "not found (looked for ",
     .SystemWords = true},
    {.Which = Reason::FileError, .Phrase = "file error"},
    {.Which = Reason::Invalid,
     .Phrase = "incorrect version or defective",
     .PoolPhrase = "invalid pool file"},
    {.Which = Reason::TooLarge, .Phrase = "its patch lies past the file size limit"},
    {.Which = Reason::Changed, .Phrase = "changed since it was checked"},
    {.Which = Reason::WriteFailed, .Phrase = "File error (writing)"},
    {.Which = Reason::CloseFailed, .Phrase = "File error (closing)"},
    {.Which = Reason::BackupFailed, .Phrase = "cannot make its backup", .SystemWords = true},
    {.Which = Reason::PutBack,
     .Phrase = "put back as it was, since the change could not be completed"},
    {.Which = Reason::PutBackFailed,
     .Phrase = "written, and could not be put back",
     .SystemWords = true},
    {.Which = Reason::NotReached, .Phrase = "not written, since the change could not be completed"},
    {.Which = Reason::WrittenByOther,
     .Phrase = WRITTEN_BY_OTHER " after this one wrote it; its time is not set back"},
    {.Which = Reason::ChangedSinceBackup, .Phrase = "changed since its backup"},
    {.Which = Reason::TimeSinceBackup, .Phrase = "given another time since its backup"},
    {.Which = Reason::BackupUnreadable, .Phrase = "cannot read its backup", .SystemWords = true},
    {.Which = Reason::BackupOtherOwner, .Phrase = "not this file's backup: owned by another user"},
    {.Which = Reason::BackupWiderAccess,
     .Phrase = "not this file's backup: it gives access the file does not"},
    {.Which = Reason::LatestUnknown,
     .Phrase = "its folder cannot be listed, so its latest backup is not known; name the backup "
               "with --restore=N"},
    {.Which = Reason::SameFileOtherSetting,
     .Phrase = "the same file as another of the four (a hard link), given another setting"},
};

// One row of the table below. The key is one of the Io numbers, not a raw errno, and two rows with
// the same number would leave the second unreachable, since the search stops at the first match.
struct ErrorText {
    int Error;
    const char* Words;
};

// Shared by a missing file and a missing directory on the way, which keep separate numbers but
// read the same.
#define NO_SUCH_FILE "No such file or directory"
// Used by the rows for read, write and other device failures, and by ErrorWordsOrIoError for
// numbers with no row.
#define IO_ERROR "Input/output error"

// The system's reasons, in the words POSIX systems give them, for the I/O
// error numbers that both file layers report for the same causes.
const ErrorText ErrorTexts[] = {
    {IoFileNotFound, NO_SUCH_FILE},
    {IoPathNotFound, NO_SUCH_FILE},
    {IoAccessDenied, "Permission denied"},
    {IoBadHandle, "Bad file descriptor"},
    {IoNotPermitted, "Operation not permitted"},
    {IoNotRegular, "not a regular file"},
    {IoSeekError, "Invalid seek"},
    {IoWriteFault, IO_ERROR},
    {IoReadFault, IO_ERROR},
    {IoImageDamaged, "the file system in the image is damaged"},
    {IoReadOnlyAttribute, "it has the DOS read-only attribute"},
    {IoStampDenied, "its time of last change cannot be kept (another user owns it)"},
    {IoFileBusy, "Text file busy"},
    {IoInUse, "in use by another program"},
    {IoWrittenByOther, WRITTEN_BY_OTHER},
    {IoSetIdNotKept, "its set-group-id bit cannot be kept (its group is not one of yours)"},
    {IoCapabilityNotKept, "its file capabilities cannot be kept (only root may set them)"},
    {IoNoImageServer,
     "it is read through qemu-nbd, which is not installed (Debian: apt-get install qemu-utils)"},
    {IoNoNbdLibrary,
     "it is read through qemu-nbd and libnbd, and libnbd is not installed or this orvexset was "
     "built without it (Debian: apt-get install libnbd0; build it with libnbd-dev)"},
    {IoServerFailed, "qemu-nbd cannot open it (damaged, or a feature QEMU refuses)"},
    {IoServerLost, "qemu-nbd failed a request or ended"},
    {IoNotListed, "its folder cannot be listed, so its backup cannot be numbered"},
    {IoFileExists, "File exists"},
    {IoNoTemporaryName,
     "its folder holds every temporary name its backup may take (.~t~, .~t01~ to .~t99~)"},
    {IoDiskFull, "No space left on device"},
    {IoWriteProtected, "Read-only file system"},
    {IoNotReady, "No such device"},
    {IoHardware, IO_ERROR},
};

}  // namespace

// Searches the table from its start and hands back a reference into it, so the result is valid for
// the whole run and never needs a null check.
const ReasonWords& WordsFor(Reason reason) {
    for (const ReasonWords& words : Reasons) {
        if (words.Which == reason) {
            return words;
        }
    }
    // Reached only by a Reason that has no row. A new enumerator compiles without one and would
    // then be told with None's words, so add its row together with it.
    return Reasons[0];
}

// Example: Invalid gives "invalid pool file" for a pool file and "incorrect version or defective"
// for an executable. CannotOpen has no PoolPhrase, so both kinds get "cannot be written".
const char* PhraseFor(Reason reason, FileKind kind) {
    const ReasonWords& words = WordsFor(reason);
    return kind == FileKind::PoolFile && words.PoolPhrase != nullptr ? words.PoolPhrase
                                                                     : words.Phrase;
}

// Returns only the part before the file's name. For CannotOpen and a pool file that is "Cannot
// open ", and the caller has to add the name and then PoolAfter, " for writing", from WordsFor.
const char* SentenceFor(Reason reason, FileKind kind) {
    const ReasonWords& words = WordsFor(reason);
    const char* own = kind == FileKind::PoolFile ? words.PoolDialogue : words.Dialogue;
    // The fallback passes the kind on, so a pool file that is Invalid still gets its own
    // PoolPhrase. A pool file never gets the executables' Dialogue, even where PoolDialogue is
    // null.
    return own != nullptr ? own : PhraseFor(reason, kind);
}

const char* ErrorWords(int error) {
    for (const ErrorText& text : ErrorTexts) {
        if (text.Error == error) {
            return text.Words;
        }
    }
    // IoOk has no row, so 0 ends here, as does any unlisted number. Callers must test for null
    // before printing, or use ErrorWordsOrIoError.
    return nullptr;
}

// Never null, but it gives "Input/output error" for 0 as well, so it suits only a number already
// known to be a failure.
const char* ErrorWordsOrIoError(int error) {
    const char* words = ErrorWords(error);
    return words != nullptr ? words : IO_ERROR;
}

// The switch has no default on purpose of coverage: a compiler that warns about unhandled
// enumerators can then point at a new ImageError without words.
const char* ImageErrorWords(ImageError error) {
    switch (error) {
        case ImageError::Ok:
            // Unlike ErrorWords for 0, success gives text here, so a null test cannot tell success
            // from failure.
            return "no error";
        case ImageError::ReadFailed:
            return "the image could not be read";
        case ImageError::WriteFailed:
            return "the image could not be written";
        case ImageError::FlushFailed:
            return "the image could not be flushed to disk";
        case ImageError::NotWritable:
            return "the image is open for reading only";
        case ImageError::TooSmall:
            return "too small for a disk image (fewer than 512 bytes)";
        case ImageError::Qcow2:
            return "a qcow2 image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vmdk:
            return "a VMDK image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::DynamicVhd:
            return "a dynamic VHD image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vdi:
            return "a VDI image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vhdx:
            return "a VHDX image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::UnknownVhd:
            return "a VHD image of an unknown disk type: convert it to a raw image";
        case ImageError::Gzip:
            return "a gzip-compressed image: uncompress it to a raw image";
        case ImageError::Xz:
            return "an xz-compressed image: uncompress it to a raw image";
        case ImageError::Bzip2:
            return "a bzip2-compressed image: uncompress it to a raw image";
        case ImageError::Zstd:
            return "a zstd-compressed image: uncompress it to a raw image";
        case ImageError::NoFileSystem:
            return "neither a FAT file system nor a partition table at the image's start";
        case ImageError::BadPartitionTable:
            return "a logical partition's boot record is damaged, or their chain loops";
        case ImageError::PartitionPastEnd:
            return "a partition reaches past the end of the image (truncated?)";
        case ImageError::NoFatPartition:
            return "no FAT partition in the image's partition table";
        case ImageError::SeveralPartitions:
            return "several FAT partitions: name one by its number";
        case ImageError::NoSuchPartition:
            return "no FAT partition of that number";
        case ImageError::NoPartitionTable:
            return "a bare file system, with no partition table to pick from";
        case ImageError::GptPrimaryDamaged:
            return "the GPT's primary header or partition entries are damaged (their checksum "
                   "fails) while its backup at the disk's end is whole: repair the table first "
                   "(sgdisk -e, or gdisk's recovery menu)";
        case ImageError::GptDamaged:
            return "the GPT's headers or partition entries are damaged (their checksums fail)";
        case ImageError::BadSignature:
            return "the boot sector lacks its 55 AA signature";
        case ImageError::BadSectorSize:
            // The sizes that fit are 512, 1024, 2048 and 4096.
            return "bytes per sector is not a power of two from 512 to 4096";
        case ImageError::BadClusterSize:
            return "sectors per cluster is not a power of two";
        case ImageError::NoReservedSectors:
            return "the count of reserved sectors is 0";
        case ImageError::NoFats:
            return "the count of FATs is 0";
        case ImageError::NoFatSectors:
            return "the FAT size is 0 sectors";
        case ImageError::NoSectors:
            return "the file system's count of sectors is 0";
        case ImageError::FatsPastVolume:
            return "the reserved and FAT sectors reach past the file system's end";
        case ImageError::NoRootEntries:
            return "the root directory has room for no entry";
        case ImageError::RootPastVolume:
            return "the root directory reaches past the file system's end";
        case ImageError::NoClusters:
            return "the file system has no data cluster";
        case ImageError::FatTooSmall:
            return "the FAT is too small for the file system's clusters";
        case ImageError::BadRootCluster:
            return "the root directory's first cluster is out of range";
        case ImageError::BadActiveFat:
            // FATs are numbered from 0, so with two FATs only 0 and 1 can be active.
            return "the active FAT's number is past the count of FATs";
        case ImageError::VolumePastEnd:
            return "the file system reaches past the end of its partition or image (truncated?)";
        case ImageError::BadPath:
            return "a folder name in the path is too long";
        case ImageError::NotFound:
            return "no entry of that name";
        case ImageError::NotADirectory:
            return "not a folder";
        case ImageError::DirectoryTooLong:
            return "a folder has more than 65536 entries";
        case ImageError::PathTooDeep:
            return "the path goes through more than 64 folders";
        case ImageError::FolderAtRoot:
            // In FAT, cluster 0 stands for the root only in a ".." entry; an ordinary folder's
            // data starts at cluster 2 or later.
            return "a folder's entry gives the root's cluster 0 as its first; run fsck.fat";
        case ImageError::FolderLoops:
            return "a folder's chain loops; run fsck.fat";
        case ImageError::ClusterOutOfRange:
            // Data clusters are numbered from 2, so a volume with 100 of them has the valid
            // numbers 2 to 101.
            return "a cluster of the chain is out of range";
        case ImageError::FreeCluster:
            return "the chain reaches a free cluster";
        case ImageError::BadCluster:
            return "the chain reaches a cluster marked bad";
        case ImageError::ChainLoops:
            return "the chain loops";
        case ImageError::ChainShorter:
            // Example: 5000 bytes in clusters of 2048 need three clusters, so a chain of two is
            // too short and one of four is too long.
            return "the chain is shorter than the file's size needs";
        case ImageError::ChainLonger:
            return "the chain is longer than the file's size needs";
        case ImageError::FatsDisagree:
            return "the FAT copies disagree on the chain";
        case ImageError::ReadOnlyFile:
            return "the file has the read-only attribute";
        case ImageError::IsDirectory:
            return "a folder, not a file";
        case ImageError::IsVolumeLabel:
            return "a volume label, not a file";
        case ImageError::OutsideFile:
            return "the bytes asked for lie past the file's end";
        case ImageError::PatchTooScattered:
            return "the bytes asked for lie in too many pieces of the image";
        case ImageError::EntryChanged:
            return "the file's directory entry changed meanwhile";
        case ImageError::ChainChanged:
            return "the file's cluster chain changed meanwhile";
        case ImageError::SharedClusters:
            // Two chains that meet in one cluster hold the same bytes, so a patch to this file
            // would change the other one too.
            return "its clusters are shared with another file or folder; run fsck.fat";
    }
    // Reached only by a value that is no enumerator, such as one cast from a number; it keeps the
    // result from ever being null.
    return "an unknown image error";
}
