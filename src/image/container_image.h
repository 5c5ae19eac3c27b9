// The image file as the image file layer sees it, with the disk image
// containers (qcow2, VDI, VMDK, dynamic and differencing VHD, VHDX) opened
// through a disk server: the container's disk is read and written at
// offsets as a raw image file is, so everything above (the FAT reader, the
// checks, the re-check, the put-back and the backups) is the raw path's. A
// raw image (a fixed VHD too) goes straight to the system's image file.
#pragma once

#include "image/container_kind.h"
#include "image/disk_server.h"
#include "image/image_file.h"

// The system's image file with the containers served by `server`; `file`
// itself where there is no server.
const ImageFilePort* ContainerImageFile(const ImageFilePort* file, const DiskServerPort* server);

// The container of the image file opened last (Raw for none), told even
// when its server refused it.
ContainerKind OpenedContainer();

// The name of the image's format as the program shows it: the container's,
// else "VHD" for a fixed VHD (`fixedVhd`, as the raw path found it), else
// "raw".
const char* OpenedFormatName(bool fixedVhd);
