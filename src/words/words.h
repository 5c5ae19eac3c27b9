// What the program says, each word once: the four files' names, the
// reasons why a file is not changed (each reason here, its dialogue's
// sentence and its command line's phrase side by side in words.cpp), the
// system's error words, the errors of a typed or given directory, and the
// fixed phrases. The names and phrases that other texts are built from are
// string-literal macros, so that those texts stay whole literals.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "words/io_errors.h"

// The four files of a distribution, and the folder the pool files may be in.
#define TEX_EXE_NAME "tex.exe"
#define INITEX_EXE_NAME "initex.exe"
#define TEX_POOL_NAME "tex.poo"
#define NOHELP_POOL_NAME "nohelp.poo"
#define FORMATS_FOLDER "formats"

// The longest directory that may be typed or given (blanks at its end not
// counted), before it is completed with a backslash.
#define MAX_ENTRY_LENGTH 63
#define MAX_ENTRY_LENGTH_TEXT_OF(n) #n
#define MAX_ENTRY_LENGTH_TEXT(n) MAX_ENTRY_LENGTH_TEXT_OF(n)
constexpr int MaxEntryLength = MAX_ENTRY_LENGTH;

// A typed or given directory that cannot be taken: the dialogue's sentence
// and --dir's words side by side.
#define CONTROL_KEYS_DIALOGUE "No cursor or control keys allowed."
#define CONTROL_KEYS_COMMAND_LINE "no control characters allowed"
#define TOO_LONG_DIALOGUE "At most " MAX_ENTRY_LENGTH_TEXT(MAX_ENTRY_LENGTH) " characters allowed."
#define TOO_LONG_COMMAND_LINE \
    "at most " MAX_ENTRY_LENGTH_TEXT(MAX_ENTRY_LENGTH) " characters allowed"

// The system's words where a folder cannot be entered, and the line a
// dialogue's sentence ends with when it waits for a key.
#define CANNOT_ENTER_DIRECTORY PROGRAM_PREFIX "cannot enter directory "
#define NOT_A_DIRECTORY "Not a directory"
#define PRESS_ANY_KEY ". (press any key)"

// A file named as this program's temporaries beside one of the four, told
// by a run that counts their backups: a stopped run may have left it.
#define LEFT_BY_STOPPED_RUN "left by a stopped run: "
#define LEFT_BY_STOPPED_RUN_ADVICE " (remove it when no run is going on)"

// The executables are left as they are when tex.exe's directory has no
// drive letter for --drive or P to replace.
#define EXECUTABLES_UNCHANGED "executables unchanged"

enum class FileKind : uint8_t { Executable, PoolFile };

// Why a file is not (or not wholly) changed.
enum class Reason : uint8_t {
    None,
    CannotOpen,    // not there, or cannot be opened for patching
    FileError,     // cannot be read
    Invalid,       // not of the expected form
    TooLarge,      // its patch lies past the process's file-size limit
    Changed,       // no longer the file its check saw
    WriteFailed,   // the write (or its seek) failed
    CloseFailed,   // the close (the kept time, the flush) failed
    BackupFailed,  // its backup could not be made
    // Written, then put back as it was checked (its bytes and its time),
    // since another file of the change failed after it.
    PutBack,
    PutBackFailed,   // written, and putting it back failed
    NotReached,      // not written: the change stopped at a file before it
    WrittenByOther,  // another program wrote to it after this one: its time is left as it is
    // A restore's: the file is not what its backup holds but for its patch
    // places (bytes, or modification time), or the backup cannot be read.
    ChangedSinceBackup,
    TimeSinceBackup,
    BackupUnreadable,
    // A restore's: a file with the backup's name that this program cannot
    // have made, so not to be trusted.
    BackupOtherOwner,
    BackupWiderAccess,
    // A restore's without a number: the folder cannot be listed, so which
    // backup is the latest is not known.
    LatestUnknown,
    // Another name of a file checked before it in the change (a hard link),
    // given another setting than that one: a file cannot hold both.
    SameFileOtherSetting,
};

// A reason's words. The command line's Phrase (PoolPhrase for a pool file
// where it has its own) follows the file's name; for a file that cannot be
// opened and is not there, Missing and where it was looked for. With
// SystemWords the system's reason (ErrorWords) follows after ": ". The
// dialogue's sentence is Dialogue (PoolDialogue, then PoolAfter after the
// file's name, for a pool file), or where it has none of its own the
// command line's phrase.
struct ReasonWords {
    Reason Which;
    const char* Phrase;
    const char* PoolPhrase = nullptr;
    const char* Dialogue = nullptr;
    const char* PoolDialogue = nullptr;
    const char* PoolAfter = "";
    const char* Missing = nullptr;
    bool SystemWords = false;
};

const ReasonWords& WordsFor(Reason reason);
// The command line's phrase for a file of `kind`.
const char* PhraseFor(Reason reason, FileKind kind);
// The dialogue's sentence for a file of `kind`.
const char* SentenceFor(Reason reason, FileKind kind);

// The system's reason for an I/O error number, in the words POSIX systems
// use ("Permission denied"), the same on every system; null for 0.
const char* ErrorWords(int error);
// ErrorWords, or for a number without words of its own those of any other
// failure of the device.
const char* ErrorWordsOrIoError(int error);

// Words that name what is wrong inside a disk image, for a message after the
// image's or the file's name: "a qcow2 image: convert it to a raw image
// (qemu-img convert -O raw)", "the two FAT copies disagree on the file's
// chain".
const char* ImageErrorWords(ImageError error);
