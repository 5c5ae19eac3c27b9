// The disk image containers that QEMU's block layer opens for the program:
// told from their own magic, never from a name and never by QEMU's probing,
// so that a raw image stays on the program's own file path.
#pragma once

#include <cstdint>

enum class ContainerKind : uint8_t { Raw, Qcow2, Vdi, Vmdk, Vhd, Vhdx };

// The bytes at the image file's start that tell its container (fewer when
// the file is shorter).
constexpr uint32_t ContainerHeadSize = 512;

// The container of an image file from its first `count` bytes: Raw for a
// raw image, a fixed VHD (whose footer is at its end only) or anything not
// known here, which the raw path then tells.
ContainerKind ContainerOf(const uint8_t* head, uint32_t count);

// The format's name as qemu-nbd's -f takes it ("qcow2", "vpc").
const char* ContainerDriver(ContainerKind kind);
// The format's name as the program shows it ("qcow2", "VHD"); "raw".
const char* ContainerName(ContainerKind kind);
