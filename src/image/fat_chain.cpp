// A file's cluster chain: walked with a loop's watch, and checked against
// the file's size and the runs kept at its check.
#include "image/fat_internal.h"

namespace fat_detail {

// Puts a walk on `first` with Count 1, as the first cluster is counted before any step is made. On
// an error *walk is left unset, so callers must not use it then.
ImageError StartWalk(const FatVolume* volume, uint32_t first, ChainWalk* walk) {
    if (!ClusterInRange(volume, first)) {
        return ImageError::ClusterOutOfRange;
    }
    *walk = ChainWalk{first, 1, first, 1, 0};
    return ImageError::Ok;
}

// Moves to the next cluster; *end when the chain ends at this one.
ImageError StepWalk(FatVolume* volume, ChainWalk* walk, bool* end) {
    uint32_t next;
    Link link;
    ImageError error = FollowLink(volume, walk->Cluster, &next, &link);
    if (error != ImageError::Ok) {
        return error;
    }
    *end = false;
    // At the chain's end and on an error the walk is not moved: walk->Cluster is still the last
    // cluster reached, which FatCheckChainRuns and FatChainEnd give back.
    switch (link) {
        case Link::End:
            *end = true;
            return ImageError::Ok;
        case Link::Free:
            return ImageError::FreeCluster;
        case Link::Bad:
            return ImageError::BadCluster;
        case Link::OutOfRange:
            return ImageError::ClusterOutOfRange;
        case Link::Next:
            break;
    }
    // A loop is found without a list of the clusters seen: each next cluster is compared with one
    // saved earlier. The count is a second stop, since a chain longer than the volume has clusters
    // must repeat one.
    if (next == walk->Saved || walk->Count >= volume->ClusterCount) {
        return ImageError::ChainLoops;
    }
    walk->Cluster = next;
    walk->Count++;
    // The saved cluster moves up at counts 2, 4, 8 and so on, so it comes to lie inside the loop,
    // with a gap to the next save long enough to go all the way round.
    if (++walk->Steps == walk->Power) {
        walk->Saved = next;
        walk->Power *= 2;
        walk->Steps = 0;
    }
    return ImageError::Ok;
}

// Data clusters are numbered from 2: with clusters of 2048 bytes, cluster 5 lies 3 * 2048 = 6144
// bytes into the data area. A cluster below 2 would wrap round, so it must be checked before.
uint64_t ClusterOffset(const FatVolume* volume, uint32_t cluster) {
    return volume->Base + volume->DataOffset +
           static_cast<uint64_t>(cluster - 2) * volume->ClusterBytes;
}

}  // namespace fat_detail

using namespace fat_detail;

namespace {

// Adds the next cluster of a chain to its runs.
void KeepCluster(FatChainRuns* runs, uint32_t cluster) {
    // A cluster right after the last run lengthens it: 5, 6, 7, 9 is kept as {5, 3} and {9, 1}.
    if (runs->Count > 0 &&
        runs->Runs[runs->Count - 1].First + runs->Runs[runs->Count - 1].Count == cluster) {
        runs->Runs[runs->Count - 1].Count++;
    } else if (runs->Count < FatMaxRuns) {
        runs->Runs[runs->Count++] = FatRun{cluster, 1};
    } else {
        // From here on the runs no longer describe the whole chain.
        runs->Complete = false;
    }
}

// Whether the next cluster of a chain is the one its kept runs have at
// (*run, *step), moving on.
bool AsKept(const FatChainRuns* runs, int* run, uint32_t* step, uint32_t cluster) {
    if (*run >= runs->Count || runs->Runs[*run].First + *step != cluster) {
        return false;
    }
    if (++*step == runs->Runs[*run].Count) {
        ++*run;
        *step = 0;
    }
    return true;
}

}  // namespace

ImageError FatCheckChainEnd(FatVolume* volume, const FatEntry* file, uint32_t* last) {
    return FatCheckChainRuns(volume, file, last, nullptr);
}

// Walks the chain once, comparing it with the size and with file->Runs where there are any, and
// fills `runs` on the way when it is not null. *last is 0 unless the chain is right, and also for
// an empty file without clusters.
ImageError FatCheckChainRuns(FatVolume* volume, const FatEntry* file, uint32_t* last,
                             FatChainRuns* runs) {
    *last = 0;
    if (runs != nullptr) {
        runs->Count = 0;
        runs->Complete = true;
    }
    int keptRun = 0;
    uint32_t keptStep = 0;
    // Rounded up, in 64 bits so that a size near 4 GB does not overflow: with clusters of 1024
    // bytes, 1024 bytes need 1 cluster and 1025 need 2.
    uint64_t needed =
        (static_cast<uint64_t>(file->Size) + volume->ClusterBytes - 1) / volume->ClusterBytes;
    if (file->FirstCluster == 0) {
        return needed == 0 ? ImageError::Ok : ImageError::ChainShorter;
    }
    ChainWalk walk;
    ImageError error = StartWalk(volume, file->FirstCluster, &walk);
    for (bool end = false; error == ImageError::Ok && !end;) {
        if (walk.Count <= needed && runs != nullptr) {
            KeepCluster(runs, walk.Cluster);
        }
        if (walk.Count <= needed && file->Runs != nullptr &&
            !AsKept(file->Runs, &keptRun, &keptStep, walk.Cluster)) {
            return ImageError::ChainChanged;
        }
        // With 3 clusters needed and the chain 5, 6, 7, 5, the fourth is met before StepWalk sees
        // the loop; walking the first 3 again finds 5 among them.
        if (walk.Count > needed) {
            // One cluster past what the size needs: a loop when it is one
            // of those before it, else a chain that runs on.
            return FatChainReaches(volume, file->FirstCluster, static_cast<uint32_t>(needed),
                                   walk.Cluster)
                       ? ImageError::ChainLoops
                       : ImageError::ChainLonger;
        }
        error = StepWalk(volume, &walk, &end);
    }
    if (error != ImageError::Ok) {
        return error;
    }
    if (walk.Count < needed) {
        return ImageError::ChainShorter;
    }
    *last = walk.Cluster;
    return ImageError::Ok;
}

ImageError FatCheckChain(FatVolume* volume, const FatEntry* file) {
    uint32_t last;
    return FatCheckChainEnd(volume, file, &last);
}

// Whether `cluster` is among the first `limit` clusters of the chain. A chain that breaks off
// before it counts as not reaching it.
bool FatChainReaches(FatVolume* volume, uint32_t first, uint32_t limit, uint32_t cluster) {
    ChainWalk walk;
    if (limit == 0 || StartWalk(volume, first, &walk) != ImageError::Ok) {
        return false;
    }
    for (;;) {
        if (walk.Cluster == cluster) {
            return true;
        }
        bool end;
        if (walk.Count >= limit || StepWalk(volume, &walk, &end) != ImageError::Ok || end) {
            return false;
        }
    }
}

// The chain's last cluster, or 0, which is no data cluster's number, when the chain is broken,
// loops or runs past `limit`.
uint32_t FatChainEnd(FatVolume* volume, uint32_t first, uint32_t limit) {
    ChainWalk walk;
    if (StartWalk(volume, first, &walk) != ImageError::Ok) {
        return 0;
    }
    for (;;) {
        bool end;
        if (StepWalk(volume, &walk, &end) != ImageError::Ok) {
            return 0;
        }
        if (end) {
            return walk.Cluster;
        }
        if (walk.Count > limit) {
            return 0;
        }
    }
}
