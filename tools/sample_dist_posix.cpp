// The sample files' system calls on POSIX: writing a file with a chosen
// modification time, to the nanosecond, and reading that time back.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sample_dist.h"

namespace sample {

bool WriteFileWithTime(const std::string& path, const std::vector<uint8_t>& bytes, int64_t sec,
                       int64_t nsec) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(sec);
    times[0].tv_nsec = static_cast<long>(nsec);
    times[1] = times[0];
    bool ok = futimens(fd, times) == 0;
    return close(fd) == 0 && ok;
}

bool GetFileTime(const std::string& path, int64_t& sec, int64_t& nsec) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

}  // namespace sample
