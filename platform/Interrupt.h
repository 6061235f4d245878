#pragma once
// Ctrl+C, and the requests to end that a session or a service manager sends (SIGTERM,
// SIGHUP), as a flag: the handler only raises it, and the program's own threads act on it.

// Installs the handler; safe as the very first thing a program does.
void InstallInterruptFlag();
bool InterruptRequested();
// The signal that raised the flag (SIGINT, SIGTERM or SIGHUP); 0 when none came.
int InterruptSignal();
void ClearInterruptRequest();
// Gives those signals their default effect back (ending the process); one that came
// while the flag's handler was in place takes that effect now.
void RestoreDefaultInterrupt();
