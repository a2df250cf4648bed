#pragma once
// How every program of the system treats an output nobody reads any more (a pipe or socket whose
// reader ended): the write fails with EPIPE and what it carried (a log line) is lost, instead of the
// process ending by SIGPIPE. Each program's main calls ZQIgnoreClosedOutput() before anything else;
// the setting is process-wide and survives exec.

void ZQIgnoreClosedOutput() noexcept;
