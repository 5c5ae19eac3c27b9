// Another program that holds a lock on a file, as an emulator holds one on
// its disk image: opens FILE for reading and writing, shared as such a
// program shares it, locks one byte of it at OFFSET with LockFileEx, says
// "held" on standard output, and keeps the lock until its input ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: orvexset_hold_lock FILE OFFSET\n", stderr);
        return 2;
    }
    HANDLE h =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        std::fprintf(stderr, "cannot lock %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(h);
    return 0;
}
