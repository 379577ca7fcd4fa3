// Keeping the process's memory out of core dumps. It holds the store key
// and, while a visit records, the patient's voice: a dump would write both
// to disk in the clear, where crash reporters collect and send them.
#pragma once

namespace app {

// Called first thing at start, before any child process exists. The release
// build turns dumps off for the whole process (which also keeps other
// processes of the user from attaching to it) and for every process it
// starts; the development build leaves them on, so a crash can be looked at
// and a debugger attached while the app runs under tests.
void limit_core_dumps(bool development_build);

}  // namespace app
