// The user (and group) that tests run the program or a child as when they
// need someone other than root and other than a file's owner.
#pragma once

namespace support {

constexpr int kUnprivilegedUid = 65534;
constexpr int kUnprivilegedGid = 65534;

}  // namespace support
