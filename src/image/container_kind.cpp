#include "image/container_kind.h"

#include <cstring>

namespace {

bool Starts(const uint8_t* bytes, uint32_t count, const char* magic, uint32_t n) {
    return count >= n && std::memcmp(bytes, magic, n) == 0;
}

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

ContainerKind ContainerOf(const uint8_t* head, uint32_t count) {
    // qcow2 is versions 2 and 3 of the header; version 1 is another format.
    if (Starts(head, count, "QFI\xfb", 4) && count >= 8 &&
        (Be32(head + 4) == 2 || Be32(head + 4) == 3)) {
        return ContainerKind::Qcow2;
    }
    // VDI: its signature after the 64-byte text line.
    if (count >= 0x44 && Le32(head + 0x40) == 0xbeda107f) {
        return ContainerKind::Vdi;
    }
    if (Starts(head, count, "KDMV", 4) || Starts(head, count, "# Disk DescriptorFile", 21)) {
        return ContainerKind::Vmdk;
    }
    // A dynamic (3) or differencing (4) VHD keeps a copy of its footer at
    // its start; a fixed one only at its end, and is raw before it.
    if (Starts(head, count, "conectix", 8) && count >= 64 &&
        (Be32(head + 60) == 3 || Be32(head + 60) == 4)) {
        return ContainerKind::Vhd;
    }
    if (Starts(head, count, "vhdxfile", 8)) {
        return ContainerKind::Vhdx;
    }
    return ContainerKind::Raw;
}

const char* ContainerDriver(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Qcow2:
            return "qcow2";
        case ContainerKind::Vdi:
            return "vdi";
        case ContainerKind::Vmdk:
            return "vmdk";
        case ContainerKind::Vhd:
            return "vpc";
        case ContainerKind::Vhdx:
            return "vhdx";
        case ContainerKind::Raw:
            break;
    }
    return "raw";
}

const char* ContainerName(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Qcow2:
            return "qcow2";
        case ContainerKind::Vdi:
            return "VDI";
        case ContainerKind::Vmdk:
            return "VMDK";
        case ContainerKind::Vhd:
            return "VHD";
        case ContainerKind::Vhdx:
            return "VHDX";
        case ContainerKind::Raw:
            break;
    }
    return "raw";
}
