#include "dialogue/dialogue_teller.h"

#include "console/console.h"
#include "words/io_errors.h"
#include "words/words.h"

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

// The dialogue's last line when it ends on a file; the end's code.
int FatalLine(const char* message) {
    WriteText("! ");
    WriteLine(message);
    return ExitFatal;
}

// The screen's fatal line, then the reason the screen cannot give.
int FatalFor(const ChangeEntry& entry, const char* message) {
    FatalLine(message);
    if (ReasonAfterScreen(entry)) {
        TellReasonAfterScreen(entry);
    }
    return ExitFatal;
}

// The dialogue's screens for a refusal: the fatal line (the file's name
// first, as each reason has it), or for a pool file that cannot be opened
// the message and a key: then, and for a failure the dialogue survives,
// GoOn.
int TellInDialogue(const ChangeEntry& entry) {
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
                return FatalFor(entry, file.Name);
            }
            WriteText(sentence);
            WriteText(file.Name);
            WriteText(WordsFor(entry.Why).PoolAfter);
            WriteLine(PRESS_ANY_KEY);
            if (ReasonAfterScreen(entry)) {
                TellReasonAfterScreen(entry);
            }
            return AwaitAnyKey() ? GoOn : ConsoleEnd();
        case Reason::Invalid:
            if (!pool) {
                WriteText(file.Name);
                WriteText("  ");
            }
            return FatalLine(sentence);
        case Reason::Changed:
            WriteText(file.Name);
            WriteText("  ");
            return FatalLine(sentence);
        case Reason::WriteFailed:
        case Reason::CloseFailed:
            // An executable's failed write is told and survived; a pool
            // file's ends the program as a file error.
            if (!pool) {
                WriteLine(sentence);
                return GoOn;
            }
            WriteText(file.Name);
            WriteText(" ");
            return FatalLine(SentenceFor(Reason::FileError, file.Kind));
        case Reason::PutBackFailed:
        case Reason::WrittenByOther: {
            // Told as the failed write or close that they are.
            ChangeEntry told = entry;
            told.Why =
                entry.Why == Reason::PutBackFailed ? Reason::WriteFailed : Reason::CloseFailed;
            return TellInDialogue(told);
        }
        case Reason::PutBack:
        case Reason::NotReached:
            // The dialogue tells the failure that stopped the change alone.
            return GoOn;
        case Reason::BackupFailed:
            // The system's reason on a line of its own, as for a time that
            // cannot be kept.
            WriteText(file.Name);
            WriteText(": ");
            WriteLine(ErrorWordsOrIoError(entry.Error));
            break;
        case Reason::None:
        case Reason::FileError:
        case Reason::TooLarge:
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
    return FatalFor(entry, sentence);
}

// Where an executable's check found its banner and spacing keys.
struct KeyPositions {
    uint16_t Banner;
    uint16_t Spacing;
};

KeyPositions KeysFoundBy(const ChangeEntry& entry) {
    return {entry.Layout.BannerPos, entry.Layout.SpacingPos};
}

// Written for every executable whose window was read, before the verdict.
void TellKeysFound(const ChangeEntry& entry) {
    const KeyPositions keys = KeysFoundBy(entry);
    WriteNumber(keys.Banner, 10);
    WriteNumber(keys.Spacing, 10);
    WriteLine();
}

}  // namespace

int TellCheck(const ChangeEntry& entry) {
    if (entry.KeysRead) {
        TellKeysFound(entry);
    }
    return entry.Result == Outcome::Refused ? TellInDialogue(entry) : GoOn;
}

int CheckPlanInDialogue(Plan* plan) {
    while (const ChangeEntry* entry = CheckNext(plan)) {
        const int end = TellCheck(*entry);
        if (end != GoOn) {
            return end;
        }
    }
    return GoOn;
}

int TellFailedClose(FileId file, int error) {
    WriteRuntimeError(error, "close", KnownFiles[file].Name);
    return error;
}

namespace {

int TellCommit(const Change* change) {
    const ChangeStop& stop = change->Stop;
    if (stop.Index >= 0 && !stop.InWrites) {
        // Refused before anything was written.
        return TellInDialogue(change->Files[stop.Index]);
    }
    // Each file whose write or close failed, that was put back or not
    // reached, or that stopped the change at the check before its write; a
    // failed write whose close failed too is told again as a failed close.
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry told = change->Files[i];
        const bool stopped = i == stop.Index;
        if (stopped) {
            told.Why = stop.Why;
            told.Error = stop.Error;
        }
        if (told.Result == Outcome::Failed || told.Result == Outcome::PutBack ||
            (stopped && told.Result == Outcome::Refused) || told.Why == Reason::NotReached) {
            const int end = TellInDialogue(told);
            if (end != GoOn) {
                return end;
            }
        }
        if (stopped && stop.CloseError != IoOk && told.Why == Reason::WriteFailed) {
            told.Why = Reason::CloseFailed;
            const int end = TellInDialogue(told);
            if (end != GoOn) {
                return end;
            }
        }
    }
    return GoOn;
}

}  // namespace

int CommitInDialogue(Change* change) {
    // What the writes did is told, and a failure that ends the dialogue ends
    // the program, before a signal that came during them acts: on such an
    // end the signals stay held to the exit.
    change->CallerReleases = true;
    CommitChange(change);
    const int end = TellCommit(change);
    if (end == GoOn && change->SignalsHeld) {
        ReleaseSignals();
    }
    return end;
}
