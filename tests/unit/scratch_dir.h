// The common ground of the unit tests that touch files: each test runs in a
// fresh temporary directory from the program's starting state
// (support::StateTest); helpers for files, stamps and byte-exact comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "sample_dist.h"
#include "setup_state.h"
#include "support/fake_console.h"
#include "support/fake_files.h"
#include "support/same_bytes.h"
#include "support/sample_screens.h"
#include "support/show_bytes.h"
#include "support/snapshot.h"
#include "support/state_test.h"
#include "support/unprivileged.h"
#include "words/io_errors.h"

namespace unit {

// Control and non-ASCII bytes spelled out, a line break after each LF, so
// that transcripts read well.
inline std::string Visible(const std::string& bytes) {
    return support::ShowBytes(bytes, true);
}

// EXPECT_PRED_FORMAT2(unit::SameBytes, actual, expected): names the first
// differing offset and shows both sides around it.
inline ::testing::AssertionResult SameBytes(const char* actualExpr, const char* expectedExpr,
                                            const std::string& actual,
                                            const std::string& expected) {
    return support::SameBytesAs(actualExpr, expectedExpr, actual, expected);
}

inline std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::string ReadText(const std::string& path) {
    return Text(sample::ReadWholeFile(path));
}

struct Stamp {
    int64_t Seconds = -1;
    int64_t Nanoseconds = -1;
    bool operator==(const Stamp&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Stamp& s) {
    return out << s.Seconds << "." << s.Nanoseconds;
}

inline Stamp MTime(const std::string& path) {
    Stamp s;
    sample::GetFileTime(path, s.Seconds, s.Nanoseconds);
    return s;
}

// A stamp long past with a nanosecond part (in whole units of the system's
// file times), different for each `n`.
inline Stamp OldStamp(int n) {
    int64_t nsec = 100000001LL + 1000003LL * n;
    return {900000000 + 7919LL * n, nsec - nsec % sample::StampUnitNs()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      Stamp stamp = OldStamp(0)) {
    ASSERT_TRUE(sample::WriteFileWithTime(path, bytes, stamp.Seconds, stamp.Nanoseconds)) << path;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The 66 bytes of a directory field: the length of `text`, `text`, then
// `after` and zeros.
inline std::string Field(const std::string& text, const std::string& after = "") {
    std::string field(1, static_cast<char>(text.size()));
    field += text + after;
    field.resize(sample::FieldSize, '\0');
    return field;
}

// The screens, spelled once for unit and end-to-end tests.
using support::ClearScreen;
using support::DiagnosticLine;
using support::DiagnosticLineFor;
using support::DiagnosticsFor;

// The event the file layer logs for the read of an executable's tail
// window: its 2048 bytes asked for at TailBase, as many as the file holds
// got.
inline std::string WindowRead(const std::string& name, const sample::ExecutableSpec& spec) {
    constexpr int64_t kWindow = 2048;
    const int64_t base = sample::TailBase(spec.Size);
    const int64_t got = std::min<int64_t>(kWindow, int64_t{spec.Size} - base);
    return "read " + name + " @" + std::to_string(base) + " " + std::to_string(got) + "/" +
           std::to_string(kWindow) + "\n";
}

class ScratchDirTest : public support::StateTest {
  protected:
    void SetUp() override {
        std::random_device seed;
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && dir_.empty(); attempt++) {
            std::filesystem::path dir = base / ("orvexset-unit-" + std::to_string(seed()));
            std::error_code error;
            if (std::filesystem::create_directory(dir, error)) {
                dir_ = dir.string();
            }
        }
        ASSERT_FALSE(dir_.empty()) << "no scratch directory in " << base;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        support::StateTest::SetUp();
    }

    void TearDown() override {
        support::StateTest::TearDown();
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& Dir() const { return dir_; }

    // Closes what a fatal end left open and makes read-only files writable
    // (Windows removes neither), then removes everything in the directory and
    // makes it current again.
    void EmptyDir() const {
        fake::ResetFiles();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
            if (!entry.is_symlink(ignored)) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::current_path(dir_);
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove_all(entry.path());
        }
    }

  private:
    std::string dir_;
    std::filesystem::path old_;
};

// Opens `name` (in `subdir` when that is not null) through `files` for
// patching and reads the whole (small) file; "" when the open fails, with
// *result its error.
inline std::string OpenAndRead(const FileOps* files, const char* subdir, const char* name,
                               int* result) {
    FileSlot slot{};
    *result = files->OpenExisting(&slot, subdir, name);
    if (*result != IoOk) {
        EXPECT_FALSE(slot.Open);
        return "";
    }
    EXPECT_TRUE(slot.Open);
    uint8_t buffer[256];
    int got = 0;
    EXPECT_EQ(files->ReadBlock(&slot, buffer, sizeof buffer, &got), IoOk);
    EXPECT_EQ(files->Close(&slot), IoOk);
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
}

}  // namespace unit
