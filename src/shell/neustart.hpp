#pragma once
// The restart of the program: the same executable with the same arguments, in the same process
// (so a parent waiting on it and its standard output carry over).
namespace zv::shell::neustart {

// Keeps the program's arguments; call at the very start of main, before anything consumes them.
void merken(int argc, char** argv);

// Replaces the process with a fresh start. Descriptors other than the standard three do not
// pass on, and no signal stays blocked. Never returns; when the start fails the process ends
// with status 1 after a line on standard error.
[[noreturn]] void ausfuehren();

// Ends every child of this process and waits for it: the browser engine's web and network
// processes would outlive an exec as zombies, since the fresh start never waits for them. A child
// that has not ended after a SIGTERM and `frist_ms` is killed.
void kinder_beenden(int frist_ms = 3000);

// Tests put their own ending in place of the exec; it must not return (it throws). Null restores
// the exec.
using Ersatz = void (*)();
void ersatz_setzen(Ersatz e);

}  // namespace zv::shell::neustart
