#pragma once
// A full disk during a local patch download. The first write that fails for
// lack of space is shown once, naming the cause (the message of the step,
// with the operating system's reason and the path it could not write), and
// stops the download: no further entry is processed, and FinishPatch ends as
// it always does. An entry goes into the console tables whole or not at all.
#include <cstdint>
#include <string>
#include <vector>

#include "autopatch/patch_tables.h"

namespace pv {

// Stops the download for lack of space, telling the user `text` with the
// system's reason for `code` and the path; shown only for the first stop of a
// download. Every later write failure of the download is shown no more.
void stopForLackOfSpace(PatchTables& tables, const std::string& text, int code,
                        const std::string& path);

// True, after stopping the download, when a write-back of `table` failed for
// lack of space since it had `failedBefore` failed writes.
bool stopWhenOutOfSpace(PatchTables& tables, const CSpreadSheet& table, std::uint32_t failedBefore);

// The console tables' row counts and the step counter before an entry, to
// take the entry out again when it could not be written whole.
class EntryMarks {
 public:
  explicit EntryMarks(PatchTables& tables);

  // True, after the entry's rows are taken out of every table again and the
  // download is stopped, when a write of the entry failed for lack of space.
  bool stopWhenOutOfSpace();

 private:
  struct Mark {
    CSpreadSheet* table;
    std::int32_t rows;
    std::uint32_t failedWrites;
  };

  PatchTables& tables_;
  std::vector<Mark> marks_;
  std::int32_t stepCounter_;
};

}  // namespace pv
