// The format directory field of an executable: a length byte and up to 65
// characters in 66 bytes. What a typed or given directory becomes, how two
// fields compare, and the field a move to another drive gives.
#pragma once

#include <cstdint>

#include "setup_state.h"

// ControlKeys: the line holds a control byte (IsControlByte), as cursor,
// editing and function keys put their escape sequences into a line typed on
// a terminal; such a line is no directory.
enum class EntryResult { Empty, ControlKeys, TooLong, Accepted };

// Trims, checks, upper-cases and completes the typed line in `dir`. Empty
// leaves the length 0; ControlKeys and TooLong zero the first 66 bytes.
EntryResult NormaliseEntry(EditString* dir);

// The length of a field's text: its length byte, at most 65. Both front
// ends show a field as its first TextLength bytes through WriteFileBytes,
// which shows the bytes a terminal would act on as "?"; the field itself
// keeps them.
int TextLength(const uint8_t* dir);

// Zeroes the first 66 bytes: an empty text.
void ZeroField(EditString* dir);

// Whether two fields have the same length byte and the same text.
bool SameLengthAndText(const uint8_t* a, const uint8_t* b);
// Whether two fields hold the same text (of at most 65 characters).
bool SameText(const uint8_t* a, const uint8_t* b);

// The field a move to drive `drive` gives: `field`'s text with `drive` in
// place of its drive letter, zeroes after it. False when the text has no
// drive letter to replace (an empty directory, or one on the current drive):
// writing the letter over its first character would break the path.
bool MoveToDrive(const uint8_t* field, uint8_t drive, DirString* moved);
