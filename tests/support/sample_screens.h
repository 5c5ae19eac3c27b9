// Screen texts worked out from a generated sample's layout.
#pragma once

#include <string>

#include "sample_dist.h"
#include "support/screens.h"

namespace support {

// The diagnostic line that the check of the executable `spec` makes writes.
inline std::string DiagnosticLineFor(const sample::ExecutableSpec& spec) {
    int32_t base = sample::TailBase(spec.Size);
    return DiagnosticLine(static_cast<int>(sample::BannerOffset(spec) - base),
                          static_cast<int>(sample::SpacingOffset(spec) - base));
}

// Both executables' lines, tex.exe's first, as every change checks them.
inline std::string DiagnosticsFor(const sample::DistributionSpec& spec) {
    return DiagnosticLineFor(spec.Tex) + DiagnosticLineFor(spec.IniTex);
}

}  // namespace support
