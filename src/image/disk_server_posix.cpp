// qemu-nbd through libnbd: started by systemd socket activation on a
// private socket, so no kernel module, no root and no name to clean up; the
// server ends when its handle is closed (or this program's end closes its
// socket). Its standard error goes to a file of its own, read only to tell
// why it refused, never shown raw. libnbd (and what it links: TLS, XML) is
// loaded only when a container is opened, so that every other run starts
// without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "image/disk_server.h"
#include "words/io_errors.h"

namespace {

constexpr size_t PathMax = 4096;
constexpr int ServerMax = 2;
// The largest least block a server may ask for that is honoured here.
constexpr uint32_t BlockMax = 65536;

struct Server {
    nbd_handle* Handle;
    int Log;
    // The server's least block (a VHDX's sector, say): a request that does
    // not start and end on one is made of whole blocks here.
    uint32_t Block;
};

uint8_t Partial[BlockMax];

// libnbd's calls, found when the first container is opened.
struct Library {
    bool Loaded;
    decltype(&nbd_create) Create;
    decltype(&nbd_close) Close;
    decltype(&nbd_connect_systemd_socket_activation) Connect;
    decltype(&nbd_get_size) GetSize;
    decltype(&nbd_get_block_size) GetBlockSize;
    decltype(&nbd_pread) Pread;
    decltype(&nbd_pwrite) Pwrite;
    decltype(&nbd_flush) Flush;
    decltype(&nbd_shutdown) Shutdown;
};

Library Nbd;

template <typename Call>
bool Find(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(dlsym(library, name));
    return *call != nullptr;
}

// Loads libnbd once: false when it is not installed (or not whole).
bool LoadLibrary() {
    if (Nbd.Loaded) {
        return true;
    }
    void* library = dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    Library found = {};
    if (!Find(library, "nbd_create", &found.Create) || !Find(library, "nbd_close", &found.Close) ||
        !Find(library, "nbd_connect_systemd_socket_activation", &found.Connect) ||
        !Find(library, "nbd_get_size", &found.GetSize) ||
        !Find(library, "nbd_get_block_size", &found.GetBlockSize) ||
        !Find(library, "nbd_pread", &found.Pread) || !Find(library, "nbd_pwrite", &found.Pwrite) ||
        !Find(library, "nbd_flush", &found.Flush) ||
        !Find(library, "nbd_shutdown", &found.Shutdown)) {
        dlclose(library);
        return false;
    }
    found.Loaded = true;
    Nbd = found;
    return true;
}

Server Servers[ServerMax];

bool Append(char* to, size_t size, size_t* n, const char* text, size_t count) {
    if (*n + count >= size) {
        return false;
    }
    std::memcpy(to + *n, text, count);
    *n += count;
    to[*n] = 0;
    return true;
}

// qemu-nbd as a search of PATH finds it (an empty entry is the current
// folder), into `found`.
bool FindServer(char* found) {
    const char* path = getenv("PATH");
    if (path == nullptr || path[0] == 0) {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    for (const char* at = path;; at++) {
        const char* end = std::strchr(at, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
        size_t n = 0;
        found[0] = 0;
        struct stat st;
        if (Append(found, PathMax, &n, length > 0 ? at : ".", length > 0 ? length : 1) &&
            Append(found, PathMax, &n, "/qemu-nbd", 9) && stat(found, &st) == 0 &&
            S_ISREG(st.st_mode) && access(found, X_OK) == 0) {
            return true;
        }
        if (end == nullptr) {
            return false;
        }
        at = end;
    }
}

// An unnamed file in the temporary folder for the server's standard error.
int OpenLog() {
    const char* dir = getenv("TMPDIR");
    if (dir == nullptr || dir[0] != '/') {
        dir = "/tmp";
    }
#ifdef O_TMPFILE
    int unnamed = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return unnamed;
    }
#endif
    char name[PathMax];
    size_t n = 0;
    name[0] = 0;
    if (!Append(name, sizeof name, &n, dir, std::strlen(dir)) ||
        !Append(name, sizeof name, &n, "/orvexset-XXXXXX", 16)) {
        return -1;
    }
    int fd = mkstemp(name);
    if (fd >= 0) {
        unlink(name);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

// Whether the server's words say that QEMU's lock on the image is held.
bool LogTellsLock(int log) {
    char text[4096];
    ssize_t got = log >= 0 ? pread(log, text, sizeof text - 1, 0) : -1;
    if (got <= 0) {
        return false;
    }
    text[got] = 0;
    return std::strstr(text, "Failed to get") != nullptr && std::strstr(text, "lock") != nullptr;
}

Server* Of(int64_t server) {
    return server >= 0 && server < ServerMax && Servers[server].Handle != nullptr ? &Servers[server]
                                                                                  : nullptr;
}

int Start(const char* path, const char* driver, bool write, int64_t* server, uint64_t* size) {
    int slot = 0;
    while (slot < ServerMax && Servers[slot].Handle != nullptr) {
        slot++;
    }
    char exe[PathMax];
    if (slot == ServerMax) {
        return IoHardware;
    }
    if (!FindServer(exe)) {
        return IoNoImageServer;
    }
    if (!LoadLibrary()) {
        return IoNoNbdLibrary;
    }
    // A relative name is given as ./NAME, so that QEMU never takes a name
    // such as "json:{...}" or "nbd:..." for anything but a file.
    char target[PathMax];
    size_t n = 0;
    target[0] = 0;
    if ((path[0] != '/' && !Append(target, sizeof target, &n, "./", 2)) ||
        !Append(target, sizeof target, &n, path, std::strlen(path))) {
        return IoPathNotFound;
    }
    char format[] = "-f";
    char readOnly[] = "--read-only";
    char end[] = "--";
    char driverName[16];
    size_t d = 0;
    driverName[0] = 0;
    if (!Append(driverName, sizeof driverName, &d, driver, std::strlen(driver))) {
        return IoHardware;
    }
    char* argv[7];
    int a = 0;
    argv[a++] = exe;
    argv[a++] = format;
    argv[a++] = driverName;
    if (!write) {
        argv[a++] = readOnly;
    }
    argv[a++] = end;
    argv[a++] = target;
    argv[a] = nullptr;

    nbd_handle* handle = Nbd.Create();
    if (handle == nullptr) {
        return IoHardware;
    }
    int log = OpenLog();
    int saved = log >= 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved >= 0) {
        dup2(log, 2);
    }
    // The server starts with the terminal's signals blocked, and keeps them
    // so: a Ctrl-C meant for this program, which holds it while it changes
    // the image, would otherwise end the server half way through.
    sigset_t terminal;
    sigset_t before;
    sigemptyset(&terminal);
    sigaddset(&terminal, SIGINT);
    sigaddset(&terminal, SIGQUIT);
    sigaddset(&terminal, SIGHUP);
    sigprocmask(SIG_BLOCK, &terminal, &before);
    int connected = Nbd.Connect(handle, argv);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    int64_t bytes = connected == 0 ? Nbd.GetSize(handle) : -1;
    if (connected != 0 || bytes < 0) {
        // Closed first: the server has said all it will.
        Nbd.Close(handle);
        int why = LogTellsLock(log) ? IoInUse : IoServerFailed;
        if (log >= 0) {
            close(log);
        }
        return why;
    }
    int64_t block = Nbd.GetBlockSize(handle, LIBNBD_SIZE_MINIMUM);
    Servers[slot] = {handle, log,
                     block > 1 && block <= BlockMax && (block & (block - 1)) == 0
                         ? static_cast<uint32_t>(block)
                         : 1};
    *server = slot;
    *size = static_cast<uint64_t>(bytes);
    return IoOk;
}

// Reads into `dest`, or writes from `source` when that is not null, in
// whole blocks of the server's: the runs of whole blocks as they are, a
// block met in part read, changed in part and written back whole.
int Transfer(int64_t server, uint64_t offset, uint8_t* dest, const uint8_t* source,
             uint32_t count) {
    Server* s = Of(server);
    if (s == nullptr) {
        return IoBadHandle;
    }
    const uint32_t block = s->Block;
    for (uint32_t done = 0; done < count;) {
        const uint64_t at = offset + done;
        const uint32_t into = static_cast<uint32_t>(at % block);
        uint32_t n = count - done;
        int result;
        if (into == 0 && n >= block) {
            n -= n % block;
            result = source != nullptr ? Nbd.Pwrite(s->Handle, source + done, n, at, 0)
                                       : Nbd.Pread(s->Handle, dest + done, n, at, 0);
        } else {
            n = n < block - into ? n : block - into;
            result = Nbd.Pread(s->Handle, Partial, block, at - into, 0);
            if (result == 0 && source != nullptr) {
                std::memcpy(Partial + into, source + done, n);
                result = Nbd.Pwrite(s->Handle, Partial, block, at - into, 0);
            } else if (result == 0) {
                std::memcpy(dest + done, Partial + into, n);
            }
        }
        if (result != 0) {
            return IoServerLost;
        }
        done += n;
    }
    return IoOk;
}

int ReadAt(int64_t server, uint64_t offset, uint8_t* dest, uint32_t count) {
    return Transfer(server, offset, dest, nullptr, count);
}

int WriteAt(int64_t server, uint64_t offset, const uint8_t* source, uint32_t count) {
    return Transfer(server, offset, nullptr, source, count);
}

int Flush(int64_t server) {
    Server* s = Of(server);
    return s != nullptr && Nbd.Flush(s->Handle, 0) == 0 ? IoOk : IoServerLost;
}

// A clean end: the server told to disconnect, which closes the image as
// QEMU closes it, and then waited for.
int Stop(int64_t server) {
    Server* s = Of(server);
    if (s == nullptr) {
        return IoBadHandle;
    }
    int result = Nbd.Shutdown(s->Handle, 0) == 0 ? IoOk : IoServerLost;
    Nbd.Close(s->Handle);
    if (s->Log >= 0) {
        close(s->Log);
    }
    *s = {nullptr, -1, 1};
    return result;
}

const DiskServerPort Port = {Start, ReadAt, WriteAt, Flush, Stop};

}  // namespace

const DiskServerPort* SystemDiskServer() {
    return &Port;
}
