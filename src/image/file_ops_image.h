// The engine's files inside a FAT file system held in a disk image: a
// FileOps table over the image reader, and the run's image, opened once and
// held locked until the program ends.
#pragma once

#include <cstdint>

#include "files/file_ops.h"
#include "image/fat_image.h"
#include "setup_state.h"

struct ImageFilePort;
// The system's image file, installed at start-up as the FileOps are, and
// the plain file layer that the image's wraps: the files beside the image
// (its backups) are its.
void InstallImageFile(const ImageFilePort* port, const FileOps* plain);

// Where opening the run's image stopped.
enum class ImageStep : uint8_t { Done, File, Disk, Choose, Volume, Folder };

struct ImageStart {
    ImageStep Step;
    int Error;           // the file's I/O error (Step File), else 0
    ImageError Problem;  // the image's (Steps Disk, Volume, Folder)
};

// Opens the image file `path` (for writing, or only to look), its disk
// (partition 0: a bare file system or its only FAT partition) and the folder
// `folder` inside it ("\TEX\BIN", "/TEX/BIN", "TEX\BIN"; null or empty for
// the root). `lookOnly` false with `fallBack`: an image that cannot be
// written is opened to look, and every open for patching meets that error.
// Step Choose when the disk holds several FAT partitions and none was named.
ImageStart StartImage(const char* path, int partition, const char* folder, bool lookOnly,
                      bool fallBack);
// The disk as StartImage read it (its partitions for a listing).
const DiskImage* RunImageDisk();
// The partition number worked in (0 for a bare file system), its FAT type,
// and the folder inside it as the program names it ("\TEX\BIN").
int RunImagePartition();
FatType RunImageFatType();
const char* RunImageFolder();
// "FAT12", "FAT16", "FAT32".
const char* FatTypeName(FatType type);
// The DOS date and time of a file's directory entry, from the stamp that an
// open through ImageFiles gave the slot ("1994-03-05 12:34:56", the date and
// the time parted by `between`; DosTimeSize bytes).
constexpr int DosTimeSize = 20;
void DosTimeText(FileStamp stamp, char between, char* text);

const FileOps* ImageFiles();

// For a walk through the whole disk: works in partition `number` (0: the
// bare file system or the only partition) at its root; its file system,
// whose folders the walk lists; and the image file closed again, its lock
// let go, so that another can be started.
ImageError SwitchImagePartition(int number);
FatVolume* RunImageVolume();
void CloseImage();
