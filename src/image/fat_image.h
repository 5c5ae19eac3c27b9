// Files inside a FAT12, FAT16 or FAT32 file system held in a disk image, as
// a stack of small layers, each over the one below: the image as a port
// (image_port.h); its container and partition table (disk_image.h, with
// gpt_table.h); the FAT volume, its chains and its files' bytes
// (fat_volume.h); its directories, long names and paths (fat_directory.h).
// Nothing here calls the system or says anything: the image's error words
// are with the program's others (ImageErrorWords, words/words.h).
#pragma once

#include "image/disk_image.h"
#include "image/fat_directory.h"
