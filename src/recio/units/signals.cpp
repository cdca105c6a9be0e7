// Ending the run on a signal between two records (see signals.hpp).
#include "recio/units/signals.hpp"
#include "recio/units/connection.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/units/gathered_records.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace recio {
namespace signals_detail {
volatile std::sig_atomic_t record_writes_open = 0;
volatile std::sig_atomic_t deferred_signal = 0;
gathered_records* volatile pending_records = nullptr;
}  // namespace signals_detail

namespace {

using signals_detail::deferred_signal;
using signals_detail::record_writes_open;

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Ends the process by the signal's default action. Only async-signal-safe
// calls: it also runs inside the handler, where the signal is blocked until
// it is unblocked here.
[[noreturn]] void end_by(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    _exit(128 + signal_number);  // never reached: the signal has ended the process
}

extern "C" void on_ending_signal(int signal_number) {
    if (record_writes_open > 0) {
        deferred_signal = signal_number;
        return;
    }
    const int saved_errno = errno;
    signals_detail::write_pending_records();
    errno = saved_errno;
    end_by(signal_number);
}

}  // namespace

void end_on_signals_between_records() {
    for (const int signal_number : ending_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = on_ending_signal;
        sigemptyset(&handler.sa_mask);
        // A second ending signal waits while the handler runs. No
        // SA_RESTART: a write that blocks (a FIFO nobody reads) returns
        // when the signal comes, and the record writer ends the run by it.
        for (const int other : ending_signals) sigaddset(&handler.sa_mask, other);
        handler.sa_flags = 0;
        sigaction(signal_number, &handler, nullptr);
    }
    // A file-size limit (ulimit -f) would kill the process by SIGXFSZ in
    // the middle of a record. Ignored, the write that crosses the limit
    // fails with EFBIG instead: failure 38 with the partial record cut back,
    // as on a full disk.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

namespace signals_detail {

void write_pending_records() {
    gathered_records* const gathered = pending_records;
    if (gathered == nullptr) return;
    gathered_records::outcome result = gathered->write_all(true);
    if (!result.failed()) return;
    result = gathered->settle_failure(result, true);
    if (gathered_records::ends_by_signal(result)) return;
    // A write that failed (a full disk, a file-size limit) where the
    // unbuffered run's had failed before the signal came: its failure stop.
    // The diagnostic is built on the stack (the error's text is the C
    // library's constant one); the process's end closes the files.
    const connection& failed = *gathered->unit(result.slot).owner;
    print_diagnostic({failure::write_error, failed.unit, failed.name, result.error});
    _exit(failure::write_error);
}

void end_by_deferred_signal() {
    write_pending_records();
    end_by(deferred_signal);
}

}  // namespace signals_detail

}  // namespace recio
