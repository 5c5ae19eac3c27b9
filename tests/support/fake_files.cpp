/*
 * Stands between the program and the system's file operations: calls through the Faulty table go
 * on to SystemFiles() and real files, and on the way many of them are logged or can be made to
 * fail or write short. A test calls UseFiles first, which clears earlier state and installs the
 * table, then registers faults and actions, runs the code and reads the events or their text form.
 * Injected picks the fault by counting calls per operation and file name, and Slots ties an open
 * slot to its name and position. This state lasts until ResetFiles.
 */
#include "fake_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <sstream>

#include "files/file_ops.h"
#include "support/fake_console.h"
#include "words/io_errors.h"

namespace fake {
namespace {

// What the log shows for a re-check that found the file changed.
constexpr int IoFileChanged = -1;

// Nth counts from 1 over the calls of Op on File, and 0 makes each of them fail. With Nth 2 the
// first call passes, the second gets Error and the third passes again.
struct Fault {
    FileOp Op;
    std::string File;
    int Error;
    int Nth;
};

// Bytes is a limit for each single write to File, not a total: a longer write puts that many bytes
// in the real file and then returns Error, while one of Bytes or fewer goes through whole.
struct ShortWrite {
    std::string File;
    int Bytes;
    int Error;
};

// Position is tracked here because the log gives offsets while the read and write calls carry
// none. It starts at 0 and follows successful seeks and the bytes moved.
struct OpenFile {
    std::string Name;
    uint32_t Position;
    FileSlot Copy;  // as opened, to close what a fatal end left open
};

std::vector<Fault> Faults;
std::vector<ShortWrite> Shorts;
std::map<std::pair<int, std::string>, int> Calls;
// Keyed by the slot's address, so a slot has to stay in place between open and close; a copy of it
// would be logged as "(not open)".
std::map<const FileSlot*, OpenFile> Slots;
std::vector<FileEvent> Events;
std::vector<std::pair<std::string, std::function<void()>>> BeforeRechecks;
bool WithoutChangeTimes = false;
std::vector<std::pair<std::string, std::function<void()>>> AfterFlushes;

// Runs and forgets the first action of `actions` for `file`.
void RunFirst(std::vector<std::pair<std::string, std::function<void()>>>* actions,
              const std::string& file) {
    for (auto it = actions->begin(); it != actions->end(); ++it) {
        if (it->first == file) {
            // Moved out and erased before it runs, because the action may register another one and
            // so reallocate the vector under the iterator. Each action runs once; several for one
            // file run one per call, in the order registered.
            std::function<void()> action = std::move(it->second);
            actions->erase(it);
            action();
            return;
        }
    }
}

const FileOps* Real() {
    return SystemFiles();
}

// The injected error for this call of `op` on `file`, or 0. Every call is
// counted, whether or not a fault applies.
int Injected(FileOp op, const std::string& file) {
    // A missing entry starts at 0, so the first call is number 1. The three ways of opening share
    // FileOp::Open and with it one count per name.
    int call = ++Calls[{static_cast<int>(op), file}];
    // Faults are tried in the order FailOn added them, and the first match decides.
    for (const Fault& f : Faults) {
        if (f.Op == op && f.File == file && (f.Nth == 0 || f.Nth == call)) {
            return f.Error;
        }
    }
    return IoOk;
}

std::string NameOf(const FileSlot* slot) {
    auto it = Slots.find(slot);
    return it == Slots.end() ? std::string("(not open)") : it->second.Name;
}

uint32_t PositionOf(const FileSlot* slot) {
    auto it = Slots.find(slot);
    return it == Slots.end() ? 0 : it->second.Position;
}

void Advance(const FileSlot* slot, int count) {
    auto it = Slots.find(slot);
    if (it != Slots.end()) {
        it->second.Position += static_cast<uint32_t>(count);
    }
}

void Record(FileEvent::Kind kind, const std::string& file, uint32_t offset, int asked, int count,
            int result, std::vector<uint8_t> bytes = {}) {
    // SignalsHeld asks the fake console, so each event also keeps whether signals were held when
    // it was logged.
    Events.push_back({kind, file, offset, asked, count, result, std::move(bytes), SignalsHeld()});
}

// The layer itself, which marks the slots it opens.
extern const FileOps Faulty;

int FakeOpenExisting(FileSlot* slot, const char* subdir, const char* name) {
    std::string file = subdir != nullptr ? std::string(subdir) + "/" + name : std::string(name);
    int result = Injected(FileOp::Open, file);
    if (result != IoOk) {
        slot->Open = false;
    } else {
        result = Real()->OpenExisting(slot, subdir, name);
    }
    // Set after the real open, and after a failed one too, so that the slot carries this layer's
    // table whatever the open stored there. The copy kept in Slots is taken with it.
    slot->Methods = &Faulty;
    Record(FileEvent::Open, file, 0, 0, 0, result);
    if (result == IoOk) {
        Slots[slot] = {file, 0, *slot};
    }
    return result;
}

uint32_t FakeFileSize(FileSlot* slot) {
    // There is no error result to return, so a fault shows as size 0; nothing is logged either
    // way.
    if (Injected(FileOp::Size, NameOf(slot)) != IoOk) {
        return 0;
    }
    return Real()->FileSize(slot);
}

int FakeSeek(FileSlot* slot, int64_t offset) {
    int result = Injected(FileOp::Seek, NameOf(slot));
    if (result != IoOk) {
        return result;
    }
    result = Real()->Seek(slot, offset);
    auto it = Slots.find(slot);
    // A failed seek leaves the noted position alone, so later offsets in the log still start from
    // the old one.
    if (result == IoOk && it != Slots.end()) {
        it->second.Position = static_cast<uint32_t>(offset);
    }
    return result;
}

int FakeReadBlock(FileSlot* slot, uint8_t* dest, int count, int* got) {
    std::string file = NameOf(slot);
    uint32_t at = PositionOf(slot);
    int result = Injected(FileOp::Read, file);
    *got = 0;
    if (result == IoOk) {
        result = Real()->ReadBlock(slot, dest, count, got);
        // Moves by what arrived even if the read reported an error; the event uses the position
        // taken before, where the read began.
        Advance(slot, *got);
    }
    Record(FileEvent::Read, file, at, count, *got, result);
    return result;
}

int FakeWriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    std::string file = NameOf(slot);
    uint32_t at = PositionOf(slot);
    int result = Injected(FileOp::Write, file);
    int written = 0;
    if (result == IoOk) {
        int allowed = count;
        int shortError = IoOk;
        // If several limits are below count, the last one registered wins, not the smallest.
        for (const ShortWrite& s : Shorts) {
            if (s.File == file && s.Bytes < count) {
                allowed = s.Bytes;
                shortError = s.Error;
            }
        }
        // A limit of 0 skips the real write. With limit 4 and error 28, a 10-byte write at offset
        // 0 puts 4 bytes in the file, moves the position to 4 and returns 28, which EventLog shows
        // as "@0 4/10 -> 28".
        result = allowed > 0 ? Real()->WriteBlock(slot, source, allowed) : IoOk;
        if (result == IoOk) {
            written = allowed;
            Advance(slot, allowed);
            result = shortError;
        }
    }
    Record(FileEvent::Write, file, at, count, written, result,
           std::vector<uint8_t>(source, source + written));
    return result;
}

int FakeClose(FileSlot* slot) {
    // Copied before the slot is erased from Slots, as the event logged afterwards still needs the
    // name.
    std::string file = NameOf(slot);
    int injected = Injected(FileOp::Close, file);
    // The slot counts as closed afterwards in every case, so the real file is
    // closed even when the close is made to fail.
    int result = Real()->Close(slot);
    if (injected != IoOk) {
        result = injected;
    }
    Slots.erase(slot);
    Record(FileEvent::Close, file, 0, 0, 0, result);
    return result;
}

FileStamp FakeGetStamp(FileSlot* slot) {
    return Real()->GetStamp(slot);
}

// Logged: a time given in place of the one the file had when opened.
void FakeSetStamp(FileSlot* slot, FileStamp stamp) {
    Record(FileEvent::SetStamp, NameOf(slot), 0, 0, 0, IoOk);
    Real()->SetStamp(slot, stamp);
}

bool FakeUnchanged(FileSlot* slot) {
    std::string file = NameOf(slot);
    // The action comes before the real comparison, so a test can change the file at the last
    // moment and have this very check meet it.
    RunFirst(&BeforeRechecks, file);
    if (WithoutChangeTimes) {
        // What the system's re-check compares with is the change time the
        // file has now: only the rest can tell.
#ifdef _WIN32
        slot->Identity.ChangeTime.Seconds = -1;
#else
        struct stat st;
        if (stat(slot->Path, &st) == 0) {
            slot->Identity.ChangeTime = {static_cast<int64_t>(st.st_ctim.tv_sec),
                                         static_cast<int64_t>(st.st_ctim.tv_nsec)};
        }
#endif
    }
    int injected = Injected(FileOp::Recheck, file);
    // A fault decides without asking the system; its error number is lost, since the log shows
    // IoFileChanged for either cause.
    bool same = injected == IoOk && Real()->Unchanged(slot);
    Record(FileEvent::Recheck, file, 0, 0, 0, same ? IoOk : IoFileChanged);
    return same;
}

// A read-only open meets the faults of an open, and is logged as "look".
int FakeOpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    std::string file = subdir != nullptr ? std::string(subdir) + "/" + name : std::string(name);
    int result = Injected(FileOp::Open, file);
    if (result != IoOk) {
        slot->Open = false;
    } else {
        result = Real()->OpenReadOnly(slot, subdir, name, writeError);
    }
    slot->Methods = &Faulty;
    Record(FileEvent::Look, file, 0, 0, 0, result);
    if (result == IoOk) {
        Slots[slot] = {file, 0, *slot};
    }
    return result;
}

