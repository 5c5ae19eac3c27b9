// One JSON document on standard output, written as it is built: the caller
// gives containers, keys and values in order; the writer puts the commas,
// the line breaks and an indentation of two blanks per level. Fixed state,
// no allocation; nesting deeper than JsonMaxDepth, a value without its key
// in an object, a key outside one, an end that does not match its start or
// a second document are faults: from there on nothing more is written, and
// JsonEnd is false.
#pragma once

#include <cstdint>

constexpr int JsonMaxDepth = 8;

// Starts a document, forgetting any before.
void JsonBegin();
// Ends it with a line feed; true when it was whole and without a fault.
bool JsonEnd();

void JsonBeginObject();
void JsonEndObject();
void JsonBeginArray();
void JsonEndArray();
// The name of the next value in an object.
void JsonKey(const char* name);

// A string of `count` bytes as text: " and \ escaped, and every byte outside
// 32..126 as \u00XX of its value, so that each byte is one character whose
// code is the byte and no control byte reaches the output.
void JsonText(const uint8_t* bytes, int count);
// JsonText of a NUL-ended text.
void JsonString(const char* text);
// The bytes as a string of two lower-case hex digits each ("433a5c").
void JsonHex(const uint8_t* bytes, int count);
void JsonNumber(int64_t value);
void JsonBool(bool value);
void JsonNull();
