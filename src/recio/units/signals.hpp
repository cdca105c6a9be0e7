// Interrupt, termination, hang-up and quit signals end the run between two
// records, never inside one.
//
// Each record reaches its file in one write, and the first record of an
// existing file is followed by the cut of the old content after it. A signal
// whose default action ends the process could still end it between the two
// (the new first record followed by the rest of the old file) or, for a
// record that spans two pages of the file, between the pages of one write.
// So while a record is being handed over, such a signal is only noted; when
// the record is complete the process ends by the same signal with its default
// action, so the parent sees it killed by that signal (a shell reports 128
// plus its number). Outside a record write the signal ends the process at
// once. No diagnostic is printed: every record written so far is in its file,
// and in the buffered mode the whole records gathered and not yet written are
// written first, by the handler itself (write_pending_records).
#pragma once

#include <csignal>
#include <cstddef>

#include "recio/units/record_write_guard.hpp"

namespace recio {

class gathered_records;

// Installs the handlers for SIGHUP, SIGINT, SIGQUIT and SIGTERM. A signal
// that is ignored when the program starts (nohup, a background job) stays
// ignored. SIGXFSZ is ignored, so that a write beyond the file-size limit
// fails (EFBIG, failure 38) instead of ending the process inside a record.
void end_on_signals_between_records();

namespace signals_detail {
// The records a buffered unit table has gathered and not yet written
// (recio/units/gathered_records.hpp), registered by the table while it lives: an
// ending signal writes them before the process ends, so that only SIGKILL
// loses complete records. The table changes them only under a
// record_write_guard, but for the append of a record, which publishes it
// last.
extern gathered_records* volatile pending_records;
// Writes them now (async-signal-safe, never waits on a descriptor that
// would block), in the order that leaves the unbuffered run's files.
void write_pending_records();
}  // namespace signals_detail

}  // namespace recio
