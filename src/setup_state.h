// The program-wide state record and the small types it is made of.
// Every procedure of the program works on the one `Setup` record.
#pragma once

#include <cstdint>

// A length-prefixed text: one length byte L, then the characters. As the
// format directory field of an executable it fills exactly 66 bytes.
constexpr int DirFieldSize = 66;
constexpr int DirMaxLength = DirFieldSize - 1;

struct DirString {
    uint8_t Bytes[DirFieldSize];
};

// The edit buffer for a typed directory: a length byte and up to 255
// characters; only its first 66 bytes ever reach a file.
constexpr int EditBufferSize = 256;

struct EditString {
    uint8_t Bytes[EditBufferSize];
};

// A file's time of last change, carried unchanged from the moment the file
// is opened to the moment it is closed. On POSIX it is the modification
// time to the nanosecond.
struct FileStamp {
    int64_t Seconds;
    int64_t Nanoseconds;
};

// An open (or closed) file of the engine. The handle belongs to the file
// layer; the stamp is taken when the file is opened, before anything is
// written, because the system renews it at each write.
struct FileSlot {
    int64_t Handle;
    bool Open;
    uint32_t Position;
    FileStamp OpenStamp;
    bool StampSet;
    FileStamp KeptStamp;
};

constexpr int PatchBufferSize = 32768;

struct SetupState {
    uint8_t PatchBuffer[PatchBufferSize];
    uint16_t BytesRead;

    FileSlot TexFile;     // tex.exe or tex.poo
    FileSlot IniTexFile;  // initex.exe or nohelp.poo
    const char* CurrentFileName;

    ::FileStamp TexStamp;
    ::FileStamp IniStamp;
    ::FileStamp FileStamp;

    DirString TexDir;
    DirString IniTexDir;
    EditString NewDir;

    uint8_t NewDrive;
    uint8_t Key;
    uint16_t PoolsDone;

    int32_t TailBase;
    uint16_t BannerPos;
    uint16_t SpacingPos;
    uint16_t InputsPos;
    uint16_t FontsPos;
};

extern SetupState Setup;
