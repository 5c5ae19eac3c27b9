/*
 * Works out, byte for byte, what a run may leave of a generated distribution. A Distribution
 * generates its files and keeps a snapshot of them; wanted states are copies of that snapshot with
 * bytes overwritten, and a later check compares them with the files as they then are. Tests must
 * arrange the files first, snapshot them, and only then run the program, since later edits count
 * as the run's.
 */
#include "distribution_check.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "harness.h"

#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

namespace e2e {

ByteRange FieldRange(const sample::ExecutableSpec& spec) {
    size_t at = sample::FieldOffset(spec);
    return {at, at + sample::FieldSize};
}

ByteRange PoolPatchRange(const sample::PoolSpec& spec) {
    size_t at = static_cast<size_t>(spec.InputsDriveOffset);
    return {at, at + 20};
}

// The length byte counts `text` alone, so `tail` stands for bytes beyond the counted string: "AB"
// with tail "C" gives 2, 'A', 'B', 'C', then zeros.
std::vector<uint8_t> FieldBytes(const std::string& text, const std::string& tail) {
    std::vector<uint8_t> field(sample::FieldSize, 0);
    field[0] = static_cast<uint8_t>(text.size());
    std::string body = text + tail;
    for (size_t i = 0; i < body.size() && i + 1 < field.size(); i++) {
        field[i + 1] = static_cast<uint8_t>(body[i]);
    }
    return field;
}

std::vector<uint8_t> Slice(const FileState& file, size_t offset, size_t count) {
    // Keeps the start from passing the clamped end below. A range that merely runs over is
    // shortened: offset 8, count 5 in a 10-byte file gives bytes 8 and 9.
    if (offset >= file.Bytes.size()) {
        return {};
    }
    size_t end = std::min(file.Bytes.size(), offset + count);
    return std::vector<uint8_t>(file.Bytes.begin() + static_cast<long>(offset),
                                file.Bytes.begin() + static_cast<long>(end));
}

bool Distribution::Remake(const sample::DistributionSpec& spec) {
    spec_ = spec;
    made_ = false;
    if (dir_.Path().empty()) {
        return false;
    }
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception; the result rests on MakeOver.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path(), error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
    return MakeOver(spec);
}

bool Distribution::MakeOver(const sample::DistributionSpec& spec) {
    spec_ = spec;
    made_ = !dir_.Path().empty() && sample::MakeDistribution(dir_.Path(), spec_);
    // Taken even when making failed, so Made() has to be asked before the snapshot is relied on.
    Snap();
    return made_;
}

Files Distribution::Saved(const std::string& text) const {
    Files want = BeforeFiles();
    std::vector<uint8_t> field = FieldBytes(text);
    for (auto [file, exe] :
         {std::pair{sample::TexExe, &spec_.Tex}, std::pair{sample::IniTexExe, &spec_.IniTex}}) {
        // The whole field is replaced, so leftovers of a longer old text are expected to become
        // zeros.
        std::copy(field.begin(), field.end(),
                  want[file].Bytes.begin() + static_cast<long>(sample::FieldOffset(*exe)));
    }
    return want;
}

Files Distribution::Moved(char letter) const {
    Files want = BeforeFiles();
    const uint8_t l = static_cast<uint8_t>(letter);
    for (auto [file, pool] : {std::pair{sample::TexPool, &spec_.TexPool},
                              std::pair{sample::NoHelpPool, &spec_.NoHelpPool}}) {
        want[file].Bytes.at(static_cast<size_t>(pool->InputsDriveOffset)) = l;
        want[file].Bytes.at(static_cast<size_t>(sample::FontsDriveOffset(*pool))) = l;
    }
    // Skips the length byte: one letter replaces another, so the stored length still holds.
    want[sample::TexExe].Bytes.at(sample::FieldOffset(spec_.Tex) + 1) = l;
    want[sample::IniTexExe].Bytes.at(sample::FieldOffset(spec_.IniTex) + 1) = l;
    return want;
}

::testing::AssertionResult Distribution::Holds(const Files& want) const {
    // `want` needs four entries in the snapshot's order, as BeforeFiles gives them.
    Snapshot now = Now();
    for (int i = 0; i < 4; i++) {
        ::testing::AssertionResult same = Unchanged(want[static_cast<size_t>(i)], now.Files[i]);
        if (!same) {
            return ::testing::AssertionFailure() << now.Paths[i] << ": " << same.message();
        }
    }
    return ::testing::AssertionSuccess();
}

void OtherUsersFilesTest::SetUp() {
    E2E_SKIP_UNDER_WINE("file owners are POSIX's; and wine runs only for the owner of its prefix");
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the program as another user";
    }
    DistributionTest::SetUp();
    // Only the scratch directory and its files: never a directory above it.
    ASSERT_EQ(chmod(d_.Dir().c_str(), 0777), 0);
    for (const std::string& p : d_.Before().Paths) {
        ASSERT_EQ(chmod(p.c_str(), 0666), 0) << p;
    }
    // Makes the new modes part of the state before the run.
    d_.Snap();
}

void OtherUsersFilesTest::GiveToOtherUser() {
    for (const std::string& p : d_.Before().Paths) {
        ASSERT_EQ(chown(p.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0) << p;
    }
    d_.Snap();
}

#if defined(FS_IOC_GETFLAGS) && defined(FS_IOC_SETFLAGS) && defined(FS_APPEND_FL)
bool SetAppendOnly(const std::string& path, bool on) {
    // Read-only, because Linux refuses a plain write open of an append-only file, which would
    // prevent clearing the flag.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so the file's other attributes survive.
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}
#else
bool SetAppendOnly(const std::string&, bool) {
    return false;
}
#endif

std::vector<std::string> Entries(const Distribution& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.Dir())) {
        names.push_back(std::filesystem::relative(e.path(), d.Dir()).string());
    }
    // Directory iteration has no fixed order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<int64_t, int64_t>> ChangeTimes(const Distribution& d) {
    std::vector<std::pair<int64_t, int64_t>> times;
    for (int i = 0; i < 4; i++) {
        // Zeroed, so a file that cannot be examined yields {0, 0} and keeps its place in the list.
        struct stat st {};
        stat(d.PathOf(static_cast<sample::DistributionFile>(i)).c_str(), &st);
        times.push_back({st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
    }
    return times;
}

}  // namespace e2e
