// The container of a disk image: a raw image, or a fixed VHD whose footer
// is passed over; other containers and compressed files refused by name.
#include "image/fat_internal.h"

using namespace fat_detail;

namespace {

ImageError KindFromHead(const uint8_t* head) {
    if (Starts(head, "QFI\xfb", 4)) {
        return ImageError::Qcow2;
    }
    if (Starts(head, "KDMV", 4) || Starts(head, "# Disk DescriptorFile", 21)) {
        return ImageError::Vmdk;
    }
    if (Le32(head + 0x40) == 0xbeda107f) {
        return ImageError::Vdi;
    }
    if (Starts(head, "vhdxfile", 8)) {
        return ImageError::Vhdx;
    }
    if (head[0] == 0x1f && head[1] == 0x8b) {
        return ImageError::Gzip;
    }
    if (Starts(head,
               "\xfd"
               "7zXZ\0",
               6)) {
        return ImageError::Xz;
    }
    if (Starts(head, "BZh", 3) && head[3] >= '1' && head[3] <= '9') {
        return ImageError::Bzip2;
    }
    if (Starts(head, "\x28\xb5\x2f\xfd", 4)) {
        return ImageError::Zstd;
    }
    return ImageError::Ok;
}

// A VHD footer's verdict: Ok when it is none.
ImageError VhdFooter(const uint8_t* sector, bool* fixed) {
    *fixed = false;
    if (!Starts(sector, "conectix", 8)) {
        return ImageError::Ok;
    }
    uint32_t type = Be32(sector + 60);
    if (type == 2) {
        *fixed = true;
        return ImageError::Ok;
    }
    return type == 3 || type == 4 ? ImageError::DynamicVhd : ImageError::UnknownVhd;
}

}  // namespace

ImageError OpenImageContainer(const ImagePort* port, uint8_t* head, ImagePort* data,
                              bool* fixedVhd) {
    *data = *port;
    *fixedVhd = false;
    if (port->Size < 512) {
        return ImageError::TooSmall;
    }
    ImageError error = PortRead(port, 0, head, 512, nullptr);
    if (error != ImageError::Ok) {
        return error;
    }
    error = KindFromHead(head);
    bool fixed;
    if (error == ImageError::Ok) {
        // A dynamic VHD keeps a copy of its footer at its start.
        error = VhdFooter(head, &fixed);
        if (error == ImageError::Ok && fixed) {
            error = ImageError::UnknownVhd;
        }
    }
    if (error != ImageError::Ok) {
        return error;
    }
    uint8_t tail[512];
    error = PortRead(port, port->Size - 512, tail, 512, nullptr);
    if (error == ImageError::Ok) {
        error = VhdFooter(tail, &fixed);
    }
    if (error != ImageError::Ok) {
        return error;
    }
    if (fixed) {
        *fixedVhd = true;
        data->Size = port->Size - 512;
        if (data->Size < 512) {
            return ImageError::TooSmall;
        }
    }
    return ImageError::Ok;
}
