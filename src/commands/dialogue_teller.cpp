#include "dialogue_teller.h"

#include "../console/console.h"
#include "../engine/io_errors.h"
#include "../engine/words.h"

namespace {

// A reason only a disk image gives (a damaged file system, the DOS
// read-only attribute) has no words on the dialogue's screen: it follows
// the screen on the error stream, as the command line words it.
bool ReasonAfterScreen(const ChangeEntry& entry) {
    return entry.Error == IoImageDamaged || entry.Error == IoReadOnlyAttribute;
}

void TellReasonAfterScreen(const ChangeEntry& entry) {
    char reason[ReasonTextSize];
    ReasonText(entry, reason);
    WriteErrorText(PROGRAM_PREFIX);
    WriteErrorText(KnownFiles[entry.File].Name);
    WriteErrorText(": ");
    WriteErrorLine(reason);
}

// The screen's fatal line, then the reason the screen cannot give.
[[noreturn]] void FatalFor(const ChangeEntry& entry, const char* message) {
    if (!ReasonAfterScreen(entry)) {
        Fatal(message);
    }
    WriteText("! ");
    WriteLine(message);
    TellReasonAfterScreen(entry);
    ExitProgram(ExitFatal);
}

// The dialogue's screens for a refusal: the fatal line (the file's name
// first, as each reason has it), or for a pool file that cannot be opened
// the message and a key. Returns only in that last case.
void TellInDialogue(const ChangeEntry& entry) {
    const KnownFile& file = KnownFiles[entry.File];
    const char* sentence = SentenceFor(entry.Why, file.Kind);
    const bool pool = file.Kind == FileKind::PoolFile;
    switch (entry.Why) {
        case Reason::CannotOpen:
            // What the dialogue's own words leave out: what a write could
            // not keep.
            if (entry.Error == IoStampDenied || entry.Error == IoSetIdNotKept ||
                entry.Error == IoCapabilityNotKept) {
                WriteText(file.Name);
                WriteText(": ");
                WriteLine(ErrorWords(entry.Error));
            }
            if (!pool) {
                WriteText(" ");
                WriteText(sentence);
                FatalFor(entry, file.Name);
            }
            WriteText(sentence);
            WriteText(file.Name);
            WriteText(WordsFor(entry.Why).PoolAfter);
            WriteLine(PRESS_ANY_KEY);
            if (ReasonAfterScreen(entry)) {
                TellReasonAfterScreen(entry);
            }
            AwaitAnyKey();
            return;
        case Reason::Invalid:
            if (!pool) {
                WriteText(file.Name);
                WriteText("  ");
            }
            Fatal(sentence);
        case Reason::Changed:
            WriteText(file.Name);
            WriteText("  ");
            Fatal(sentence);
        case Reason::WriteFailed:
        case Reason::CloseFailed:
            // An executable's failed write is told and survived; a pool
            // file's ends the program as a file error.
            if (!pool) {
                WriteLine(sentence);
                return;
            }
            WriteText(file.Name);
            WriteText(" ");
            Fatal(SentenceFor(Reason::FileError, file.Kind));
        case Reason::PutBackFailed:
        case Reason::WrittenByOther: {
            // Told as the failed write or close that they are.
            ChangeEntry told = entry;
            told.Why =
                entry.Why == Reason::PutBackFailed ? Reason::WriteFailed : Reason::CloseFailed;
            TellInDialogue(told);
            return;
        }
        case Reason::PutBack:
        case Reason::NotReached:
            // The dialogue tells the failure that stopped the change alone.
            return;
        case Reason::None:
        case Reason::FileError:
        case Reason::TooLarge:
        case Reason::BackupFailed:
        case Reason::ChangedSinceBackup:
        case Reason::TimeSinceBackup:
        case Reason::BackupUnreadable:
        case Reason::BackupOtherOwner:
        case Reason::BackupWiderAccess:
        case Reason::LatestUnknown:
        case Reason::SameFileOtherSetting:
            break;
    }
    WriteText(file.Name);
    WriteText(" ");
    FatalFor(entry, sentence);
}

// Written for every executable whose window was read, before the verdict.
void TellKeysFound(uint16_t bannerPos, uint16_t spacingPos) {
    WriteNumber(bannerPos, 10);
    WriteNumber(spacingPos, 10);
    WriteLine();
}

}  // namespace

const ChangeTeller DialogueTeller = {TellInDialogue, TellKeysFound, TellInDialogue};