// Passed on with no fault and no event, so neither FailOn nor the log reaches it.
int FakeChangeDirectory(const char* path) {
    return Real()->ChangeDirectory(path);
}

int FakeCurrentDirectory(char* path, int size) {
    return Real()->CurrentDirectory(path, size);
}

// Only the number FakeWriteLimit reports; FakeWriteBlock does not enforce it.
uint64_t WriteLimitSet = UINT64_MAX;

uint64_t FakeWriteLimit() {
    return WriteLimitSet;
}

int FakeHighestBackup(FileSlot* slot, uint32_t* highest, LeftTemporaries* left) {
    return Real()->HighestBackup(slot, highest, left);
}

int FakeBackupFree(FileSlot* slot, uint32_t number) {
    return Real()->BackupFree(slot, number);
}

// A backup meets the faults of FileOp::Backup; a failed one makes no copy.
int FakeMakeBackup(FileSlot* slot, uint32_t number, char* backupPath) {
    std::string file = NameOf(slot);
    int result = Injected(FileOp::Backup, file);
    if (result != IoOk) {
        // The empty path goes with the failure, so that the caller's buffer does not keep an
        // earlier one.
        backupPath[0] = 0;
    } else {
        result = Real()->MakeBackup(slot, number, backupPath);
    }
    Record(FileEvent::Backup, file, 0, 0, 0, result);
    return result;
}

