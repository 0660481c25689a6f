#pragma once

// Properties that the readers and writers must keep for any input bytes.
// Each check returns an empty string when every property held and otherwise
// says which one broke. The libFuzzer harnesses abort on a non-empty answer;
// the core tests feed the saved regression inputs and generated cases
// through the very same functions.

#include <string>
#include <string_view>

namespace hb::fuzz {

// Database bytes: decoding whole and in pieces agree, the parsed tree matches
// a plain reading of the level rule, the file reader's reading (fed from
// memory in small pieces) gives the same, and
// writing the entries and reading them back gives them again.
std::string CheckDatabaseBytes(std::string_view bytes);

// INI file bytes followed by an edit (see IniEditFromBytes in the .cpp): every
// section, key and value reads the same after the file is rewritten by an
// edit, and the edited key reads back as written.
std::string CheckIniBytes(std::string_view bytes);

// The same bytes as steps of a model of notes on pairs whose hash and IP
// texts hold what an INI file gives a meaning to: after every step each pair
// shows exactly its own note, to the same reader and to a new one, and the
// colours agree; with every note cleared the file is empty. CheckIniBytes
// runs it too.
std::string CheckNotesBytes(std::string_view bytes);

// Log bytes: every record extracted is the record of one of the file's session
// lines, the three fields found where a backtracking search finds them, and
// the set holds no two equal records; read in small pieces the same, and
// without an unterminated last line those of the complete lines.
std::string CheckLogBytes(std::string_view bytes);

// Log bytes through the whole pipeline: extract, group, write; every record
// stands in the lines under its hash and nick; the file reads back into
// exactly the lines written (as the code page holds them), keeps the
// database rules, and flattening it and grouping again, alone or with the
// log's records (an update with the same log), gives the same lines whenever
// every hash was written whole (none longer than 32 characters).
std::string CheckPipelineBytes(std::string_view bytes);

// Bytes that generate a database (as grouping writes it, now and then edited
// by hand) and new records: every record stands in the lines of grouping
// everything; grouping with the old groups copied, where that applies,
// gives exactly those lines and counts; an update of the database file with
// a log of the new records writes the same bytes either way. Where the
// database is as grouping wrote it and no hash is longer than 32
// characters, the same update again writes the same bytes, and a refresh
// that reads only the lines appended to a log writes what one that reads
// the whole log writes.
std::string CheckIncrementalBytes(std::string_view bytes);

// A folder for the files the checks write (on a RAM disk when there is one),
// created on first use and removed at exit.
const std::string& ScratchFolder();

} // namespace hb::fuzz
