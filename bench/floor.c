/* The floor of the work of a relocation: the system calls that a sound
 * move of the distribution in the current directory to another drive needs,
 * and no more; 13 a file. Every file is checked before any is written:
 *
 *   look up its name (not following a link), open it, its identity (the
 *   file the name led to, a regular file), lock it (held to its close),
 *   read its window (the tail of an executable, the head of a pool file).
 *
 * Then file by file, at its write:
 *
 *   its name looked up again (still the file checked, unchanged), the patch
 *   place read again (still the bytes checked), write the changed bytes, its
 *   identity after the write (the same file, the same size), set its
 *   modification time back, flush, its identity after the flush (the time
 *   as set: no other write came between), close.
 *
 * It finds the places as the program does, so that its result can be
 * compared with the program's byte for byte, but checks no landmarks.
 *
 *   floor LETTER
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PoolWindow = 30000, TailWindow = 2048, Files = 4 };

struct file {
    const char* name;
    int executable;
    int fd;
    struct stat checked;
    off_t base;       /* where the window starts */
    long first, last; /* the changed span, inside the window */
    unsigned char window[PoolWindow];
};

static struct file files[Files] = {
    {.name = "tex.poo"},
    {.name = "nohelp.poo"},
    {.name = "tex.exe", .executable = 1},
    {.name = "initex.exe", .executable = 1},
};

static int fail(const struct file* f, const char* what) {
    fprintf(stderr, "floor: %s: %s\n", f->name, what);
    return 1;
}

/* Offset of the first occurrence of text in the window, -1 if none. */
static long find(const struct file* f, long size, const char* text) {
    long length = (long)strlen(text);
    for (long i = 0; i + length <= size; i++) {
        if (memcmp(f->window + i, text, (size_t)length) == 0) {
            return i;
        }
    }
    return -1;
}

static int same_file(const struct stat* a, const struct stat* b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size;
}

static int unchanged(const struct stat* a, const struct stat* b) {
    return same_file(a, b) && a->st_mode == b->st_mode && a->st_uid == b->st_uid &&
           a->st_gid == b->st_gid && a->st_mtim.tv_sec == b->st_mtim.tv_sec &&
           a->st_mtim.tv_nsec == b->st_mtim.tv_nsec && a->st_ctim.tv_sec == b->st_ctim.tv_sec &&
           a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* Look up, open, identity, lock, read the window (5 calls). */
static int check(struct file* f) {
    struct stat named;
    if (fstatat(AT_FDCWD, f->name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
        return fail(f, "not a regular file");
    }
    f->fd = open(f->name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (f->fd < 0 || fstat(f->fd, &f->checked) != 0 || !unchanged(&named, &f->checked)) {
        return fail(f, "not opened as the file looked up");
    }
#ifdef F_OFD_SETLK
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
    if (fcntl(f->fd, command, &lock) != 0) {
        return fail(f, "in use by another program");
    }
    size_t want = PoolWindow;
    if (f->executable) {
        /* Sizes modulo 1 MiB, rounded down to 512, as the program takes them. */
        f->base = (off_t)(f->checked.st_size & 0xFFE00) - 1536;
        want = TailWindow;
    }
    ssize_t got = pread(f->fd, f->window, want, f->base);
    if (f->executable) {
        f->first = find(f, got, ":\\TEX\\FMT\\") - 2; /* the field's length byte */
        f->last = f->first + 65;
    } else {
        f->first = find(f, got, ":\\TEX\\INPUTS\\") - 1;
        f->last = find(f, got, ":\\TEX\\FONTTFMS\\") - 1;
    }
    if (got < 0 || f->first < 0 || f->last < f->first || f->last >= got) {
        return fail(f, "the places are not found");
    }
    return 0;
}

/* Look up again, re-read the patch place, write, identity, set the time,
 * flush, identity, close (8 calls). */
static int patch(struct file* f, char letter) {
    size_t count = (size_t)(f->last - f->first + 1);
    off_t at = f->base + f->first;
    unsigned char again[PoolWindow];
    struct stat now;
    if (fstatat(AT_FDCWD, f->name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !unchanged(&now, &f->checked)) {
        return fail(f, "changed since its check");
    }
    if (pread(f->fd, again, count, at) != (ssize_t)count ||
        memcmp(again, f->window + f->first, count) != 0) {
        return fail(f, "its bytes changed since its check");
    }
    if (f->executable) {
        f->window[f->first + 1] = (unsigned char)letter;
    } else {
        f->window[f->first] = f->window[f->last] = (unsigned char)letter;
    }
    if (pwrite(f->fd, f->window + f->first, count, at) != (ssize_t)count) {
        return fail(f, "not written");
    }
    if (fstat(f->fd, &now) != 0 || !same_file(&now, &f->checked)) {
        return fail(f, "another file after the write");
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, f->checked.st_mtim};
    if (futimens(f->fd, times) != 0 || fsync(f->fd) != 0) {
        return fail(f, "its time not set back and flushed");
    }
    if (fstat(f->fd, &now) != 0 || !same_file(&now, &f->checked) ||
        now.st_mtim.tv_sec != f->checked.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != f->checked.st_mtim.tv_nsec) {
        return fail(f, "written by another program meanwhile");
    }
    if (close(f->fd) != 0) {
        return fail(f, "not closed");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) != 1) {
        fprintf(stderr, "usage: floor LETTER\n");
        return 2;
    }
    for (int i = 0; i < Files; i++) {
        if (check(&files[i]) != 0) {
            return 1;
        }
    }
    for (int i = 0; i < Files; i++) {
        if (patch(&files[i], argv[1][0]) != 0) {
            return 1;
        }
    }
    return 0;
}