int FakeRemoveBackup(FileSlot* slot, const char* backupPath) {
    return Real()->RemoveBackup(slot, backupPath);
}

// A flush meets the faults of FileOp::Flush; a failed one flushes nothing.
int FakeFlush(FileSlot* slot) {
    std::string file = NameOf(slot);
    int result = Injected(FileOp::Flush, file);
    if (result == IoOk) {
        result = Real()->Flush(slot);
    }
    Record(FileEvent::Flush, file, 0, 0, 0, result);
    // Comes after the event is logged, so what the action does through this layer stands behind
    // the flush in the log. A failed flush leaves the action waiting for the next successful one.
    if (result == IoOk) {
        RunFirst(&AfterFlushes, file);
    }
    return result;
}

bool FakeWrittenOnlyHere(FileSlot* slot) {
    return Real()->WrittenOnlyHere(slot);
}

// A backup opened to be read is a look, named by its path, and meets the
// faults of FileOp::Open.
int FakeOpenBackup(FileSlot* slot, const char* path) {
    // A fault for a backup has to name the whole path given here, while the other opens go by
    // "subdir/name" or the bare name.
    std::string file = path;
    int result = Injected(FileOp::Open, file);
    if (result != IoOk) {
        slot->Open = false;
    } else {
        result = Real()->OpenBackup(slot, path);
    }
    slot->Methods = &Faulty;
    Record(FileEvent::Look, file, 0, 0, 0, result);
    if (result == IoOk) {
        Slots[slot] = {file, 0, *slot};
    }
    return result;
}

int FakeLatestBackup(const char* path, const FileIdentity* live, uint32_t atMost, uint32_t* highest,
                     LeftTemporaries* left) {
    return Real()->LatestBackup(path, live, atMost, highest, left);
}

