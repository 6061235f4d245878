#pragma once
// Ctrl+C as a flag: the handler only raises it, and the program's own threads act on it.

// Installs the handler; safe as the very first thing a program does.
void InstallInterruptFlag();
bool InterruptRequested();
void ClearInterruptRequest();
// Gives Ctrl+C its default effect back (ending the process); one that came while the
// flag's handler was in place takes that effect now.
void RestoreDefaultInterrupt();
