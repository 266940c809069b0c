// Record framing of return files, shared by every reader and writer.
//
// A return file is a 41-byte header record, a stream of records each framed
// as a u16 total length (the two length bytes included) followed by a body
// whose first byte is the record type, an end record, and a zero trailer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollfwd {

constexpr uint8_t kHeaderType = 'H';
constexpr uint8_t kFormType = 'F';
constexpr uint8_t kDataType = 'D';
constexpr uint8_t kEndType = 'S';

constexpr size_t kLengthFieldSize = 2;
constexpr size_t kHeaderRecordSize = 41;
constexpr size_t kCreatorStampOffset = 3;
constexpr size_t kCreatorStampSize = 8;
constexpr char kCreatorStamp[] = "ROLLFWD1";

constexpr size_t kFormEntrySize = 38;
constexpr size_t kFormRecordSize = 41;  // length, 'F', FormEntry
constexpr size_t kFormEntryOffset = 3;

// Data record: length, 'D', u16 line number, attribute byte, link byte, value.
constexpr size_t kLineNumberOffset = 3;
constexpr size_t kAttributeOffset = 5;
constexpr size_t kLinkOffset = 6;
constexpr size_t kValueOffset = 7;
constexpr size_t kDataRecordMinSize = 7;
// The end of a data record's 4-byte amount.
constexpr size_t kAmountEnd = kValueOffset + 4;
// Longest data record the converter writes, length field included.
constexpr size_t kMaxWrittenDataRecordSize = 120;

constexpr size_t kEndRecordSize = 3;
constexpr size_t kOldTrailerSize = 9792;
constexpr size_t kNewTrailerSize = 10694;

// The buffer records and control lines are read into: no record body is longer.
constexpr size_t kRecordBufferSize = 200;

}  // namespace rollfwd
