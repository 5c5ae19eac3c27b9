// The system's image file as one table, made of the calls of the system's
// image file that is built (image_file_calls.h).
#include "image/image_file.h"

#include "image/image_file_calls.h"

namespace {

using namespace image_file_calls;

const ImageFilePort Port = {Open,           Lock,         HoldFolder, ReleaseFolder, WriteError,
                            Identity,       PathIdentity, ReadAt,     WriteAt,       Sync,
                            CloseImageFile, CreateCopy,   OwnCopy,    StampCopy,     NameCopy,
                            RemoveTemp,     FlushFolder};

}  // namespace

const ImageFilePort* SystemImageFile() {
    return &Port;
}
