// The Windows program serves no disk image container: the raw path refuses
// them with the conversion advice.
#include "image/disk_server.h"

const DiskServerPort* SystemDiskServer() {
    return nullptr;
}
