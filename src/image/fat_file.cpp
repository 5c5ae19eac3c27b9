// A file's bytes: read through its chain (or the runs kept at its check),
// mapped to extents of the image, and written there in place.
#include "image/fat_internal.h"

using namespace fat_detail;

namespace {

// Walks the file's chain to the cluster that holds `offset`; *inCluster is
// the offset's place in it.
ImageError SeekCluster(FatVolume* volume, const FatEntry* file, uint32_t offset, ChainWalk* walk,
                       uint32_t* inCluster) {
    ImageError error = StartWalk(volume, file->FirstCluster, walk);
    if (error != ImageError::Ok) {
        return error;
    }
    for (uint32_t skip = offset / volume->ClusterBytes; skip > 0; skip--) {
        bool end;
        error = StepWalk(volume, walk, &end);
        if (error != ImageError::Ok) {
            return error;
        }
        if (end) {
            return ImageError::ChainShorter;
        }
    }
    *inCluster = offset % volume->ClusterBytes;
    return ImageError::Ok;
}

// Calls `visit` for each piece of the file's bytes [offset, offset+count)
// with its image offset, in order.
template <typename Visit>
ImageError WalkRange(FatVolume* volume, const FatEntry* file, uint32_t offset, uint32_t count,
                     Visit visit) {
    if (offset > file->Size || count > file->Size - offset) {
        return ImageError::OutsideFile;
    }
    if (count == 0) {
        return ImageError::Ok;
    }
    if (file->Runs != nullptr) {
        // From the runs kept at the check: each run's rest one piece.
        const FatChainRuns* runs = file->Runs;
        uint32_t step = offset / volume->ClusterBytes;
        uint32_t within = offset % volume->ClusterBytes;
        int run = 0;
        while (run < runs->Count && step >= runs->Runs[run].Count) {
            step -= runs->Runs[run++].Count;
        }
        for (uint32_t done = 0; run < runs->Count; run++, step = 0, within = 0) {
            const uint64_t rest =
                static_cast<uint64_t>(runs->Runs[run].Count - step) * volume->ClusterBytes - within;
            const uint32_t piece = rest < count - done ? static_cast<uint32_t>(rest) : count - done;
            ImageError error =
                visit(ClusterOffset(volume, runs->Runs[run].First + step) + within, piece, done);
            if (error != ImageError::Ok) {
                return error;
            }
            done += piece;
            if (done == count) {
                return ImageError::Ok;
            }
        }
        return ImageError::ChainShorter;
    }
    ChainWalk walk;
    uint32_t inCluster;
    ImageError error = SeekCluster(volume, file, offset, &walk, &inCluster);
    if (error != ImageError::Ok) {
        return error;
    }
    uint32_t done = 0;
    for (;;) {
        uint32_t piece = volume->ClusterBytes - inCluster;
        if (piece > count - done) {
            piece = count - done;
        }
        error = visit(ClusterOffset(volume, walk.Cluster) + inCluster, piece, done);
        if (error != ImageError::Ok) {
            return error;
        }
        done += piece;
        if (done == count) {
            return ImageError::Ok;
        }
        inCluster = 0;
        bool end;
        error = StepWalk(volume, &walk, &end);
        if (error != ImageError::Ok) {
            return error;
        }
        if (end) {
            return ImageError::ChainShorter;
        }
    }
}

}  // namespace

ImageError FatReadFile(FatVolume* volume, const FatEntry* file, uint32_t offset, uint8_t* dest,
                       uint32_t count) {
    // Pieces that lie one after another in the image are read at once.
    uint64_t runAt = 0;
    uint32_t runLength = 0;
    uint32_t runDone = 0;
    ImageError error =
        WalkRange(volume, file, offset, count, [&](uint64_t at, uint32_t piece, uint32_t done) {
            if (runLength != 0 && runAt + runLength == at) {
                runLength += piece;
                return ImageError::Ok;
            }
            ImageError read = runLength == 0 ? ImageError::Ok
                                             : VolumeRead(volume, runAt, dest + runDone, runLength);
            runAt = at;
            runLength = piece;
            runDone = done;
            return read;
        });
    if (error != ImageError::Ok || runLength == 0) {
        return error;
    }
    return VolumeRead(volume, runAt, dest + runDone, runLength);
}

ImageError FatMapRange(FatVolume* volume, const FatEntry* file, uint32_t offset, uint32_t count,
                       ImageExtents* extents) {
    extents->Count = 0;
    return WalkRange(volume, file, offset, count, [&](uint64_t at, uint32_t piece, uint32_t) {
        if (extents->Count > 0) {
            ImageExtent* last = &extents->Extents[extents->Count - 1];
            if (last->Offset + last->Count == at) {
                last->Count += piece;
                return ImageError::Ok;
            }
        }
        if (extents->Count == MaxImageExtents) {
            return ImageError::PatchTooScattered;
        }
        extents->Extents[extents->Count++] = ImageExtent{at, piece};
        return ImageError::Ok;
    });
}

ImageError FatWriteExtents(FatVolume* volume, const ImageExtents* extents, const uint8_t* bytes) {
    if (volume->Port.WriteAt == nullptr) {
        return ImageError::NotWritable;
    }
    uint64_t dataStart = volume->Base + volume->DataOffset;
    uint64_t dataEnd =
        dataStart + static_cast<uint64_t>(volume->ClusterCount) * volume->ClusterBytes;
    // Only cluster bytes of this file system are ever written.
    for (int i = 0; i < extents->Count; i++) {
        const ImageExtent& extent = extents->Extents[i];
        if (extent.Offset < dataStart || extent.Offset > dataEnd ||
            extent.Count > dataEnd - extent.Offset) {
            return ImageError::OutsideFile;
        }
    }
    for (int i = 0; i < extents->Count; i++) {
        const ImageExtent& extent = extents->Extents[i];
        if (volume->Port.WriteAt(volume->Port.Context, extent.Offset, bytes, extent.Count) != 0) {
            return ImageError::WriteFailed;
        }
        bytes += extent.Count;
    }
    return ImageError::Ok;
}

ImageError FatFlush(FatVolume* volume) {
    if (volume->Port.Flush == nullptr) {
        return ImageError::NotWritable;
    }
    return volume->Port.Flush(volume->Port.Context) == 0 ? ImageError::Ok : ImageError::FlushFailed;
}
