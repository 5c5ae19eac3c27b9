// orvex-sample: writes a sample distribution into a directory, and shows what
// the patchable places of a distribution hold.
//
//   orvex-sample make DIR [--pools-in-formats] [--upper-case-names]
//                         [--exe-size BYTES] [--pool-size BYTES] [--force]
//   orvex-sample show DIR
//   orvex-sample --help
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sample_dist.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char UsageText[] =
    "usage: orvex-sample make DIR [--pools-in-formats] [--upper-case-names]\n"
    "                             [--exe-size BYTES] [--pool-size BYTES] [--force]\n"
    "       orvex-sample show DIR\n"
    "       orvex-sample --help\n";

// A usage error: the usage on standard error.
int Usage() {
    std::fputs(UsageText, stderr);
    return ExitUsage;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The entry of dir named name: exactly, else the first in byte order of the
// names that differ only in letter case (as the program looks files up).
// Empty when there is none.
std::string FindEntry(const std::string& dir, const std::string& name) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0) {
        return name;
    }
    std::string best;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string entry = e->d_name;
            if (Lower(entry) == Lower(name) && (best.empty() || entry < best)) {
                best = entry;
            }
        }
        closedir(d);
    }
    return best;
}

// First offset of key in data[0 .. size-1], 0 when absent (also at offset 0).
size_t FindKey(const std::vector<uint8_t>& data, size_t begin, size_t size,
               const std::string& key) {
    if (size < key.size()) {
        return 0;
    }
    for (size_t i = 0; i + key.size() <= size; i++) {
        if (std::memcmp(data.data() + begin + i, key.data(), key.size()) == 0) {
            return i;
        }
    }
    return 0;
}

// The modification time in UTC, to the nanosecond.
std::string TimeText(const std::string& path) {
    int64_t sec = 0, nsec = 0;
    if (!sample::GetFileTime(path, sec, nsec)) {
        return "(no time)";
    }
    time_t t = static_cast<time_t>(sec);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09lld", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<long long>(nsec));
    return text;
}

// The format directory as the program finds it: both keys in the tail
// window, the field right after the spacing key.
std::string ExecutableSummary(const std::vector<uint8_t>& exe) {
    int32_t base = sample::TailBase(static_cast<uint32_t>(exe.size()));
    size_t window = 0;
    if (base >= 0 && static_cast<size_t>(base) < exe.size()) {
        window = std::min<size_t>(2048, exe.size() - static_cast<size_t>(base));
    }
    size_t from = base >= 0 ? static_cast<size_t>(base) : 0;
    size_t banner = FindKey(exe, from, window, sample::BannerKey);
    size_t spacing = FindKey(exe, from, window, sample::SpacingKey);
    char keys[64];
    std::snprintf(keys, sizeof keys, "keys %zu,%zu", banner, spacing);
    if (banner == 0 || spacing == 0 || spacing + 64 + sample::FieldSize > window) {
        return std::string("directory not found ") + keys;
    }
    std::string summary(1, '"');
    summary += sample::ReadFieldText(exe, from + spacing + 64);
    summary += "\" ";
    summary += keys;
    return summary;
}

// The two drive letters of the area strings; '?' for an area not found.
std::string PoolSummary(const std::vector<uint8_t>& pool) {
    size_t size = std::min<size_t>(pool.size(), 30000);
    size_t inputs = FindKey(pool, 0, size, sample::InputsKey);
    size_t fonts = FindKey(pool, 0, size, sample::FontsKey);
    std::string text = "drives ";
    text += inputs > 0 ? static_cast<char>(pool[inputs - 1]) : '?';
    text += ' ';
    text += fonts > 0 ? static_cast<char>(pool[fonts - 1]) : '?';
    return text;
}

int Show(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "orvex-sample: %s is not a directory\n", dir.c_str());
        return ExitFailed;
    }
    for (int f = sample::TexExe; f <= sample::NoHelpPool; f++) {
        auto file = static_cast<sample::DistributionFile>(f);
        bool isPool = file == sample::TexPool || file == sample::NoHelpPool;
        std::string name = sample::FileName(file, false);
        std::string shown;
        std::string found = FindEntry(dir, name);
        if (!found.empty()) {
            shown = found;
        } else if (isPool) {
            std::string formats = FindEntry(dir, "formats");
            if (!formats.empty()) {
                found = FindEntry(dir + "/" + formats, name);
                if (!found.empty()) {
                    shown = formats + "/" + found;
                }
            }
        }
        if (shown.empty()) {
            std::printf("%-18s not present\n", name.c_str());
            continue;
        }
        std::string path = dir + "/" + shown;
        std::vector<uint8_t> bytes = sample::ReadWholeFile(path);
        std::string summary = isPool ? PoolSummary(bytes) : ExecutableSummary(bytes);
        // Name, time, then what may be long: a line of at most 80 columns
        // for a directory of up to 15 characters.
        std::printf("%-18s %s %s\n", shown.c_str(), TimeText(path).c_str(), summary.c_str());
    }
    return ExitOk;
}

// A size in bytes: decimal digits only, at least 4096 (room for the tail
// window) and below 16 MiB.
bool ParseSize(const std::string& text, uint32_t& size) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(text);
    if (value < 4096 || value >= 16u << 20) {
        return false;
    }
    size = static_cast<uint32_t>(value);
    return true;
}

int Make(const std::string& dir, const std::vector<std::string>& options) {
    sample::DistributionSpec spec;
    bool force = false;
    for (size_t i = 0; i < options.size(); i++) {
        const std::string& option = options[i];
        uint32_t size = 0;
        if (option == "--force") {
            force = true;
        } else if (option == "--pools-in-formats") {
            spec.PoolsInFormats = true;
        } else if (option == "--upper-case-names") {
            spec.UpperCaseNames = true;
        } else if (option == "--exe-size" && i + 1 < options.size() &&
                   ParseSize(options[i + 1], size)) {
            // Both executables; their keys stay at the same places in the
            // tail window, which a size that is a multiple of 512 keeps whole.
            spec.Tex.Size = spec.IniTex.Size = size;
            i++;
        } else if (option == "--pool-size" && i + 1 < options.size() &&
                   ParseSize(options[i + 1], size)) {
            spec.TexPool.MinSize = spec.NoHelpPool.MinSize = size;
            i++;
        } else {
            return Usage();
        }
    }
    // A real distribution may stand there: its files are not written over
    // unless asked.
    for (int f = sample::TexExe; f <= sample::NoHelpPool && !force; f++) {
        std::string path = sample::PathOf(dir, spec, static_cast<sample::DistributionFile>(f));
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            std::fprintf(stderr, "orvex-sample: %s is there already; --force writes over it\n",
                         path.c_str());
            return ExitFailed;
        }
    }
    if (!sample::MakeDistribution(dir, spec)) {
        std::fprintf(stderr, "orvex-sample: cannot write the distribution into %s\n", dir.c_str());
        return ExitFailed;
    }
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(UsageText, stdout);
        return std::fflush(stdout) == 0 ? ExitOk : ExitFailed;
    }
    if (argc < 3) {
        return Usage();
    }
    std::string command = argv[1];
    std::string dir = argv[2];
    std::vector<std::string> options(argv + 3, argv + argc);
    if (command == "make") {
        return Make(dir, options);
    }
    if (command == "show" && options.empty()) {
        return Show(dir);
    }
    return Usage();
}