BackupTrust FakeTrustBackup(const FileSlot* live, const FileSlot* backup) {
    // The system's table may leave this entry null; the answer is then fixed instead of calling
    // through it.
    return Real()->TrustBackup != nullptr ? Real()->TrustBackup(live, backup)
                                          : BackupTrust::Trusted;
}

// Filled by position, so the entries have to keep the order of the members of FileOps, with
// nullptr holding the place of each operation this layer does not provide.
const FileOps Faulty = {FakeOpenExisting,
                        FakeFileSize,
                        FakeSeek,
                        FakeReadBlock,
                        FakeWriteBlock,
                        FakeClose,
                        FakeGetStamp,
                        FakeSetStamp,
                        FakeUnchanged,
                        FakeOpenReadOnly,
                        FakeChangeDirectory,
                        FakeWriteLimit,
                        nullptr,
                        FakeHighestBackup,
                        FakeBackupFree,
                        FakeMakeBackup,
                        FakeRemoveBackup,
                        FakeFlush,
                        FakeWrittenOnlyHere,
                        FakeOpenBackup,
                        FakeLatestBackup,
                        FakeCurrentDirectory,
                        FakeTrustBackup,
                        nullptr,
                        nullptr,
                        nullptr};

const char* KindName(FileEvent::Kind kind) {
    switch (kind) {
        case FileEvent::Open:
            return "open";
        case FileEvent::Read:
            return "read";
        case FileEvent::Write:
            return "write";
        case FileEvent::SetStamp:
            return "stamp";
        case FileEvent::Close:
            return "close";
        case FileEvent::Look:
            return "look";
        case FileEvent::Recheck:
            return "recheck";
        case FileEvent::Backup:
            return "backup";
        case FileEvent::Flush:
            return "flush";
    }
    return "?";
}

}  // namespace

void UseFiles() {
    ResetFiles();
    InstallFileOps(&Faulty);
}

// Closes through the saved copies, since the slots themselves may be gone after a fatal end, and
// through the system's Close, since FakeClose would meet faults and erase from Slots during the
// loop. This has to happen before Slots is cleared. The layer stays installed.
void ResetFiles() {
    for (auto& [slot, file] : Slots) {
        Real()->Close(&file.Copy);
    }
    Faults.clear();
    Shorts.clear();
    Calls.clear();
    Slots.clear();
    Events.clear();
    BeforeRechecks.clear();
    WithoutChangeTimes = false;
    AfterFlushes.clear();
    WriteLimitSet = UINT64_MAX;
}

void LimitWrites(uint64_t limit) {
    WriteLimitSet = limit;
}

void FailOn(FileOp op, const std::string& file, int error, int nth) {
    Faults.push_back({op, file, error, nth});
}

void NoChangeTimes() {
    WithoutChangeTimes = true;
}

void BeforeRecheck(const std::string& file, std::function<void()> action) {
    BeforeRechecks.push_back({file, std::move(action)});
}

void AfterFlush(const std::string& file, std::function<void()> action) {
    AfterFlushes.push_back({file, std::move(action)});
}

void ShortWrites(const std::string& file, int bytes, int error) {
    Shorts.push_back({file, bytes, error});
}

const std::vector<FileEvent>& FileEvents() {
    return Events;
}

std::vector<FileEvent> EventsOf(FileEvent::Kind kind, const std::string& file) {
    std::vector<FileEvent> out;
    for (const FileEvent& e : Events) {
        // An empty file name matches the events of every file, which is how Writes uses it.
        if (e.What == kind && (file.empty() || e.File == file)) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<FileEvent> Writes() {
    return EventsOf(FileEvent::Write);
}

std::string EventLog() {
    std::ostringstream out;
    for (const FileEvent& e : Events) {
        out << KindName(e.What) << ' ' << e.File;
        if (e.What == FileEvent::Read || e.What == FileEvent::Write) {
            out << " @" << e.Offset << ' ' << e.Count;
            // The asked count appears only where it differs: a read of 200 bytes at 0 that got 120
            // ends in "@0 120/200", a full one in "@0 200".
            if (e.Count != e.Asked) {
                out << '/' << e.Asked;
            }
        }
        if (e.Result != IoOk) {
            out << " -> " << e.Result;
        }
        out << '\n';
    }
    return out.str();
}

std::vector<std::string> OpenFiles() {
    std::vector<std::string> out;
    // The map is sorted by slot address, so the names do not come in the order the files were
    // opened.
    for (const auto& [slot, file] : Slots) {
        out.push_back(file.Name);
    }
    return out;
}

}  // namespace fake
