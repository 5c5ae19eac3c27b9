// The containers told from an image file's first bytes: only those that
// QEMU serves go to it, each with its own driver; anything else (a fixed
// VHD, whose footer is at its end; an old qcow; a short file) stays raw.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/container_kind.h"

namespace {

struct Head {
    const char* Name;
    std::string Bytes;
    size_t At;
    uint32_t Count;  // of the 512 head bytes given
    ContainerKind Kind;
    const char* Driver;
};

std::string Vhd(uint8_t type) {
    std::string footer("conectix", 8);
    footer.resize(64, '\0');
    footer[63] = static_cast<char>(type);
    return footer;
}

const Head Heads[] = {
    {"qcow2_v3", std::string("QFI\xfb\0\0\0\3", 8), 0, 512, ContainerKind::Qcow2, "qcow2"},
    {"qcow2_v2", std::string("QFI\xfb\0\0\0\2", 8), 0, 512, ContainerKind::Qcow2, "qcow2"},
    {"qcow_v1", std::string("QFI\xfb\0\0\0\1", 8), 0, 512, ContainerKind::Raw, "raw"},
    {"vdi", std::string("\x7f\x10\xda\xbe", 4), 0x40, 512, ContainerKind::Vdi, "vdi"},
    {"vmdk_sparse", "KDMV", 0, 512, ContainerKind::Vmdk, "vmdk"},
    {"vmdk_descriptor", "# Disk DescriptorFile\n", 0, 512, ContainerKind::Vmdk, "vmdk"},
    {"vhd_fixed", Vhd(2), 0, 512, ContainerKind::Raw, "raw"},
    {"vhd_dynamic", Vhd(3), 0, 512, ContainerKind::Vhd, "vpc"},
    {"vhd_differencing", Vhd(4), 0, 512, ContainerKind::Vhd, "vpc"},
    {"vhdx", "vhdxfile", 0, 512, ContainerKind::Vhdx, "vhdx"},
    {"short_file", "QFI", 0, 3, ContainerKind::Raw, "raw"},
    {"vdi_past_a_short_file", std::string("\x7f\x10\xda\xbe", 4), 0x40, 0x43, ContainerKind::Raw,
     "raw"},
    {"boot_sector", "\xeb\x3c\x90MSDOS5.0", 0, 512, ContainerKind::Raw, "raw"},
};

TEST(ContainerKindTest, ToldFromTheFirstBytes) {
    for (const Head& h : Heads) {
        SCOPED_TRACE(h.Name);
        uint8_t head[ContainerHeadSize] = {};
        std::memcpy(head + h.At, h.Bytes.data(), h.Bytes.size());
        const ContainerKind kind = ContainerOf(head, h.Count);
        EXPECT_EQ(static_cast<int>(kind), static_cast<int>(h.Kind));
        EXPECT_STREQ(ContainerDriver(kind), h.Driver);
    }
}

}  // namespace
