// The signals the programs treat as their own on POSIX, and what each does, in one table
// the terminal edge and the file edge both read: the terminal catches them, the save holds
// them off while it replaces the file, and the backup copy looks for a pending end.
#pragma once

#include <csignal>

enum class SignalUse {
  MainLoop,  // caught and passed through a pipe to the main loop (end, stop, resume, resize)
  Fault,     // a fault in the program itself: gives the terminal back and ends; never held off
  Fatal,     // any other signal whose default action ends the program: terminal back, then end
};

struct SignalRow {
  int Number;
  SignalUse Use;
  bool AsksToEnd = false;  // sent to end the program: a copy in progress stops for it
};

// The real-time signals, SIGRTMIN to SIGRTMAX, are Fatal too; their numbers are known only
// when the program runs, so they are not rows here.
inline const SignalRow SignalTable[] = {
    {SIGINT, SignalUse::MainLoop, true},  {SIGTERM, SignalUse::MainLoop, true},
    {SIGHUP, SignalUse::MainLoop, true},  {SIGTSTP, SignalUse::MainLoop},
    {SIGCONT, SignalUse::MainLoop},       {SIGWINCH, SignalUse::MainLoop},
    {SIGSEGV, SignalUse::Fault},          {SIGBUS, SignalUse::Fault},
    {SIGFPE, SignalUse::Fault},           {SIGILL, SignalUse::Fault},
    {SIGABRT, SignalUse::Fault},          {SIGTRAP, SignalUse::Fault},
    {SIGSYS, SignalUse::Fault},           {SIGQUIT, SignalUse::Fatal, true},
    {SIGXCPU, SignalUse::Fatal},          {SIGUSR1, SignalUse::Fatal},
    {SIGUSR2, SignalUse::Fatal},          {SIGALRM, SignalUse::Fatal},
    {SIGVTALRM, SignalUse::Fatal},        {SIGPROF, SignalUse::Fatal},
    {SIGIO, SignalUse::Fatal},            {SIGPWR, SignalUse::Fatal},
    {SIGSTKFLT, SignalUse::Fatal},
};

// Past the file-size limit a write then fails with EFBIG, reported as a full disk, instead
// of the signal ending the program in the middle of a save. Both the terminal's start and
// every save set it, as a save may run without the terminal.
inline void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }
