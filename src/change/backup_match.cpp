/*
 * Walks two open files in step, chunk by chunk, and accepts differing bytes only inside the
 * caller's spans. Sizes are compared first, then contents, then times, so the cheapest test can
 * end the work before any read. The patch buffer is filled during the walk, so it may hold bytes
 * even when the result is not Same.
 */
#include "change/backup_match.h"

#include "files/file_ops.h"
#include "words/io_errors.h"

namespace {

constexpr int ChunkSize = 4096;

bool InSpans(uint32_t at, const ByteSpan* spans, int spanCount) {
    for (int i = 0; i < spanCount; i++) {
        // Subtracting after the first test cannot wrap, whereas Offset + Count could. With Offset
        // 100 and Count 20, 119 is inside and 120 is not.
        if (at >= spans[i].Offset && at - spans[i].Offset < static_cast<uint32_t>(spans[i].Count)) {
            return true;
        }
    }
    return false;
}

// Reads exactly `count` bytes at `at`; a file that ends sooner is a failed
// read.
int ReadAt(FileSlot* slot, uint32_t at, uint8_t* dest, int count) {
    const FileOps* ops = InstalledFileOps();
    int got = 0;
    int result = ops->Seek(slot, at);
    if (result == IoOk) {
        result = ops->ReadBlock(slot, dest, count, &got);
    }
    if (result == IoOk && got != count) {
        result = IoReadFault;
    }
    return result;
}

}  // namespace

BackupMatch MatchBackup(FileSlot* live, FileSlot* backup, const ByteSpan* spans, int spanCount,
                        uint8_t* patch, int* error) {
    const FileOps* ops = InstalledFileOps();
    *error = IoOk;
    const uint32_t size = ops->FileSize(live);
    if (ops->FileSize(backup) != size) {
        return BackupMatch::Differs;
    }
    const PatchPlace& place = live->Checked;
    uint8_t mine[ChunkSize];
    uint8_t theirs[ChunkSize];
    for (uint32_t at = 0; at < size;) {
        // A size of 5000 gives chunks of 4096 and 904; an empty file skips the loop and leaves
        // `patch` untouched.
        int count = size - at < ChunkSize ? static_cast<int>(size - at) : ChunkSize;
        int result = ReadAt(live, at, mine, count);
        if (result == IoOk) {
            result = ReadAt(backup, at, theirs, count);
        }
        if (result != IoOk) {
            *error = result;
            return BackupMatch::ReadFailed;
        }
        for (int i = 0; i < count; i++) {
            const uint32_t offset = at + static_cast<uint32_t>(i);
            if (mine[i] != theirs[i] && !InSpans(offset, spans, spanCount)) {
                return BackupMatch::Differs;
            }
            // Copied even where both files agree, and indexed by file offset, so a place that
            // straddles two chunks is still filled whole.
            if (offset >= place.Offset &&
                offset - place.Offset < static_cast<uint32_t>(place.Count)) {
                patch[offset - place.Offset] = theirs[i];
            }
        }
        at += static_cast<uint32_t>(count);
    }
    const FileStamp mineStamp = ops->GetStamp(live);
    const FileStamp theirStamp = ops->GetStamp(backup);
    // Equal seconds with different nanoseconds still count as another time.
    if (mineStamp.Seconds != theirStamp.Seconds ||
        mineStamp.Nanoseconds != theirStamp.Nanoseconds) {
        return BackupMatch::OtherTime;
    }
    return BackupMatch::Same;
}
