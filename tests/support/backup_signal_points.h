// Where a signal is sent during a change with backups, as strace's inject
// words: before the signals are held nothing may change; from the first
// write of a backup on, the change must be made whole.
#pragma once

namespace support {

struct BackupSignalPoint {
    const char* Inject;
    bool Changed;
};

inline constexpr BackupSignalPoint kBackupSignalPoints[] = {
    {"getdents64:signal=INT:when=1", false}, {"pwrite64:signal=INT:when=1", true},
    {"pwrite64:signal=INT:when=4", true},    {"fsync:signal=INT:when=1", true},
    {"fsync:signal=INT:when=3", true},       {"linkat:signal=INT:when=1", true},
    {"linkat:signal=INT:when=4", true},      {"utimensat:signal=INT:when=2", true},
};

}  // namespace support
