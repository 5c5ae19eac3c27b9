#include "image/container_image.h"

#include "words/io_errors.h"

namespace {

const ImageFilePort* File = nullptr;
const DiskServerPort* Server = nullptr;

// The one container open: its image file's handle (the system's, which
// stands for it above), its server, the disk's size and the image file's
// identity at the open.
struct Open {
    bool Used;
    int64_t Handle;
    int64_t Served;
    uint64_t Size;
    ImageFileIdentity AtOpen;
};

Open Container;
ContainerKind Last = ContainerKind::Raw;

bool IsContainer(int64_t handle) {
    return Container.Used && Container.Handle == handle;
}

// The image file's first bytes, as many as it has.
uint32_t ReadHead(int64_t handle, uint8_t* head) {
    uint32_t have = 0;
    while (have < ContainerHeadSize) {
        uint32_t n = 0;
        if (File->ReadAt(handle, have, head + have, ContainerHeadSize - have, &n) != IoOk ||
            n == 0) {
            break;
        }
        have += n;
    }
    return have;
}

int OpenImage(const char* path, bool write, int64_t* handle) {
    Last = ContainerKind::Raw;
    int opened = File->Open(path, write, handle);
    if (opened != IoOk || Container.Used) {
        return opened;
    }
    uint8_t head[ContainerHeadSize];
    Last = ContainerOf(head, ReadHead(*handle, head));
    if (Last == ContainerKind::Raw) {
        return IoOk;
    }
    Open open = {true, *handle, -1, 0, {}};
    int result = File->Identity(*handle, &open.AtOpen);
    if (result == IoOk) {
        result = Server->Start(path, ContainerDriver(Last), write, &open.Served, &open.Size);
    }
    if (result != IoOk) {
        File->CloseImageFile(*handle);
        return result;
    }
    Container = open;
    return IoOk;
}

// QEMU's own locks, which the server took at its start, keep every other
// QEMU and server out; the program's lock on the whole file would keep out
// its own server.
int Lock(int64_t handle, bool exclusive) {
    return IsContainer(handle) ? IoOk : File->Lock(handle, exclusive);
}

// A container is told by its image file's device and number, with the
// disk's size and the file's times as at the open: the server's own
// metadata writes move those times, and while it holds QEMU's write lock
// no other program may write the file.
int Identity(int64_t handle, ImageFileIdentity* identity) {
    int result = File->Identity(handle, identity);
    if (result == IoOk && IsContainer(handle)) {
        identity->Size = static_cast<int64_t>(Container.Size);
        identity->ModifyTime = Container.AtOpen.ModifyTime;
        identity->ChangeTime = Container.AtOpen.ChangeTime;
    }
    return result;
}

int ReadAt(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done) {
    if (!IsContainer(handle)) {
        return File->ReadAt(handle, offset, dest, count, done);
    }
    *done = 0;
    if (offset >= Container.Size) {
        return IoOk;
    }
    if (count > Container.Size - offset) {
        count = static_cast<uint32_t>(Container.Size - offset);
    }
    int result = Server->ReadAt(Container.Served, offset, dest, count);
    *done = result == IoOk ? count : 0;
    return result;
}

int WriteAt(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count,
            uint32_t* done) {
    if (!IsContainer(handle)) {
        return File->WriteAt(handle, offset, source, count, done);
    }
    *done = 0;
    if (offset > Container.Size || count > Container.Size - offset) {
        return IoWriteFault;
    }
    int result = Server->WriteAt(Container.Served, offset, source, count);
    *done = result == IoOk ? count : 0;
    return result;
}

int Sync(int64_t handle) {
    return IsContainer(handle) ? Server->Flush(Container.Served) : File->Sync(handle);
}

int CloseImageFile(int64_t handle) {
    if (!IsContainer(handle)) {
        return File->CloseImageFile(handle);
    }
    int stopped = Server->Stop(Container.Served);
    Container.Used = false;
    int closed = File->CloseImageFile(handle);
    return stopped != IoOk ? stopped : closed;
}

void HoldFolder(const char* path, FileSlot* folder) {
    File->HoldFolder(path, folder);
}

void ReleaseFolder(FileSlot* folder) {
    File->ReleaseFolder(folder);
}

int WriteError(const char* path) {
    return File->WriteError(path);
}

int PathIdentity(const char* path, ImageFileIdentity* identity) {
    return File->PathIdentity(path, identity);
}

int CreateCopy(const FileSlot* beside, char* temp, int64_t* handle) {
    return File->CreateCopy(beside, temp, handle);
}

int OwnCopy(int64_t copy, int64_t image) {
    return File->OwnCopy(copy, image);
}

int StampCopy(int64_t copy, FileStamp stamp) {
    return File->StampCopy(copy, stamp);
}

int NameCopy(const FileSlot* beside, const char* temp, const char* path) {
    return File->NameCopy(beside, temp, path);
}

void RemoveTemp(const FileSlot* beside, const char* temp) {
    File->RemoveTemp(beside, temp);
}

int FlushFolder(const FileSlot* beside) {
    return File->FlushFolder(beside);
}

const ImageFilePort Port = {OpenImage,      Lock,         HoldFolder, ReleaseFolder, WriteError,
                            Identity,       PathIdentity, ReadAt,     WriteAt,       Sync,
                            CloseImageFile, CreateCopy,   OwnCopy,    StampCopy,     NameCopy,
                            RemoveTemp,     FlushFolder};

}  // namespace

const ImageFilePort* ContainerImageFile(const ImageFilePort* file, const DiskServerPort* server) {
    if (server == nullptr) {
        return file;
    }
    File = file;
    Server = server;
    return &Port;
}

ContainerKind OpenedContainer() {
    return Last;
}

const char* OpenedFormatName(bool fixedVhd) {
    return Last != ContainerKind::Raw ? ContainerName(Last) : fixedVhd ? "VHD" : "raw";
}
