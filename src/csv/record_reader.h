// The record reader: the CSV file read record by record, the record in hand split into its
// fields, and what the pre-scan learnt of the file.
#pragma once

#include "base/encoding.h"
#include "base/limits.h"
#include "csv/csv_stream.h"
#include "csv/field_scanner.h"

namespace rowfeed {

// What the command line tells the reader; given before the pre-scan.
struct ReaderSettings {
  long long skipRecords = 0;   // records passed over at the start (--skip)
  bool csvQuoting = false;     // --csv: fields may be enclosed in '"'
  bool encodingGiven = false;  // --encoding named the file's encoding
  char delimiter = ',';        // --delimiter: the byte between two fields
  bool header = false;         // --header: the first record names the fields, never loaded
};

// How the records split under these settings in the file's encoding: only CP932 has a
// delimiter (0x7C '|') that can be a character's second byte.
inline ScanRules RulesOf(const ReaderSettings& s) {
  ScanRules rules;
  rules.quoting = s.csvQuoting;
  rules.delimiter = s.delimiter;
  rules.pairedBytes =
      FileEncoding() == Encoding::Cp932 && static_cast<unsigned char>(s.delimiter) >= 0x40;
  return rules;
}

// What the pre-scan learns of the file.
struct FileShape {
  long long lineCount = 0;        // line feeds in the file
  long long recordTotal = 0;      // records (non-blank lines) in the file
  long long progressTotal = 0;    // line feeds that end the records to be loaded: the bar's
                                  // total; a file without blank lines or skip: lineCount
  int csvColumnCount = 0;         // fields of the first loaded record: the values of every INSERT
  long long firstRecordLine = 0;  // file line of the first record that is loaded
  // With --header: the header's file line (0: the file has none), its field count, and its
  // bytes in the file (offset and length, its line end included) for the reject file.
  long long headerLine = 0;
  int headerFields = 0;
  long long headerStart = 0;
  int headerLength = 0;
};

// A record the reader refused.
struct RecordFault {
  long long line = 0;    // the file line
  int byte = 0;          // the 1-based byte in that line (a quoting fault)
  long long record = 0;  // the record's number and its field count (a count that differs)
  int fields = 0;
  bool quote = false;       // it holds a '"' without --csv
  unsigned char stray = 0;  // the byte after a closing '"' (a StrayByte)
};

// One a run, built once and zero (static, or value-initialized): the slots are 700 KB.
//
// A record is one line, or with --csv the lines a quoted field spans. ReadRecord leaves the
// record in hand:
//   LineBuffer[0, recordLength)  its bytes as the reading rules deliver them (CR LF as LF,
//                                but for the CR of one inside a quoted field, which is data),
//                                line ends included
//   recordLine                   the file line where it starts (what messages name)
//   recordNumber                 its number (No): records so far, skipped ones included, the
//                                header (--header) not: No1 is the first record after it
//   FieldSlots, fieldLength      its fields, for a Record only (csvColumnCount of them)
// The pre-scan, the load, --check and --skip all read through it and split with ScanFields.
struct RecordReader {
  ReaderSettings settings;
  FileShape shape;
  long long recordNumber = 0;
  long long recordLine = 0;
  int recordLength = 0;
  RecordFault fault;
  int fieldsFilled = 0;  // slots the last split filled: the next clears only those
  // The record in hand, read by ReadRecord without --csv, holds no CR, and no LF but its line
  // end: none of its values has a line break; it holds no apostrophe. False when not known.
  bool noLineBreaks = false;
  bool noApostrophes = false;
  int fieldLength[MaxColumns];
  CsvStream stream;
  char CsvNameBuffer[CsvNameBufferSize];  // the CSV file name every open of the file uses
  char LineBuffer[LineBufferSize];        // the record in hand, a NUL after it
  char FieldSlots[MaxColumns][FieldSlotSize];
};

// Takes the settings and empties the rest (the start of a run).
void StartReader(RecordReader& r, const ReaderSettings& settings);

enum class RecordRead {
  Record,   // a record to load, split into its fields
  Passed,   // a blank line, or a record that --skip passes over (numbered all the same)
  TooLong,  // the record does not fit LineBuffer (the file changed since the pre-scan)
  ReadError,
  OpenQuote,     // --csv: the file ends inside a quoted field (fault line, byte: its '"')
  StrayByte,     // --csv: a byte after a closing '"' (fault line, byte, stray)
  MarkInQuotes,  // --csv: a 0x1A ends the file inside a quoted field (fault line, byte: the 0x1A)
  FieldCount,    // not csvColumnCount fields (fault line, record, fields)
  TextRefused,   // the pre-scan's text check refused a line (the pre-scan only)
};

// With --header, after the pre-scan: the header's fields into FieldSlots (the plain format's
// line feed not in the last), where they stay until the load reads its first record.
// Record, or the reason it was not read (the file changed since the pre-scan).
RecordRead ReadHeader(RecordReader& r);

// Reads the next record through the reader's stream (open) and tells what it is;
// *lineNumber counts the file lines read. Reads settings, csvColumnCount; writes the record
// in hand (noLineBreaks and noApostrophes included) and the fault.
RecordRead ReadRecord(RecordReader& r, long long* lineNumber);

// The message for a record that ReadRecord did not deliver (TooLong to FieldCount), with the
// --csv hint for a field count that differs on a record holding a '"'.
void SayRecordFault(const RecordReader& r, RecordRead read);

// Splits the NUL-terminated record in LineBuffer into FieldSlots (at most MaxColumns fields,
// the rest are never used). Slots that the record does not reach read as empty.
void SplitRecord(RecordReader& r);

// ---- for the pre-scan

// The fault of record number `record` in hand, whose field count is not csvColumnCount.
void NoteFieldCount(RecordReader& r, const FieldScan& scan, long long record);

}  // namespace rowfeed
