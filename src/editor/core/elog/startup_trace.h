// Where start-up's time goes: the threads of start-up note the end of each
// of their phases (the thread's own CPU clock, which for the main thread
// counts from exec, so the first phase holds the dynamic loader's work, and
// the monotonic clock), and one Debug line lists them once the first picture
// is on screen. A slow start on someone's machine then shows in their log,
// and the start-up benchmark reads the same line.
//
// Line: "start-up phases (thread phase CPU-ms monotonic-ms faults): ui loader
// 31.20 5720830.912 706; ui log 0.84 5720831.700 12; ..." where a phase's CPU
// and page faults are its thread's since its previous note (the first note
// of a thread: since the thread began).
#pragma once

namespace brenvik::startup_trace {

// Notes that the calling thread ends the phase `phase` (a literal without
// blanks). Cheap and lock-free; notes past the first 48, and any after the
// line was logged, are dropped.
void note(const char* phase);
// Logs the notes in one Debug line under the tag "app", once; later calls
// and later notes do nothing.
void log_notes();

}  // namespace brenvik::startup_trace
