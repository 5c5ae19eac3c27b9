#include "words.h"

#include "change.h"
#include "io_errors.h"

namespace {

// Both the system's reason and a reason of the change.
#define WRITTEN_BY_OTHER "written to by another program"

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

// Pairs rather than an array indexed by number, since the error numbers are sparse (2 to 162).
struct ErrorText {
    int Error;
    const char* Words;
};

#define NO_SUCH_FILE "No such file or directory"
// Shared by the table and by the fallback of ErrorWordsOrIoError, so that both say the same.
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
     "it is read through qemu-nbd and libnbd, and this orvexset was built without libnbd "
     "(Debian: build it with libnbd-dev, and install qemu-utils)"},
    {IoServerFailed, "qemu-nbd cannot open it (damaged, or a feature QEMU refuses)"},
    {IoServerLost, "qemu-nbd failed a request or ended"},
    {IoNotListed, "its folder cannot be listed, so its backup cannot be numbered"},
    {IoFileExists, "File exists"},
    {IoDiskFull, "No space left on device"},
    {IoWriteProtected, "Read-only file system"},
    {IoNotReady, "No such device"},
    {IoHardware, IO_ERROR},
};

}  // namespace

const ReasonWords& WordsFor(Reason reason) {
    for (const ReasonWords& words : Reasons) {
        if (words.Which == reason) {
            return words;
        }
    }
    // A reason without a row gets the empty phrase of Reason::None, so the reference is valid for
    // any value.
    return Reasons[0];
}

// For Reason::Invalid a pool file gets "invalid pool file" and an executable "incorrect version or
// defective"; Reason::Changed has no PoolPhrase and reads the same for both.
const char* PhraseFor(Reason reason, FileKind kind) {
    const ReasonWords& words = WordsFor(reason);
    return kind == FileKind::PoolFile && words.PoolPhrase != nullptr ? words.PoolPhrase
                                                                     : words.Phrase;
}

const char* SentenceFor(Reason reason, FileKind kind) {
    const ReasonWords& words = WordsFor(reason);
    // A pool file without PoolDialogue does not borrow Dialogue but goes on to the phrase. For
    // CannotOpen it gets "Cannot open ", and the caller must add the name and PoolAfter itself.
    const char* own = kind == FileKind::PoolFile ? words.PoolDialogue : words.Dialogue;
    return own != nullptr ? own : PhraseFor(reason, kind);
}

const char* ErrorWords(int error) {
    for (const ErrorText& text : ErrorTexts) {
        if (text.Error == error) {
            return text.Words;
        }
    }
    // Reached for IoOk and for any number without a row, so the result must be tested before it is
    // printed.
    return nullptr;
}

// Never null: 99, which has no row, gives "Input/output error". IoOk gives the same words, so this
// is for use after a failure only.
const char* ErrorWordsOrIoError(int error) {
    const char* words = ErrorWords(error);
    return words != nullptr ? words : IO_ERROR;
}
