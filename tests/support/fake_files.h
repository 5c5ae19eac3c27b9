// A file layer for in-process tests: the system's files underneath, with
// chosen operations made to fail for a chosen file, short writes, and a log
// of every open, read, write, time given and close, so that a test can prove what
// was (and was not) written to which file and in what order.
//
// Files are named as they were opened: "tex.exe", or "formats/tex.poo" for
// one opened in the pool files' subdirectory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake {

enum class FileOp { Open, Size, Seek, Read, Write, Close, Recheck, Backup, Flush };

// Installs the faulty file layer and forgets every fault and every record.
void UseFiles();
// Forgets every fault and every record and closes the files still open (a
// fatal end leaves them open); the layer stays installed.
void ResetFiles();

// Makes an operation on `file` fail with `error` (an I/O error number): the
// `nth` call of that operation on that file only (counted from 1 since the
// last reset), or every call when `nth` is 0. A failed open opens nothing;
// a failed seek, read or write touches nothing; a failed close still closes.
// A failed size reports 0 bytes, as the system layer does.
void FailOn(FileOp op, const std::string& file, int error, int nth = 0);

// A failed re-check (FileOp::Recheck, any nonzero error) reports the file as
// changed.
//
// Makes every write to `file` put only its first `bytes` bytes into the file
// and then report `error`.
void ShortWrites(const std::string& file, int bytes, int error);

// Sets the file-size limit the layer reports (none after a reset).
void LimitWrites(uint64_t limit);

// Runs `action` right before the first re-check of `file` (the check made
// before writing), as if another program changed the file while it waited.
void BeforeRecheck(const std::string& file, std::function<void()> action);
// Runs `action` right after the first flush of `file` that succeeds, as if
// another program wrote to it once this program's write was on disk.
void AfterFlush(const std::string& file, std::function<void()> action);

// Makes the layer stand for a file system that keeps no change time (FAT
// under Windows), until the next reset: a re-check then sees a file's name,
// size, times and attributes only, so that a file rewritten with those kept
// is told by the bytes read again alone.
void NoChangeTimes();

struct FileEvent {
    // Look: a read-only open; Backup: a numbered copy made (or not) of the file
    // Flush: a written file flushed, staying open
    enum Kind { Open, Read, Write, SetStamp, Close, Recheck, Look, Backup, Flush } What;
    std::string File;            // the name given to open; for Open also when it failed
    uint32_t Offset;             // Read, Write: the file position the operation started at
    int Asked;                   // Read, Write: the byte count asked for
    int Count;                   // Read: bytes delivered; Write: bytes the file received
    int Result;                  // 0 or the error number reported
    std::vector<uint8_t> Bytes;  // Write: what the file received
    bool Held = false;           // signals were held (fake console) at the event
};

// Every event since the last reset, in order.
const std::vector<FileEvent>& FileEvents();
// The events of one kind, optionally for one file only.
std::vector<FileEvent> EventsOf(FileEvent::Kind kind, const std::string& file = "");
// Every write call, failed ones included, in order.
std::vector<FileEvent> Writes();
// One line per event ("open tex.exe", "write tex.exe @1234 66 -> 101", ...),
// for comparing whole sequences readably.
std::string EventLog();
// Names of the files opened through this layer and not yet closed.
std::vector<std::string> OpenFiles();

}  // namespace fake
