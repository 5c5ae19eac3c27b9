// Where a signal is sent during a change with backups, as strace's inject
// words: before the signals are held nothing may change; from the first
// write of a backup on, the change must be made whole. A plain file's
// backup is written unnamed where the system allows, so the removal of a
// temporary is met only beside an image.
#pragma once

namespace support {

struct BackupSignalPoint {
    const char* Inject;
    bool Changed;
    bool OnlyBesideAnImage = false;
};

inline constexpr BackupSignalPoint kBackupSignalPoints[] = {
    {"getdents64:signal=INT:when=1", false}, {"pwrite64:signal=INT:when=1", true},
    {"pwrite64:signal=INT:when=4", true},    {"fsync:signal=INT:when=1", true},
    {"fsync:signal=INT:when=3", true},       {"linkat:signal=INT:when=1", true},
    {"linkat:signal=INT:when=4", true},      {"unlinkat:signal=INT:when=2", true, true},
};

}  // namespace support
