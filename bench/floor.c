/* The floor of the work of a relocation: the system calls that moving the
 * distribution in the current directory to another drive needs, and no
 * more. Per file: open, fstat, one read of the part that holds the places
 * (the tail window of an executable, the first 30000 bytes of a pool file),
 * one write of the changed bytes, the modification time put back, fsync,
 * close. No checks beyond finding the places.
 *
 *   floor LETTER
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char buffer[30000];

/* Offset of the first occurrence of text in buffer[0 .. size-1], -1 if none. */
static long find(long size, const char *text) {
    long length = (long)strlen(text);
    for (long i = 0; i + length <= size; i++) {
        if (memcmp(buffer + i, text, (size_t)length) == 0) {
            return i;
        }
    }
    return -1;
}

/* Moves one file: an executable's 66-byte format directory field, or the
 * span of a pool file from its input area's drive letter to its font
 * area's. */
static int move(const char *name, int executable, char letter) {
    int fd = open(name, O_RDWR);
    if (fd < 0) {
        perror(name);
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror(name);
        return 1;
    }
    off_t base = 0;
    size_t want = sizeof buffer;
    if (executable) {
        base = (off_t)(st.st_size & 0xFFE00) - 1536;
        want = 2048;
    }
    ssize_t got = pread(fd, buffer, want, base);
    long first, last;
    if (executable) {
        first = find(got, ":\\TEX\\FMT\\") - 2; /* the field's length byte */
        last = first + 65;
        if (first >= 0) {
            buffer[first + 1] = (unsigned char)letter;
        }
    } else {
        first = find(got, ":\\TEX\\INPUTS\\") - 1;
        last = find(got, ":\\TEX\\FONTTFMS\\") - 1;
        if (first >= 0 && last >= 0) {
            buffer[first] = buffer[last] = (unsigned char)letter;
        }
    }
    if (got < 0 || first < 0 || last < first || last >= got) {
        fprintf(stderr, "floor: %s: the places are not found\n", name);
        return 1;
    }
    size_t count = (size_t)(last - first + 1);
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (pwrite(fd, buffer + first, count, base + first) != (ssize_t)count ||
        futimens(fd, times) != 0 || fsync(fd) != 0 || close(fd) != 0) {
        perror(name);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2 || strlen(argv[1]) != 1) {
        fprintf(stderr, "usage: floor LETTER\n");
        return 2;
    }
    char letter = argv[1][0];
    return move("tex.poo", 0, letter) | move("nohelp.poo", 0, letter) |
           move("tex.exe", 1, letter) | move("initex.exe", 1, letter);
}
