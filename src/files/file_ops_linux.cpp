// What Linux offers the file layer beyond POSIX: a backup written as an
// unnamed file and given its name only when whole, and access control
// lists, copied to a backup and compared with a file's. The POSIX file layer
// has a portable fallback for each (file_ops_posix.cpp) where this file is
// not built.
#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_ops_posix.h"
#include "words/io_errors.h"

namespace system_files {

int CreateUnnamed(int folder, int* fd) {
#ifdef O_TMPFILE
    *fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, 0600);
    if (*fd >= 0) {
        return IoOk;
    }
    // A file system without unnamed files: the named temporary instead.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
        return NotSupportedHere;
    }
    return ErrorNumber(errno);
#else
    (void)folder;
    *fd = -1;
    return NotSupportedHere;
#endif
}

// Root may link an open file by itself; anyone else through its name under
// /proc. Either way the name is given to the very file written.
int NameUnnamed(int fd, int folder, const char* entry) {
    if (linkat(fd, "", folder, entry, AT_EMPTY_PATH) == 0) {
        return IoOk;
    }
    if (errno == EEXIST) {
        return IoFileExists;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, folder, entry, AT_SYMLINK_FOLLOW) == 0) {
        return IoOk;
    }
    if (errno == EEXIST) {
        return IoFileExists;
    }
    return errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP ? NotSupportedHere
                                                                    : ErrorNumber(errno);
}

// A file system that keeps no ACLs gives every file the one its mode makes.
bool Unsupported() {
    return errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS;
}

int KeepAcl(int original, int copy, bool groupKept, mode_t mode) {
    acl_t acl = groupKept && original >= 0 ? acl_get_fd(original) : acl_from_mode(mode);
    if (acl == nullptr) {
        return Unsupported() ? IoOk : ErrorNumber(errno);
    }
    // Setting the whole list also takes away what a folder's default ACL
    // gave the new file.
    int result = acl_set_fd(copy, acl) == 0 || Unsupported() ? IoOk : ErrorNumber(errno);
    acl_free(acl);
    return result;
}

// 1 when the file has entries beyond its mode, 0 when not (or the file
// system has no ACLs), -1 on failure.
int Extended(int fd) {
    int extended = acl_extended_fd(fd);
    return extended < 0 && Unsupported() ? 0 : extended;
}

// `acl` as a chmod to `mode` leaves it: the owner's and others' entries,
// and the mask (or without one the group's entry), from the mode.
bool ApplyMode(acl_t acl, mode_t mode) {
    bool masked = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        masked = masked || (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK);
    }
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) {
            return false;
        }
        int shift = -1;
        if (tag == ACL_USER_OBJ) {
            shift = 6;
        } else if (tag == ACL_MASK || (tag == ACL_GROUP_OBJ && !masked)) {
            shift = 3;
        } else if (tag == ACL_OTHER) {
            shift = 0;
        }
        if (shift < 0) {
            continue;
        }
        const mode_t bits = (mode >> shift) & 07;
        acl_clear_perms(perms);
        if ((bits & 04) != 0) {
            acl_add_perm(perms, ACL_READ);
        }
        if ((bits & 02) != 0) {
            acl_add_perm(perms, ACL_WRITE);
        }
        if ((bits & 01) != 0) {
            acl_add_perm(perms, ACL_EXECUTE);
        }
        if (acl_set_permset(entry, perms) != 0) {
            return false;
        }
    }
    return true;
}

BackupTrust AclTrust(int live, int backup, mode_t backupMode) {
    const int backupExtended = Extended(backup);
    const int liveExtended = Extended(live);
    if (backupExtended < 0 || liveExtended < 0) {
        return BackupTrust::WiderAccess;
    }
    if (backupExtended == 0) {
        // The mode was weighed already; against a file whose group bits are
        // an ACL's mask it is trusted only as the owner's alone.
        return liveExtended == 0 || (backupMode & 077) == 0 ? BackupTrust::Trusted
                                                            : BackupTrust::WiderAccess;
    }
    // The file's ACL as the backup's mode (no wider: weighed already) would
    // leave it must be the backup's own.
    acl_t a = acl_get_fd(live);
    acl_t b = acl_get_fd(backup);
    const bool same =
        a != nullptr && b != nullptr && ApplyMode(a, backupMode) && acl_cmp(a, b) == 0;
    if (a != nullptr) {
        acl_free(a);
    }
    if (b != nullptr) {
        acl_free(b);
    }
    return same ? BackupTrust::Trusted : BackupTrust::WiderAccess;
}

}  // namespace system_files
