#include "file_access.h"

#include "file_ops.h"

namespace {

const FileOps* Ops = nullptr;

}  // namespace

void InstallFileOps(const FileOps* ops) {
    Ops = ops;
}
const FileOps* InstalledFileOps() {
    return Ops;
}

int OpenExisting(FileSlot* slot, const char* name) {
    return Ops->OpenExisting(slot, nullptr, name);
}

int OpenInFormats(FileSlot* slot, const char* name) {
    return Ops->OpenExisting(slot, "formats", name);
}

uint32_t FileSize(FileSlot* slot) {
    return Ops->FileSize(slot);
}

int Seek(FileSlot* slot, int64_t offset) {
    return Ops->Seek(slot, offset);
}

int ReadBlock(FileSlot* slot, int count) {
    if (count > PatchBufferSize) {
        count = PatchBufferSize;
    }
    int got = 0;
    int result = Ops->ReadBlock(slot, Setup.PatchBuffer, count, &got);
    // A count outside the asked range is taken as nothing read, so BytesRead never exceeds the
    // request.
    if (got < 0 || got > count) {
        got = 0;
    }
    Setup.BytesRead = static_cast<uint16_t>(got);
    return result;
}

int WriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    return Ops->WriteBlock(slot, source, count);
}

int Close(FileSlot* slot) {
    return Ops->Close(slot);
}

FileStamp GetStamp(FileSlot* slot) {
    return Ops->GetStamp(slot);
}

void SetStamp(FileSlot* slot, FileStamp stamp) {
    Ops->SetStamp(slot, stamp);
}
